// The natives of mardek.common.ciphrel.jni.xcv5580.XCV5580JniNativeImpl: each
// one SDF or card-management call. Handles travel as the bytes of their
// value (pointer width, native order); the int result is the SDF code; the
// outputs go into holders through CJNIObjectEx, and only after a call that
// succeeded. Everything the bridge refuses (null or short arrays and
// holders, lengths beyond the work buffers) is refused with
// SDR_LIB_INVALIDARG before the SDF call. Java arrays are copied in with
// GetByteArrayRegion (nothing is written back); every copy and work buffer
// is wiped. The declarations come from javac -h; there is no load hook.
#include "mardek_common_ciphrel_jni_xcv5580_XCV5580JniNativeImpl.h"

#include <cstdio>
#include <cstring>
#include <optional>

#include "JNIObjectEx.h"
#include "jni_support.h"
#include "runtime/secure_buffer.h"
#include "runtime/wipe.h"
#include "sdf.h"

namespace {

using bridges::JavaBytes;

// The refusal is itself an SDF code, cast once so that it can be returned beside the library's own
// codes. From the number alone Java cannot tell a refusal made here from the same code returned by
// an SDF call.
constexpr jint kRefused = static_cast<jint>(SDR_LIB_INVALIDARG);
// One size serves both directions: Cipher and RsaOperation accept 16384 input bytes and refuse
// 16385, and PutBounded tests reported output lengths against the same figure. Changing it also
// moves the limit of GenerateRandom.
constexpr size_t kWorkBytes = 16384;      // byte outputs, inputs of the ciphers
// Entries are ints, so the list in SDFGetKeyStatus takes 800 bytes of stack. A count above 200
// ends in a refusal, not in a shortened list.
constexpr unsigned kStatusEntries = 200;  // the key-status list
// Room for a 512-bit digest. A 256-bit one such as SM3 fills 32 bytes, and the length the call
// reports decides how many go to Java.
constexpr size_t kDigestBytes = 64;

// The handle whose value the first pointer-width bytes of the array hold.
std::optional<SGD_HANDLE> HandleOf(const JavaBytes& bytes) {
    // The size is tested before the copy, so memcpy stays inside the array. With 8-byte pointers
    // an array of 7 bytes gives no handle, and one of 12 bytes gives the handle in its first 8
    // while the rest is ignored.
    if (!bytes.usable() || bytes.size() < sizeof(SGD_HANDLE)) return std::nullopt;
    // An empty optional means the array could not hold a handle. A null value read from a long
    // enough array still counts as a handle here: it passes the callers' !session tests and is
    // left for the SDF call to judge.
    SGD_HANDLE handle = nullptr;
    // Copied byte by byte because a byte buffer promises neither the alignment nor the type that
    // reading it through an SGD_HANDLE pointer would need.
    std::memcpy(&handle, bytes.data(), sizeof handle);
    return handle;
}

// A record of the SDF API from an array at least as long as the record (its
// first sizeof(Record) bytes); the copy is wiped when it goes.
template <typename Record>
class RecordOf {
public:
    // A missing or short array raises nothing: the record stays zeroed and ok() stays false.
    // Callers must therefore test ok() before they pass get() on. HashInit alone goes on with a
    // false ok(), and only for a null key, where it passes nullptr instead.
    explicit RecordOf(const JavaBytes& bytes) {
        if (!bytes.usable() || bytes.size() < sizeof(Record)) return;
        // The copy is sized by the record, not by the array, so a longer array cannot write past
        // record_. ok_ is set only after the bytes are in place.
        std::memcpy(&record_, bytes.data(), sizeof record_);
        ok_ = true;
    }
    // Runs on the refusal paths too, so a private-key record is cleared even when another argument
    // stops the call.
    ~RecordOf() { ztkdm::SecureWipeObject(record_); }
    // Copying is deleted so that the key material stays in the one object whose destructor clears
    // it. Lambdas that need a RecordOf have to capture it by reference.
    RecordOf(const RecordOf&) = delete;
    RecordOf& operator=(const RecordOf&) = delete;
    bool ok() const { return ok_; }
    // Not const, because the SDF functions take pointers to modifiable records. The pointer is
    // good only while this object lives, so the RecordOf must be a local that outlasts the SDF
    // call.
    Record* get() { return &record_; }

private:
    Record record_{};
    bool ok_ = false;
};

// Input bytes as the SDF calls take them (never written through).
unsigned char* In(const JavaBytes& bytes) { return const_cast<unsigned char*>(bytes.data()); }
// The narrowing loses nothing: a Java array has at most 2^31 - 1 elements, which unsigned can
// hold.
unsigned Length(const JavaBytes& bytes) { return static_cast<unsigned>(bytes.size()); }

// A work buffer of the outputs, wiped when it goes.
struct Work {
    // The allocation may fail, and ok() is how that shows. Users of Work test it before data() and
    // answer SDR_UNKNOWERR, which keeps a lack of memory apart from a refused argument.
    ztkdm::SecureBuffer bytes{kWorkBytes};
    bool ok() const { return bytes.ok(); }
    unsigned char* data() { return bytes.data(); }
};

// A record's bytes (a handle's too) into the holder's "value".
template <typename Record>
bool PutRecord(CJNIObjectEx& holders, jobject out, const Record& record) {
    // The record's memory goes out as it stands, in native layout and byte order, padding
    // included. RecordOf and HandleOf read that same form, so the output of one native can be the
    // input of another. Record must be plain data: a struct that owned memory would send addresses
    // instead of contents.
    return holders.SetByteArrayFieldValue(out, reinterpret_cast<const unsigned char*>(&record),
                                          static_cast<int>(sizeof record));
}

// The first `length` bytes of a buffer of `capacity` into out; none when the
// call reported more than the buffer holds.
bool PutBounded(CJNIObjectEx& holders, jobject out, const unsigned char* data, unsigned length,
                size_t capacity) {
    // With a capacity of 16384, a reported length of 16384 goes out whole, while 16385 becomes 0,
    // so nothing is read beyond the buffer. The bool is the holder's answer, which Cipher uses to
    // decide about the IV.
    return holders.SetByteArrayFieldValue(out, data,
                                          static_cast<int>(length <= capacity ? length : 0));
}

// The call's code, the holders written by put only when it is 0.
template <typename Put>
jint Then(JNIEnv* env, uint32_t rc, Put put) {
    // After a failed call the buffers and lengths may be unset or half written, so put does not
    // run and the Java holders keep what they had.
    if (rc == SDR_OK) {
        CJNIObjectEx holders(env);
        put(holders);
    }
    // The cast keeps the bits of the code, so one of 0x80000000 or above appears in Java as a
    // negative int. Callers have to test for 0, not for a sign.
    return static_cast<jint>(rc);
}

// A record the call fills, into out when the call succeeds.
template <typename Record, typename Call>
jint RecordOut(JNIEnv* env, jobject out, Call call) {
    // Zeroed first, so that fields the call leaves alone go out as zeros and not as old stack
    // contents.
    Record record{};
    const uint32_t rc = call(&record);
    return Then(env, rc, [&](CJNIObjectEx& holders) { PutRecord(holders, out, record); });
}

// The bytes the call writes into a work buffer (*length set to
// initialLength first), into out when the call succeeds.
template <typename Call>
jint WorkOut(JNIEnv* env, jobject out, unsigned initialLength, Call call) {
    // Declared outside the lambda because put reads it inside Then; the buffer is cleared only
    // when this function returns.
    Work work;
    if (!work.ok()) return static_cast<jint>(SDR_UNKNOWERR);
    // The variable works in both directions. The call finds initialLength in it, 16384 from
    // RsaOperation and 0 from DecryptEcc, and leaves the output size there, which PutBounded then
    // checks.
    unsigned length = initialLength;
    const uint32_t rc = call(work.data(), &length);
    return Then(env, rc, [&](CJNIObjectEx& holders) {
        PutBounded(holders, out, work.data(), length, kWorkBytes);
    });
}

// The IV bytes a mode reads: one block of the family (8 bytes for 0x800 and
// 0x4000, else 16) in CBC and counter mode; none in the others, which take
// any IV array, or none.
size_t IvBytesRead(uint32_t algorithm) {
    // The mode is tested by bits because an algorithm value joins a family in its upper part with
    // mode bits in the low byte. An ECB value has neither of the two bits, so it needs no IV at
    // all.
    if ((algorithm & (SGD_MODE_CBC | SGD_MODE_CTR)) == 0) return 0;
    // Clearing the low byte leaves the family alone: 0x800 with the CBC bit set becomes 0x800 and
    // needs 8 bytes, while a family outside the two listed needs 16. The || binds tighter than the
    // ?:, so either match gives 8.
    const uint32_t family = algorithm & ~0xFFu;
    return family == (SGD_ALG800_ECB & ~0xFFu) || family == (SGD_ALG4000_ECB & ~0xFFu) ? 8 : 16;
}

// Rows 24 and 25: the cipher call, then out, then (only when out took the
// bytes) the IV as the call left it, as many bytes as the IV array holds.
jint Cipher(JNIEnv* env, bool encrypt, jbyteArray jsession, jbyteArray jkey, jint alg,
            jbyteArray jiv, jobject outIv, jbyteArray jdata, jobject out) {
    const JavaBytes sessionBytes(env, jsession), keyBytes(env, jkey), ivBytes(env, jiv),
        data(env, jdata);
    const auto session = HandleOf(sessionBytes);
    const auto key = HandleOf(keyBytes);
    // The test below asks ivBytes.ok() and not usable(), so that a null IV gets as far as the
    // length comparison. In CBC with a 16-byte block it has 0 bytes against 16 and is refused; in
    // ECB it has 0 against 0 and passes. outIv must be given in both cases.
    const uint32_t algorithm = static_cast<uint32_t>(alg);
    // A null IV has no bytes: refused where the mode reads one.
    if (!session || !key || !data.usable() || data.size() > kWorkBytes || out == nullptr ||
        outIv == nullptr || !ivBytes.ok() || ivBytes.size() < IvBytesRead(algorithm))
        return kRefused;
    // The call gets its own copy because it may advance the IV in place, while the bytes taken
    // from Java are treated as read only. The copy has the array's size, not the block's: an IV
    // array of 32 bytes is returned as 32 bytes.
    ztkdm::SecureBuffer iv(ivBytes.size());
    Work work;
    if (!iv.ok() || !work.ok()) return static_cast<jint>(SDR_UNKNOWERR);
    // Guarded because a null IV has no bytes to copy from.
    if (ivBytes.present()) std::memcpy(iv.data(), ivBytes.data(), ivBytes.size());
    // Goes in as 0 and not as the capacity, so the arguments do not tell the call how large the
    // work buffer is. The limit on the data size above is the guard that applies before the call,
    // and it must not be loosened on its own.
    unsigned length = 0;
    // A null IV stays null for the library; it is not turned into a pointer to an empty buffer.
    unsigned char* ivArgument = ivBytes.present() ? iv.data() : nullptr;
    const uint32_t rc =
        encrypt ? SDF_Encrypt(*session, *key, algorithm, ivArgument, In(data), Length(data),
                              work.data(), &length)
                : SDF_Decrypt(*session, *key, algorithm, ivArgument, In(data), Length(data),
                              work.data(), &length);
    // The returned IV lets a caller continue a long message: 40000 bytes in CBC go as 16384, 16384
    // and 7232, each call taking the IV the last one gave back. Writing out first means that the
    // caller is not handed an advanced IV without the bytes that belong to it.
    return Then(env, rc, [&](CJNIObjectEx& holders) {
        if (PutBounded(holders, out, work.data(), length, kWorkBytes) && ivBytes.present())
            holders.SetByteArrayFieldValue(outIv, iv.data(), static_cast<int>(ivBytes.size()));
    });
}

// Calls on the session alone (close, backup and restore finals).
jint SessionOnly(JNIEnv* env, unsigned int (*call)(SGD_HANDLE), jbyteArray jsession) {
    // Serves device handles as well, since the close and final functions share one signature. The
    // Java array still holds the old value after a close and nothing here marks it as stale, so
    // the caller must stop using it.
    const JavaBytes sessionBytes(env, jsession);
    const auto session = HandleOf(sessionBytes);
    if (!session) return kRefused;
    return static_cast<jint>(call(*session));
}

// Rows 39 to 50 (card management, backup and restore) are built on Linux
// only; the Windows DLL has the natives of rows 1 to 38.
#if defined(_WIN32)
#define ZT_CARD_MANAGEMENT_NATIVES 0
#else
// The switch removes the helpers together with the natives, so a Windows build refers to none of
// the ZTCSM_ functions. Java code that calls one of these natives there gets an
// UnsatisfiedLinkError.
#define ZT_CARD_MANAGEMENT_NATIVES 1
#endif

#if ZT_CARD_MANAGEMENT_NATIVES
// Rows 44 and 45: the exported bytes into data, then the bits.
using BackupExport = unsigned int (*)(SGD_HANDLE, unsigned int, unsigned int*, unsigned char*,
                                      unsigned int*);
// The RSA and ECC exports have the same signature, so the function to run is a parameter and the
// checks stand in one place. The index is not checked here: -1 reaches the library as 4294967295.
jint BackupExportKey(JNIEnv* env, BackupExport exportKey, jbyteArray jsession, jint index,
                     jobject bits, jobject data) {
    const JavaBytes sessionBytes(env, jsession);
    const auto session = HandleOf(sessionBytes);
    // Both holders are tested before the call, so no key is exported from the card when there is
    // nowhere to put it.
    if (!session || bits == nullptr || data == nullptr) return kRefused;
    Work work;
    if (!work.ok()) return static_cast<jint>(SDR_UNKNOWERR);
    unsigned keyBits = 0;
    // Unlike the length in Cipher, this one enters as the capacity and comes back as the number of
    // bytes used.
    unsigned length = kWorkBytes;
    const uint32_t rc = exportKey(*session, static_cast<unsigned>(index), &keyBits, work.data(),
                                  &length);
    // The two outputs belong together: RestoreImportKey takes a bit count and the data as separate
    // arguments, so a caller should keep both for the key.
    return Then(env, rc, [&](CJNIObjectEx& holders) {
        PutBounded(holders, data, work.data(), length, kWorkBytes);
        holders.SetIntFieldValue(bits, "value", static_cast<int>(keyBits));
    });
}

// Rows 48 and 49.
using RestoreImport = unsigned int (*)(SGD_HANDLE, unsigned int, unsigned int, unsigned char*,
                                       unsigned int);
// Index, bits and data go to the library as given. A null array is refused here, but there is no
// upper size, because the data is passed straight from its copy and no work buffer is involved.
jint RestoreImportKey(JNIEnv* env, RestoreImport importKey, jbyteArray jsession, jint index,
                      jint bits, jbyteArray jdata) {
    const JavaBytes sessionBytes(env, jsession), data(env, jdata);
    const auto session = HandleOf(sessionBytes);
    if (!session || !data.usable()) return kRefused;
    return static_cast<jint>(importKey(*session, static_cast<unsigned>(index),
                                       static_cast<unsigned>(bits), In(data), Length(data)));
}

// Rows 43 and 47.
using RunInit = unsigned int (*)(SGD_HANDLE, unsigned int, unsigned char*, unsigned int);
// Starts either a backup or a restore, depending on the function passed. The bridge keeps nothing
// about the run; the session handle is the only link between init, the key calls and final, so all
// of them must be given the same session.
jint BackupRunInit(JNIEnv* env, RunInit init, jbyteArray jsession, jint alg, jbyteArray jpassword) {
    const JavaBytes sessionBytes(env, jsession), password(env, jpassword);
    const auto session = HandleOf(sessionBytes);
    if (!session || !password.usable()) return kRefused;
    return static_cast<jint>(init(*session, static_cast<unsigned>(alg), In(password),
                                  Length(password)));
}
#endif  // ZT_CARD_MANAGEMENT_NATIVES

// Rows 10 to 13: a public key of a key index.
template <typename Record>
jint ExportPublicKey(JNIEnv* env, unsigned int (*exportKey)(SGD_HANDLE, unsigned int, Record*),
                     jbyteArray jsession, jint index, jobject out) {
    // Record is deduced from the export function's last parameter, so the natives name no type.
    // The RSA functions give RSArefPublicKey and the ECC ones ECCrefPublicKey, and the size of the
    // bytes written to out follows from that.
    const JavaBytes sessionBytes(env, jsession);
    const auto session = HandleOf(sessionBytes);
    if (!session || out == nullptr) return kRefused;
    return RecordOut<Record>(env, out, [&](Record* record) {
        return exportKey(*session, static_cast<unsigned>(index), record);
    });
}

// Rows 8 and 9: pub first; pri only when pub took its bytes.
template <typename Public, typename Private, typename Generate>
jint GenerateKeyPair(JNIEnv* env, jbyteArray jsession, jobject pub, jobject pri,
                     Generate generate) {
    // The record types have to be named by the caller, since a lambda passed as generate gives the
    // compiler nothing to deduce them from.
    const JavaBytes sessionBytes(env, jsession);
    const auto session = HandleOf(sessionBytes);
    // Both holders are required before anything is generated; otherwise a pair could be made and
    // half of it lost.
    if (!session || pub == nullptr || pri == nullptr) return kRefused;
    Public publicKey{};
    Private privateKey{};
    const uint32_t rc = generate(*session, &publicKey, &privateKey);
    const jint result = Then(env, rc, [&](CJNIObjectEx& holders) {
        if (PutRecord(holders, pub, publicKey)) PutRecord(holders, pri, privateKey);
    });
    // Must come after Then, whose put still reads the private key. It runs for a failed call too,
    // because the library may have filled part of the record before it gave up.
    ztkdm::SecureWipeObject(privateKey);
    return result;
}

// Rows 15 to 23: a key handle into out (a wrapped copy, where the call makes
// one, is dropped).
template <typename Make>
jint MakeKey(JNIEnv* env, jobject out, Make make) {
    // Tested before the call, because a handle made without a holder could never reach Java, and
    // the key behind it could be neither used nor released through it.
    if (out == nullptr) return kRefused;
    // The handle's value leaves as pointer-width bytes, 8 on a 64-bit system. That array is what
    // HandleOf reads when Java passes it back as a device, session or key.
    return RecordOut<SGD_HANDLE>(env, out, make);
}

// Rows 27 to 30: the RSA operations into a work buffer.
template <typename Operate>
jint RsaOperation(JNIEnv* env, jobject out, const JavaBytes& data, Operate operate) {
    // The operate lambda reads the data itself; it is a parameter here only so that it can be
    // checked before the buffer is allocated and the call made.
    if (out == nullptr || !data.usable() || data.size() > kWorkBytes) return kRefused;
    return WorkOut(env, out, kWorkBytes, operate);
}

// Rows 31 and 32 (a 64-byte signature of the hash) and 35 and 37 (a
// 236-byte cipher record of the data): the record made from the input.
template <typename Record, typename Make>
jint RecordFrom(JNIEnv* env, jobject out, const JavaBytes& input, Make make) {
    // Only the input's presence is checked, not its length: how many hash or data bytes are
    // acceptable is left to the SDF call, whose code then goes back to Java.
    if (out == nullptr || !input.usable()) return kRefused;
    return RecordOut<Record>(env, out, make);
}

// Rows 36 and 38: the plain text into a work buffer.
template <typename Decrypt>
jint DecryptEcc(JNIEnv* env, jobject out, Decrypt decrypt) {
    // The session, key and cipher record have been checked by the native before it gets here, so
    // the holder is the last thing that can cause a refusal.
    if (out == nullptr) return kRefused;
    return WorkOut(env, out, 0, decrypt);
}

// Rows 27-30: RSA with a key record the caller holds, or a key index of the card.
template <typename Record>
using ExternalRsaCall = unsigned int (*)(SGD_HANDLE, Record*, unsigned char*, unsigned int,
                                         unsigned char*, unsigned int*);
using InternalRsaCall = unsigned int (*)(SGD_HANDLE, unsigned int, unsigned int, unsigned char*,
                                         unsigned int, unsigned char*, unsigned int*);

// The checks are split: session and key record here, holder and data in RsaOperation, and all of
// them come before the call. Record decides how long jkey must be, so a public-key array that is
// shorter than a private record is refused by the private operation.
template <typename Record>
jint ExternalRsa(JNIEnv* env, ExternalRsaCall<Record> call, jbyteArray jsession, jbyteArray jkey,
                 jbyteArray jdata, jobject out) {
    const JavaBytes sessionBytes(env, jsession), keyBytes(env, jkey), data(env, jdata);
    const auto session = HandleOf(sessionBytes);
    RecordOf<Record> key(keyBytes);
    if (!session || !key.ok()) return kRefused;
    return RsaOperation(env, out, data, [&](unsigned char* buffer, unsigned* length) {
        return call(*session, key.get(), In(data), Length(data), buffer, length);
    });
}

// Counterpart of ExternalRsa for keys that stay in the card, so no key record is copied or
// cleared. index and usage are both plain ints to the compiler; swapping them would build without
// a warning.
jint InternalRsa(JNIEnv* env, InternalRsaCall call, jbyteArray jsession, jint index, jint usage,
                 jbyteArray jdata, jobject out) {
    const JavaBytes sessionBytes(env, jsession), data(env, jdata);
    const auto session = HandleOf(sessionBytes);
    if (!session) return kRefused;
    return RsaOperation(env, out, data, [&](unsigned char* buffer, unsigned* length) {
        return call(*session, static_cast<unsigned>(index), static_cast<unsigned>(usage), In(data),
                    Length(data), buffer, length);
    });
}

}  // namespace

