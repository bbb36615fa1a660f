#include "api/symmetric.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "api/front_log.h"
#include "backends/cipher_requests.h"
#include "channel/channel.h"
#include "context/card_generation.h"
#include "runtime/padding.h"
#include "runtime/secure_buffer.h"
#include "runtime/wipe.h"

namespace ztkdm {
namespace {

constexpr uint32_t kModeBits = 0xFF;
constexpr uint32_t kMaxChunk = 16000;
constexpr uint32_t kMaxBlock = 16;

uint32_t FamilyOf(uint32_t algorithm) { return algorithm & ~kModeBits; }

bool IsCounterMode(uint32_t algorithm) { return (algorithm & SGD_MODE_CTR) != 0; }

// The identifiers that read the IV: counter mode and every CBC identifier.
bool UsesIv(uint32_t algorithm) { return (algorithm & (SGD_MODE_CTR | SGD_MODE_CBC)) != 0; }

// CBC of these families is done here over the card's ECB when encrypting.
bool IsSoftwareCbc(uint32_t algorithm) {
    return algorithm == SGD_SM4_CBC || algorithm == SGD_ALG800_CBC || algorithm == SGD_ALG4000_CBC;
}

// Bytes of the chaining value carried from one chunk to the next: the card
// chains inside a chunk for these identifiers, the next chunk starts from
// the last ciphertext block (0: no chaining).
uint32_t ChunkChainBytes(bool encrypt, uint32_t algorithm) {
    switch (algorithm) {
        case SGD_SM1_CBC:
        case SGD_SSF33_CBC:
        case SGD_ALG2000_CBC: return 16;
        case SGD_SM4_CBC: return encrypt ? 0 : 16;
        case SGD_ALG800_CBC:
        case SGD_ALG4000_CBC: return encrypt ? 0 : 8;
        default: return 0;
    }
}

// Card requests through the session's builder, for one call. The call's
// requests share one frame buffer, large enough for the call's largest
// piece and wiped once, when the call ends (a failed allocation leaves the
// builder to use its own). The builder's output length must be the input
// length: a reply that says otherwise is a failed exchange.
class CardCipher {
public:
    CardCipher(SessionContext* session, const KeyHandle* key, bool encrypt, uint32_t n)
        : session_(session), key_(key),
          frames_(CipherWorkSize(static_cast<uint32_t>(
              std::min<uint64_t>(uint64_t{n} + kMaxBlock, kMaxChunk)))),
          hold_(session), work_{frames_.data(), frames_.size()} {
        const CipherBackends& b = session->device->generation->cipher;
        builder_ = encrypt ? b.encrypt.call : b.decrypt.call;
        builderName_ = encrypt ? b.encrypt.name : b.decrypt.name;
        function_ = encrypt ? "SDF_Encrypt" : "SDF_Decrypt";
    }

    uint32_t Run(uint32_t algorithm, const uint8_t iv[kMaxBlock], const uint8_t* in, uint32_t n,
                 uint8_t* out) const {
        uint32_t produced = 0;
        uint32_t rc = builder_(session_, algorithm, key_->keyId, key_->key, key_->keyLength, iv, in,
                               n, out, &produced, &work_);
        if (rc == SDR_OK && produced != n) rc = SDR_COMMFAIL;
        if (rc != SDR_OK) {
            char what[64];
            std::snprintf(what, sizeof what, "%s->return", builderName_);
            ZT_FRONT_FAIL(function_, rc, what);
        }
        return rc;
    }

    const char* function() const { return function_; }

