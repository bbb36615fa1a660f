// The natives of ztkdm.testsupport.OpenSsl: the Java tests' OpenSSL oracle
// for SM4, SM3 and SM2, over the same helpers the native tests use. Those helpers
// report trouble as GoogleTest failures; each native collects the failures
// of its own thread and turns them into an IllegalStateException. Arguments
// are copied out of Java (GetByteArrayRegion) and every length is checked
// before use; after a Java exception is raised no further JNI call is made.
#include "ztkdm_testsupport_OpenSsl.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cipher_oracle.h"
#include "sm2_openssl.h"

namespace {

using Bytes = std::vector<uint8_t>;
namespace sm2 = ztkdm::test::sm2;

// Also the limit for plain text, because in SM2 the C part is exactly as long as the text it
// encrypts.
constexpr size_t kCipherMax = 136;     // ECCCipher C field
// 4 + 32 + 32 + 136 + 32 = 236, which puts x at offset 4, y at 36, C at 68 and M at 204.
// Encryption builds the record in this order and decryption cuts it at these offsets, so a change
// must be made in both.
constexpr size_t kCipherRecord = 236;  // u32 clength, x, y, C, M

// Leaves an exception pending and returns normally, so each caller has to leave its native without
// further JNI work.
void Throw(JNIEnv* env, const char* className, const std::string& message) {
    jclass c = env->FindClass(className);
    if (c != nullptr) env->ThrowNew(c, message.c_str());  // else FindClass left its error pending
}

void BadArgument(JNIEnv* env, const std::string& message) {
    Throw(env, "java/lang/IllegalArgumentException", message);
}

// The bytes of a Java array of `size` bytes (any size when 0); nullopt with
// an IllegalArgumentException pending otherwise.
std::optional<Bytes> Take(JNIEnv* env, jbyteArray array, size_t size, const char* name) {
    // Null is refused even where any size is accepted, and before GetArrayLength, which needs a
    // real array. An optional argument must therefore be tested by the native before it calls
    // Take, as sm3Digest does with x.
    if (array == nullptr) {
        BadArgument(env, std::string(name) + " is null");
        return std::nullopt;
    }
    const jsize n = env->GetArrayLength(array);
    if (size != 0 && static_cast<size_t>(n) != size) {
        BadArgument(env, std::string(name) + " of " + std::to_string(n) + " bytes, not " +
                             std::to_string(size));
        return std::nullopt;
    }
    Bytes out(static_cast<size_t>(n));
    if (n > 0) env->GetByteArrayRegion(array, 0, n, reinterpret_cast<jbyte*>(out.data()));
    return out;
}

// Empty input makes an array of length 0, never null. A null result from here thus comes with an
// exception, unlike the plain null by which sm2DecryptRecord reports a refused ciphertext.
jbyteArray Give(JNIEnv* env, const Bytes& bytes) {
    const jsize n = static_cast<jsize>(bytes.size());
    jbyteArray out = env->NewByteArray(n);
    if (out != nullptr && n > 0) {
        env->SetByteArrayRegion(out, 0, n, reinterpret_cast<const jbyte*>(bytes.data()));
    }
    return out;  // null with OutOfMemoryError pending when it could not be made
}

// The GoogleTest failures the shared helpers raise on this thread while it lives.
class Failures {
public:
    // Interception starts with construction and ends with destruction, so the object has to exist
    // before the first helper call whose failures it should catch. Failures on other threads are
    // not collected.
    Failures()
        : reporter_(testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD,
                    &results_) {}

