// Every exported function of the provider (the JNI natives aside) called
// with a live handle where it takes one, null for every pointer and 1 for
// every other number (a nonzero length, a valid container, key-pair index
// and card selector): refused with its service's code for a bad argument,
// no crash, and no frame or control call reaches the driver stand-in. Then
// with 0 for every number, and with one pointer null at a time: no crash.
// Last, the IV forms with only the IV null, on each of their routes and
// at the hash layers.
// The tables must name exactly the non-JNI exports of the Linux export list
// (BP_NULL_ARGUMENT_EXPORTS, read from src/main/exports.txt).
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "api/BP.h"
#include "api/BPAsym.h"
#include "api/BPHash.h"
#include "api/BPKeyAgreement.h"
#include "api/BPKeys.h"
#include "api/BPMaintenance.h"
#include "api/ESLayers.h"
#include "api/HSLayers.h"
#include "fpgasim.h"
#include "platform/DAS.h"
#include "platform/ServiceError.h"
#include "services/ACS.h"
#include "services/AMS.h"
#include "services/AXS.h"
#include "services/BES.h"
#include "services/BHS.h"
#include "services/BXS.h"
#include "services/PMS.h"
#include "services/RandomSerial.h"
#include "soft/AES128.h"
#include "temp_dir.h"