    // Keeps one module for the requests that follow, until ReleaseHold.
    void Hold() const { work_.hold = &hold_; }
    uint32_t ReleaseHold() const { return hold_.Release(); }

private:
    SessionContext* session_;
    const KeyHandle* key_;
    SecureBuffer frames_;
    mutable ModuleHold hold_;
    mutable CipherWork work_;
    CipherRequest builder_;
    const char* builderName_;
    const char* function_;
};

const uint8_t kZeroBlock[kMaxBlock] = {};

// out = in XOR stream over n bytes, eight at a time; out may be in.
void XorInto(uint8_t* out, const uint8_t* in, const uint8_t* stream, uint32_t n) {
    uint32_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t a, b;
        std::memcpy(&a, in + i, 8);
        std::memcpy(&b, stream + i, 8);
        a ^= b;
        std::memcpy(out + i, &a, 8);
    }
    for (; i < n; ++i) out[i] = static_cast<uint8_t>(in[i] ^ stream[i]);
}

// Counter mode: each block of output is the input XOR the encryption of the
// counter, a big-endian number of one block starting at the IV. The counter
// blocks go to the card as ECB requests of a whole chunk each (the card is
// released between chunks); positions are counted in 64 bits so that no
// length can wrap them.
uint32_t CounterMode(const CardCipher& card, const CardGeneration& generation,
                     uint32_t algorithm, const uint8_t* iv, const uint8_t* in, uint32_t n,
                     uint8_t* out) {
    const uint32_t ecb = (algorithm & ~0xFEu) | SGD_MODE_ECB;
    const uint32_t block = SymBlockSize(algorithm);
    const uint32_t chunk = SymChunkSize(generation, ecb) / block * block;
    BlockCounter counter(iv, block);
    uint8_t stream[kMaxChunk];
    uint32_t used = 0;  // bytes of the stream buffer to wipe
    uint32_t rc = SDR_OK;
    for (uint64_t pos = 0; pos < n;) {
        const uint64_t left = n - pos;
        const uint64_t wholeBlocks = (left + block - 1) / block;
        const auto blocks = static_cast<uint32_t>(std::min<uint64_t>(wholeBlocks, chunk / block));
        const uint32_t bytes = blocks * block;
        for (uint32_t at = 0; at < bytes; at += block) {
            counter.Store(stream + at);
            counter.Increment();
        }
        used = std::max(used, bytes);
        rc = card.Run(ecb, kZeroBlock, stream, bytes, stream);
        if (rc != SDR_OK) break;
        const auto take = static_cast<uint32_t>(std::min<uint64_t>(left, bytes));
        XorInto(out + pos, in + pos, stream, take);
        pos += take;
    }
    SecureWipeObject(counter);
    SecureWipe(stream, used);
    return rc;
}

// CBC encryption block by block over the card's ECB. Each input block is
// read before its output block is written, so in and out may be the same.
// The module is kept for a chunk's worth of blocks (as long as one request
// of the card's own modes would hold it), then given back for other callers.
uint32_t SoftwareCbc(const CardCipher& card, const CardGeneration& generation, uint32_t algorithm,
                     const uint8_t* iv, const uint8_t* in, uint32_t n, uint8_t* out) {
    const uint32_t block = SymBlockSize(algorithm);
    if (n % block != 0) {
        ZT_FRONT_FAIL(card.function(), SDR_NOTSUPPORT, "Invalid input data length");
        return SDR_NOTSUPPORT;
    }
    const uint32_t ecb = algorithm - 1;
    uint8_t chain[kMaxBlock] = {};
    uint8_t mixed[kMaxBlock] = {};
    std::memcpy(chain, iv, block);
    const uint32_t heldBytes = std::max(SymChunkSize(generation, ecb) / block, 1u) * block;
    uint32_t rc = SDR_OK;
    card.Hold();
    for (uint32_t pos = 0; pos < n; pos += block) {
        for (uint32_t i = 0; i < block; ++i)
            mixed[i] = static_cast<uint8_t>(in[pos + i] ^ chain[i]);
        rc = card.Run(ecb, kZeroBlock, mixed, block, out + pos);
        if (rc == SDR_OK && (pos + block) % heldBytes == 0) rc = card.ReleaseHold();
        if (rc != SDR_OK) break;
        std::memcpy(chain, out + pos, block);
    }
    const uint32_t released = card.ReleaseHold();
    if (rc == SDR_OK) rc = released;
    SecureWipeObject(chain);
    SecureWipeObject(mixed);
    return rc;
}

// The card's own modes, one request per chunk, straight from the input to
// the output: the builder takes a chunk's whole input into its request
// before it writes any output, so in place works. The next chunk starts
// from this one's last ciphertext block: the output's when encrypting; when
// decrypting, the input's, kept before the request can overwrite it.
uint32_t Chunked(const CardCipher& card, const CardGeneration& generation, bool encrypt,
                 uint32_t algorithm, const uint8_t* iv, const uint8_t* in, uint32_t n,
                 uint8_t* out) {
    const uint32_t chunk = SymChunkSize(generation, algorithm);
    const uint32_t chainBytes = ChunkChainBytes(encrypt, algorithm);
    uint8_t chain[kMaxBlock] = {};
    if (iv != nullptr) std::memcpy(chain, iv, SymBlockSize(algorithm));
    uint8_t lastIn[kMaxBlock] = {};
    uint32_t rc = SDR_OK;
    uint32_t pos = 0;
    do {
        const uint32_t piece = n - pos < chunk ? n - pos : chunk;
        const bool chains = chainBytes != 0 && piece >= chainBytes;
        if (chains && !encrypt) std::memcpy(lastIn, in + pos + piece - chainBytes, chainBytes);
        rc = card.Run(algorithm, chain, piece != 0 ? in + pos : kZeroBlock, piece, out + pos);
        if (rc != SDR_OK) break;
        if (chains)
            std::memcpy(chain, encrypt ? out + pos + piece - chainBytes : lastIn, chainBytes);
        pos += piece;
    } while (pos < n);
    SecureWipeObject(lastIn);
    SecureWipeObject(chain);
    return rc;
}

uint32_t CheckIv(const char* function, uint32_t algorithm, const uint8_t* iv) {
    if (iv == nullptr && UsesIv(algorithm)) {
        ZT_FRONT_FAIL(function, SDR_LIB_INVALIDARG, "Invalid IV");
        return SDR_LIB_INVALIDARG;
    }
    return SDR_OK;
}

}  // namespace

