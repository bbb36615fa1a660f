// SDF_HashInit, SDF_HashUpdate, SDF_HashFinal and SDF_CalculateHMAC: one
// running hash per session, its algorithm picked from one table.
#include "api/hash.h"

#include <cstdlib>
#include <cstring>

#include "api/front_dispatch.h"
#include "api/handles.h"
#include "crypto/md5.h"
#include "crypto/sha.h"
#include "crypto/sm3.h"
#include "runtime/log.h"
#include "runtime/wipe.h"

namespace ztkdm {
namespace {

// The row's contextSize comes from Context, and HashInit allocates exactly that many bytes for the
// state. The lambdas of a row must cast to that same type, since a larger one would write past the
// allocation.
template <class Context>
constexpr HashAlgorithm Software(uint32_t algId, uint32_t digestLength, uint32_t blockLength,
                                 void (*init)(void*),
                                 void (*update)(void*, const uint8_t*, uint32_t),
                                 void (*final)(void*, uint8_t*)) {
    return {algId, digestLength, blockLength, sizeof(Context), init, update, final};
}

template <class C>
C* As(void* context) {
    return static_cast<C*>(context);
}

// A new row must keep its digest within kMaxDigestLength (64) and its block within
// kMaxHashBlockLength (128), because HashFinal and Hmac work in fixed buffers of those sizes. The
// SM3 row has null functions and a context size of 0, so HashInit, HashUpdate and HashFinal branch
// on SGD_SM3 before touching them.
const HashAlgorithm kHashAlgorithms[] = {
    {SGD_SM3, SM3_DIGEST_LENGTH, 64, 0, nullptr, nullptr, nullptr},
    Software<Sha1SoftContext>(
        SGD_SHA1, SHA1_DIGEST_LENGTH, 64, [](void* c) { SHA1_Soft_Init(As<Sha1SoftContext>(c)); },
        [](void* c, const uint8_t* d, uint32_t n) {
            // The SHA updates take data, length and then the context, while the MD5 one takes the
            // context first; these lambdas give both the same signature.
            SHA1_Soft_Update(d, n, As<Sha1SoftContext>(c));
        },
        [](void* c, uint8_t* out) { SHA1_Soft_Final(out, As<Sha1SoftContext>(c)); }),
    Software<Sha256SoftContext>(
        SGD_SHA256, SHA256_DIGEST_LENGTH, 64,
        [](void* c) { SHA256_Soft_Init(As<Sha256SoftContext>(c)); },
        [](void* c, const uint8_t* d, uint32_t n) {
            SHA256_Soft_Update(d, n, As<Sha256SoftContext>(c));
        },
        [](void* c, uint8_t* out) { SHA256_Soft_Final(out, As<Sha256SoftContext>(c)); }),
    Software<Sha512SoftContext>(
        SGD_SHA512, SHA512_DIGEST_LENGTH, 128,
        [](void* c) { SHA512_Soft_Init(As<Sha512SoftContext>(c)); },
        [](void* c, const uint8_t* d, uint32_t n) {
            SHA512_Soft_Update(d, n, As<Sha512SoftContext>(c));
        },
        [](void* c, uint8_t* out) { SHA512_Soft_Final(out, As<Sha512SoftContext>(c)); }),
    Software<Sha512SoftContext>(
        SGD_SHA384, SHA384_DIGEST_LENGTH, 128,
        [](void* c) { SHA384_Soft_Init(As<Sha512SoftContext>(c)); },
        [](void* c, const uint8_t* d, uint32_t n) {
            // SHA-384 runs in the SHA-512 context with the SHA-512 update, so only its init and
            // final differ; those two must stay paired.
            SHA512_Soft_Update(d, n, As<Sha512SoftContext>(c));
        },
        [](void* c, uint8_t* out) { SHA384_Soft_Final(out, As<Sha512SoftContext>(c)); }),
    Software<Sha256SoftContext>(
        SGD_SHA224, SHA224_DIGEST_LENGTH, 64,
        [](void* c) { SHA224_Soft_Init(As<Sha256SoftContext>(c)); },
        [](void* c, const uint8_t* d, uint32_t n) {
            // SHA-224 shares the context and update of SHA-256 in the same way.
            SHA256_Soft_Update(d, n, As<Sha256SoftContext>(c));
        },
        [](void* c, uint8_t* out) { SHA224_Soft_Final(out, As<Sha256SoftContext>(c)); }),
    Software<Md5SoftContext>(
        SGD_MD5, MD5_DIGEST_LENGTH, 64, [](void* c) { MD5_Soft_Init(As<Md5SoftContext>(c)); },
        [](void* c, const uint8_t* d, uint32_t n) { MD5_Soft_Update(As<Md5SoftContext>(c), d, n); },
        [](void* c, uint8_t* out) { MD5_Soft_Final(out, As<Md5SoftContext>(c)); }),
};

// A failure that also ends the session's running hash.
uint32_t EndHashAndFail(SessionContext* session, const char* function, uint32_t rc,
                        const char* what) {
    // This frees the context that a caller's local `hash` still points to, so callers return at
    // once with the result.
    EndHash(session);
    return FrontFail(function, rc, what);
}

// The key block, the pads and the digests of one HMAC; wiped by its owner.
struct HmacBuffers {
    // Holds the key filled up with zeros to the block length, or the digest of a key that is
    // longer than the block.
    uint8_t key[kMaxHashBlockLength];
    // Used twice: for the inner pad first, then overwritten with the outer one.
    uint8_t pad[kMaxHashBlockLength];
    uint8_t inner[kMaxDigestLength];
};

// The digest of pad || message through the session's hash (the key alone
// when it is longer than the block).
uint32_t PaddedDigest(SessionContext* session, uint32_t algId, const uint8_t* pad,
                      uint32_t padLength, const uint8_t* message, uint32_t messageLength,
                      uint8_t* digest, uint32_t* digestLength) {
    // Without a public key the card's SM3 puts no Z in front, so the digest covers just the pad
    // and the message.
    uint32_t rc = HashInit(session, algId, nullptr, nullptr, 0);
    if (rc != SDR_OK) return FrontFail("SDF_CalculateHMAC", rc, "SDF_HashInit");
    rc = HashUpdate(session, pad, padLength);
    if (rc == SDR_OK) rc = HashUpdate(session, message, messageLength);
    if (rc != SDR_OK) return FrontFail("SDF_CalculateHMAC", rc, "SDF_HashUpdate");
    // HashFinal also ends the session's hash, so the next pass of the same HMAC starts from a new
    // context.
    rc = HashFinal(session, digest, digestLength);
    if (rc != SDR_OK) return FrontFail("SDF_CalculateHMAC", rc, "SDF_HashFinal");
    return SDR_OK;
}

// Takes two digests, H(outer pad || H(inner pad || data)), and one more beforehand for a key
// longer than the block. With SHA-256 and an 80-byte key, the key becomes its 32-byte digest
// followed by 32 zero bytes. With SHA-512, whose block is 128 bytes, the same key is used as it
// is.
uint32_t Hmac(SessionContext* session, const HashAlgorithm& alg, const uint8_t* key,
              uint32_t keyLength, const uint8_t* data, uint32_t dataLength, uint8_t* mac,
              uint32_t* macLength, HmacBuffers& b) {
    const uint32_t block = alg.blockLength;
    // The zeros are the key's padding, so they must be in place before the key or its digest is
    // copied over the front.
    std::memset(b.key, 0, sizeof b.key);
    if (keyLength <= block) {
        // An empty key may come with a null pointer, which memcpy must not be given even for zero
        // bytes.
        if (keyLength != 0) std::memcpy(b.key, key, keyLength);
    } else {
        uint32_t length = 0;
        const uint32_t rc =
            PaddedDigest(session, alg.algId, key, keyLength, nullptr, 0, b.key, &length);
        if (rc != SDR_OK) return rc;
    }
    // Just the algorithm's own block is padded, 64 or 128 bytes. A key byte 0x0B gives 0x3D here
    // and 0x57 in the outer pad; a padding zero gives 0x36 and 0x5C.
    for (uint32_t i = 0; i < block; ++i) b.pad[i] = static_cast<uint8_t>(b.key[i] ^ 0x36);
    uint32_t innerLength = 0;
    uint32_t rc =
        PaddedDigest(session, alg.algId, b.pad, block, data, dataLength, b.inner, &innerLength);
    if (rc != SDR_OK) return rc;
    for (uint32_t i = 0; i < block; ++i) b.pad[i] = static_cast<uint8_t>(b.key[i] ^ 0x5C);
    uint8_t outer[kMaxDigestLength];
    uint32_t outerLength = 0;
    // The outer pass hashes one block plus the inner digest, for SHA-256 64 + 32 = 96 bytes.
    rc = PaddedDigest(session, alg.algId, b.pad, block, b.inner, innerLength, outer, &outerLength);
    if (rc != SDR_OK) return rc;
    // The caller's buffer is written only after every pass has succeeded, so a failure leaves mac
    // and macLength as they were.
    std::memcpy(mac, outer, outerLength);
    *macLength = outerLength;
    return SDR_OK;
}

}  // namespace

const HashAlgorithm* FindHashAlgorithm(uint32_t algId) {
    for (const HashAlgorithm& alg : kHashAlgorithms)
        if (alg.algId == algId) return &alg;
    return nullptr;
}

// The state goes first, because its pointer and size are in the context that is wiped next. A
// context whose setup stopped early has a null state and a size of 0.
void DestroyHashContext(HashContext* hash) {
    if (hash == nullptr) return;
    // A software context or card state may derive from HMAC key material.
    SecureWipe(hash->state, hash->stateSize);
    std::free(hash->state);
    SecureWipe(hash, sizeof *hash);
    std::free(hash);
}

// Clearing the pointer makes a second call harmless and lets HashUpdate and HashFinal answer
// SDR_STEPERR instead of using freed memory.
void EndHash(SessionContext* session) {
    DestroyHashContext(session->hash);
    session->hash = nullptr;
}

uint32_t HashInit(SessionContext* session, uint32_t algId, const ECCrefPublicKey* publicKey,
                  const uint8_t* id, uint32_t idLength) {
    ZT_FRONT_ENTRY("SDF_HashInit");
    EndHash(session);  // a new hash replaces the running one
    const HashAlgorithm* alg = FindHashAlgorithm(algId);
    // The previous hash is already gone here, so an unknown identifier also leaves the session
    // without one.
    if (alg == nullptr) return FrontFail("SDF_HashInit", SDR_ALGNOTSUPPORT, "Invalid algorithm ID");
    // Zeroed memory matters: EndHash may meet this context before a state and its size are set.
    auto* hash = static_cast<HashContext*>(std::calloc(1, sizeof(HashContext)));
    if (hash == nullptr) return FrontFail("SDF_HashInit", SDR_UNKNOWERR, "malloc hash handle");
    hash->algId = algId;
    // Attached before the state exists, because SM3_Init allocates into session->hash and EndHash
    // can then clean up after a failure.
    session->hash = hash;
    if (algId == SGD_SM3) {
        // The public key and identifier matter to SM3 alone; the other algorithms ignore them.
        const uint32_t rc = SM3_Init(session, publicKey, id, idLength);
        if (rc != SDR_OK) return EndHashAndFail(session, "SDF_HashInit", rc, "SM3_Init");
    } else {
        hash->state = std::calloc(1, alg->contextSize);
        if (hash->state == nullptr) {
            EndHash(session);
            // The code field of this log line carries the size that could not be allocated, not
            // the error returned.
            ZT_FRONT_LOG(::ztkdm::kLogError, alg->contextSize, "SDF_HashInit->malloc handle");
            return SDR_UNKNOWERR;
        }
        // Recorded so that DestroyHashContext wipes the whole state.
        hash->stateSize = alg->contextSize;
        alg->init(hash->state);
    }
    ZT_FRONT_RETURN("SDF_HashInit");
    return SDR_OK;
}

uint32_t HashUpdate(SessionContext* session, const uint8_t* data, uint32_t length) {
    ZT_FRONT_ENTRY("SDF_HashUpdate");
    HashContext* hash = session->hash;
    if (hash == nullptr) return FrontFail("SDF_HashUpdate", SDR_STEPERR, "No running hash");
    // Null data is accepted with length 0. Any failure from here on ends the hash, so a later
    // update or final gets SDR_STEPERR rather than a digest with a piece left out.
    if (data == nullptr && length != 0)
        return EndHashAndFail(session, "SDF_HashUpdate", SDR_LIB_INVALIDARG, "Invalid argument");
    const HashAlgorithm* alg = FindHashAlgorithm(hash->algId);
    if (alg == nullptr)
        return EndHashAndFail(session, "SDF_HashUpdate", SDR_ALGNOTSUPPORT, "Invalid algorithm ID");
    if (alg->algId == SGD_SM3) {
        const uint32_t rc = SM3_Update(session, data, length);
        if (rc != SDR_OK) return EndHashAndFail(session, "SDF_HashUpdate", rc, "SM3_Update");
    } else if (length != 0) {
        alg->update(hash->state, data, length);
    }
    ZT_FRONT_RETURN("SDF_HashUpdate");
    return SDR_OK;
}

// digestLength is only written, never read as a capacity, so digest must have room for the
// algorithm's full length, up to 64 bytes for SHA-512. Bad arguments and SM3 errors end the hash
// too; the caller has to start over.
uint32_t HashFinal(SessionContext* session, uint8_t* digest, uint32_t* digestLength) {
    ZT_FRONT_ENTRY("SDF_HashFinal");
    HashContext* hash = session->hash;
    if (hash == nullptr) return FrontFail("SDF_HashFinal", SDR_STEPERR, "No running hash");
    if (digest == nullptr || digestLength == nullptr)
        return EndHashAndFail(session, "SDF_HashFinal", SDR_LIB_INVALIDARG, "Invalid argument");
    const HashAlgorithm* alg = FindHashAlgorithm(hash->algId);
    if (alg == nullptr)
        return EndHashAndFail(session, "SDF_HashFinal", SDR_ALGNOTSUPPORT, "Invalid algorithm ID");
    // Sized for the longest digest and copied out only on success, so a failing SM3_Final leaves
    // the caller's buffer untouched.
    uint8_t out[kMaxDigestLength];
    if (alg->algId == SGD_SM3) {
        const uint32_t rc = SM3_Final(session, out);
        if (rc != SDR_OK) return EndHashAndFail(session, "SDF_HashFinal", rc, "SM3_Final");
    } else {
        alg->final(hash->state, out);
    }
    std::memcpy(digest, out, alg->digestLength);
    *digestLength = alg->digestLength;
    SecureWipeObject(out);
    EndHash(session);
    ZT_FRONT_RETURN("SDF_HashFinal");
    return SDR_OK;
}

uint32_t CalculateHMAC(SessionContext* session, uint32_t algId, const uint8_t* key,
                       uint32_t keyLength, const uint8_t* data, uint32_t dataLength, uint8_t* mac,
                       uint32_t* macLength) {
    ZT_FRONT_ENTRY("SDF_CalculateHMAC");
    EndHash(session);  // an HMAC leaves no hash running, whatever its outcome
    const HashAlgorithm* alg = FindHashAlgorithm(algId);
    if (alg == nullptr)
        return FrontFail("SDF_CalculateHMAC", SDR_ALGNOTSUPPORT, "Invalid algorithm ID");
    // Checked after the running hash was dropped, so refused arguments still cost the session its
    // hash. An empty key or empty data may be null.
    if ((key == nullptr && keyLength != 0) || (data == nullptr && dataLength != 0) ||
        mac == nullptr || macLength == nullptr)
        return RefuseArguments("SDF_CalculateHMAC");
    HmacBuffers buffers;
    const uint32_t rc =
        Hmac(session, *alg, key, keyLength, data, dataLength, mac, macLength, buffers);
    // Runs on success and failure alike, since the key block and pads reveal the key.
    SecureWipeObject(buffers);
    EndHash(session);
    if (rc == SDR_OK) ZT_FRONT_RETURN("SDF_CalculateHMAC");
    return rc;
}

}  // namespace ztkdm