    // True, with an IllegalStateException pending, when any was raised.
    bool Raised(JNIEnv* env, const char* what) const {
        // The list only grows and is never cleared. Natives that ask more than once return at the
        // first true answer, so a later call sees only failures raised since the earlier one.
        if (results_.size() == 0) return false;
        std::string message = std::string("OpenSSL refused ") + what + ":";
        for (int i = 0; i < results_.size(); ++i) {
            const testing::TestPartResult& r = results_.GetTestPartResult(i);
            // A failure without a known source file has a null file name, and building a
            // std::string from null is undefined, hence the question mark.
            message += std::string(" [") + (r.file_name() ? r.file_name() : "?") + ":" +
                       std::to_string(r.line_number()) + "] " + r.message();
        }
        Throw(env, "java/lang/IllegalStateException", message);
        return true;
    }

private:
    // Has to be declared before reporter_, which gets its address: members are built in this order
    // and destroyed in reverse, so the array outlives the reporter that writes to it.
    testing::TestPartResultArray results_;
    testing::ScopedFakeTestPartResultReporter reporter_;
};

// Completes a private key with its computed public point. That runs OpenSSL and can raise a
// failure, so callers create their Failures object first.
sm2::Pair PairOf(const Bytes& d) {
    auto [x, y] = sm2::PublicOf(d);
    return sm2::Pair{d, x, y};
}

}  // namespace