namespace bp::test {
namespace {

// What a row's first argument is: nothing of its own (kNone), a handle of a
// service, a context (on an RSA or an SM2 container) or a card selector.
enum class Live {
    kNone, kDas, kAms, kAcs, kAxs, kRgs, kSss, kBes, kBxs, kPms,
    kBpes, kBses, kBxes, kBshs, kBphs, kBhs, kContext, kEccContext, kCard, kCount
};

// Room for what any one call reads or writes through a pointer the test
// gives; zeros, so every count and capacity it points to is 0.
alignas(16) uint8_t room[1 << 16];

// Every other argument: a pointer null when its bit is in `nulls` (else the
// room), false, and `number` for a number.
template <class A>
A Value(size_t index, bool handle, uint32_t live, uint32_t number, uint32_t nulls) {
    if constexpr (std::is_pointer_v<A>) {
        return nulls >> index & 1 ? nullptr : reinterpret_cast<A>(room);
    } else if constexpr (std::is_same_v<A, bool>) {
        return false;
    } else {
        return static_cast<A>(handle && index == 0 ? live : number);
    }
}

template <class... A, size_t... I>
bool CallAt(bool (*f)(A...), uint32_t live, bool handle, uint32_t number, uint32_t nulls,
            std::index_sequence<I...>) {
    return f(Value<A>(I, handle, live, number, nulls)...);
}

template <class... A>
bool CallAll(bool (*f)(A...), uint32_t live, bool handle, uint32_t number, uint32_t nulls) {
    return CallAt(f, live, handle, number, nulls, std::index_sequence_for<A...>{});
}

// The bits of the pointer arguments.
template <class R, class... A, size_t... I>
constexpr uint32_t PointerBits(R (*)(A...), std::index_sequence<I...>) {
    return ((std::is_pointer_v<A> ? 1u << I : 0u) | ... | 0u);
}
template <class R, class... A>
constexpr uint32_t PointerBits(R (*f)(A...)) {
    return PointerBits(f, std::index_sequence_for<A...>{});
}

template <auto F>
bool CallWithNulls(uint32_t live, bool handle, uint32_t number, uint32_t nulls) {
    static_assert(PointerBits(F) != 0, "a function without a pointer argument");
    std::memset(room, 0, sizeof room);
    return CallAll(F, live, handle, number, nulls);
}

struct NullRow {
    const char* name;
    Live live;
    uint32_t code;
    uint32_t pointers;  // the bits of its pointer arguments
    bool (*call)(uint32_t live, bool handle, uint32_t number, uint32_t nulls);
    bool Call(uint32_t handle, uint32_t number, uint32_t nulls = ~0u) const {
        return call(handle, live != Live::kNone, number, nulls);
    }
};
#define ROW(f, live, code) NullRow{#f, Live::live, code, PointerBits(f), CallWithNulls<f>}

// The bad-argument codes: the services with one of their own; EINVAL for
// device access and the services that give its code.
constexpr uint32_t kEinval = EINVAL;
constexpr uint32_t kAcs = kAcsBadLength;
constexpr uint32_t kAxs = kAxsBadLength;
constexpr uint32_t kBes = kBesBadLength;
constexpr uint32_t kBpes = MakeServiceError(Service::kPCipherLayer, kCipherLayerNotBlocks);
constexpr uint32_t kBses = MakeServiceError(Service::kSCipherLayer, kCipherLayerNotBlocks);
constexpr uint32_t kBxes = MakeServiceError(Service::kHostCipherLayer, kCipherLayerNotBlocks);
constexpr uint32_t kApi = kApiBadLength;

const NullRow kRows[] = {
    ROW(DAS_GetTag, kNone, kEinval),
    ROW(DAS_GetName, kNone, kEinval),
    ROW(DAS_Open, kNone, kEinval),
    ROW(DAS_WR, kDas, kEinval),
    ROW(DAS_IO, kDas, kEinval),
    ROW(AMS_Open, kNone, kEinval),
    ROW(AMS_GetAC, kAms, kEinval),
    ROW(AMS_ULogon, kAms, kEinval),
    ROW(AMS_SOLogon, kAms, kEinval),
    ROW(AMS_UUpdatePIN, kAms, kEinval),
    ROW(AMS_SOUpdatePIN, kAms, kEinval),
    ROW(AMS_SetPIN, kAms, kEinval),
    ROW(AMS_APDU, kAms, kEinval),
    ROW(AMS_Reset, kAms, kEinval),
    ROW(AXS_Open, kNone, kAxs),
    ROW(AXS_GenKPEx, kAxs, kAxs),
    ROW(AXS_IPK, kAxs, kAxs),
    ROW(AXS_ISK, kAxs, kAxs),
    ROW(AXS_SignHashEx, kAxs, kAxs),
    ROW(AXS_VerifySignEx, kAxs, kAxs),
    ROW(RGS_Open, kNone, kEinval),
    ROW(RGS_GenRandom, kRgs, kEinval),
    ROW(SSS_Open, kNone, kEinval),
    ROW(SSS_GetSerial, kSss, kEinval),
    ROW(SSS_SEDEncrypt, kSss, kEinval),
    ROW(SSS_Read, kSss, kEinval),
    ROW(SSS_Write, kSss, kEinval),
    ROW(BES_Open, kNone, kBes),
    ROW(BES_SetKey, kBes, kBes),
    ROW(BES_AddKey, kBes, kBes),
    ROW(BES_UpdateKey, kBes, kBes),
    ROW(BES_GetKey, kBes, kBes),
    ROW(BES_GetKeyIV, kBes, kBes),
    ROW(BES_GenKey, kBes, kBes),
    ROW(BES_GenKeyIV, kBes, kBes),
    ROW(BES_DuplicateKey, kBes, kBes),
    ROW(BES_BackupKey, kBes, kBes),
    ROW(BES_BackupKeyEx, kBes, kBes),
    ROW(BES_RestoreKey, kBes, kBes),
    ROW(BES_RestoreKeyIV, kBes, kBes),
    ROW(BES_RestoreKeyEx, kBes, kBes),
    ROW(BES_RestoreKeyExIV, kBes, kBes),
    ROW(BES_Encrypt, kBes, kBes),
    ROW(BES_Decrypt, kBes, kBes),
    ROW(BES_KeyAgreementEx, kBes, kBes),
    ROW(BES_KeyAgreement, kBes, kBes),
    ROW(BES_KeyAgreementExI, kBes, kBes),
    ROW(BES_KeyAgreementI, kBes, kBes),
    ROW(BXS_Open, kNone, kEinval),
    ROW(BXS_SetKey, kBxs, kEinval),
    ROW(BXS_AddKey, kBxs, kEinval),
    ROW(BXS_UpdateKey, kBxs, kEinval),
    ROW(BXS_GetKey, kBxs, kEinval),
    ROW(BXS_GetKeyIV, kBxs, kEinval),
    ROW(BXS_GenKey, kBxs, kEinval),
    ROW(BXS_GenKeyIV, kBxs, kEinval),
    ROW(BXS_DuplicateKey, kBxs, kEinval),
    ROW(BXS_BackupKey, kBxs, kEinval),
    ROW(BXS_BackupKeyEx, kBxs, kEinval),
    ROW(BXS_RestoreKey, kBxs, kEinval),
    ROW(BXS_RestoreKeyIV, kBxs, kEinval),
    ROW(BXS_RestoreKeyEx, kBxs, kEinval),
    ROW(BXS_RestoreKeyExIV, kBxs, kEinval),
    ROW(BXS_Encrypt, kBxs, kEinval),
    ROW(BXS_Decrypt, kBxs, kEinval),
    ROW(ACS_Open, kNone, kAcs),
    ROW(ACS_ContainerAcquire, kAcs, kAcs),
    ROW(ACS_ContainerGetName, kAcs, kAcs),
    ROW(ACS_GenKey, kAcs, kAcs),
    ROW(ACS_GetKey, kAcs, kAcs),
    ROW(ACS_SetKP, kAcs, kAcs),
    ROW(ACS_GetKP, kAcs, kAcs),
    ROW(ACS_SetPK, kAcs, kAcs),
    ROW(ACS_GetPK, kAcs, kAcs),
    ROW(ACS_SK, kAcs, kAcs),
    ROW(ACS_PK, kAcs, kAcs),
    ROW(ACS_SignHash, kAcs, kAcs),
    ROW(ACS_VerifySign, kAcs, kAcs),
    ROW(ACS_SetCertificate, kAcs, kAcs),
    ROW(ACS_GetCertificate, kAcs, kAcs),
    ROW(ACS_SetCTL, kAcs, kAcs),
    ROW(ACS_GetCTL, kAcs, kAcs),
    ROW(PMS_Open, kNone, kEinval),
    ROW(PMS_BackupKey, kPms, kEinval),
    ROW(PMS_RestoreKey, kPms, kEinval),
    ROW(PMS_GetState, kPms, kEinval),
    ROW(PMS_GetID, kPms, kEinval),
    ROW(PMS_GetVersion, kPms, kEinval),
    ROW(PMS_WriteFile, kPms, kEinval),
    ROW(PMS_ReadFile, kPms, kEinval),
    ROW(PMS_Write_JBMY, kPms, kEinval),
    ROW(PMS_Read_JBMY, kPms, kEinval),
    ROW(PMS_Write_JBMY_PROPERTY, kPms, kEinval),
    ROW(PMS_Read_JBMY_PROPERTY, kPms, kEinval),
    ROW(PMS_KBK_Write, kPms, kEinval),
    ROW(PMS_KBK_Read, kPms, kEinval),
    ROW(PMS_KBK_Import, kPms, kEinval),
    ROW(PMS_KBK_Export, kPms, kEinval),
    ROW(PMS_WriteFlash, kPms, kEinval),
    ROW(PMS_ReadFlash, kPms, kEinval),
    ROW(PMS_Get, kPms, kEinval),
    ROW(PMS_Set, kPms, kEinval),
    ROW(PMS_Read, kPms, kEinval),
    ROW(PMS_Write, kPms, kEinval),
    ROW(BPES_Open, kNone, kBpes),
    ROW(BPES_SetKey, kBpes, kBpes),
    ROW(BPES_AddKey, kBpes, kBpes),
    ROW(BPES_UpdateKey, kBpes, kBpes),
    ROW(BPES_GetKey, kBpes, kBpes),
    ROW(BPES_GetKeyIV, kBpes, kBpes),
    ROW(BPES_GenKey, kBpes, kBpes),
    ROW(BPES_GenKeyIV, kBpes, kBpes),
    ROW(BPES_DuplicateKey, kBpes, kBpes),
    ROW(BPES_BackupKey, kBpes, kBpes),
    ROW(BPES_BackupKeyEx, kBpes, kBpes),
    ROW(BPES_RestoreKey, kBpes, kBpes),
    ROW(BPES_RestoreKeyIV, kBpes, kBpes),
    ROW(BPES_RestoreKeyEx, kBpes, kBpes),
    ROW(BPES_RestoreKeyExIV, kBpes, kBpes),
    ROW(BPES_Encrypt, kBpes, kBpes),
    ROW(BPES_Decrypt, kBpes, kBpes),
    ROW(BSES_Open, kNone, kBses),
    ROW(BSES_SetKey, kBses, kBses),
    ROW(BSES_AddKey, kBses, kBses),
    ROW(BSES_UpdateKey, kBses, kBses),
    ROW(BSES_GetKey, kBses, kBses),
    ROW(BSES_GetKeyIV, kBses, kBses),
    ROW(BSES_GenKey, kBses, kBses),
    ROW(BSES_GenKeyIV, kBses, kBses),
    ROW(BSES_DuplicateKey, kBses, kBses),
    ROW(BSES_BackupKey, kBses, kBses),
    ROW(BSES_BackupKeyEx, kBses, kBses),
    ROW(BSES_RestoreKey, kBses, kBses),
    ROW(BSES_RestoreKeyIV, kBses, kBses),
    ROW(BSES_RestoreKeyEx, kBses, kBses),
    ROW(BSES_RestoreKeyExIV, kBses, kBses),
    ROW(BSES_Encrypt, kBses, kBses),
    ROW(BSES_Decrypt, kBses, kBses),
    ROW(BSES_KeyAgreementEx, kBses, kBses),
    ROW(BSES_KeyAgreement, kBses, kBses),
    ROW(BSES_KeyAgreementExI, kBses, kBses),
    ROW(BSES_KeyAgreementI, kBses, kBses),
    ROW(BXES_Open, kNone, kBxes),
    ROW(BXES_SetKey, kBxes, kBxes),
    ROW(BXES_AddKey, kBxes, kBxes),
    ROW(BXES_UpdateKey, kBxes, kBxes),
    ROW(BXES_GetKey, kBxes, kBxes),
    ROW(BXES_GetKeyIV, kBxes, kBxes),
    ROW(BXES_GenKey, kBxes, kBxes),
    ROW(BXES_GenKeyIV, kBxes, kBxes),
    ROW(BXES_DuplicateKey, kBxes, kBxes),
    ROW(BXES_BackupKey, kBxes, kBxes),
    ROW(BXES_BackupKeyEx, kBxes, kBxes),
    ROW(BXES_RestoreKey, kBxes, kBxes),
    ROW(BXES_RestoreKeyIV, kBxes, kBxes),
    ROW(BXES_RestoreKeyEx, kBxes, kBxes),
    ROW(BXES_RestoreKeyExIV, kBxes, kBxes),
    ROW(BXES_Encrypt, kBxes, kBxes),
    ROW(BXES_Decrypt, kBxes, kBxes),
    ROW(BSHS_Open, kNone, kEinval),
    ROW(BSHS_CreateHash, kBshs, kEinval),
    ROW(BSHS_CreateHashIV, kBshs, kEinval),
    ROW(BSHS_DuplicateHash, kBshs, kEinval),
    ROW(BSHS_HashData, kBshs, kEinval),
    ROW(BSHS_GetHashValue, kBshs, kEinval),
    ROW(BPHS_Open, kNone, kEinval),
    ROW(BPHS_CreateHash, kBphs, kEinval),
    ROW(BPHS_CreateHashIV, kBphs, kEinval),
    ROW(BPHS_DuplicateHash, kBphs, kEinval),
    ROW(BPHS_HashData, kBphs, kEinval),
    ROW(BPHS_GetHashValue, kBphs, kEinval),
    ROW(BHS_Open, kNone, kEinval),
    ROW(BHS_CreateHash, kBhs, kEinval),
    ROW(BHS_CreateHashIV, kBhs, kEinval),
    ROW(BHS_DuplicateHash, kBhs, kEinval),
    ROW(BHS_HashData, kBhs, kEinval),
    ROW(BHS_GetHashValue, kBhs, kEinval),
    ROW(BP_KeyAgreement, kContext, kApi),
    ROW(BP_KeyAgreementEx, kContext, kApi),
    ROW(BP_KeyAgreementI, kContext, kApi),
    ROW(BP_KeyAgreementExI, kContext, kApi),
    ROW(BP_CreateHash, kContext, kApi),
    ROW(BP_CreateHashIV, kContext, kApi),
    ROW(BP_HashData, kContext, kApi),
    ROW(BP_GetHashValue, kContext, kApi),
    ROW(BP_DuplicateHash, kContext, kApi),
    ROW(BP_DeriveKey, kContext, kApi),
    ROW(BP_DeriveKeyIV, kContext, kApi),
    ROW(BP_GenKey, kContext, kApi),
    ROW(BP_GenKeyIV, kContext, kApi),
    ROW(BP_GetKey, kContext, kApi),
    ROW(BP_GetKeyIV, kContext, kApi),
    ROW(BP_DuplicateKey, kContext, kApi),
    ROW(BP_BackupKey, kContext, kApi),
    ROW(BP_BackupKeyEx, kContext, kApi),
    ROW(BP_RestoreKey, kContext, kApi),
    ROW(BP_RestoreKeyIV, kContext, kApi),
    ROW(BP_RestoreKeyEx, kContext, kApi),
    ROW(BP_RestoreKeyExIV, kContext, kApi),
    ROW(BP_Encrypt, kContext, kApi),
    ROW(BP_Decrypt, kContext, kApi),
    ROW(BP_SetKP, kContext, kApi),
    ROW(BP_SetPK, kContext, kApi),
    ROW(BP_GetKP, kContext, kApi),
    ROW(BP_GetPK, kContext, kApi),
    ROW(BP_SetCertificate, kContext, kApi),
    ROW(BP_GetCertificate, kContext, kApi),
    ROW(BP_SetCTL, kContext, kApi),
    ROW(BP_GetCTL, kContext, kApi),
    ROW(BP_GenKPEx, kContext, kApi),
    ROW(BP_SK, kContext, kApi),
    ROW(BP_PK, kContext, kApi),
    ROW(BP_ISK, kContext, kApi),
    ROW(BP_IPK, kContext, kApi),
    ROW(BP_SKE, kContext, kApi),
    ROW(BP_PKE, kContext, kApi),
    ROW(BP_SKD, kContext, kApi),
    ROW(BP_PKD, kContext, kApi),
    ROW(BP_ISKE, kContext, kApi),
    ROW(BP_IPKE, kContext, kApi),
    ROW(BP_ISKD, kContext, kApi),
    ROW(BP_IPKD, kContext, kApi),
    ROW(BP_Sign, kContext, kApi),
    ROW(BP_SignEx, kContext, kApi),
    ROW(BP_VerifyEx, kContext, kApi),
    ROW(BP_Verify, kContext, kApi),
    ROW(BP_SignHash, kContext, kApi),
    ROW(BP_SignHashEx, kContext, kApi),
    ROW(BP_VerifySignatureEx, kContext, kApi),
    ROW(BP_VerifySignature, kContext, kApi),
    ROW(BP_GenAP, kEccContext, kApi),
    ROW(BP_GenAPEx, kEccContext, kApi),
    ROW(BP_ImportKey, kContext, kApi),
    ROW(BP_ImportKeyIV, kContext, kApi),
    ROW(BP_ImportKeyEx, kContext, kApi),
    ROW(BP_ImportKeyExIV, kContext, kApi),
    ROW(BP_ExportKeyEx, kContext, kApi),
    ROW(BP_ExportKey, kContext, kApi),
    ROW(BP_AcquireContext, kNone, kApi),
    ROW(BP_GetContainerName, kNone, kAcs),
    ROW(BP_GetLibTag, kNone, kApi),
    ROW(BP_GetLibVer, kNone, kApi),
    ROW(BP_AMS_GetAC, kNone, kEinval),
    ROW(BP_AMS_ULogon, kNone, kEinval),
    ROW(BP_AMS_SOLogon, kNone, kEinval),
    ROW(BP_AMS_UUpdatePIN, kNone, kEinval),
    ROW(BP_AMS_SOUpdatePIN, kNone, kEinval),
    ROW(BP_AMS_SetPIN, kNone, kEinval),
    ROW(BP_AMS_APDU, kNone, kEinval),
    ROW(BP_AMS_Reset, kNone, kEinval),
    ROW(BP_PMS_BackupKey, kCard, kEinval),
    ROW(BP_PMS_RestoreKey, kCard, kEinval),
    ROW(BP_PMS_Get, kCard, kEinval),
    ROW(BP_PMS_Set, kCard, kEinval),
    ROW(BP_PMS_Read, kCard, kEinval),
    ROW(BP_PMS_Write, kCard, kEinval),
    ROW(BP_DO_Read, kCard, kEinval),
    ROW(BP_DO_Write, kCard, kEinval),
    ROW(BP_ID_Get, kCard, kEinval),
    ROW(BP_RGS_GenRandom, kCard, kEinval),
    ROW(BP_SSS_GetSerial, kCard, kEinval),
    ROW(BP_SSS_SEDEncrypt, kCard, kEinval),
    ROW(BP_SSS_Read, kCard, kEinval),
    ROW(BP_SSS_Write, kCard, kEinval),
    ROW(BP_BES_SetKey, kCard, kBses),
    ROW(BP_BES_AddKey, kCard, kBses),
    ROW(BP_BES_UpdateKey, kCard, kBses),
    ROW(BP_DAS_IO4BPS, kNone, kEinval),
    ROW(BP_DAS_IO4BSS, kNone, kEinval),
    ROW(BP_DAS_IO4ACS, kNone, kEinval),
    ROW(BP_DAS_IO4AMS, kNone, kEinval),
    ROW(BP_DAS_WR4BPS, kNone, kEinval),
    ROW(BP_DAS_WR4BSS, kNone, kEinval),
    ROW(BP_DAS_WR4ACS, kNone, kEinval),
    ROW(BP_DAS_WR4AMS, kNone, kEinval),
    ROW(BP_GenRandom, kContext, kEinval),
};

#undef ROW

// The exported functions that take no pointer.
template <auto F>
constexpr const char* NoPointer(const char* name) {
    static_assert(PointerBits(F) == 0, "a function with a pointer argument has a row above");
    return name;
}
#define NO_POINTER(f) NoPointer<f>(#f)
const char* const kWithoutPointers[] = {
    NO_POINTER(DAS_Init), NO_POINTER(DAS_Done), NO_POINTER(DAS_Close), NO_POINTER(DAS_Exist),
    NO_POINTER(DAS_Reset), NO_POINTER(DAS_SetError), NO_POINTER(DAS_GetError),
    NO_POINTER(AMS_Close), NO_POINTER(AMS_Logoff), NO_POINTER(AMS_UI_ULogon),
    NO_POINTER(AMS_UI_SOLogon), NO_POINTER(AMS_UI_ChangeUPIN), NO_POINTER(AMS_UI_ChangeSOPIN),
    NO_POINTER(AMS_UI_SetPIN), NO_POINTER(AMS_UI_Logoff), NO_POINTER(AXS_Close),
    NO_POINTER(RGS_Close), NO_POINTER(SSS_Close), NO_POINTER(SSS_Decode24b), NO_POINTER(BES_Close),
    NO_POINTER(BES_DelKey), NO_POINTER(BES_DestroyKey), NO_POINTER(BXS_Init), NO_POINTER(BXS_Close),
    NO_POINTER(BXS_DelKey), NO_POINTER(BXS_DestroyKey), NO_POINTER(ACS_Close),
    NO_POINTER(ACS_ContainerRelease), NO_POINTER(ACS_ContainerInit), NO_POINTER(ACS_DestroyKey),
    NO_POINTER(PMS_Close), NO_POINTER(PMS_InitKey), NO_POINTER(PMS_Suicide), NO_POINTER(PMS_Switch),
    NO_POINTER(PMS_LED1), NO_POINTER(PMS_LED2), NO_POINTER(BPES_Close), NO_POINTER(BPES_DelKey),
    NO_POINTER(BPES_DestroyKey), NO_POINTER(BSES_Close), NO_POINTER(BSES_DelKey),
    NO_POINTER(BSES_DestroyKey), NO_POINTER(BXES_Close), NO_POINTER(BXES_DelKey),
    NO_POINTER(BXES_DestroyKey), NO_POINTER(BSHS_Close), NO_POINTER(BSHS_DestroyHash),
    NO_POINTER(BPHS_Close), NO_POINTER(BPHS_DestroyHash), NO_POINTER(BHS_Close),
    NO_POINTER(BHS_DestroyHash), NO_POINTER(BHS_Init), NO_POINTER(BP_DestroyHash),
    NO_POINTER(BP_CanHashWith), NO_POINTER(BP_DestroyKey), NO_POINTER(BP_CanCryptWith),
    NO_POINTER(BP_GenKP), NO_POINTER(BP_DelKP), NO_POINTER(BP_OnLoad), NO_POINTER(BP_OnUnload),
    NO_POINTER(BP_ReleaseContext), NO_POINTER(BP_AMS_Logoff), NO_POINTER(BP_AMS_UI_ULogon),
    NO_POINTER(BP_AMS_UI_SOLogon), NO_POINTER(BP_AMS_UI_ChangeUPIN),
    NO_POINTER(BP_AMS_UI_ChangeSOPIN), NO_POINTER(BP_AMS_UI_SetPIN), NO_POINTER(BP_AMS_UI_Logoff),
    NO_POINTER(BP_PMS_InitKey), NO_POINTER(BP_PMS_Suicide), NO_POINTER(BP_PMS_Switch),
    NO_POINTER(BP_SSS_Decode24b), NO_POINTER(BP_DAS_Reset), NO_POINTER(BP_DAS_Exist),
    NO_POINTER(BP_BES_DelKey),
};
#undef NO_POINTER

// A null name is the empty name: the call frees the container.
const char* const kNullIsAValue[] = {"ACS_ContainerSetName", "BP_SetContainerName"};

// The provider tables, exported pointers whose entries are rows above.
const char* const kProviderTables[] = {"pBPESProvTable", "pBSESProvTable", "pBXESProvTable",
                                       "pBSHSProvTable", "pBPHSProvTable"};

TEST(NullArgumentTest, TablesNameEveryExportButTheNatives) {
    std::set<std::string> exported, tables;
    std::istringstream names(BP_NULL_ARGUMENT_EXPORTS);
    for (std::string name; std::getline(names, name, ',');)
        if (!name.empty() && name.rfind("Java_", 0) != 0) exported.insert(name);
    for (const NullRow& row : kRows) EXPECT_TRUE(tables.insert(row.name).second) << row.name;
    for (const char* name : kWithoutPointers) EXPECT_TRUE(tables.insert(name).second) << name;
    for (const char* name : kNullIsAValue) EXPECT_TRUE(tables.insert(name).second) << name;
    for (const char* name : kProviderTables) EXPECT_TRUE(tables.insert(name).second) << name;
    EXPECT_EQ(tables, exported);
}

// The library loaded, contexts on the RSA container "Default10" and the SM2
// container "ecc", and a
// handle of every service, once for all rows; the trace files go to a
// temporary directory.
class LoadedProvider : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new ztkdm::test::WorkingDir;
        fpgasim_reset();
        fpgasim_set_pins("user-pin", "so-pin-8");
        fpgasim_set_access_state(1);
        ASSERT_EQ(fpgasim_set_container_name(0, "Default10"), 0);
        ASSERT_EQ(fpgasim_set_container_name(10, "ecc"), 0);
        ASSERT_TRUE(BP_OnLoad());
        uint32_t* h = handles_;
        ASSERT_TRUE(DAS_Open(kSChannelDevice, 0, &h[int(Live::kDas)]));
        ASSERT_TRUE(AMS_Open(kSChannelDevice, 0, &h[int(Live::kAms)]));
        ASSERT_TRUE(ACS_Open(kSChannelDevice, 0, &h[int(Live::kAcs)]));
        ASSERT_TRUE(AXS_Open(kSChannelDevice, 0, &h[int(Live::kAxs)]));
        ASSERT_TRUE(RGS_Open(kSChannelDevice, 0, &h[int(Live::kRgs)]));
        ASSERT_TRUE(SSS_Open(kSChannelDevice, 0, &h[int(Live::kSss)]));
        ASSERT_TRUE(BES_Open(kSChannelDevice, 0, &h[int(Live::kBes)]));
        ASSERT_TRUE(BXS_Open(kSChannelDevice, 0, &h[int(Live::kBxs)]));
        ASSERT_TRUE(PMS_Open(kSChannelDevice, 0, &h[int(Live::kPms)]));
        ASSERT_TRUE(BPES_Open(kPChannelDevice, 0, &h[int(Live::kBpes)]));
        ASSERT_TRUE(BSES_Open(kSChannelDevice, 0, &h[int(Live::kBses)]));
        ASSERT_TRUE(BXES_Open(kSChannelDevice, 0, &h[int(Live::kBxes)]));
        ASSERT_TRUE(BSHS_Open(kSChannelDevice, 0, &h[int(Live::kBshs)]));
        ASSERT_TRUE(BPHS_Open(kPChannelDevice, 0, &h[int(Live::kBphs)]));
        ASSERT_TRUE(BHS_Open(kSChannelDevice, 0, &h[int(Live::kBhs)]));
        ASSERT_TRUE(BP_AcquireContext(&h[int(Live::kContext)], "Default10", 0))
            << std::hex << DAS_GetError();
        ASSERT_TRUE(BP_AcquireContext(&h[int(Live::kEccContext)], "ecc", BP_ACQ_ECC))
            << std::hex << DAS_GetError();
        h[int(Live::kCard)] = 1;  // the S channel
    }
    static void TearDownTestSuite() {
        BP_ReleaseContext(handles_[int(Live::kContext)]);
        BP_ReleaseContext(handles_[int(Live::kEccContext)]);
        EXPECT_TRUE(BP_OnUnload());
        delete dir_;
    }

