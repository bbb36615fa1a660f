// The host key store: the process's key store with tag word 0x06000001
// under "BXSMutex"; the cipher is the card's, one block per exchange.
#include "services/BXS.h"

#include <cerrno>

#include "platform/Arguments.h"
#include "platform/CommandFrame.h"
#include "platform/DAS.h"
#include "soft/KeyStore.h"
#include "platform/NamedLocks.h"
#include "platform/ServiceError.h"

namespace {

constexpr uint32_t kBlock = 16;
// The key travels with every block, so both commands are masked whole.
constexpr bp::Command kEncryptBlock{0x64, bp::Secrets::kBoth},
    kDecryptBlock{0x65, bp::Secrets::kBoth};

struct SessionKey {
    uint32_t sourceIndex;  // the stored key it came from, 0 for none
    uint8_t key[bp::kStoreKeySize];
};

bp::KeyStore<SessionKey> BXS_Store(bp::kBXSMutex, kHostKeyBlobTag, nullptr);

bool Refuse(uint32_t error) {
    DAS_SetError(error);
    return false;
}

// The pointers a call dereferences; a null one is refused with EINVAL.
bool Given(std::initializer_list<bp::PointerArgument> arguments) {
    return bp::PointersGiven(EINVAL, arguments);
}

// The blocks of data transformed in place by the card under the key.
bool Cipher(uint32_t h, bp::Command code, const SessionKey& k, uint8_t* data, uint32_t length) {
    if (length % kBlock != 0) return Refuse(bp::kBxsNotBlocks);
    for (uint32_t at = 0; at < length; at += kBlock) {
        bp::CommandFrame frame(code, kBlock);
        frame.data().Bytes(k.key, bp::kStoreKeySize).Bytes(data + at, kBlock);
        ztkdm::ByteReader reply;
        if (!frame.Exchange(h, &reply) || !reply.Copy(data + at, kBlock)) return false;
    }
    return true;
}

// The check value of a blob: the card's encryption of a zero block.
auto CheckValueOn(uint32_t h) {
    return [h](uint32_t, const SessionKey& k, uint8_t* out) {
        uint8_t block[kBlock] = {};
        const bool ok = Cipher(h, kEncryptBlock, k, block, kBlock);
        std::memcpy(out, block, bp::kCheckValueSize);
        ztkdm::SecureWipe(block, sizeof block);
        return ok;
    };
}

}  // namespace