uint32_t SymBlockSize(uint32_t algorithm) {
    const uint32_t family = FamilyOf(algorithm);
    return family == 0x800 || family == 0x4000 ? 8 : 16;
}

uint32_t SymChunkSize(const CardGeneration& generation, uint32_t algorithm) {
    const uint32_t chunk = algorithm == SGD_SSF33_ECB || algorithm == SGD_SSF33_CBC
                               ? generation.ssf33Chunk
                               : generation.cipherChunk;
    return chunk < kMaxChunk ? chunk : kMaxChunk;
}

uint32_t Encrypt(SessionContext* session, const KeyHandle* key, uint32_t algorithm,
                 const uint8_t* iv, const uint8_t* in, uint32_t n, uint8_t* out,
                 uint32_t* outLength) {
    static const char kName[] = "SDF_Encrypt";
    ZT_FRONT_ENTRY(kName);
    uint32_t rc = CheckIv(kName, algorithm, iv);
    if (rc != SDR_OK) return rc;
    const CardCipher card(session, key, true, n);
    if (IsCounterMode(algorithm)) {
        rc = CounterMode(card, *session->device->generation, algorithm, iv, in, n, out);
    } else if (IsSoftwareCbc(algorithm)) {
        rc = SoftwareCbc(card, *session->device->generation, algorithm, iv, in, n, out);
    } else {
        rc = Chunked(card, *session->device->generation, true, algorithm, iv, in, n, out);
    }
    if (rc != SDR_OK) return rc;
    *outLength = n;
    ZT_FRONT_RETURN(kName);
    return SDR_OK;
}

uint32_t Decrypt(SessionContext* session, const KeyHandle* key, uint32_t algorithm,
                 const uint8_t* iv, const uint8_t* in, uint32_t n, uint8_t* out,
                 uint32_t* outLength) {
    static const char kName[] = "SDF_Decrypt";
    ZT_FRONT_ENTRY(kName);
    uint32_t rc = CheckIv(kName, algorithm, iv);
    if (rc != SDR_OK) return rc;
    if (IsCounterMode(algorithm)) {
        // Counter mode is its own inverse.
        rc = Encrypt(session, key, algorithm, iv, in, n, out, outLength);
        if (rc != SDR_OK) {
            ZT_FRONT_FAIL(kName, rc, "SDF_Encrypt (CTR Mode)->return");
            return rc;
        }
    } else {
        const CardCipher card(session, key, false, n);
        rc = Chunked(card, *session->device->generation, false, algorithm, iv, in, n, out);
        if (rc != SDR_OK) return rc;
        *outLength = n;
    }
    ZT_FRONT_RETURN(kName);
    return SDR_OK;
}

uint32_t CalculateMac(SessionContext* session, const KeyHandle* key, uint32_t algorithm,
                      uint8_t* iv, const uint8_t* in, uint32_t n, uint8_t* mac,
                      uint32_t* macLength) {
    static const char kName[] = "SDF_CalculateMAC";
    ZT_FRONT_ENTRY(kName);
    uint32_t block = 0;
    switch (algorithm) {
        case SGD_SM1_MAC:
        case SGD_SSF33_MAC:
        case SGD_SM4_MAC:
        case SGD_ALG2000_MAC: block = 16; break;
        case SGD_ALG800_MAC:
        case SGD_ALG4000_MAC: block = 8; break;
        default:
            ZT_FRONT_FAIL(kName, SDR_ALGNOTSUPPORT, "Unsupport algorithm");
            return SDR_ALGNOTSUPPORT;
    }
    // The MAC is the last CBC block: there must be one, and an IV to start from.
    if (iv == nullptr) {
        ZT_FRONT_FAIL(kName, SDR_LIB_INVALIDARG, "Invalid IV");
        return SDR_LIB_INVALIDARG;
    }
    if (n < block) {
        ZT_FRONT_FAIL(kName, SDR_LIB_INVALIDARG, "Invalid input data length");
        return SDR_LIB_INVALIDARG;
    }
    const uint32_t cbc = (algorithm & ~0xFDu) | SGD_MODE_CBC;
    const size_t workSize = static_cast<size_t>(n) + 4;
    auto* work = workSize > n ? static_cast<uint8_t*>(std::calloc(1, workSize)) : nullptr;
    if (work == nullptr) {
        ZT_FRONT_FAIL(kName, SDR_UNKNOWERR, "mem alloc");
        return SDR_UNKNOWERR;
    }
    uint32_t produced = 0;
    const uint32_t rc = Encrypt(session, key, cbc, iv, in, n, work, &produced);
    if (rc == SDR_OK) {
        const uint8_t* last = work + produced - block;
        std::memcpy(mac, last, block);
        std::memcpy(iv, last, block);
        *macLength = block;
    } else {
        ZT_FRONT_FAIL(kName, rc, "SDF_Encrypt");
    }
    SecureWipe(work, workSize);
    std::free(work);
    if (rc == SDR_OK) ZT_FRONT_RETURN(kName);
    return rc;
}

}  // namespace ztkdm