    static inline ztkdm::test::WorkingDir* dir_ = nullptr;
    static inline uint32_t handles_[int(Live::kCount)] = {};
};

class NullArgumentTest : public LoadedProvider, public ::testing::WithParamInterface<NullRow> {};

// The stand-in's lines of writes with data and of control calls.
std::string Frames() {
    std::istringstream log(fpgasim_log_text());
    std::string frames;
    for (std::string line; std::getline(log, line);) {
        std::istringstream in(line);
        std::string word, fd, length;
        in >> word >> fd >> length;
        if ((word == "write" && length != "0") || word == "ioctl") frames += line + '\n';
    }
    return frames;
}

TEST_P(NullArgumentTest, NullPointersAreRefusedWithTheServiceCode) {
    const NullRow& row = GetParam();
    fpgasim_clear_log();
    DAS_SetError(0x5A5A5A5A);
    EXPECT_FALSE(row.Call(handles_[int(row.live)], 1));
    EXPECT_EQ(DAS_GetError(), row.code) << std::hex << DAS_GetError();
    EXPECT_EQ(Frames(), "");
}

// With 0 for every number a null buffer of no length may be right: the
// call may succeed or fail, but it does not crash.
TEST_P(NullArgumentTest, ZeroLengthsDoNotCrash) {
    const NullRow& row = GetParam();
    row.Call(handles_[int(row.live)], 0);
}

