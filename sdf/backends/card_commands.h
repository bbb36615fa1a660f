// Command codes of the PCI-E card protocol, the same numbers in both frame
// families. No other command numbers are sent.
#pragma once

#include <cstdint>

namespace ztkdm {

// Gives the numbers that tell the card which operation a request asks for; the cipher row tables
// take the command of each row from here. A number alone does not name an operation: 0x410 and
// 0x412 carry two names each, and the frame family decides which one applies. The largest value is
// 0xA08, so each code fits a 16-bit frame word as well as a 32-bit one.
constexpr uint32_t CMD_GENRANDOM = 0x102;
constexpr uint32_t CMD_READUSERDATA = 0x108;
constexpr uint32_t CMD_WRITEUSERDATA = 0x109;
constexpr uint32_t CMD_GENRSAKEYPAIR = 0x201;
constexpr uint32_t CMD_EXPORTRSAPUBKEY = 0x202;
constexpr uint32_t CMD_GENKEYWITHIPK_RSA = 0x205;
constexpr uint32_t CMD_IMPORTKEYWITHISK_RSA = 0x207;
constexpr uint32_t CMD_STOREKEY = 0x20D;
constexpr uint32_t CMD_PUTKEY = 0x20E;
constexpr uint32_t CMD_DELKEY = 0x20F;
constexpr uint32_t CMD_EXCHANGEENVELOPE_RSA = 0x210;
constexpr uint32_t CMD_INPUTRSAKEYPAIR = 0x221;
constexpr uint32_t CMD_DESTROYRSAKEYPAIR = 0x222;
constexpr uint32_t CMD_GETKEYSTATUS = 0x226;
constexpr uint32_t CMD_SETPRIKEYACCESSPWD = 0x231;
constexpr uint32_t CMD_RSA1024_PUBLIC = 0x301;
constexpr uint32_t CMD_RSA1024_PUBLIC_E32 = 0x302;
constexpr uint32_t CMD_RSA1024_PRIVATE_CRT = 0x305;
constexpr uint32_t CMD_RSA_PUBLIC = 0x311;
constexpr uint32_t CMD_RSA_PRIVATE = 0x312;
constexpr uint32_t CMD_RSA_PUBLIC_W32 = 0x323;
constexpr uint32_t CMD_RSA_PRIVATE_W32 = 0x324;
// Mode and direction are both part of the code here. The 32-bit decrypt rows send 0x402 even for
// CBC (0x202) and leave the chaining to the builder; 0x404 appears in the 16-bit decrypt rows.
constexpr uint32_t CMD_SSF33_ECB_ENC = 0x401;
constexpr uint32_t CMD_SSF33_ECB_DEC = 0x402;
constexpr uint32_t CMD_SSF33_CBC_ENC = 0x403;
constexpr uint32_t CMD_SSF33_CBC_DEC = 0x404;
constexpr uint32_t CMD_SM1_ECB_ENC = 0x405;
constexpr uint32_t CMD_SM1_ECB_DEC = 0x406;
constexpr uint32_t CMD_SM1_CBC_ENC = 0x407;
constexpr uint32_t CMD_SM1_CBC_DEC = 0x408;
constexpr uint32_t CMD_ALG4000_ECB_ENC = 0x410;
// Shares its value with the constant above, so the two cannot both be case labels of one switch.
// One code serves both directions because the direction travels in a parameter word of the frame.
constexpr uint32_t CMD16_ECB8 = 0x410;  // 16-bit family: ECB of both 8-byte families
constexpr uint32_t CMD_ALG4000_ECB_DEC = 0x411;
constexpr uint32_t CMD_ALG800_ECB_ENC = 0x412;
// Not interchangeable with 0x414 and 0x415, the SM4 codes of 32-bit frames: there 0x412 selects
// encryption with the 0x800 family, a different cipher.
constexpr uint32_t CMD16_SM4_ECB = 0x412;  // 16-bit family: SM4 ECB
constexpr uint32_t CMD_ALG800_ECB_DEC = 0x413;
constexpr uint32_t CMD_SM4_ECB_ENC = 0x414;
constexpr uint32_t CMD_SM4_ECB_DEC = 0x415;
constexpr uint32_t CMD_ALG2000_ECB_ENC = 0x421;
constexpr uint32_t CMD_ALG2000_ECB_DEC = 0x422;
constexpr uint32_t CMD_ALG2000_CBC_ENC = 0x423;
constexpr uint32_t CMD_ALG2000_CBC_DEC = 0x424;
constexpr uint32_t CMD_ECC_INITPARAM = 0x511;
constexpr uint32_t CMD_ECC_GENKEYPAIR = 0x512;
constexpr uint32_t CMD_ECC_IMPORTPARAM = 0x513;
constexpr uint32_t CMD_ECC_EXPORTPARAM = 0x514;
constexpr uint32_t CMD_ECC_DESTROYPARAM = 0x515;
constexpr uint32_t CMD_ECC_IMPORTKEYPAIR = 0x516;
constexpr uint32_t CMD_ECC_EXPORTPUBKEY = 0x517;
constexpr uint32_t CMD_ECC_DESTROYKEYPAIR = 0x518;
constexpr uint32_t CMD_ECC_SIGN = 0x521;
constexpr uint32_t CMD_ECC_VERIFY = 0x522;
constexpr uint32_t CMD_ECC_ENCRYPT = 0x525;
constexpr uint32_t CMD_ECC_DECRYPT = 0x526;
constexpr uint32_t CMD_ECC_KEYAGREEMENT = 0x528;
constexpr uint32_t CMD_SM3_INIT = 0x534;
constexpr uint32_t CMD_SM3_UPDATE = 0x535;
constexpr uint32_t CMD_SM3_FINAL = 0x536;
constexpr uint32_t CMD_GENKEYWITHPK_ECC = 0x550;
constexpr uint32_t CMD_IMPORTKEYWITHSK_ECC = 0x551;
constexpr uint32_t CMD_EXCHANGEENVELOPE_ECC = 0x552;
constexpr uint32_t CMD_INITDEVICE = 0x801;
constexpr uint32_t CMD_BACKUPDISABLE = 0x802;
constexpr uint32_t CMD_ADDMANAGER = 0x804;
constexpr uint32_t CMD_DELMANAGER = 0x805;
constexpr uint32_t CMD_INITPASSWORD = 0x806;
constexpr uint32_t CMD_ADDOPERATOR = 0x807;
constexpr uint32_t CMD_LOGIN = 0x808;
constexpr uint32_t CMD_LOGOUT = 0x809;
constexpr uint32_t CMD_GETSTATUS = 0x80A;
constexpr uint32_t CMD_GETFIRMWAREVERSION = 0x80F;
constexpr uint32_t CMD_SETDEVICEINFO = 0x810;
constexpr uint32_t CMD_GETDEVICEINFO = 0x811;
constexpr uint32_t CMD_INITIC = 0x901;
constexpr uint32_t CMD_CHANGEICPIN = 0x902;
constexpr uint32_t CMD_READICDATA = 0x910;
constexpr uint32_t CMD_ICCOS = 0x920;
// The four restore codes follow the four backup codes in the same order, each 4 higher: init 0xA01
// and 0xA05, component 0xA02 and 0xA06, item 0xA03 and 0xA07, final 0xA04 and 0xA08.
constexpr uint32_t CMD_BACKUPINIT = 0xA01;
constexpr uint32_t CMD_BACKUPEXPORTCOMPONENT = 0xA02;
constexpr uint32_t CMD_BACKUPEXPORT = 0xA03;
constexpr uint32_t CMD_BACKUPFINAL = 0xA04;
constexpr uint32_t CMD_RESTOREINIT = 0xA05;
constexpr uint32_t CMD_RESTOREIMPORTCOMPONENT = 0xA06;
constexpr uint32_t CMD_RESTOREIMPORT = 0xA07;
constexpr uint32_t CMD_RESTOREFINAL = 0xA08;

}  // namespace ztkdm
