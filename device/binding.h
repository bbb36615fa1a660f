// The work of each native of com.velora.device.kdm.local.Device on plain
// byte buffers, below the JNI glue: argument checks, the SDF calls on the
// shared session, and the RetVal they give. The glue only copies Java arrays
// in (Arg) and the Reply out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "runtime/wipe.h"
#include "sdf.h"

namespace device {

// The binding's own codes.
constexpr uint32_t kInvalidArgument = SDR_LIB_INVALIDARG;  // refused before any SDF call
constexpr uint32_t kDeleteKeyAnswer = 1;                   // deleteKey is a stub

// Limits of the natives' fixed buffers.
constexpr uint32_t kMaxCipherInput = 8192;
constexpr uint32_t kMaxPassword = 20;          // PIN text of login and initPassword
constexpr uint32_t kMaxAgreedKeyBits = 1600;

// The data of a Reply: short answers (handles, records, cipher blocks,
// random bytes) in the object itself, longer ones on the heap. Every byte it
// held is wiped when it goes, shrinks or moves, as an answer may carry
// secrets (keys, plaintexts, private records, agreed keys). A failed
// allocation throws std::bad_alloc.
class ReplyBytes {
public:
    ReplyBytes() = default;
    ReplyBytes(const ReplyBytes& other) { assign(other.begin(), other.end()); }
    ReplyBytes(ReplyBytes&& other) noexcept { Take(other); }
    ReplyBytes& operator=(const ReplyBytes& other) {
        if (this != &other) assign(other.begin(), other.end());
        return *this;
    }
    ReplyBytes& operator=(ReplyBytes&& other) noexcept {
        if (this != &other) {
            Release();
            Take(other);
        }
        return *this;
    }
    ~ReplyBytes() { Release(); }

    uint8_t* data() { return data_; }
    const uint8_t* data() const { return data_; }
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    const uint8_t* begin() const { return data_; }
    const uint8_t* end() const { return data_ + size_; }
    uint8_t operator[](size_t i) const { return data_[i]; }

    // Bytes added are zero; bytes cut off are wiped.
    void resize(size_t n) {
        Reserve(n);
        if (n > size_) std::memset(data_ + size_, 0, n - size_);
        if (n < size_) ztkdm::SecureWipe(data_ + n, size_ - n);
        size_ = n;
    }
    void assign(const uint8_t* first, const uint8_t* last) {
        resize(0);
        append(first, static_cast<size_t>(last - first));
    }
    void append(const void* bytes, size_t n) {
        if (n == 0) return;
        Reserve(size_ + n);
        std::memcpy(data_ + size_, bytes, n);
        size_ += n;
    }

private:
    static constexpr size_t kInline = 256;

    void Reserve(size_t n) {
        if (n <= capacity_) return;
        auto* grown = static_cast<uint8_t*>(std::malloc(n));
        if (grown == nullptr) throw std::bad_alloc();
        if (size_ > 0) std::memcpy(grown, data_, size_);
        const size_t size = size_;
        Release();
        data_ = grown;
        capacity_ = n;
        size_ = size;
    }
    // Back to the empty inline state, what it held wiped.
    void Release() {
        ztkdm::SecureWipe(data_, size_);
        if (data_ != inline_) std::free(data_);
        data_ = inline_;
        capacity_ = kInline;
        size_ = 0;
    }
    void Take(ReplyBytes& other) {
        if (other.data_ == other.inline_) {
            if (other.size_ > 0) std::memcpy(inline_, other.inline_, other.size_);
            size_ = other.size_;
            other.Release();
        } else {
            data_ = std::exchange(other.data_, other.inline_);
            capacity_ = std::exchange(other.capacity_, kInline);
            size_ = std::exchange(other.size_, 0);
        }
    }

    uint8_t* data_ = inline_;
    size_t size_ = 0;
    size_t capacity_ = kInline;
    uint8_t inline_[kInline];
};

// A Java byte[] argument: absent for a null array.
struct Arg {
    const uint8_t* data = nullptr;
    uint32_t size = 0;
    bool present = false;
};

// A RetVal: the result code, and after a zero code the data.
struct Reply {
    uint32_t code = 0;
    ReplyBytes data;

