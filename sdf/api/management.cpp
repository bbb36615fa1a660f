// The card-management fronts: each picks the back-end of the device's card
// type from a table and passes its arguments on; ZTCSM_InputRSAKeyPair first
// refuses a key index the store's frames cannot carry, then proves in
// software that the two records are one pair.
#include <cstring>
#include <iterator>

#include "api/front_dispatch.h"
#include "backends/management_commands.h"
#include "backends/rsa_commands.h"
#include "context/card_generation.h"
#include "crypto/rsa.h"
#include "runtime/wipe.h"

using namespace ztkdm;

namespace {

// One row of card-management back-ends for a card family. Each member takes its type from the _15
// function, so a function of another family with a different signature does not compile into the
// table. The initialisers are positional: the member order must match ZT_MANAGEMENT_ROW, and where
// two members share a function type a swapped pair would still compile and call the wrong command.
struct ManagementBackends {
    Named<decltype(&ZTCSM_InitDevice_15)> initDevice;
    Named<decltype(&ZTCSM_SetDeviceInfo_15)> setDeviceInfo;
    Named<decltype(&ZTCSM_GetCurrentStatus_Ex_15)> statusEx;
    Named<decltype(&ZTCSM_AddOneManager_15)> addManager;
    Named<decltype(&ZTCSM_DelOneManager_15)> delManager;
    Named<decltype(&ZTCSM_InitOperatorPassword_15)> initOperatorPassword;
    Named<decltype(&ZTCSM_InitLoginPassword_15)> initLoginPassword;
    Named<decltype(&ZTCSM_AddOneOperator_15)> addOperator;
    Named<decltype(&ZTCSM_Login_15)> login;
    Named<decltype(&ZTCSM_Logout_15)> logout;
    Named<decltype(&ZTCSM_InitIC_15)> initIc;
    Named<decltype(&ZTCSM_ChangeICPin_15)> changeIcPin;
    Named<decltype(&ZTCSM_SetPrivateKeyAccessPwd_15)> setPrivateKeyPassword;
    Named<decltype(&ZTCSM_DestroyRSAKeyPair_15)> destroyRsa;
};
// RSA key storage has its own table because it is chosen by the rsaStore trait and has three
// families, where the management commands have two.
struct RsaStoreBackends {
    Named<decltype(&ZTCSM_InputRSAKeyPair_15)> input;
    Named<decltype(&ZTCSM_GenerateRSAKeyPair_15)> generate;
    // A plain pointer without a log name: it is a yes-or-no test, and its caller writes the log
    // text for a refused index.
    decltype(&RsaStoreCarriesIndex_15) carriesIndex;
};

// Pastes the family suffix onto each function name, in member order. The trailing comma lets the
// family list expand to several rows side by side.
#define ZT_MANAGEMENT_ROW(suffix)                    \
    {ZT_NAMED(ZTCSM_InitDevice, suffix),             \
     ZT_NAMED(ZTCSM_SetDeviceInfo, suffix),          \
     ZT_NAMED(ZTCSM_GetCurrentStatus_Ex, suffix),    \
     ZT_NAMED(ZTCSM_AddOneManager, suffix),          \
     ZT_NAMED(ZTCSM_DelOneManager, suffix),          \
     ZT_NAMED(ZTCSM_InitOperatorPassword, suffix),   \
     ZT_NAMED(ZTCSM_InitLoginPassword, suffix),      \
     ZT_NAMED(ZTCSM_AddOneOperator, suffix),         \
     ZT_NAMED(ZTCSM_Login, suffix),                  \
     ZT_NAMED(ZTCSM_Logout, suffix),                 \
     ZT_NAMED(ZTCSM_InitIC, suffix),                 \
     ZT_NAMED(ZTCSM_ChangeICPin, suffix),            \
     ZT_NAMED(ZTCSM_SetPrivateKeyAccessPwd, suffix), \
     ZT_NAMED(ZTCSM_DestroyRSAKeyPair, suffix)},
#define ZT_RSA_STORE_ROW(suffix)                                                           \
    {ZT_NAMED(ZTCSM_InputRSAKeyPair, suffix), ZT_NAMED(ZTCSM_GenerateRSAKeyPair, suffix), \
     RsaStoreCarriesIndex##suffix},

// In the order of ZT_MANAGEMENT_FAMILIES (_15, _1113) and
// ZT_RSA_STORE_FAMILIES (_11, _13, _15).
constexpr ManagementBackends kManagement[] = {ZT_MANAGEMENT_FAMILIES(ZT_MANAGEMENT_ROW)};
// RsaStore picks rows by fixed position, so a change in the order of ZT_RSA_STORE_FAMILIES must be
// followed there.
constexpr RsaStoreBackends kRsaStore[] = {ZT_RSA_STORE_FAMILIES(ZT_RSA_STORE_ROW)};

#undef ZT_MANAGEMENT_ROW
#undef ZT_RSA_STORE_ROW

// Catches a family added or removed without a look at the selectors below, which use literal
// indexes. It checks the number of rows, not their order.
static_assert(std::size(kManagement) == 2 && std::size(kRsaStore) == 3);

// Row 0 is the _15 family for cards that speak 16-bit, row 1 the _1113 family for the others.
const ManagementBackends& Management(const SessionContext& session) {
    return kManagement[Speaks16(session) ? 0 : 1];
}
// L13 and L15 have rows of their own; L11 and any other layout value use row 0, the _11 functions.
const RsaStoreBackends& RsaStore(const SessionContext& session) {
    switch (session.device->traits.rsaStore) {
        case RsaLayout::L13: return kRsaStore[1];
        case RsaLayout::L15: return kRsaStore[2];
        default: return kRsaStore[0];
    }
}

// Common body of the exports that differ just in the back-end they call. The member pointer names
// the column and Management, passed as a function, gives the row for the session. Args are deduced
// from the call, so the exports convert their arguments to the types the back-ends take before
// they come here.
template <typename Function, typename... Args>
uint32_t Manage(const char* front, SGD_HANDLE handle, Named<Function> ManagementBackends::*member,
                Args... args) {
    return TableFront(front, handle, Management, member, args...);
}

// The 32-bit-only IC functions: refused on 16-bit cards.
template <typename Function, typename... Args>
uint32_t IcFront(const char* front, SGD_HANDLE handle, const Named<Function>& backend,
                 Args... args) {
    // The card type can be asked only once the handle has given a session. The refusal comes
    // before the back-end sees any argument, so a 16-bit card answers SDR_NOTSUPPORT even when the
    // buffers are wrong too.
    return WithSession(front, handle, [&](SessionContext* session) {
        if (Speaks16(*session)) return FrontFail(front, SDR_NOTSUPPORT, "Not support");
        return CallBackend(front, backend, session, args...);
    });
}

// Bound to one function instead of a table, because IcFront lets just one kind of card through.
// The same holds for kIcCos.
constexpr Named<decltype(&ZTCSM_ReadICData_19)> kReadIcData = {ZTCSM_ReadICData_19,
                                                               "ZTCSM_ReadICData_19"};
constexpr Named<decltype(&ZTCSM_IC_COS_OPT_26)> kIcCos = {ZTCSM_IC_COS_OPT_26,
                                                          "ZTCSM_IC_COS_OPT_26"};

// The buffers of the software test of a pair; wiped when it returns.
struct PairTest {
    // 256 bytes hold a block for a 2048-bit modulus, the longest that CheckPair accepts; a
    // 1024-bit pair uses the first 128. The two result buffers have twice the longest block.
    uint8_t block[256];
    uint8_t encrypted[512];
    uint8_t decrypted[512];
    // Zeroing the whole object also sets block[0], which CheckPair relies on: it fills the block
    // from its second byte.
    PairTest() { std::memset(static_cast<void*>(this), 0, sizeof *this); }
    // Without copies there is just one set of buffers, and the destructor wipes it.
    PairTest(const PairTest&) = delete;
    PairTest& operator=(const PairTest&) = delete;
    // Runs on every way out of CheckPair once the buffers exist, the early error returns included.
    ~PairTest() { SecureWipe(this, sizeof *this); }
};

// The checks of an imported pair, before anything goes to the card: the
// private record starts with the public one, 1024 or 2048 bits, a modulus
// that fills its size, and a random block (leading zero, so below the
// modulus) that the public then the private operation give back.
uint32_t CheckPair(const char* front, SGD_HANDLE handle, const RSArefPublicKey* pub,
                   const RSArefPrivateKey* priv) {
    if (pub == nullptr || priv == nullptr)
        return RefuseArguments(front);
    // Compares the leading part of the private record, as long as a public one. After this the
    // size and modulus checks below, made on pub alone, hold for priv as well.
    if (std::memcmp(priv, pub, sizeof *pub) != 0)
        return FrontFail(front, SDR_KEYERR, "RSA key pair error");
    if (pub->bits != 1024 && pub->bits != 2048)
        return FrontFail(front, SDR_KEYERR, "Invalid RSA modulus length");
    // 128 bytes for 1024 bits, 256 bytes for 2048. The bits check above has to come first, as this
    // length drives the index into m and the use of the buffers below.
    const uint32_t length = pub->bits / 8;
    // The modulus sits at the end of m, so its first byte is at the array size minus length: in a
    // 256-byte m, a 1024-bit modulus starts at m[128]. A first byte below 0x80 has its top bit
    // clear, which means the number is shorter than bits says.
    if (pub->m[sizeof pub->m - length] < 0x80)
        return FrontFail(front, SDR_KEYERR, "Unspport RSA modulus");

    PairTest t;
    // For 1024 bits this fills block[1] to block[127] and leaves block[0] at 0. The modulus starts
    // with at least 0x80, so the block is smaller and the two operations can give it back
    // unchanged. A larger value would come back reduced by the modulus and fail for a good pair.
    uint32_t rc = SDF_GenerateRandom(handle, length - 1, t.block + 1);
    if (rc != SDR_OK) return FrontFail(front, rc, "SDF_GenerateRandom");
    uint32_t encryptedLength = 0;
    if (RSAPublicKeyEncrypt(nullptr, pub, t.block, length, t.encrypted, &encryptedLength) != 0)
        return FrontFail(front, SDR_PKOPERR, "RSAPublicKeyEncrypt");
    // The private block refuses a private half that is malformed or whose
    // result the public key does not take back: no pair with this public key.
    uint32_t decryptedLength = 0;
    // The order of the tests matters: the length and the bytes mean something only after the
    // operation has succeeded. The length must be the full block, leading zero included; a result
    // with that zero stripped would not pass. Each of these failures is reported as SDR_KEYERR,
    // while a failing public operation above gives SDR_PKOPERR.
    if (RSAPrivateKeyEncrypt(nullptr, priv, t.encrypted, encryptedLength, t.decrypted,
                             &decryptedLength) != 0 ||
        decryptedLength != length || std::memcmp(t.decrypted, t.block, length) != 0)
        return FrontFail(front, SDR_KEYERR, "RSA public/private key not match");
    return SDR_OK;
}

}  // namespace

extern "C" {

SDF_API unsigned int ZTCSM_InitDevice(SGD_HANDLE hSessionHandle, unsigned int uiMode) {
    return Manage("ZTCSM_InitDevice", hSessionHandle, &ManagementBackends::initDevice, uiMode);
}

// The cast adds const, so the back-end gets a read-only view of the caller's record.
SDF_API unsigned int ZTCSM_SetDeviceInfo(SGD_HANDLE hSessionHandle, DEVICEINFO* pstDeviceInfo) {
    return Manage("ZTCSM_SetDeviceInfo", hSessionHandle, &ManagementBackends::setDeviceInfo,
                  static_cast<const DEVICEINFO*>(pstDeviceInfo));
}

SDF_API unsigned int ZTCSM_GetCurrentStatus_Ex(SGD_HANDLE hSessionHandle,
                                               DeviceStatusEx* pstStatus) {
    return Manage("ZTCSM_GetCurrentStatus_Ex", hSessionHandle, &ManagementBackends::statusEx,
                  pstStatus);
}

SDF_API unsigned int ZTCSM_AddOneManager(SGD_HANDLE hSessionHandle, unsigned int uiIndex,
                                         char* pcPassword) {
    // Braces refuse a narrowing conversion at compile time, so an index can never be cut down on
    // its way to the back-end.
    return Manage("ZTCSM_AddOneManager", hSessionHandle, &ManagementBackends::addManager,
                  uint32_t{uiIndex}, static_cast<const char*>(pcPassword));
}

SDF_API unsigned int ZTCSM_DelOneManager(SGD_HANDLE hSessionHandle, unsigned int uiIndex) {
    return Manage("ZTCSM_DelOneManager", hSessionHandle, &ManagementBackends::delManager,
                  uint32_t{uiIndex});
}

SDF_API unsigned int ZTCSM_InitOperatorPassword(SGD_HANDLE hSessionHandle) {
    return Manage("ZTCSM_InitOperatorPassword", hSessionHandle,
                  &ManagementBackends::initOperatorPassword);
}

SDF_API unsigned int ZTCSM_InitLoginPassword(SGD_HANDLE hSessionHandle, char* pcPassword) {
    return Manage("ZTCSM_InitLoginPassword", hSessionHandle, &ManagementBackends::initLoginPassword,
                  static_cast<const char*>(pcPassword));
}

SDF_API unsigned int ZTCSM_AddOneOperator(SGD_HANDLE hSessionHandle, char* pcPassword) {
    return Manage("ZTCSM_AddOneOperator", hSessionHandle, &ManagementBackends::addOperator,
                  static_cast<const char*>(pcPassword));
}

// The pointer cast compiles only where unsigned int and uint32_t are the same type, so the
// back-end writes straight into the caller's variable.
SDF_API unsigned int ZTCSM_Login(SGD_HANDLE hSessionHandle, char* pcPassword,
                                 unsigned int* puiUserID) {
    return Manage("ZTCSM_Login", hSessionHandle, &ManagementBackends::login,
                  static_cast<const char*>(pcPassword), static_cast<uint32_t*>(puiUserID));
}

SDF_API unsigned int ZTCSM_Logout(SGD_HANDLE hSessionHandle, unsigned int uiUserID) {
    return Manage("ZTCSM_Logout", hSessionHandle, &ManagementBackends::logout, uint32_t{uiUserID});
}

SDF_API unsigned int ZTCSM_InitIC(SGD_HANDLE hSessionHandle, char* pcPin) {
    return Manage("ZTCSM_InitIC", hSessionHandle, &ManagementBackends::initIc,
                  static_cast<const char*>(pcPin));
}

SDF_API unsigned int ZTCSM_ChangeICPin(SGD_HANDLE hSessionHandle, char* pcOldPin, char* pcNewPin) {
    return Manage("ZTCSM_ChangeICPin", hSessionHandle, &ManagementBackends::changeIcPin,
                  static_cast<const char*>(pcOldPin), static_cast<const char*>(pcNewPin));
}

SDF_API unsigned int ZTCSM_ReadICData(SGD_HANDLE hSessionHandle, unsigned char* pucData,
                                      unsigned int* puiDataLength) {
    return IcFront("ZTCSM_ReadICData", hSessionHandle, kReadIcData, static_cast<uint8_t*>(pucData),
                   static_cast<uint32_t*>(puiDataLength));
}

// Goes through IcFront like ZTCSM_ReadICData, so both give the same refusal on a 16-bit card. The
// command is passed as read-only, the reply buffer and its length as writable.
SDF_API unsigned int ZTCSM_IC_COS_OPT(SGD_HANDLE hSessionHandle, unsigned char* pucCommand,
                                      unsigned int uiCommandLength, unsigned char* pucReply,
                                      unsigned int* puiReplyLength) {
    return IcFront("ZTCSM_IC_COS_OPT", hSessionHandle, kIcCos,
                   static_cast<const uint8_t*>(pucCommand), uint32_t{uiCommandLength},
                   static_cast<uint8_t*>(pucReply), static_cast<uint32_t*>(puiReplyLength));
}

// Uses the RsaStore table, unlike ZTCSM_DestroyRSAKeyPair, which finds its back-end in the
// management table. The two can therefore follow different family splits on one card.
SDF_API unsigned int ZTCSM_GenerateRSAKeyPair(SGD_HANDLE hSessionHandle, unsigned int uiKeyIndex,
                                              unsigned int uiKeyBits) {
    return TableFront("ZTCSM_GenerateRSAKeyPair", hSessionHandle, RsaStore,
                      &RsaStoreBackends::generate, uint32_t{uiKeyIndex}, uint32_t{uiKeyBits});
}

SDF_API unsigned int ZTCSM_SetPrivateKeyAccessPwd(SGD_HANDLE hSessionHandle,
                                                  unsigned int uiKeyIndex,
                                                  unsigned char* pucPassword,
                                                  unsigned int uiPwdLength) {
    return Manage("ZTCSM_SetPrivateKeyAccessPwd", hSessionHandle,
                  &ManagementBackends::setPrivateKeyPassword, uint32_t{uiKeyIndex},
                  static_cast<const uint8_t*>(pucPassword), uint32_t{uiPwdLength});
}

// The order is index, pair, card: the index test costs no card call, CheckPair needs one for its
// random bytes, and the key pair is handed to the back-end only after both have passed. A bad
// index is therefore reported even when the record pointers are null as well.
SDF_API unsigned int ZTCSM_InputRSAKeyPair(SGD_HANDLE hSessionHandle, unsigned int uiKeyIndex,
                                           RSArefPublicKey* pucPublicKey,
                                           RSArefPrivateKey* pucPrivateKey) {
    static const char kName[] = "ZTCSM_InputRSAKeyPair";
    return WithSession(kName, hSessionHandle, [&](SessionContext* session) {
        // Before the pair test, which asks the card for random bytes: an
        // index the store's frames cannot carry is never sent.
        if (!RsaStore(*session).carriesIndex(uiKeyIndex))
            return FrontFail(kName, SDR_LIB_INVALIDARG, "Invalid key index");
        // CheckPair gets the handle and not the session, because it draws its random bytes through
        // the exported SDF_GenerateRandom, which looks the session up itself. It has logged its
        // own failure, so rc goes back as it is.
        const uint32_t rc = CheckPair(kName, hSessionHandle, pucPublicKey, pucPrivateKey);
        if (rc != SDR_OK) return rc;
        // The row comes from the same trait as the carriesIndex test above, so the index was
        // tested for the very family that now stores the pair.
        return CallBackend(kName, RsaStore(*session).input, session, uint32_t{uiKeyIndex},
                           static_cast<const RSArefPublicKey*>(pucPublicKey),
                           static_cast<const RSArefPrivateKey*>(pucPrivateKey));
    });
}

SDF_API unsigned int ZTCSM_DestroyRSAKeyPair(SGD_HANDLE hSessionHandle, unsigned int uiKeyIndex) {
    return Manage("ZTCSM_DestroyRSAKeyPair", hSessionHandle, &ManagementBackends::destroyRsa,
                  uint32_t{uiKeyIndex});
}

// Forwards to the ZTCSM_ function, so checks and results are the same and the log shows the ZTCSM_
// name. The other ZTMF_ functions below work the same way.
SDF_API unsigned int ZTMF_GenerateRSAKeyPair(SGD_HANDLE hSessionHandle, unsigned int uiKeyIndex,
                                             unsigned int uiKeyBits) {
    return ZTCSM_GenerateRSAKeyPair(hSessionHandle, uiKeyIndex, uiKeyBits);
}

SDF_API unsigned int ZTMF_InputRSAKeyPair(SGD_HANDLE hSessionHandle, unsigned int uiKeyIndex,
                                          RSArefPublicKey* pucPublicKey,
                                          RSArefPrivateKey* pucPrivateKey) {
    return ZTCSM_InputRSAKeyPair(hSessionHandle, uiKeyIndex, pucPublicKey, pucPrivateKey);
}

SDF_API unsigned int ZTMF_SetPrivateKeyAccessPwd(SGD_HANDLE hSessionHandle, unsigned int uiKeyIndex,
                                                 unsigned char* pucPassword,
                                                 unsigned int uiPwdLength) {
    return ZTCSM_SetPrivateKeyAccessPwd(hSessionHandle, uiKeyIndex, pucPassword, uiPwdLength);
}

}  // extern "C"