// One pointer null, the others at room enough for the call: a null output
// may be a size query and the call may reach the card, but it does not
// crash. (Last: these calls may change the card's state.)
TEST_P(NullArgumentTest, EachPointerNullAloneDoesNotCrash) {
    const NullRow& row = GetParam();
    for (uint32_t bit = 1; bit != 0; bit <<= 1) {
        if ((row.pointers & bit) != 0) row.Call(handles_[int(row.live)], 1, bit);
    }
}

INSTANTIATE_TEST_SUITE_P(Exports, NullArgumentTest, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<NullRow>& row) {
                             return std::string(row.param.name);
                         });

// The IV forms with a null IV of 16 bytes and every other argument good,
// one row per route, and the hash layers' and the provider's CreateHashIV.
// Where the family reads the IV (the card channels' key objects, the card
// MAC) the call is refused with 0x28110002 (EINVAL at the hash layers) and
// nothing reaches the stand-in. Where it is never read (the AES-128 store,
// the host key store, the software and the keyed hashes) it is taken as no
// IV: the call succeeds, without a frame, and what it made holds what the
// same call makes with a real IV.
constexpr uint32_t kMode = 1, kIvLength = 16, kStoredIndex = 9;
constexpr uint32_t kMade = 0;  // the call succeeds
constexpr uint8_t kRealIv[kIvLength] = {0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68,
                                        0x69, 0x6A, 0x6B, 0x6C, 0x6D, 0x6E, 0x6F, 0x70};