    static Reply Code(uint32_t code) { return Reply{code, {}}; }
    static Reply Data(const void* bytes, size_t length);
};

// The RetVal of a reply: the code's four bytes, little-endian, then the data
// of a zero code (none after another code).
struct RetValParts {
    uint8_t code[4];
    const uint8_t* data;
    size_t dataSize;
};
RetValParts RetValOf(const Reply& reply);

// ---- Lifecycle ----------------------------------------------------------
Reply GetVersion();
Reply GetDeviceInfo();
Reply Login(Arg password);
Reply InitDevice(int32_t flag);
Reply InitPassword(Arg password);

// ---- Keys ----------------------------------------------------------------
Reply GenerateRandom(int32_t length);
Reply GetKeyStatus(int32_t keyType);
Reply GetSymmKeyHandle(int32_t keyIndex);
Reply ImportKey(Arg key);
Reply DestroyKey(Arg handle);
Reply DeleteKey(Arg handle);
// inputKEK: the Windows DLL's native only (libdevice.so keeps its 41).
Reply InputKek(int32_t index, Arg key);

// ---- Symmetric ciphers -----------------------------------------------------
// Whether the cipher natives read the IV's bytes for this algorithm: CBC and
// counter mode do; for the other modes only the IV array's presence counts.
inline bool CipherReadsIv(int32_t algId) {
    return (static_cast<uint32_t>(algId) & (SGD_MODE_CBC | SGD_MODE_CTR)) != 0;
}
Reply Encrypt(Arg handle, int32_t algId, Arg iv, Arg input);
Reply Decrypt(Arg handle, int32_t algId, Arg iv, Arg input);
Reply ExternalEncrypt(Arg key, int32_t algId, Arg iv, Arg input);
Reply ExternalDecrypt(Arg key, int32_t algId, Arg iv, Arg input);
Reply InternalEncrypt(int32_t keyIndex, int32_t algId, Arg iv, Arg input);
Reply InternalDecrypt(int32_t keyIndex, int32_t algId, Arg iv, Arg input);

// ---- RSA -------------------------------------------------------------------
Reply RsaGenerateKeyPair(int32_t keyBits);
Reply RsaExportPublicKey(int32_t keyIndex, int32_t keyType);
Reply RsaExternalPublicKeyOperation(Arg publicKey, Arg input);
Reply RsaExternalPrivateKeyOperation(Arg privateKey, Arg input);
Reply RsaInternalPublicKeyOperation(int32_t keyIndex, int32_t keyType, Arg input);
Reply RsaInternalPrivateKeyOperation(int32_t keyIndex, int32_t keyType, Arg input);
Reply GenerateRsaKeyPair(int32_t keyIndex, int32_t keyType, int32_t keyBits);

// ---- SM2 -------------------------------------------------------------------
Reply Sm2GenerateKeyPair(int32_t keyBits);
Reply Sm2ExportPublicKey(int32_t keyIndex, int32_t keyType);
Reply Sm2InternalEncrypt(int32_t keyIndex, int32_t keyType, Arg plain);
Reply Sm2InternalDecrypt(int32_t keyIndex, int32_t keyType, Arg cipher);
Reply Sm2InternalSign(int32_t keyIndex, int32_t keyType, Arg hash);
Reply Sm2InternalVerify(int32_t keyIndex, int32_t keyType, Arg hash, Arg signature);
Reply Sm2ExternalEncrypt(Arg publicKey, Arg plain);
Reply Sm2ExternalDecrypt(Arg privateKey, Arg cipher);
Reply Sm2ExternalSign(Arg privateKey, Arg hash);
Reply Sm2ExternalVerify(Arg publicKey, Arg hash, Arg signature);
Reply GenerateSm2KeyPair(int32_t keyIndex, int32_t keyType);
Reply ImportKeyPair(int32_t keyIndex, int32_t keyType, Arg publicKey, Arg privateKey);
Reply KeyAgreementEcc(int32_t flag, int32_t keyIndex, Arg ownTmpPublic, Arg ownTmpPrivate,
                      Arg peerPublic, Arg peerTmpPublic, int32_t keyBits, Arg ownId,
                      Arg peerId);

// ---- Whole-card backup image --------------------------------------------------
Reply Backup(Arg password);
Reply Recovery(Arg image, Arg password);

}  // namespace device