// In JNI names _1 stands for an underscore, so ZT_NATIVE(HashInit) binds to the Java method
// _jni_HashInit: one underscore as separator, then _1, jni, _1 and the name. A name that itself
// contains an underscore would have to be written with _1 as well.
#define ZT_NATIVE(name) Java_mardek_common_ciphrel_jni_xcv5580_XCV5580JniNativeImpl__1jni_1##name

extern "C" {

// 1-3: hashes. A null public key or ID means none; a present key array must
// hold the whole record.
JNIEXPORT jint JNICALL ZT_NATIVE(HashInit)(JNIEnv* env, jclass, jbyteArray jsession, jint alg,
                                           jbyteArray jpublicKey, jbyteArray jid) {
    // Each optional array has three states: null, present, or failed to copy. ok() stops only the
    // last, and present() then chooses between the bytes and a null pointer. For a null key
    // publicKey.ok() is false, which is why it counts only when the array is present.
    const JavaBytes sessionBytes(env, jsession), publicBytes(env, jpublicKey), id(env, jid);
    const auto session = HandleOf(sessionBytes);
    RecordOf<ECCrefPublicKey> publicKey(publicBytes);
    if (!session || !publicBytes.ok() || !id.ok() || (publicBytes.present() && !publicKey.ok()))
        return kRefused;
    // The running hash lives in the library's session, not in the bridge, so HashUpdate and
    // HashFinal must follow with the same session handle.
    return static_cast<jint>(SDF_HashInit(*session, static_cast<unsigned>(alg),
                                          publicBytes.present() ? publicKey.get() : nullptr,
                                          id.present() ? In(id) : nullptr, Length(id)));
}

// May be called repeatedly to feed a message in pieces. The data has no 16384-byte limit, because
// it goes directly to the call and produces no output.
JNIEXPORT jint JNICALL ZT_NATIVE(HashUpdate)(JNIEnv* env, jclass, jbyteArray jsession,
                                             jbyteArray jdata) {
    const JavaBytes sessionBytes(env, jsession), data(env, jdata);
    const auto session = HandleOf(sessionBytes);
    if (!session || !data.usable()) return kRefused;
    return static_cast<jint>(SDF_HashUpdate(*session, In(data), Length(data)));
}

JNIEXPORT jint JNICALL ZT_NATIVE(HashFinal)(JNIEnv* env, jclass, jbyteArray jsession,
                                            jobject out) {
    const JavaBytes sessionBytes(env, jsession);
    const auto session = HandleOf(sessionBytes);
    if (!session || out == nullptr) return kRefused;
    unsigned char digest[kDigestBytes] = {};
    // Tells the call how much room digest has; afterwards it holds the digest's real size, for
    // example 32 of the 64 bytes.
    unsigned length = sizeof digest;
    const uint32_t rc = SDF_HashFinal(*session, digest, &length);
    return Then(env, rc, [&](CJNIObjectEx& holders) {
        PutBounded(holders, out, digest, length, sizeof digest);
    });
}

// 4-7: device and session.
JNIEXPORT jint JNICALL ZT_NATIVE(OpenDevice)(JNIEnv* env, jclass, jobject out) {
    // The first handle of the chain: the device bytes go to OpenSession, and the session bytes it
    // returns go to the other natives. SDF_OpenDevice is passed as it is, since it already has the
    // shape MakeKey calls.
    return MakeKey(env, out, SDF_OpenDevice);
}

JNIEXPORT jint JNICALL ZT_NATIVE(OpenSession)(JNIEnv* env, jclass, jbyteArray jdevice,
                                              jobject out) {
    const JavaBytes deviceBytes(env, jdevice);
    const auto device = HandleOf(deviceBytes);
    if (!device) return kRefused;
    // The lambda captures by reference, which holds because MakeKey runs it before returning,
    // while device is still alive.
    return MakeKey(env, out,
                   [&](SGD_HANDLE* session) { return SDF_OpenSession(*device, session); });
}

JNIEXPORT jint JNICALL ZT_NATIVE(CloseSession)(JNIEnv* env, jclass, jbyteArray jsession) {
    return SessionOnly(env, SDF_CloseSession, jsession);
}

// Takes the bytes from OpenDevice, not those of a session. Both are just a pointer value, so
// nothing here notices if the wrong one is passed.
JNIEXPORT jint JNICALL ZT_NATIVE(CloseDevice)(JNIEnv* env, jclass, jbyteArray jdevice) {
    return SessionOnly(env, SDF_CloseDevice, jdevice);
}

// 8-14: key pairs, public keys, random bytes.
JNIEXPORT jint JNICALL ZT_NATIVE(GenerateKeyPairRSA)(JNIEnv* env, jclass, jbyteArray jsession,
                                                     jint bits, jobject pub, jobject pri) {
    // The lambda only adapts the argument order and carries bits; checking, output and wiping are
    // done in GenerateKeyPair. bits is not checked here, so an unsupported size comes back as the
    // library's code.
    return GenerateKeyPair<RSArefPublicKey, RSArefPrivateKey>(
        env, jsession, pub, pri, [&](SGD_HANDLE s, RSArefPublicKey* p, RSArefPrivateKey* k) {
            return SDF_GenerateKeyPair_RSA(s, static_cast<unsigned>(bits), p, k);
        });
}

JNIEXPORT jint JNICALL ZT_NATIVE(GenerateKeyPairECC)(JNIEnv* env, jclass, jbyteArray jsession,
                                                     jint alg, jint bits, jobject pub,
                                                     jobject pri) {
    // Same path as the RSA pair with other record types. alg and bits are adjacent ints, so their
    // order has to be kept from Java through to the SDF call.
    return GenerateKeyPair<ECCrefPublicKey, ECCrefPrivateKey>(
        env, jsession, pub, pri, [&](SGD_HANDLE s, ECCrefPublicKey* p, ECCrefPrivateKey* k) {
            return SDF_GenerateKeyPair_ECC(s, static_cast<unsigned>(alg),
                                           static_cast<unsigned>(bits), p, k);
        });
}

JNIEXPORT jint JNICALL ZT_NATIVE(ExportSignPublicKeyRSA)(JNIEnv* env, jclass, jbyteArray jsession,
                                                         jint index, jobject out) {
    return ExportPublicKey(env, SDF_ExportSignPublicKey_RSA, jsession, index, out);
}

JNIEXPORT jint JNICALL ZT_NATIVE(ExportEncPublicKeyRSA)(JNIEnv* env, jclass, jbyteArray jsession,
                                                        jint index, jobject out) {
    return ExportPublicKey(env, SDF_ExportEncPublicKey_RSA, jsession, index, out);
}

JNIEXPORT jint JNICALL ZT_NATIVE(ExportSignPublicKeyECC)(JNIEnv* env, jclass, jbyteArray jsession,
                                                         jint index, jobject out) {
    return ExportPublicKey(env, SDF_ExportSignPublicKey_ECC, jsession, index, out);
}

JNIEXPORT jint JNICALL ZT_NATIVE(ExportEncPublicKeyECC)(JNIEnv* env, jclass, jbyteArray jsession,
                                                        jint index, jobject out) {
    return ExportPublicKey(env, SDF_ExportEncPublicKey_ECC, jsession, index, out);
}

JNIEXPORT jint JNICALL ZT_NATIVE(GenerateRandom)(JNIEnv* env, jclass, jbyteArray jsession,
                                                 jint length, jobject out) {
    const JavaBytes sessionBytes(env, jsession);
    const auto session = HandleOf(sessionBytes);
    // 0 and 16384 are accepted, 16385 and -1 are refused. The call is given no capacity, so this
    // limit is what keeps it inside the work buffer.
    if (!session || out == nullptr || length < 0 || static_cast<size_t>(length) > kWorkBytes)
        return kRefused;
    Work work;
    if (!work.ok()) return static_cast<jint>(SDR_UNKNOWERR);
    const uint32_t rc = SDF_GenerateRandom(*session, static_cast<unsigned>(length), work.data());
    return Then(env, rc, [&](CJNIObjectEx& holders) {
        // The call reports no length, so the requested one is used. It needs no PutBounded, having
        // been checked against the buffer's size above.
        holders.SetByteArrayFieldValue(out, work.data(), length);
    });
}

// 15-23: session keys.
JNIEXPORT jint JNICALL ZT_NATIVE(ImportKey)(JNIEnv* env, jclass, jbyteArray jsession,
                                            jbyteArray jkey, jobject out) {
    // The array is the key itself, not a wrapped form, and its length goes along with it. Java
    // gets back only a handle.
    const JavaBytes sessionBytes(env, jsession), key(env, jkey);
    const auto session = HandleOf(sessionBytes);
    if (!session || !key.usable()) return kRefused;
    return MakeKey(env, out,
                   [&](SGD_HANDLE* h) { return SDF_ImportKey(*session, In(key), Length(key), h); });
}

JNIEXPORT jint JNICALL ZT_NATIVE(ImportKeyWithISKRSA)(JNIEnv* env, jclass, jbyteArray jsession,
                                                      jint index, jbyteArray jwrapped,
                                                      jobject out) {
    const JavaBytes sessionBytes(env, jsession), wrapped(env, jwrapped);
    const auto session = HandleOf(sessionBytes);
    if (!session || !wrapped.usable()) return kRefused;
    // The wrapped key is passed as plain bytes with their length, so a wrong length is found by
    // the library and not by the bridge.
    return MakeKey(env, out, [&](SGD_HANDLE* h) {
        return SDF_ImportKeyWithISK_RSA(*session, static_cast<unsigned>(index), In(wrapped),
                                        Length(wrapped), h);
    });
}

JNIEXPORT jint JNICALL ZT_NATIVE(ImportKeyWithISKECC)(JNIEnv* env, jclass, jbyteArray jsession,
                                                      jint index, jbyteArray jwrapped,
                                                      jobject out) {
    const JavaBytes sessionBytes(env, jsession), wrappedBytes(env, jwrapped);
    const auto session = HandleOf(sessionBytes);
    // The ECC form of a wrapped key is a fixed record, not a run of bytes. An array one byte
    // shorter than ECCCipher is refused here, and anything after the record is ignored.
    RecordOf<ECCCipher> wrapped(wrappedBytes);
    if (!session || !wrapped.ok()) return kRefused;
    return MakeKey(env, out, [&](SGD_HANDLE* h) {
        return SDF_ImportKeyWithISK_ECC(*session, static_cast<unsigned>(index), wrapped.get(), h);
    });
}

JNIEXPORT jint JNICALL ZT_NATIVE(GenerateKeyWithIPKRSA)(JNIEnv* env, jclass, jbyteArray jsession,
                                                        jint index, jint bits, jobject out) {
    const JavaBytes sessionBytes(env, jsession);
    const auto session = HandleOf(sessionBytes);
    if (!session) return kRefused;
    return MakeKey(env, out, [&](SGD_HANDLE* h) {
        // The call insists on writing a wrapped copy, so it gets a local buffer that ends with the
        // lambda. The new key can therefore be used through its handle, but the caller cannot
        // export it from here.
        unsigned char wrapped[RSAref_MAX_LEN] = {};
        unsigned length = sizeof wrapped;
        return SDF_GenerateKeyWithIPK_RSA(*session, static_cast<unsigned>(index),
                                          static_cast<unsigned>(bits), wrapped, &length, h);
    });
}

JNIEXPORT jint JNICALL ZT_NATIVE(GenerateKeyWithIPKECC)(JNIEnv* env, jclass, jbyteArray jsession,
                                                        jint index, jint bits, jobject out) {
    const JavaBytes sessionBytes(env, jsession);
    const auto session = HandleOf(sessionBytes);
    if (!session) return kRefused;
    return MakeKey(env, out, [&](SGD_HANDLE* h) {
        // Stands in for the wrapped output as in the RSA variant; as a fixed record it needs no
        // length.
        ECCCipher wrapped{};
        return SDF_GenerateKeyWithIPK_ECC(*session, static_cast<unsigned>(index),
                                          static_cast<unsigned>(bits), &wrapped, h);
    });
}

JNIEXPORT jint JNICALL ZT_NATIVE(GenerateKeyWithEPKRSA)(JNIEnv* env, jclass, jbyteArray jsession,
                                                        jint bits, jbyteArray jpublicKey,
                                                        jobject out) {
    const JavaBytes sessionBytes(env, jsession), publicBytes(env, jpublicKey);
    const auto session = HandleOf(sessionBytes);
    // The public key comes from the caller, so it must be a whole record. The argument order also
    // differs from the index variant: bits come before the key here, after the index there.
    RecordOf<RSArefPublicKey> publicKey(publicBytes);
    if (!session || !publicKey.ok()) return kRefused;
    return MakeKey(env, out, [&](SGD_HANDLE* h) {
        unsigned char wrapped[RSAref_MAX_LEN] = {};
        unsigned length = sizeof wrapped;
        return SDF_GenerateKeyWithEPK_RSA(*session, static_cast<unsigned>(bits), publicKey.get(),
                                          wrapped, &length, h);
    });
}

JNIEXPORT jint JNICALL ZT_NATIVE(GenerateKeyWithEPKECC)(JNIEnv* env, jclass, jbyteArray jsession,
                                                        jint bits, jint alg,
                                                        jbyteArray jpublicKey, jobject out) {
    const JavaBytes sessionBytes(env, jsession), publicBytes(env, jpublicKey);
    const auto session = HandleOf(sessionBytes);
    RecordOf<ECCrefPublicKey> publicKey(publicBytes);
    if (!session || !publicKey.ok()) return kRefused;
    return MakeKey(env, out, [&](SGD_HANDLE* h) {
        // bits and alg reach this call in the opposite order from SDF_GenerateKeyPair_ECC, which
        // takes alg first. Both are ints, so a mix-up would compile.
        ECCCipher wrapped{};
        return SDF_GenerateKeyWithEPK_ECC(*session, static_cast<unsigned>(bits),
                                          static_cast<unsigned>(alg), publicKey.get(), &wrapped,
                                          h);
    });
}

JNIEXPORT jint JNICALL ZT_NATIVE(GenerateKeyWithKEK)(JNIEnv* env, jclass, jbyteArray jsession,
                                                     jint bits, jint alg, jint kekIndex,
                                                     jobject out) {
    const JavaBytes sessionBytes(env, jsession);
    const auto session = HandleOf(sessionBytes);
    if (!session) return kRefused;
    return MakeKey(env, out, [&](SGD_HANDLE* h) {
        // 64 bytes leave ample room for a wrapped session key: a 128-bit key is 16 bytes before
        // wrapping. length tells the call this limit.
        unsigned char wrapped[64] = {};
        unsigned length = sizeof wrapped;
        return SDF_GenerateKeyWithKEK(*session, static_cast<unsigned>(bits),
                                      static_cast<unsigned>(alg), static_cast<unsigned>(kekIndex),
                                      wrapped, &length, h);
    });
}

JNIEXPORT jint JNICALL ZT_NATIVE(ImportKeyWithKEK)(JNIEnv* env, jclass, jbyteArray jsession,
                                                   jint alg, jint kekIndex, jbyteArray jwrapped,
                                                   jobject out) {
    const JavaBytes sessionBytes(env, jsession), wrapped(env, jwrapped);
    const auto session = HandleOf(sessionBytes);
    if (!session || !wrapped.usable()) return kRefused;
    // alg must match the one the key was wrapped with; it is handed over unchecked, and a mismatch
    // is left to the library.
    return MakeKey(env, out, [&](SGD_HANDLE* h) {
        return SDF_ImportKeyWithKEK(*session, static_cast<unsigned>(alg),
                                    static_cast<unsigned>(kekIndex), In(wrapped), Length(wrapped),
                                    h);
    });
}

// 24-26: ciphers and the version.
JNIEXPORT jint JNICALL ZT_NATIVE(SymmEncrypt)(JNIEnv* env, jclass, jbyteArray jsession,
                                              jbyteArray jkey, jint alg, jbyteArray jiv,
                                              jobject outIv, jbyteArray jdata, jobject out) {
    // The flag is the only difference from SymmDecrypt, so limits and IV handling are the same in
    // both directions.
    return Cipher(env, true, jsession, jkey, alg, jiv, outIv, jdata, out);
}

JNIEXPORT jint JNICALL ZT_NATIVE(SymmDecrypt)(JNIEnv* env, jclass, jbyteArray jsession,
                                              jbyteArray jkey, jint alg, jbyteArray jiv,
                                              jobject outIv, jbyteArray jdata, jobject out) {
    return Cipher(env, false, jsession, jkey, alg, jiv, outIv, jdata, out);
}

// The bridge's version as the decimal text of one int: 1 0203 for 1.2.3.
JNIEXPORT jstring JNICALL ZT_NATIVE(GetVersion)(JNIEnv* env, jclass, jbyteArray) {
    // Two decimal digits each for the minor and patch parts: 10000 reads as 1.0.0, and 1.2.3 would
    // be 1 * 10000 + 2 * 100 + 3 = 10203. A part above 99 would spill into its neighbour.
    constexpr int kVersion = 10000;
    // A 32-bit int needs at most 11 characters and the terminator, so 16 is enough for a later
    // value too.
    char text[16];
    std::snprintf(text, sizeof text, "%d", kVersion);
    return env->NewStringUTF(text);
}

// 27-30: RSA.
JNIEXPORT jint JNICALL ZT_NATIVE(ExternalPublicKeyOperationRSA)(JNIEnv* env, jclass,
                                                                jbyteArray jsession,
                                                                jbyteArray jpublicKey,
                                                                jbyteArray jdata, jobject out) {
    // The record type is named so that the required length of jpublicKey is the size of
    // RSArefPublicKey.
    return ExternalRsa<RSArefPublicKey>(env, SDF_ExternalPublicKeyOperation_RSA, jsession,
                                        jpublicKey, jdata, out);
}

JNIEXPORT jint JNICALL ZT_NATIVE(InternalPublicKeyOperationRSA)(JNIEnv* env, jclass,
                                                                jbyteArray jsession, jint index,
                                                                jint usage, jbyteArray jdata,
                                                                jobject out) {
    return InternalRsa(env, SDF_InternalPublicKeyOperation_RSA, jsession, index, usage, jdata, out);
}

JNIEXPORT jint JNICALL ZT_NATIVE(ExternalPrivateKeyOperationRSA)(JNIEnv* env, jclass,
                                                                 jbyteArray jsession,
                                                                 jbyteArray jprivateKey,
                                                                 jbyteArray jdata, jobject out) {
    // The private key arrives from Java in full; RecordOf holds it for the time of the call and
    // clears it afterwards.
    return ExternalRsa<RSArefPrivateKey>(env, SDF_ExternalPrivateKeyOperation_RSA, jsession,
                                         jprivateKey, jdata, out);
}

JNIEXPORT jint JNICALL ZT_NATIVE(InternalPrivateKeyOperationRSA)(JNIEnv* env, jclass,
                                                                 jbyteArray jsession, jint index,
                                                                 jint usage, jbyteArray jdata,
                                                                 jobject out) {
    return InternalRsa(env, SDF_InternalPrivateKeyOperation_RSA, jsession, index, usage, jdata,
                       out);
}

// 31-38: SM2.
JNIEXPORT jint JNICALL ZT_NATIVE(ExternalSignECC)(JNIEnv* env, jclass, jbyteArray jsession,
                                                  jint alg, jbyteArray jprivateKey,
                                                  jbyteArray jhash, jobject out) {
    const JavaBytes sessionBytes(env, jsession), privateBytes(env, jprivateKey), hash(env, jhash);
    const auto session = HandleOf(sessionBytes);
    RecordOf<ECCrefPrivateKey> privateKey(privateBytes);
    if (!session || !privateKey.ok()) return kRefused;
    // out and hash are checked in RecordFrom, after the key. The input is signed as passed: no
    // hashing is done here, so the caller has to supply the digest.
    return RecordFrom<ECCSignature>(env, out, hash, [&](ECCSignature* signature) {
        return SDF_ExternalSign_ECC(*session, static_cast<unsigned>(alg), privateKey.get(),
                                    In(hash), Length(hash), signature);
    });
}

JNIEXPORT jint JNICALL ZT_NATIVE(InternalSignECC)(JNIEnv* env, jclass, jbyteArray jsession,
                                                  jint index, jbyteArray jhash, jobject out) {
    const JavaBytes sessionBytes(env, jsession), hash(env, jhash);
    const auto session = HandleOf(sessionBytes);
    if (!session) return kRefused;
    // The private key stays in the card and is chosen by index, so no key record is read here and
    // no alg is passed.
    return RecordFrom<ECCSignature>(env, out, hash, [&](ECCSignature* signature) {
        return SDF_InternalSign_ECC(*session, static_cast<unsigned>(index), In(hash),
                                    Length(hash), signature);
    });
}

JNIEXPORT jint JNICALL ZT_NATIVE(ExternalVerifyECC)(JNIEnv* env, jclass, jbyteArray jsession,
                                                    jint alg, jbyteArray jpublicKey,
                                                    jbyteArray jhash, jbyteArray jsignature) {
    const JavaBytes sessionBytes(env, jsession), publicBytes(env, jpublicKey), hash(env, jhash),
        signatureBytes(env, jsignature);
    const auto session = HandleOf(sessionBytes);
    RecordOf<ECCrefPublicKey> publicKey(publicBytes);
    RecordOf<ECCSignature> signature(signatureBytes);
    // No holder is involved, so the returned code is the verdict: SDR_OK means that the signature
    // matches. A refusal means that nothing was verified at all.
    if (!session || !publicKey.ok() || !signature.ok() || !hash.usable()) return kRefused;
    return static_cast<jint>(SDF_ExternalVerify_ECC(*session, static_cast<unsigned>(alg),
                                                    publicKey.get(), In(hash), Length(hash),
                                                    signature.get()));
}

JNIEXPORT jint JNICALL ZT_NATIVE(InternalVerifyECC)(JNIEnv* env, jclass, jbyteArray jsession,
                                                    jint index, jbyteArray jhash,
                                                    jbyteArray jsignature) {
    const JavaBytes sessionBytes(env, jsession), hash(env, jhash), signatureBytes(env, jsignature);
    const auto session = HandleOf(sessionBytes);
    RecordOf<ECCSignature> signature(signatureBytes);
    // The public key is the card's own, chosen by index. Signature and hash still come from Java
    // and must both be present, the signature as a whole record.
    if (!session || !signature.ok() || !hash.usable()) return kRefused;
    return static_cast<jint>(SDF_InternalVerify_ECC(*session, static_cast<unsigned>(index),
                                                    In(hash), Length(hash), signature.get()));
}

JNIEXPORT jint JNICALL ZT_NATIVE(ExternalEncryptECC)(JNIEnv* env, jclass, jbyteArray jsession,
                                                     jint alg, jbyteArray jpublicKey,
                                                     jbyteArray jdata, jobject out) {
    const JavaBytes sessionBytes(env, jsession), publicBytes(env, jpublicKey), data(env, jdata);
    const auto session = HandleOf(sessionBytes);
    RecordOf<ECCrefPublicKey> publicKey(publicBytes);
    if (!session || !publicKey.ok()) return kRefused;
    // The result is a complete ECCCipher whatever the length of the data. Its bytes are the array
    // that ExternalDecryptECC accepts as jcipher.
    return RecordFrom<ECCCipher>(env, out, data, [&](ECCCipher* cipher) {
        return SDF_ExternalEncrypt_ECC(*session, static_cast<unsigned>(alg), publicKey.get(),
                                       In(data), Length(data), cipher);
    });
}

JNIEXPORT jint JNICALL ZT_NATIVE(ExternalDecryptECC)(JNIEnv* env, jclass, jbyteArray jsession,
                                                     jint alg, jbyteArray jprivateKey,
                                                     jbyteArray jcipher, jobject out) {
    const JavaBytes sessionBytes(env, jsession), privateBytes(env, jprivateKey),
        cipherBytes(env, jcipher);
    const auto session = HandleOf(sessionBytes);
    RecordOf<ECCrefPrivateKey> privateKey(privateBytes);
    // The whole record is required even when the encrypted text is short, since the cipher travels
    // as a fixed structure.
    RecordOf<ECCCipher> cipher(cipherBytes);
    if (!session || !privateKey.ok() || !cipher.ok()) return kRefused;
    return DecryptEcc(env, out, [&](unsigned char* plain, unsigned* length) {
        return SDF_ExternalDecrypt_ECC(*session, static_cast<unsigned>(alg), privateKey.get(),
                                       cipher.get(), plain, length);
    });
}

JNIEXPORT jint JNICALL ZT_NATIVE(InternalEncryptECC)(JNIEnv* env, jclass, jbyteArray jsession,
                                                     jint index, jint alg, jbyteArray jdata,
                                                     jobject out) {
    const JavaBytes sessionBytes(env, jsession), data(env, jdata);
    const auto session = HandleOf(sessionBytes);
    if (!session) return kRefused;
    // Here index comes before alg, while ExternalEncryptECC has alg first and the key after it.
    return RecordFrom<ECCCipher>(env, out, data, [&](ECCCipher* cipher) {
        return SDF_InternalEncrypt_ECC(*session, static_cast<unsigned>(index),
                                       static_cast<unsigned>(alg), In(data), Length(data),
                                       cipher);
    });
}

JNIEXPORT jint JNICALL ZT_NATIVE(InternalDecryptECC)(JNIEnv* env, jclass, jbyteArray jsession,
                                                     jint index, jint alg, jbyteArray jcipher,
                                                     jobject out) {
    const JavaBytes sessionBytes(env, jsession), cipherBytes(env, jcipher);
    const auto session = HandleOf(sessionBytes);
    RecordOf<ECCCipher> cipher(cipherBytes);
    if (!session || !cipher.ok()) return kRefused;
    // The plain text is written to the work buffer, which is cleared after its bytes have gone to
    // out; the private key never enters the bridge.
    return DecryptEcc(env, out, [&](unsigned char* plain, unsigned* length) {
        return SDF_InternalDecrypt_ECC(*session, static_cast<unsigned>(index),
                                       static_cast<unsigned>(alg), cipher.get(), plain, length);
    });
}

#if ZT_CARD_MANAGEMENT_NATIVES
// 39-42: card-management key pairs, key numbers and status.
JNIEXPORT jint JNICALL ZT_NATIVE(ZTCSMGenerateRSAKeyPair)(JNIEnv* env, jclass,
                                                          jbyteArray jsession, jint keyNumber,
                                                          jint bits) {
    const JavaBytes sessionBytes(env, jsession);
    const auto session = HandleOf(sessionBytes);
    if (!session) return kRefused;
    // Nothing is returned but the code: the pair stays in the card under keyNumber, and the public
    // half is read with the export natives.
    return static_cast<jint>(ZTCSM_GenerateRSAKeyPair(*session, static_cast<unsigned>(keyNumber),
                                                      static_cast<unsigned>(bits)));
}

JNIEXPORT jint JNICALL ZT_NATIVE(ZTCSMGenerateECCKeyPair)(JNIEnv* env, jclass,
                                                          jbyteArray jsession, jint keyNumber) {
    const JavaBytes sessionBytes(env, jsession);
    const auto session = HandleOf(sessionBytes);
    if (!session) return kRefused;
    // No size is passed, unlike for RSA.
    return static_cast<jint>(ZTCSM_GenerateECCKeyPair(*session, static_cast<unsigned>(keyNumber)));
}

JNIEXPORT jint JNICALL ZT_NATIVE(SDFGetMaxKeyNumber)(JNIEnv* env, jclass, jbyteArray jsession,
                                                     jint keyType, jobject out) {
    const JavaBytes sessionBytes(env, jsession);
    const auto session = HandleOf(sessionBytes);
    if (!session || out == nullptr) return kRefused;
    unsigned count = 0;
    // The null list asks for the count alone, which lets a caller learn the number before it
    // fetches the entries with SDFGetKeyStatus.
    const uint32_t rc = SDF_GetKeyStatus(*session, static_cast<unsigned>(keyType), nullptr, &count);
    return Then(env, rc, [&](CJNIObjectEx& holders) {
        holders.SetIntFieldValue(out, "value", static_cast<int>(count));
    });
}

// The list starts cleared: types 1 and 2 give bytes, packed into the ints as
// the library writes them. A count beyond the list is refused.
JNIEXPORT jint JNICALL ZT_NATIVE(SDFGetKeyStatus)(JNIEnv* env, jclass, jbyteArray jsession,
                                                  jint keyType, jobject list, jobject count) {
    const JavaBytes sessionBytes(env, jsession);
    const auto session = HandleOf(sessionBytes);
    if (!session || list == nullptr || count == nullptr) return kRefused;
    // Clearing matters for the byte types: if such a type reports 5 entries, 5 ints go to Java,
    // but the bytes fill only the first int and one byte of the second. The other three ints must
    // read as 0, not as stack contents.
    unsigned int entries[kStatusEntries] = {};
    unsigned n = 0;
    const uint32_t rc = SDF_GetKeyStatus(*session, static_cast<unsigned>(keyType), entries, &n);
    // rc is tested first because n means something only after success; a failed call keeps its own
    // code. 200 entries pass, while 201 give a refusal with both holders untouched, so Java never
    // reads beyond entries.
    if (rc == SDR_OK && n > kStatusEntries) return kRefused;
    return Then(env, rc, [&](CJNIObjectEx& holders) {
        holders.SetIntArrayFieldValue(list, reinterpret_cast<const int*>(entries),
                                      static_cast<int>(n));
        holders.SetIntFieldValue(count, "value", static_cast<int>(n));
    });
}

// 43-50: backup and restore.
JNIEXPORT jint JNICALL ZT_NATIVE(ZTCSMBackupInit)(JNIEnv* env, jclass, jbyteArray jsession,
                                                  jint alg, jbyteArray jpassword) {
    // Opens the backup that the export natives and ZTCSMBackupFinal continue on the same session.
    // The password is passed as bytes with their length, so no terminator is needed.
    return BackupRunInit(env, ZTCSM_BackupInit_NoIC, jsession, alg, jpassword);
}

JNIEXPORT jint JNICALL ZT_NATIVE(ZTCSMBackupExportRSAKey)(JNIEnv* env, jclass,
                                                          jbyteArray jsession, jint index,
                                                          jobject bits, jobject data) {
    // Exports one key per call; a caller repeats it for each index between init and final.
    return BackupExportKey(env, ZTCSM_BackupExportRSAKey, jsession, index, bits, data);
}

JNIEXPORT jint JNICALL ZT_NATIVE(ZTCSMBackupExportECCKey)(JNIEnv* env, jclass,
                                                          jbyteArray jsession, jint index,
                                                          jobject bits, jobject data) {
    return BackupExportKey(env, ZTCSM_BackupExportECCKey, jsession, index, bits, data);
}

JNIEXPORT jint JNICALL ZT_NATIVE(ZTCSMBackupFinal)(JNIEnv* env, jclass, jbyteArray jsession) {
    // Ends the backup but returns no data; what has to be stored came from the export calls.
    return SessionOnly(env, ZTCSM_BackupFinal, jsession);
}

JNIEXPORT jint JNICALL ZT_NATIVE(ZTCSMRestoreInit)(JNIEnv* env, jclass, jbyteArray jsession,
                                                   jint alg, jbyteArray jpassword) {
    // Takes the same arguments as the backup init, so the restoring side has to supply the
    // matching alg and password itself.
    return BackupRunInit(env, ZTCSM_RestoreInit_NoIC, jsession, alg, jpassword);
}

JNIEXPORT jint JNICALL ZT_NATIVE(ZTCSMRestoreImportRSAKey)(JNIEnv* env, jclass,
                                                           jbyteArray jsession, jint index,
                                                           jint bits, jbyteArray jdata) {
    // bits is the value the export put into its holder for this key, and jdata the bytes from the
    // same call; index names the place to restore to.
    return RestoreImportKey(env, ZTCSM_RestoreImportRSAKey, jsession, index, bits, jdata);
}

JNIEXPORT jint JNICALL ZT_NATIVE(ZTCSMRestoreImportECCKey)(JNIEnv* env, jclass,
                                                           jbyteArray jsession, jint index,
                                                           jint bits, jbyteArray jdata) {
    return RestoreImportKey(env, ZTCSM_RestoreImportECCKey, jsession, index, bits, jdata);
}

JNIEXPORT jint JNICALL ZT_NATIVE(ZTCSMRestoreFinal)(JNIEnv* env, jclass, jbyteArray jsession) {
    // Closes the restore run, not the session, which still has to go through CloseSession.
    return SessionOnly(env, ZTCSM_RestoreFinal, jsession);
}
#endif  // ZT_CARD_MANAGEMENT_NATIVES

}  // extern "C"
