// The work of each native of com.velora.device.kdm.local.Device on plain
// byte buffers, below the JNI glue: argument checks, the SDF calls on the
// shared session, and the RetVal they give. The glue only copies Java arrays
// in (Arg) and the Reply out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <vector>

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

// Memory wiped before it is freed: every Reply and work buffer may carry
// secrets (keys, plaintexts, private records, agreed keys).
template <typename T>
struct WipingAllocator {
    using value_type = T;
    WipingAllocator() = default;
    template <typename U>
    WipingAllocator(const WipingAllocator<U>&) {}
    T* allocate(size_t n) {
        void* p = std::malloc(n * sizeof(T));
        if (p == nullptr) throw std::bad_alloc();
        return static_cast<T*>(p);
    }
    void deallocate(T* p, size_t n) {
        ztkdm::SecureWipe(p, n * sizeof(T));
        std::free(p);
    }
    template <typename U>
    bool operator==(const WipingAllocator<U>&) const { return true; }
};
using WipedBytes = std::vector<uint8_t, WipingAllocator<uint8_t>>;

// A Java byte[] argument: absent for a null array.
struct Arg {
    const uint8_t* data = nullptr;
    uint32_t size = 0;
    bool present = false;
};

// A RetVal: the result code, and after a zero code the data.
struct Reply {
    uint32_t code = 0;
    WipedBytes data;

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