// A KeyBlob of the word: stored index 0, 16 key bytes, a zero check value
// (not tested) and the sum; the KeyBlobEx is its first 24 bytes.
std::vector<uint8_t> BlobOf(uint32_t word) {
    std::vector<uint8_t> blob = {uint8_t(word), uint8_t(word >> 8), uint8_t(word >> 16),
                                 uint8_t(word >> 24), 0, 0, 0, 0};
    blob.resize(24, 0x3C);
    blob.resize(28, 0);
    uint8_t sum = 0;
    for (uint8_t b : blob) sum = uint8_t(sum + b);
    blob.push_back(sum);
    return blob;
}

// Each IV form, given the row's handle (a context, or a hash layer's or the
// provider's handle), its algorithm and the IV.
using IvCall = bool (*)(uint32_t h, uint32_t alg, const uint8_t* iv, uint32_t* made);

bool GenKeyIv(uint32_t c, uint32_t alg, const uint8_t* iv, uint32_t* made) {
    return BP_GenKeyIV(c, alg, kMode, iv, kIvLength, made);
}
bool GetKeyIv(uint32_t c, uint32_t alg, const uint8_t* iv, uint32_t* made) {
    return BP_GetKeyIV(c, kStoredIndex, alg, kMode, iv, kIvLength, made);
}
bool RestoreKeyIv(uint32_t c, uint32_t alg, const uint8_t* iv, uint32_t* made) {
    const std::vector<uint8_t> blob = BlobOf(alg);
    return BP_RestoreKeyIV(c, blob.data(), 29, kMode, iv, kIvLength, made);
}
bool RestoreKeyExIv(uint32_t c, uint32_t alg, const uint8_t* iv, uint32_t* made) {
    const std::vector<uint8_t> blob = BlobOf(alg);
    return BP_RestoreKeyExIV(c, blob.data(), 24, kMode, iv, kIvLength, made);
}
bool DeriveKeyIv(uint32_t c, uint32_t alg, const uint8_t* iv, uint32_t* made) {
    uint32_t hash = 0;
    if (!BP_CreateHash(c, 0x81000000, 0, &hash)) return false;
    const bool ok = BP_DeriveKeyIV(c, alg, hash, kMode, iv, kIvLength, made);
    const uint32_t error = DAS_GetError();
    BP_DestroyHash(c, hash);
    DAS_SetError(error);
    return ok;
}
bool CreateHashIv(uint32_t c, uint32_t alg, const uint8_t* iv, uint32_t* made) {
    return BP_CreateHashIV(c, alg, 0, kMode, iv, kIvLength, made);
}
template <bool (*CreateIv)(uint32_t, uint32_t, uint32_t, const uint8_t*, uint32_t, uint32_t*)>
bool LayerCreateHashIv(uint32_t h, uint32_t alg, const uint8_t* iv, uint32_t* made) {
    return CreateIv(h, alg, kMode, iv, kIvLength, made);
}