extern "C" {

JNIEXPORT jbyteArray JNICALL Java_ztkdm_testsupport_OpenSsl_sm4(JNIEnv* env, jclass, jboolean encrypt,
                                                              jboolean cbc, jbyteArray jkey,
                                                              jbyteArray jiv, jbyteArray jdata) {
    const auto key = Take(env, jkey, 16, "SM4 key");
    if (!key) return nullptr;
    std::optional<Bytes> iv;
    // The IV is looked at only in CBC mode; otherwise jiv may be null or of any length.
    if (cbc) {
        iv = Take(env, jiv, 16, "SM4 IV");
        if (!iv) return nullptr;
    }
    const auto data = Take(env, jdata, 0, "SM4 data");
    if (!data) return nullptr;
    // No padding is added, so the data must fill its 16 byte blocks: 32 bytes pass, while 20 leave
    // a remainder of 4 and throw.
    if (data->size() % 16 != 0) {
        BadArgument(env, "SM4 data of " + std::to_string(data->size()) + " bytes, not whole blocks");
        return nullptr;
    }
    // Empty data is answered with an empty array before any cipher is set up, but only after the
    // key and IV have been checked.
    if (data->empty()) return Give(env, {});
    Failures failures;
    // iv holds a value exactly when cbc is set, so the same flag guards its dereference.
    const Bytes out = ztkdm::test::Evp(ztkdm::test::OracleCipher(0x400, cbc, 16), *key,
                                       cbc ? iv->data() : nullptr, *data, encrypt);
    if (failures.Raised(env, "SM4")) return nullptr;
    return Give(env, out);
}

JNIEXPORT jbyteArray JNICALL Java_ztkdm_testsupport_OpenSsl_sm2PublicOf(JNIEnv* env, jclass,
                                                                      jbyteArray jd) {
    const auto d = Take(env, jd, 32, "SM2 D");
    if (!d) return nullptr;
    Failures failures;
    const auto [x, y] = sm2::PublicOf(*d);
    if (failures.Raised(env, "the SM2 public key of D")) return nullptr;
    // The result is x followed by y, without a leading format byte.
    return Give(env, sm2::Cat({x, y}));
}

// The digest is handed on as it came: nothing is hashed here and no Z is mixed in, so the Java
// side must supply the finished 32 bytes. The DER signature is then turned into r followed by s.
JNIEXPORT jbyteArray JNICALL Java_ztkdm_testsupport_OpenSsl_sm2SignDigest(JNIEnv* env, jclass,
                                                                        jbyteArray jd,
                                                                        jbyteArray jdigest) {
    const auto d = Take(env, jd, 32, "SM2 D");
    if (!d) return nullptr;
    const auto digest = Take(env, jdigest, 32, "digest");
    if (!digest) return nullptr;
    Failures failures;
    const Bytes der = sm2::Oracle(PairOf(*d), sm2::Op::Sign, *digest);
    // An empty answer is not given to the DER parser; it yields an empty rs and ends at the size
    // check below.
    const Bytes rs = der.empty() ? Bytes{} : sm2::SigDerToRs(der);
    // Asked before the size check so that recorded failures, with their details, take precedence
    // over the general message below.
    if (failures.Raised(env, "the SM2 signature")) return nullptr;
    if (rs.size() != 64) {
        Throw(env, "java/lang/IllegalStateException", "OpenSSL made no SM2 signature");
        return nullptr;
    }
    return Give(env, rs);
}

JNIEXPORT jboolean JNICALL Java_ztkdm_testsupport_OpenSsl_sm2VerifyDigest(
    JNIEnv* env, jclass, jbyteArray jx, jbyteArray jy, jbyteArray jdigest, jbyteArray jsig) {
    const auto x = Take(env, jx, 32, "SM2 x");
    if (!x) return JNI_FALSE;
    const auto y = Take(env, jy, 32, "SM2 y");
    if (!y) return JNI_FALSE;
    const auto digest = Take(env, jdigest, 32, "digest");
    if (!digest) return JNI_FALSE;
    const auto sig = Take(env, jsig, 64, "signature");
    if (!sig) return JNI_FALSE;
    Failures failures;
    // The 64 byte signature is split in the middle: r is bytes 0 to 31 and s is bytes 32 to 63.
    const Bytes der = sm2::RsToSigDer(sig->data(), sig->data() + 32);
    const Bytes verdict = sm2::Oracle(sm2::Pair{Bytes(32), *x, *y}, sm2::Op::Verify, *digest, der);
    // A public key off the curve is the caller's mistake, not a bad signature.
    if (failures.Raised(env, "the SM2 public key")) return JNI_FALSE;
    // Only an answer of exactly one byte with value 1 counts as verified; an empty or any other
    // answer gives false without an exception.
    return verdict == Bytes{1} ? JNI_TRUE : JNI_FALSE;
}

// Encrypts for the public point, takes the DER result apart and lays it out as the fixed 236 byte
// record. For 5 bytes of plain text, clength is 5, C fills offsets 68 to 72, zeros follow up to
// 203, and M starts at 204.
JNIEXPORT jbyteArray JNICALL Java_ztkdm_testsupport_OpenSsl_sm2EncryptRecord(JNIEnv* env, jclass,
                                                                           jbyteArray jx,
                                                                           jbyteArray jy,
                                                                           jbyteArray jplain) {
    const auto x = Take(env, jx, 32, "SM2 x");
    if (!x) return nullptr;
    const auto y = Take(env, jy, 32, "SM2 y");
    if (!y) return nullptr;
    const auto plain = Take(env, jplain, 0, "SM2 plain text");
    if (!plain) return nullptr;
    // Take was told to accept any size, so both limits are applied here. An empty text would give
    // a clength of 0, which sm2DecryptRecord refuses.
    if (plain->empty() || plain->size() > kCipherMax) {
        BadArgument(env, "SM2 plain text of " + std::to_string(plain->size()) + " bytes, not 1 to 136");
        return nullptr;
    }
    Failures failures;
    const Bytes der = sm2::Oracle(sm2::Pair{Bytes(32), *x, *y}, sm2::Op::Encrypt, *plain);
    const sm2::CipherParts parts = der.empty() ? sm2::CipherParts{} : sm2::CipherFromDer(der);
    if (failures.Raised(env, "the SM2 encryption")) return nullptr;
    // C must match the plain text in length. As that is at least 1, the empty parts left by an
    // empty DER answer are caught here too.
    if (parts.c.size() != plain->size() || parts.m.size() != 32 || parts.x.size() != 32) {
        Throw(env, "java/lang/IllegalStateException", "OpenSSL made no SM2 ciphertext");
        return nullptr;
    }
    const auto n = static_cast<uint32_t>(parts.c.size());
    // The length is written low byte first whatever the byte order of the host: 136 becomes 88 00
    // 00 00 in hex.
    Bytes record{static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n >> 16),
                 static_cast<uint8_t>(n >> 24)};
    Bytes c = parts.c;
    // Pads C with zeros so that M lands at its fixed offset; clength tells a reader how many of
    // the 136 bytes count.
    c.resize(kCipherMax, 0);
    record = sm2::Cat({record, parts.x, parts.y, c, parts.m});
    return Give(env, record);
}