extern "C" {

bool BXS_Init() { return BXS_Store.Init(); }

// The node opens whether or not the store could be set up in time ("BXSMutex"
// busy): the store's own calls then find it not ready, the node serves the rest.
bool BXS_Open(int type, int index, uint32_t* h) {
    BXS_Init();
    return DAS_Open(type, index, h);
}

bool BXS_Close(uint32_t h) { return DAS_Close(h); }

bool BXS_SetKey(uint32_t, uint32_t, const uint8_t* key, uint32_t length) {
    return Given({bp::Sized(key, length)}) && Refuse(bp::kBxsNotSupported);
}

bool BXS_AddKey(uint32_t, uint32_t index, const uint8_t* key, uint32_t length) {
    return Given({bp::Sized(key, length)}) && BXS_Store.Add(index, key, length);
}

bool BXS_DelKey(uint32_t, uint32_t index) { return BXS_Store.Delete(index); }

bool BXS_UpdateKey(uint32_t, uint32_t index, const uint8_t* key, uint32_t length) {
    return Given({bp::Sized(key, length)}) && BXS_Store.Update(index, key, length);
}

bool BXS_GetKey(uint32_t, uint32_t index, uint32_t, uint32_t* hKey) {
    return Given({bp::Needed(hKey)}) && BXS_Store.Get(index, hKey);
}

bool BXS_GetKeyIV(uint32_t h, uint32_t index, uint32_t alg, uint32_t, const uint8_t*, uint32_t,
                  uint32_t* hKey) {
    return BXS_GetKey(h, index, alg, hKey);
}

bool BXS_GenKey(uint32_t, uint32_t, uint32_t* hKey) {
    return Given({bp::Needed(hKey)}) && BXS_Store.Generate(hKey);
}

bool BXS_GenKeyIV(uint32_t h, uint32_t alg, uint32_t, const uint8_t*, uint32_t, uint32_t* hKey) {
    return BXS_GenKey(h, alg, hKey);
}

bool BXS_DuplicateKey(uint32_t, uint32_t hKey, uint32_t* hNew) {
    return Given({bp::Needed(hNew)}) && BXS_Store.Duplicate(hKey, hNew);
}

bool BXS_DestroyKey(uint32_t, uint32_t hKey) { return BXS_Store.Destroy(hKey); }

bool BXS_BackupKey(uint32_t h, uint32_t hKey, uint8_t* out, uint32_t* length) {
    return Given({bp::Needed(length)}) && BXS_Store.Backup(hKey, out, length, CheckValueOn(h));
}

bool BXS_BackupKeyEx(uint32_t, uint32_t hKey, uint8_t* out, uint32_t* length) {
    return Given({bp::Needed(length)}) && BXS_Store.BackupEx(hKey, out, length);
}

bool BXS_RestoreKey(uint32_t h, const uint8_t* blob, uint32_t length, uint32_t* hKey) {
    if (!Given({bp::Sized(blob, length), bp::Needed(hKey)})) return false;
    bool checkFailed = false;
    return BXS_Store.Restore(blob, length, hKey, CheckValueOn(h), &checkFailed);
}

bool BXS_RestoreKeyIV(uint32_t h, const uint8_t* blob, uint32_t length, uint32_t, const uint8_t*,
                      uint32_t, uint32_t* hKey) {
    if (!Given({bp::Sized(blob, length), bp::Needed(hKey)})) return false;
    bool checkFailed = false;
    if (BXS_Store.Restore(blob, length, hKey, CheckValueOn(h), &checkFailed)) return true;
    if (checkFailed) DAS_SetError(bp::kBxsCheckMismatch);
    return false;
}

bool BXS_RestoreKeyEx(uint32_t, const uint8_t* blob, uint32_t length, uint32_t* hKey) {
    return Given({bp::Sized(blob, length), bp::Needed(hKey)}) &&
           BXS_Store.RestoreEx(blob, length, hKey);
}

bool BXS_RestoreKeyExIV(uint32_t h, const uint8_t* blob, uint32_t length, uint32_t, const uint8_t*,
                        uint32_t, uint32_t* hKey) {
    return BXS_RestoreKeyEx(h, blob, length, hKey);
}

bool BXS_Encrypt(uint32_t h, uint32_t hKey, uint8_t* data, uint32_t length) {
    if (!Given({bp::Sized(data, length)})) return false;
    const SessionKey* k = BXS_Store.Find(hKey);
    if (k == nullptr) return false;
    return Cipher(h, kEncryptBlock, *k, data, length);
}

bool BXS_Decrypt(uint32_t h, uint32_t hKey, uint8_t* data, uint32_t length) {
    if (!Given({bp::Sized(data, length)})) return false;
    const SessionKey* k = BXS_Store.Find(hKey);
    if (k == nullptr) return false;
    return Cipher(h, kDecryptBlock, *k, data, length);
}

}  // extern "C"

const bp::ESProvTable BXS_Prov = {
    .Open = BXS_Open,
    .Close = BXS_Close,
    .SetKey = BXS_SetKey,
    .AddKey = BXS_AddKey,
    .DelKey = BXS_DelKey,
    .UpdateKey = BXS_UpdateKey,
    .GetKey = BXS_GetKey,
    .GetKeyIV = BXS_GetKeyIV,
    .GenKey = BXS_GenKey,
    .GenKeyIV = BXS_GenKeyIV,
    .DuplicateKey = BXS_DuplicateKey,
    .DestroyKey = BXS_DestroyKey,
    .BackupKey = BXS_BackupKey,
    .BackupKeyEx = BXS_BackupKeyEx,
    .RestoreKey = BXS_RestoreKey,
    .RestoreKeyIV = BXS_RestoreKeyIV,
    .RestoreKeyEx = BXS_RestoreKeyEx,
    .RestoreKeyExIV = BXS_RestoreKeyExIV,
    .Encrypt = BXS_Encrypt,
    .Decrypt = BXS_Decrypt,
    // The host key store has no key agreement.
    .KeyAgreementEx = nullptr,
    .KeyAgreement = nullptr,
    .KeyAgreementExI = nullptr,
    .KeyAgreementI = nullptr,
};