// What a row's call makes: a BP key (one made of random bytes, by GenKey,
// agrees with another only in its tag word and index), a BP hash, or a
// provider hash (which the layers hand back as the provider made it).
enum class Made { kKey, kRandomKey, kHash, kProviderHash };

// What a made key or hash holds, its KeyBlobEx or its value over "abc"
// read through the row's handle, which then releases it; empty when it
// cannot be read.
std::vector<uint8_t> HeldBy(Made kind, uint32_t h, uint32_t made) {
    const uint8_t data[3] = {'a', 'b', 'c'};
    std::vector<uint8_t> held(64);
    uint32_t n = uint32_t(held.size());
    bool ok = false;
    switch (kind) {
    case Made::kKey:
    case Made::kRandomKey:
        ok = BP_BackupKeyEx(h, made, held.data(), &n);
        if (kind == Made::kRandomKey) n = std::min(n, 8u);
        EXPECT_TRUE(BP_DestroyKey(h, made));
        break;
    case Made::kHash:
        ok = BP_HashData(h, made, data, sizeof data) && BP_GetHashValue(h, made, held.data(), &n);
        EXPECT_TRUE(BP_DestroyHash(h, made));
        break;
    case Made::kProviderHash:
        ok = BHS_HashData(h, made, data, sizeof data) && BHS_GetHashValue(h, made, held.data(), &n);
        EXPECT_TRUE(BHS_DestroyHash(h, made));
        break;
    }
    held.resize(ok ? n : 0);
    return held;
}

