#include "commands.h"

#include <algorithm>
#include <optional>

#include "backup_commands.h"
#include "cipher_commands.h"
#include "ecc_commands.h"
#include "key_commands.h"
#include "management_commands.h"
#include "rsa_commands.h"

#include "sm3_commands.h"
#include "user_data_commands.h"

namespace cardsim {

namespace {

constexpr std::uint32_t kCmdGetStatus = 0x80A;
constexpr std::uint32_t kCmdGetFirmwareVersion = 0x80F;
constexpr std::uint32_t kCmdSetDeviceInfo = 0x810;
constexpr std::uint32_t kCmdGetDeviceInfo = 0x811;

// The device information travels in a 256-byte field at the family's data
// offset (byte 16 of a 32-bit frame, byte 8 of a 16-bit one).
constexpr std::size_t kDeviceInfoField = 256;

// 0x811: reply {L, 0, 0, 0} + 256-byte field (32-bit, 272 bytes) or
// {L, 0, 0, 0} in u16 + the field (16-bit, 264 bytes).
std::uint32_t getDeviceInfo(CardData& card, const Request& rq, ReplyWriter& reply) {
    const std::size_t at = dataOffset(rq.family());
    reply.resize(at + kDeviceInfoField);
    reply.putBytes(at, card.deviceInfo);
    return 0;
}

// 0x810: the device information is the first 100 bytes of the field at the
// data offset. Parameter word 3 is not looked at.
std::uint32_t setDeviceInfo(CardData& card, const Request& rq, ReplyWriter&) {
    const auto field = rq.bytes(dataOffset(rq.family()), kDeviceInfoSize);
    if (!field) return kStatusBadParameter;
    std::copy(field->begin(), field->end(), card.deviceInfo.begin());
    return 0;
}

// 0x80F: the firmware text right after the status word (byte 8 of a 32-bit
// reply, byte 4 of a 16-bit one), zero-padded to whole words, so the reply
// length word L gives 4L - 8 or 2L - 4 text bytes.
std::uint32_t getFirmwareVersion(CardData& card, const Request& rq, ReplyWriter& reply) {
    const std::size_t at = 2 * wordSize(rq.family());
    reply.resize(at + card.firmware.size());
    reply.putBytes(at, card.firmware);
    return 0;
}

// 0x80A: the 32 status words from the data offset, as u32 (32-bit, 144-byte
// reply) or as u16 (16-bit, 72 bytes; each word's low 16 bits).
std::uint32_t getStatus(CardData& card, const Request& rq, ReplyWriter& reply) {
    const std::size_t w = wordSize(rq.family());
    const std::size_t first = dataOffset(rq.family()) / w;
    reply.resize((first + kStatusWords) * w);
    for (std::size_t i = 0; i < kStatusWords; ++i) reply.putWord(first + i, card.status[i]);
    return 0;
}

// The cipher commands carry the 32-bit family's names; in the 16-bit family
// 0x410 is CMD16_ECB8 and 0x412 CMD16_SM4_ECB.
constexpr CommandEntry kCommands[] = {
    {0x102, "CMD_GENRANDOM", genRandom, false},
    {kCmdReadUserData, "CMD_READUSERDATA", readUserData, false},
    // Checked whole before it stores a byte, so it needs no copy of the card
    // (whose area alone is some 250 KB).
    {kCmdWriteUserData, "CMD_WRITEUSERDATA", writeUserData, false},
    {0x201, "CMD_RSA_GENKEYPAIR", rsaGenKeyPair, true},
    {0x202, "CMD_RSA_EXPORTPUBKEY", rsaExportPublicKey, false},
    {0x205, "CMD_GENKEYWITHPK_RSA", rsaGenSessionKey, true},
    {0x207, "CMD_IMPORTKEYWITHSK_RSA", rsaImportSessionKey, true},
    {0x20D, "CMD_STOREKEY", storeKey, true},
    {0x20E, "CMD_PUTKEY", putKey, true},
    {0x20F, "CMD_DELKEY", deleteKey, true},
    {0x210, "CMD_EXCHANGEENVELOPE_RSA", rsaExchangeEnvelope, false},
    {0x221, "CMD_INPUTRSAKEYPAIR", rsaImportKeyPair, true},
    {0x222, "CMD_DESTROYRSAKEYPAIR", destroyRsaPair, true},
    {0x226, "CMD_GETKEYSTATUS", getKeyStatus, false},
    {0x231, "CMD_SETPRIKEYACCESSPWD", setAccessPassword, true},
    {0x301, "CMD_RSA_PUBKEY_1024", rsaOperation, false},
    {0x302, "CMD_RSA_PUBKEY_1024_E32", rsaOperation, false},
    {0x305, "CMD_RSA_PRIVKEY_1024_CRT", rsaOperation, false},
    {0x311, "CMD_RSA_PUBKEY", rsaOperation, false},
    {0x312, "CMD_RSA_PRIVKEY", rsaOperation, false},
    {0x323, "CMD_RSA_PUBKEY_WORDS", rsaOperation, false},
    {0x324, "CMD_RSA_PRIVKEY_WORDS", rsaOperation, false},
    {0x401, "CMD_SSF33_ECB_ENC", serveCipher, false},
    {0x402, "CMD_SSF33_ECB_DEC", serveCipher, false},
    {0x403, "CMD_SSF33_CBC_ENC", serveCipher, false},
    {0x404, "CMD_SSF33_CBC_DEC", serveCipher, false},
    {0x405, "CMD_SM1_ECB_ENC", serveCipher, false},
    {0x406, "CMD_SM1_ECB_DEC", serveCipher, false},
    {0x407, "CMD_SM1_CBC_ENC", serveCipher, false},
    {0x408, "CMD_SM1_CBC_DEC", serveCipher, false},
    {0x410, "CMD_ALG4000_ECB_ENC", serveCipher, false},
    {0x411, "CMD_ALG4000_ECB_DEC", serveCipher, false},
    {0x412, "CMD_ALG800_ECB_ENC", serveCipher, false},
    {0x413, "CMD_ALG800_ECB_DEC", serveCipher, false},
    {0x414, "CMD_SM4_ECB_ENC", serveCipher, false},
    {0x415, "CMD_SM4_ECB_DEC", serveCipher, false},
    {0x421, "CMD_ALG2000_ECB_ENC", serveCipher, false},
    {0x422, "CMD_ALG2000_ECB_DEC", serveCipher, false},
    {0x423, "CMD_ALG2000_CBC_ENC", serveCipher, false},
    {0x424, "CMD_ALG2000_CBC_DEC", serveCipher, false},
    {0x511, "CMD_ECC_INITPARAM", eccInitParam, true},
    {0x512, "CMD_ECC_GENKEYPAIR", eccGenKeyPair, true},
    {0x513, "CMD_ECC_IMPORTPARAM", eccImportParam, true},
    {0x514, "CMD_ECC_EXPORTPARAM", eccExportParam, false},
    {0x515, "CMD_ECC_DESTROYPARAM", eccDestroyParam, true},
    {0x516, "CMD_ECC_IMPORTKEYPAIR", eccImportKeyPair, true},
    {0x517, "CMD_ECC_EXPORTPUBKEY", eccExportPublicKey, false},
    {0x518, "CMD_ECC_DESTROYKEYPAIR", eccDestroyKeyPair, true},
    {0x521, "CMD_ECC_SIGN", eccSign, false},
    {0x522, "CMD_ECC_VERIFY", eccVerify, false},
    {0x525, "CMD_ECC_ENCRYPT", eccEncrypt, false},
    {0x526, "CMD_ECC_DECRYPT", eccDecrypt, false},
    {0x528, "CMD_ECC_KEYAGREEMENT", eccKeyAgreement, false},
    {0x550, "CMD_GENKEYWITHPK_ECC", eccGenKeyWithPublicKey, true},
    {0x551, "CMD_IMPORTKEYWITHSK_ECC", eccImportKeyWithPrivateKey, true},
    {0x552, "CMD_EXCHANGEENVELOPE_ECC", eccExchangeEnvelope, false},
    {0x801, "CMD_INITDEVICE", initDevice, true},
    {0x802, "CMD_BACKUPDISABLE", disableBackup, true},
    {0x804, "CMD_ADDMANAGER", addManager, true},
    {0x805, "CMD_DELMANAGER", deleteManager, true},
    {0x806, "CMD_INITPASSWORD", initPassword, true},
    {0x807, "CMD_ADDOPERATOR", addOperator, true},
    {0x808, "CMD_LOGIN", login, true},
    {0x809, "CMD_LOGOUT", logout, true},
    {kCmdGetStatus, "CMD_GETSTATUS", getStatus, false},
    {kCmdGetFirmwareVersion, "CMD_GETFIRMWAREVERSION", getFirmwareVersion, false},
    {kCmdSetDeviceInfo, "CMD_SETDEVICEINFO", setDeviceInfo, true},
    {kCmdGetDeviceInfo, "CMD_GETDEVICEINFO", getDeviceInfo, false},
    {0x901, "CMD_INITIC", initIc, true},
    {0xA01, "CMD_BACKUPINIT", backupInit, true},
    {0xA02, "CMD_BACKUPEXPORTCOMPONENT", backupExportComponent, true},
    {0xA03, "CMD_BACKUPEXPORT", backupExport, false},
    {0xA04, "CMD_BACKUPFINAL", backupFinal, true},
    {0xA05, "CMD_RESTOREINIT", restoreInit, true},
    {0xA06, "CMD_RESTOREIMPORTCOMPONENT", restoreImportComponent, true},
    {0xA07, "CMD_RESTOREIMPORT", restoreImport, true},
    {0xA08, "CMD_RESTOREFINAL", restoreFinal, true},
    {0x902, "CMD_CHANGEICPIN", changeIcPin, true},
    {0x910, "CMD_READICDATA", readIcData, false},
    {0x920, "CMD_ICCOS", icCos, false},
    {kCmdSm3Init, "CMD_SM3_INIT", sm3Init, false},
    {kCmdSm3Update, "CMD_SM3_UPDATE", sm3Update, false},
    {kCmdSm3Final, "CMD_SM3_FINAL", sm3Final, false},
};

}  // namespace

std::span<const CommandEntry> commandTable() { return kCommands; }

const CommandEntry* findCommand(std::uint32_t code) {
    for (const CommandEntry& e : kCommands) {
        if (e.code == code) return &e;
    }
    return nullptr;
}

std::vector<std::uint8_t> executeCommand(CardData& card, const Request& request) {
    const CommandEntry* entry = findCommand(request.command());
    if (entry == nullptr) return statusReply(request.family(), kStatusUnknownCommand);
    // A handler that may change the card works on a copy that is kept only
    // when the request succeeds, so a refused request leaves the card as it was.
    std::optional<CardData> next;
    if (entry->changesCard) next = card;
    ReplyWriter reply(request.family());
    const std::uint32_t status = entry->handler(next ? *next : card, request, reply);
    if (status != 0) return statusReply(request.family(), status);
    const std::size_t capacity =
        static_cast<std::size_t>(request.capacityWords()) * wordSize(request.family());
    if (reply.size() > capacity) return statusReply(request.family(), kStatusCapacity);
    if (next) card = std::move(*next);
    return std::move(reply).finish(0);
}

}  // namespace cardsim
