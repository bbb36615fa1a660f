// Symmetric keys wrapped with a public key: a key's KeyBlob encrypted in a
// type-2 block, and a wrapped blob decrypted and restored. The blob lives
// in a 64-byte buffer that is wiped on every path.
#include "api/AsymKeys.h"
#include "api/BPAsym.h"
#include "api/BPKeys.h"
#include "platform/ServiceError.h"

namespace {

using bp::asym::Key;
using bp::asym::Refuse;
using bp::asym::Side;

// Moves symmetric keys in and out under an asymmetric key that comes either from the context's
// container or from the caller. Export backs the key up into a local buffer and encrypts that into
// the caller's output. Import decrypts into such a buffer and restores a key from it, with or
// without an IV. The entry points only resolve the asymmetric key; Wrap and Unwrap do the rest,
// and they run only if that key passed its check.
constexpr uint32_t kKeyBlobRoom = 64;

using KeyBlobBuffer = bp::asym::WipedBytes<kKeyBlobRoom>;

// The IV forms of the restore; mode and IV are passed on.
struct Restore {
    // When this is false the other three fields are not read.
    bool withIv;
    uint32_t mode;
    const uint8_t* iv;
    uint32_t ivLength;
};

bool Unwrap(uint32_t context, const Key& key, const uint8_t* data, uint32_t length,
            const Restore& restore, uint32_t* hKey) {
    // Both pointers are checked before the decryption, so no private key operation is spent on a
    // call that could not return its key.
    if (bp::asym::Missing(data, length) || hKey == nullptr) return Refuse(bp::kApiBadLength);
    KeyBlobBuffer blob;
    if (!bp::asym::DecryptBlock(key, data, length, blob.bytes, &blob.length)) return false;
    // The restore picks the key family from the fourth byte of the decrypted blob, not from an
    // argument: a 3 there leads to the S-channel family and a handle of the form 0x03xxxxxx. *hKey
    // is written only if the restore succeeds.
    return restore.withIv ? BP_RestoreKeyIV(context, blob.bytes, blob.length, restore.mode,
                                            restore.iv, restore.ivLength, hKey)
                          : BP_RestoreKey(context, blob.bytes, blob.length, hKey);
}

bool Wrap(uint32_t context, const Key& key, uint32_t hKey, uint8_t* out, uint32_t* outLength) {
    // There is no caller input to check, hence the null and 0. Testing the output arguments first
    // means the key is not backed up for a call that would be refused anyway.
    if (!bp::asym::PaddedArguments(nullptr, 0, out, outLength)) return false;
    KeyBlobBuffer blob;
    if (!BP_BackupKey(context, hKey, blob.bytes, &blob.length)) return false;
    // Encrypts the length the backup reported, not the full 64 bytes of the buffer.
    return bp::asym::EncryptBlock(key, blob.bytes, blob.length, out, outLength);
}

constexpr Restore kPlain = {false, 0, nullptr, 0};

}  // namespace

extern "C" {

bool BP_ImportKey(uint32_t context, uint32_t keyPair, const uint8_t* data, uint32_t length,
                  uint32_t* hKey) {
    Key key;
    return bp::asym::CheckKeyPair(context, Side::kEither, keyPair, &key) &&
           Unwrap(context, key, data, length, kPlain, hKey);
}

bool BP_ImportKeyIV(uint32_t context, uint32_t keyPair, const uint8_t* data, uint32_t length,
                    uint32_t mode, const uint8_t* iv, uint32_t ivLength, uint32_t* hKey) {
    Key key;
    // The braces build a temporary Restore that lives until the end of this full expression, so
    // the reference stays valid throughout Unwrap.
    return bp::asym::CheckKeyPair(context, Side::kEither, keyPair, &key) &&
           Unwrap(context, key, data, length, {true, mode, iv, ivLength}, hKey);
}

// Same as BP_ImportKey except that the private key is the caller's blob instead of a container
// pair.
bool BP_ImportKeyEx(uint32_t context, const uint8_t* privateKey, uint32_t privateKeyLength,
                    const uint8_t* data, uint32_t length, uint32_t* hKey) {
    Key key;
    return bp::asym::CheckSupplied(context, Side::kEither, privateKey, privateKeyLength, &key) &&
           Unwrap(context, key, data, length, kPlain, hKey);
}

bool BP_ImportKeyExIV(uint32_t context, const uint8_t* privateKey, uint32_t privateKeyLength,
                      const uint8_t* data, uint32_t length, uint32_t mode, const uint8_t* iv,
                      uint32_t ivLength, uint32_t* hKey) {
    Key key;
    return bp::asym::CheckSupplied(context, Side::kEither, privateKey, privateKeyLength, &key) &&
           Unwrap(context, key, data, length, {true, mode, iv, ivLength}, hKey);
}

// The suffix works the other way round from the imports: here the Ex form uses the container pair,
// and BP_ExportKey takes the caller's public key.
bool BP_ExportKeyEx(uint32_t context, uint32_t keyPair, uint32_t hKey, uint8_t* out,
                    uint32_t* outLength) {
    Key key;
    return bp::asym::CheckKeyPair(context, Side::kEither, keyPair, &key) &&
           Wrap(context, key, hKey, out, outLength);
}

bool BP_ExportKey(uint32_t context, const uint8_t* publicKey, uint32_t publicKeyLength,
                  uint32_t hKey, uint8_t* out, uint32_t* outLength) {
    Key key;
    return bp::asym::CheckSupplied(context, Side::kEither, publicKey, publicKeyLength, &key) &&
           Wrap(context, key, hKey, out, outLength);
}

}  // extern "C"
