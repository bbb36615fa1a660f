// encrypt and decrypt with a key handle, and the composites that make a
// temporary handle (key bytes or a stored KEK), run one cipher call with it
// and destroy it.
#include "binding_common.h"

namespace device {
namespace {

constexpr uint32_t kModeBits = 0xFF;
constexpr uint32_t kIvSize = 16;

// The 16-byte IV the library reads: CBC and counter mode need one block of
// the family (8 bytes for 0x800 and 0x4000, else 16), zero-filled behind;
// other modes do not read it, so any IV array will do.
bool IvFor(uint32_t algId, const Arg& iv, uint8_t out[kIvSize]) {
    if (!iv.present) return false;
    if (!CipherReadsIv(static_cast<int32_t>(algId))) return true;
    const uint32_t family = algId & ~kModeBits;
    const uint32_t block = (family == 0x800 || family == 0x4000) ? 8 : 16;
    if (iv.size < block) return false;
    std::memcpy(out, iv.data, block);
    return true;
}

// The checks every cipher native makes before any SDF call.
struct CipherInput {
    CipherInput(int32_t id, const Arg& ivArg, const Arg& input)
        : algId(static_cast<uint32_t>(id)),
          ok(IvFor(algId, ivArg, iv) && input.present && input.size <= kMaxCipherInput) {}
    ~CipherInput() { ztkdm::SecureWipeObject(iv); }
    CipherInput(const CipherInput&) = delete;
    CipherInput& operator=(const CipherInput&) = delete;

    uint32_t algId;
    uint8_t iv[kIvSize] = {};
    bool ok;
};

// The library writes as many bytes as the input holds, straight into the
// answer (never a null buffer, also for no input). Every path returns the one
// Reply, so it is built in the caller's place and never moved.
Reply RunCipher(SGD_HANDLE s, SGD_HANDLE key, bool encrypt, CipherInput& c, const Arg& input) {
    Reply r;
    r.data.resize(input.size > 0 ? input.size : 1);
    unsigned int length = 0;
    uint8_t* out = r.data.data();
    r.code = encrypt ? SDF_Encrypt(s, key, c.algId, c.iv, Bytes(input), input.size, out, &length)
                     : SDF_Decrypt(s, key, c.algId, c.iv, Bytes(input), input.size, out, &length);
    r.data.resize(r.code != SDR_OK ? 0 : length <= input.size ? length : input.size);
    return r;
}

Reply WithHandle(bool encrypt, const Arg& handle, int32_t algId, const Arg& iv, const Arg& input) {
    SGD_HANDLE key = nullptr;
    CipherInput c(algId, iv, input);
    if (!ReadHandle(handle, &key) || !c.ok) return Reply::Code(kInvalidArgument);
    return OnSession([&](SGD_HANDLE s) { return RunCipher(s, key, encrypt, c, input); });
}

// makeKey(session, &handle) → code. The handle is destroyed whatever the
// cipher call gave; the first nonzero code of the three steps is returned.
template <typename MakeKey>
Reply WithTemporaryKey(bool encrypt, MakeKey makeKey, int32_t algId, const Arg& iv,
                       const Arg& input) {
    CipherInput c(algId, iv, input);
    if (!c.ok) return Reply::Code(kInvalidArgument);
    return OnSession([&](SGD_HANDLE s) {
        SGD_HANDLE key = nullptr;
        uint32_t rc = makeKey(s, &key);
        if (rc != SDR_OK) return Reply::Code(rc);
        Reply r = RunCipher(s, key, encrypt, c, input);
        rc = FirstFailure(r.code, SDF_DestroyKey(s, key));
        return rc != SDR_OK ? Reply::Code(rc) : r;
    });
}

Reply External(bool encrypt, const Arg& key, int32_t algId, const Arg& iv, const Arg& input) {
    if (!key.present) return Reply::Code(kInvalidArgument);
    return WithTemporaryKey(
        encrypt,
        [&](SGD_HANDLE s, SGD_HANDLE* h) { return SDF_ImportKey(s, Bytes(key), key.size, h); },
        algId, iv, input);
}

Reply Internal(bool encrypt, int32_t keyIndex, int32_t algId, const Arg& iv, const Arg& input) {
    return WithTemporaryKey(
        encrypt,
        [&](SGD_HANDLE s, SGD_HANDLE* h) {
#ifdef _WIN32
            // The Windows binding does not ask the card whether the KEK exists.
            return SDF_GetSymmKeyHandle_Ex(s, 0, static_cast<uint32_t>(keyIndex), h);
#else
            return SDF_GetSymmKeyHandle(s, static_cast<uint32_t>(keyIndex), h);
#endif
        },
        algId, iv, input);
}

}  // namespace

Reply Encrypt(Arg handle, int32_t algId, Arg iv, Arg input) {
    return WithHandle(true, handle, algId, iv, input);
}
Reply Decrypt(Arg handle, int32_t algId, Arg iv, Arg input) {
    return WithHandle(false, handle, algId, iv, input);
}
Reply ExternalEncrypt(Arg key, int32_t algId, Arg iv, Arg input) {
    return External(true, key, algId, iv, input);
}
Reply ExternalDecrypt(Arg key, int32_t algId, Arg iv, Arg input) {
    return External(false, key, algId, iv, input);
}
Reply InternalEncrypt(int32_t keyIndex, int32_t algId, Arg iv, Arg input) {
    return Internal(true, keyIndex, algId, iv, input);
}
Reply InternalDecrypt(int32_t keyIndex, int32_t algId, Arg iv, Arg input) {
    return Internal(false, keyIndex, algId, iv, input);
}

}  // namespace device