using namespace ztkdm;

extern "C" {

SDF_API unsigned int SDF_HashInit(SGD_HANDLE hSessionHandle, unsigned int uiAlgID,
                                  ECCrefPublicKey* pucPublicKey, unsigned char* pucID,
                                  unsigned int uiIDLength) {
    // The reference keeps the session alive if another thread closes it during the call. It is
    // declared before the guard, so the mutex is unlocked before the session can be released.
    const SessionRef session = FindSession(hSessionHandle);
    if (session == nullptr) return RefuseArguments("SDF_HashInit", "Invalid session handle");
    // Held for the whole call, because HashInit frees and replaces session->hash while another
    // thread could be updating it.
    std::lock_guard<std::mutex> guard(session->stateLock);
    return HashInit(session.get(), uiAlgID, pucPublicKey, pucID, uiIDLength);
}

SDF_API unsigned int SDF_HashUpdate(SGD_HANDLE hSessionHandle, unsigned char* pucData,
                                    unsigned int uiDataLength) {
    const SessionRef session = FindSession(hSessionHandle);
    if (session == nullptr) return RefuseArguments("SDF_HashUpdate", "Invalid session handle");
    // Concurrent updates on one session are serialised, but their order, and so the digest, is up
    // to the callers.
    std::lock_guard<std::mutex> guard(session->stateLock);
    return HashUpdate(session.get(), pucData, uiDataLength);
}

SDF_API unsigned int SDF_HashFinal(SGD_HANDLE hSessionHandle, unsigned char* pucHash,
                                   unsigned int* puiHashLength) {
    const SessionRef session = FindSession(hSessionHandle);
    if (session == nullptr) return RefuseArguments("SDF_HashFinal", "Invalid session handle");
    std::lock_guard<std::mutex> guard(session->stateLock);
    return HashFinal(session.get(), pucHash, puiHashLength);
}

SDF_API unsigned int SDF_CalculateHMAC(SGD_HANDLE hSessionHandle, unsigned int uiAlgID,
                                       unsigned char* pucKey, unsigned int uiKeyLength,
                                       unsigned char* pucData, unsigned int uiDataLength,
                                       unsigned char* pucHMAC, unsigned int* puiHMACLength) {
    const SessionRef session = FindSession(hSessionHandle);
    if (session == nullptr) return RefuseArguments("SDF_CalculateHMAC", "Invalid session handle");
    // One lock spans all passes of the HMAC, which share the session's single hash; an update
    // slipping in between would corrupt the result.
    std::lock_guard<std::mutex> guard(session->stateLock);
    return CalculateHMAC(session.get(), uiAlgID, pucKey, uiKeyLength, pucData, uiDataLength,
                         pucHMAC, puiHMACLength);
}

}  // extern "C"