// The tag a made handle carries: a BP handle's top byte, a provider
// handle's type (bits 16-23, the algorithm's family and card algorithm).
uint32_t TagOfMade(Made kind, uint32_t made) {
    return kind == Made::kProviderHash ? made >> 16 & 0xFF : made >> 24;
}
uint32_t TagOfAlgorithm(Made kind, uint32_t alg) {
    return kind == Made::kProviderHash ? (alg >> 20 & 0xF0) | (alg & 0x0F) : alg >> 24;
}

struct IvRow {
    const char* name;
    Live live;  // the handle the call is given
    IvCall call;
    uint32_t alg;
    uint32_t code;  // kMade: true, with a key or hash of the algorithm's tag
    Made made;
};
#define IV_KEY_ROUTES(f, made)                                                          \
    IvRow{#f "_AesStore", Live::kContext, f, 0x02000001, kMade, made},                  \
        IvRow{#f "_SChannel", Live::kContext, f, 0x03000001, kApi, made},               \
        IvRow{#f "_PChannel", Live::kContext, f, 0x04000001, kApi, made},               \
        IvRow{#f "_HostStore", Live::kContext, f, 0x06000001, kMade, made}
constexpr IvCall kBshsIv = LayerCreateHashIv<BSHS_CreateHashIV>;
constexpr IvCall kBphsIv = LayerCreateHashIv<BPHS_CreateHashIV>;
constexpr IvCall kBhsIv = LayerCreateHashIv<BHS_CreateHashIV>;
const IvRow kIvRows[] = {
    IV_KEY_ROUTES(GenKeyIv, Made::kRandomKey),
    IV_KEY_ROUTES(GetKeyIv, Made::kKey),
    IV_KEY_ROUTES(RestoreKeyIv, Made::kKey),
    IV_KEY_ROUTES(RestoreKeyExIv, Made::kKey),
    IV_KEY_ROUTES(DeriveKeyIv, Made::kKey),
    {"CreateHashIv_Sha1", Live::kContext, CreateHashIv, 0x81000000, kMade, Made::kHash},
    {"CreateHashIv_SMac", Live::kContext, CreateHashIv, 0x82000000, kApi, Made::kHash},
    {"CreateHashIv_SKeyedSha1", Live::kContext, CreateHashIv, 0x83000001, kMade, Made::kHash},
    {"CreateHashIv_PMac", Live::kContext, CreateHashIv, 0x84000000, kApi, Made::kHash},
    {"CreateHashIv_PKeyedSha1", Live::kContext, CreateHashIv, 0x85000001, kMade, Made::kHash},
    {"CreateHashIv_Sm3", Live::kContext, CreateHashIv, 0x87000000, kMade, Made::kHash},
    {"BSHS_CreateHashIv_Mac", Live::kBshs, kBshsIv, 0x82000000, kEinval, Made::kProviderHash},
    {"BSHS_CreateHashIv_KeyedSha1", Live::kBshs, kBshsIv, 0x83000001, kMade, Made::kProviderHash},
    {"BSHS_CreateHashIv_KeyedSm3", Live::kBshs, kBshsIv, 0x87000001, kMade, Made::kProviderHash},
    {"BPHS_CreateHashIv_Mac", Live::kBphs, kBphsIv, 0x84000000, kEinval, Made::kProviderHash},
    {"BPHS_CreateHashIv_KeyedSha1", Live::kBphs, kBphsIv, 0x85000001, kMade, Made::kProviderHash},
    {"BHS_CreateHashIv_Mac", Live::kBhs, kBhsIv, 0x82000000, kEinval, Made::kProviderHash},
    {"BHS_CreateHashIv_KeyedSha1", Live::kBhs, kBhsIv, 0x83000001, kMade, Made::kProviderHash},
    {"BHS_CreateHashIv_KeyedSm3", Live::kBhs, kBhsIv, 0x87000001, kMade, Made::kProviderHash},
};
#undef IV_KEY_ROUTES
void PrintTo(const IvRow& row, std::ostream* out) { *out << row.name; }

class NullIvTest : public LoadedProvider, public ::testing::WithParamInterface<IvRow> {};

TEST_P(NullIvTest, RefusedOnlyWhereTheIvIsRead) {
    const IvRow& row = GetParam();
    const uint32_t h = handles_[int(row.live)];
    // The stored key GetKeyIV makes its session key from, in the AES-128
    // store and in the host key store.
    const uint8_t stored[16] = {0x5A};
    const uint32_t hostStore = handles_[int(Live::kBxes)];
    ASSERT_TRUE(AES128_AddKey(kStoredIndex, stored, sizeof stored));
    ASSERT_TRUE(BXES_AddKey(hostStore, kStoredIndex, stored, sizeof stored));
    fpgasim_clear_log();
    DAS_SetError(0x5A5A5A5A);
    uint32_t made = 0xA5A5A5A5;
    const bool ok = row.call(h, row.alg, nullptr, &made);
    const uint32_t error = DAS_GetError();
    EXPECT_EQ(Frames(), "");
    if (ok) {
        EXPECT_EQ(TagOfMade(row.made, made), TagOfAlgorithm(row.made, row.alg)) << std::hex << made;
        const std::vector<uint8_t> held = HeldBy(row.made, h, made);
        EXPECT_FALSE(held.empty());
        uint32_t withIv = 0;
        EXPECT_TRUE(row.call(h, row.alg, kRealIv, &withIv)) << std::hex << DAS_GetError();
        EXPECT_EQ(held, HeldBy(row.made, h, withIv));
    }
    EXPECT_TRUE(AES128_DelKey(kStoredIndex));
    EXPECT_TRUE(BXES_DelKey(hostStore, kStoredIndex));
    ASSERT_EQ(ok, row.code == kMade) << std::hex << error;
    if (!ok) {
        EXPECT_EQ(error, row.code) << std::hex << error;
        EXPECT_EQ(made, 0xA5A5A5A5u);
    }
}

INSTANTIATE_TEST_SUITE_P(IvForms, NullIvTest, ::testing::ValuesIn(kIvRows),
                         [](const ::testing::TestParamInfo<IvRow>& row) {
                             return std::string(row.param.name);
                         });

}  // namespace
}  // namespace bp::test
