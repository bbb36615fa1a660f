// The result codes and the version text of the natives of
// mardek.common.ciphrel.jni.xcv4470.XCV4470JniNativeImpl (two pairs share a
// value: the acquisition and the public-key read, the release and the key
// generation).
#pragma once

#include <cstdint>

constexpr int32_t MK_OK = 0;
constexpr int32_t MK_ERR_OnLoad = -100001;
constexpr int32_t MK_ERR_UnOnLoad = -100002;
constexpr int32_t MK_ERR_GetLibVer = -100101;
constexpr int32_t MK_ERR_GenRandom = -100102;
constexpr int32_t MK_ERR_GenKPEx = -100103;
constexpr int32_t MK_ERR_GenKP = -100104;
constexpr int32_t MK_ERR_AcquireContext = -100105;
constexpr int32_t MK_ERR_GetPK = -100105;
constexpr int32_t MK_ERR_ReleaseContext = -100106;
constexpr int32_t MK_ERR_GenKey = -100106;
constexpr int32_t MK_ERR_BackupKeyEx = -100107;
constexpr int32_t MK_ERR_RestoreKeyEx = -100108;
constexpr int32_t MK_ERR_Encrypt = -100109;
constexpr int32_t MK_ERR_Decrypt = -100110;
constexpr int32_t MK_ERR_PKE = -100111;
constexpr int32_t MK_ERR_SKD = -100112;
constexpr int32_t MK_ERR_Sign = -100113;
constexpr int32_t MK_ERR_VerifyEx = -100114;
constexpr int32_t MK_ERR_SetKP = -100115;
constexpr int32_t MK_ERR_HashCreate = -100116;
constexpr int32_t MK_ERR_HashData = -100117;
constexpr int32_t MK_ERR_BP_DestroyKey = -100118;
constexpr int32_t MK_ERR_Return_SIZE_LACK = -100501;
constexpr int32_t MK_ERR_JMethod_NOT_FOUND = -110101;

#define _JNI_VER_ "v1.1.0(build 20130627@001)"