JNIEXPORT jbyteArray JNICALL Java_ztkdm_testsupport_OpenSsl_sm2DecryptRecord(JNIEnv* env, jclass,
                                                                           jbyteArray jd,
                                                                           jbyteArray jcipher) {
    const auto d = Take(env, jd, 32, "SM2 D");
    if (!d) return nullptr;
    const auto record = Take(env, jcipher, kCipherRecord, "ECCCipher");
    if (!record) return nullptr;
    const Bytes& r = *record;
    // Reads the length low byte first, so 88 00 00 00 in hex gives 136. Each byte is widened to
    // uint32_t before its shift, because a top byte of 0x80 or more would not fit a signed int
    // when shifted by 24.
    const uint32_t clength = static_cast<uint32_t>(r[0]) | static_cast<uint32_t>(r[1]) << 8 |
                             static_cast<uint32_t>(r[2]) << 16 | static_cast<uint32_t>(r[3]) << 24;
    // Must come before C is cut out: with at most 136 bytes from offset 68 the slice ends at 204,
    // just before M. A larger length would run into M or past the record.
    if (clength == 0 || clength > kCipherMax) {
        BadArgument(env, "ECCCipher clength " + std::to_string(clength) + " outside 1..136");
        return nullptr;
    }
    // Does no bounds check; the slices stay inside the record because Take enforced 236 bytes and
    // clength was limited above.
    const auto at = [&](size_t from, size_t n) {
        return Bytes(r.begin() + static_cast<std::ptrdiff_t>(from),
                     r.begin() + static_cast<std::ptrdiff_t>(from + n));
    };
    // CipherParts takes M before C, while the record stores C before M, hence the offsets 204 and
    // then 68.
    const sm2::CipherParts parts{at(4, 32), at(36, 32), at(204, 32), at(68, clength)};
    Failures failures;
    const sm2::Pair pair = PairOf(*d);
    // Checked separately so that an unusable D is reported as a key problem and not as a failed
    // decryption.
    if (failures.Raised(env, "the SM2 private key")) return nullptr;
    // An empty answer is a refused ciphertext (clength 0 is refused above).
    const Bytes plain = sm2::Oracle(pair, sm2::Op::Decrypt, sm2::CipherToDer(parts));
    if (failures.Raised(env, "the SM2 decryption")) return nullptr;
    // Returns null with no exception pending, which lets the Java side tell a refused ciphertext
    // from bad arguments or helper failures.
    if (plain.empty()) return nullptr;
    return Give(env, plain);
}

// SM3(data) when x is null, else SM3(Z || data) with Z of the ID and (x, y)
// computed from OpenSSL's SM2 curve constants and its SM3.
JNIEXPORT jbyteArray JNICALL Java_ztkdm_testsupport_OpenSsl_sm3Digest(JNIEnv* env, jclass,
                                                                    jbyteArray jx, jbyteArray jy,
                                                                    jbyteArray jid,
                                                                    jbyteArray jdata) {
    std::optional<Bytes> x, y, id;
    // x alone selects the mode. When it is null, y and the ID are not even looked at; when it is
    // given, both become mandatory, though the ID may be empty.
    if (jx != nullptr) {
        x = Take(env, jx, 32, "SM2 x");
        if (!x) return nullptr;
        y = Take(env, jy, 32, "SM2 y");
        if (!y) return nullptr;
        id = Take(env, jid, 0, "SM2 ID");
        if (!id) return nullptr;
        // Z begins with the ID's length in bits as a 16-bit number. 8191 bytes are 65528 bits and
        // fit, while 8192 bytes are 65536 bits and do not.
        if (id->size() >= 8192) {
            BadArgument(env, "SM2 ID of " + std::to_string(id->size()) + " bytes, not below 8192");
            return nullptr;
        }
    }
    const auto data = Take(env, jdata, 0, "SM3 data");
    if (!data) return nullptr;
    Failures failures;
    // x having a value implies that y and id were taken too, so dereferencing them here is covered
    // by the same test.
    const Bytes digest = x ? sm2::Sm3(sm2::Cat({sm2::Z(*id, *x, *y), *data})) : sm2::Sm3(*data);
    if (failures.Raised(env, "SM3")) return nullptr;
    return Give(env, digest);
}

// OpenSSL's own SM2 signature of a message with SM3 and a distinguishing ID
// (OpenSSL computes Z itself), as r || s.
JNIEXPORT jbyteArray JNICALL Java_ztkdm_testsupport_OpenSsl_sm2SignWithId(JNIEnv* env, jclass,
                                                                        jbyteArray jd,
                                                                        jbyteArray jid,
                                                                        jbyteArray jmessage) {
    const auto d = Take(env, jd, 32, "SM2 D");
    if (!d) return nullptr;
    const auto id = Take(env, jid, 0, "SM2 ID");
    if (!id) return nullptr;
    const auto message = Take(env, jmessage, 0, "message");
    if (!message) return nullptr;
    Failures failures;
    const sm2::Pair pair = PairOf(*d);
    if (failures.Raised(env, "the SM2 private key")) return nullptr;
    // The ID goes into the key context that the digest context then uses
    // (which leaves that key context to be freed here).
    EVP_PKEY* key = sm2::Key(pair, true);
    // A missing key leads to a null context, which makes the condition below false; no OpenSSL
    // call in between sees the null key.
    EVP_PKEY_CTX* pctx = key ? EVP_PKEY_CTX_new(key, nullptr) : nullptr;
    EVP_MD_CTX* mctx = EVP_MD_CTX_new();
    Bytes der(128);
    // In and out: EVP_DigestSign reads the buffer's capacity from n and replaces it with the
    // length written. The DER of two 32 byte integers takes at most 72 bytes, so 128 is enough.
    size_t n = der.size();
    bool made = pctx != nullptr && mctx != nullptr &&
                EVP_PKEY_CTX_set1_id(pctx, id->data(), static_cast<int>(id->size())) == 1;
    if (made) {
        // Has to precede EVP_DigestSignInit, which would otherwise create a key context of its own
        // that knows nothing of the ID set on pctx.
        EVP_MD_CTX_set_pkey_ctx(mctx, pctx);
        made = EVP_DigestSignInit(mctx, nullptr, EVP_sm3(), nullptr, key) == 1 &&
               EVP_DigestSign(mctx, der.data(), &n, message->data(), message->size()) == 1;
    }
    // Reached on success and failure alike, since no return lies between the allocations and here;
    // these functions accept null. The digest context goes first because it still refers to pctx.
    EVP_MD_CTX_free(mctx);
    EVP_PKEY_CTX_free(pctx);
    EVP_PKEY_free(key);
    if (failures.Raised(env, "the SM2 signature of a message")) return nullptr;
    // Cuts the buffer to the bytes really written before it is parsed. If signing failed, it
    // becomes empty and the size check below reports it, even when no failure was recorded.
    der.resize(made ? n : 0);
    const Bytes rs = made ? sm2::SigDerToRs(der) : Bytes{};
    if (failures.Raised(env, "the DER of the SM2 signature")) return nullptr;
    if (rs.size() != 64) {
        Throw(env, "java/lang/IllegalStateException", "OpenSSL made no SM2 signature of the message");
        return nullptr;
    }
    return Give(env, rs);
}

}  // extern "C"
