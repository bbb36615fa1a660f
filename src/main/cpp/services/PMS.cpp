#include "services/PMS.h"

#include <cerrno>
#include <cstring>

#include "platform/Arguments.h"
#include "services/Chunks.h"
#include "platform/CommandFrame.h"
#include "platform/DAS.h"
#include "platform/ServiceError.h"

namespace {

using bp::Secrets;
// The commands and what of them the traces mask: the key store's backup
// image both ways, the JBMY and KBK areas and the KBK block (key material)
// both ways.
constexpr bp::Command kInitKey{0x31, Secrets::kNone}, kBackupKey{0x32, Secrets::kReply},
    kRestoreKey{0x33, Secrets::kRequest}, kSuicide{0x53, Secrets::kNone},
    kSwitch{0x36, Secrets::kNone}, kLed1{0x54, Secrets::kNone}, kLed2{0x55, Secrets::kNone},
    kGetState{0x50, Secrets::kNone}, kGetId{0x51, Secrets::kNone},
    kGetVersion{0x52, Secrets::kNone}, kWriteFile{0x62, Secrets::kNone},
    kReadFile{0x61, Secrets::kNone}, kWriteJbmy{0x35, Secrets::kRequest},
    kReadJbmy{0x34, Secrets::kReply}, kKbkWrite{0x5B, Secrets::kRequest},
    kKbkRead{0x5A, Secrets::kReply}, kKbkImport{0x59, Secrets::kRequest},
    kKbkExport{0x58, Secrets::kReply};
constexpr uint32_t kBackupParam = 72, kKbkBlock = 512, kKbkArea = 24576;
// The shortest backup record taken: one that holds at least the 72
// parameter bytes it was made under (an empty or cut reply is no backup).
constexpr uint32_t kBackupMinimum = kBackupParam;
constexpr uint32_t kFileChunk = 512, kJbmyWriteChunk = 1016, kJbmyReadChunk = 1020, kKbkChunk = 512,
                   kFlashPage = 65536;
constexpr uint32_t kPropertyIdOffset = 16;
constexpr uint32_t kDataObjectFile = 0x0911, kLastFile = 0xFFFF;

bool Refuse(uint32_t error) {
    DAS_SetError(error);
    return false;
}

// A command whose request data `fill` writes and whose reply of `expected`
// bytes `read` takes while the frame still holds it.
template <typename Fill, typename Read>
bool Command(uint32_t h, bp::Command code, uint32_t expected, Fill&& fill, Read&& read) {
    bp::CommandFrame frame(code, expected);
    fill(frame.data());
    ztkdm::ByteReader reply;
    return frame.Exchange(h, &reply) && read(reply);
}

constexpr auto kNoReply = [](ztkdm::ByteReader&) { return true; };
constexpr auto kNoData = [](ztkdm::ByteWriter&) {};

bool Simple(uint32_t h, bp::Command code) { return Command(h, code, 0, kNoData, kNoReply); }

// 0, 0, 0, value.
bool Flag(uint32_t h, bp::Command code, uint8_t value) {
    return Command(
        h, code, 0, [&](ztkdm::ByteWriter& w) { w.Zeros(3).U8(value); }, kNoReply);
}

bool Word(uint32_t h, bp::Command code, uint32_t* value) {
    if (!bp::PointersGiven(EINVAL, {bp::Needed(value)})) return false;
    uint32_t v = 0;
    if (!Command(h, code, 4, kNoData, [&](ztkdm::ByteReader& r) { return r.U32Be(&v); }))
        return false;
    *value = v;
    return true;
}

// The area a chunked transfer addresses. Card files and JBMY areas carry a
// 16-bit id and 16-bit offsets, so they span 65536 bytes; the KBK area takes
// full 32-bit offsets. An id or a byte range that does not fit is refused
// before anything is sent: cut to 16 bits (or wrapped past 2^32) it would
// reach another area, or the start of this one, of the card.
struct Area {
    uint64_t id;    // 0 for the KBK area, which has none
    uint64_t span;  // offset + n may reach this, no further
};
constexpr uint64_t kLargestId = 0xFFFF, kSixteenBitSpan = 0x10000, kKbkSpan = 0x100000000;

Area IdArea(uint64_t id) { return {id, kSixteenBitSpan}; }
constexpr Area kKbk{0, kKbkSpan};

// False (nothing sent, *n = 0) with 0x28050003 for an id beyond 16 bits and
// 0x28050002 for a range beyond the area's end.
bool Admits(const Area& area, uint32_t offset, uint32_t* n) {
    uint32_t error = 0;
    if (area.id > kLargestId) {
        error = bp::kPmsUnknownSelector;
    } else if (static_cast<uint64_t>(offset) + *n > area.span) {
        error = bp::kPmsBeyondArea;
    }
    if (error == 0) return true;
    *n = 0;
    return Refuse(error);
}

// A chunked write or read of *n bytes within `area`. header(w, at, k)
// writes the request's parameters of the piece of k bytes at `at`.
template <typename Header>
bool WriteInPieces(uint32_t h, bp::Command code, const Area& area, const uint8_t* data,
                   uint32_t offset, uint32_t* n, uint32_t most, Header&& header) {
    if (!bp::PointersGiven(EINVAL, {bp::Needed(n), bp::SizedBy(data, n)})) return false;
    if (!Admits(area, offset, n)) return false;
    return bp::InChunks(
        *n, most,
        [&](uint32_t done, uint32_t k) {
            return Command(
                h, code, 0,
                [&](ztkdm::ByteWriter& w) {
                    header(w, offset + done, k);
                    w.Bytes(data + done, k);
                },
                kNoReply);
        },
        n);
}

template <typename Header>
bool ReadInPieces(uint32_t h, bp::Command code, const Area& area, uint8_t* buffer,
                  uint32_t offset, uint32_t* n, uint32_t most, Header&& header) {
    if (!bp::PointersGiven(EINVAL, {bp::Needed(n), bp::SizedBy(buffer, n)})) return false;
    if (!Admits(area, offset, n)) return false;
    return bp::InChunks(
        *n, most,
        [&](uint32_t done, uint32_t k) {
            return Command(
                h, code, k, [&](ztkdm::ByteWriter& w) { header(w, offset + done, k); },
                [&](ztkdm::ByteReader& r) { return r.Copy(buffer + done, k); });
        },
        n);
}

// The id and the offset of a card file or JBMY area (both within 16 bits,
// as Admits checked), then the piece length where the command has one.
auto IdHeader(uint64_t id, bool withLength = true) {
    return [id, withLength](ztkdm::ByteWriter& w, uint32_t at, uint32_t k) {
        w.U16Be(static_cast<uint16_t>(id)).U16Be(static_cast<uint16_t>(at));
        if (withLength) w.U32Be(k);
    };
}

auto KbkHeader() {
    return [](ztkdm::ByteWriter& w, uint32_t at, uint32_t k) { w.U32Be(at).U32Be(k); };
}

bool WriteJbmy(uint32_t h, uint64_t id, const uint8_t* data, uint32_t offset, uint32_t* n) {
    return WriteInPieces(h, kWriteJbmy, IdArea(id), data, offset, n, kJbmyWriteChunk,
                         IdHeader(id, false));
}

bool ReadJbmy(uint32_t h, uint64_t id, uint8_t* buffer, uint32_t offset, uint32_t* n) {
    return ReadInPieces(h, kReadJbmy, IdArea(id), buffer, offset, n, kJbmyReadChunk,
                        IdHeader(id));
}

// Flash: flash offset x is byte x % 64 KiB of card file x / 64 KiB + 1;
// each piece stays within its page. *n ends as the bytes moved.
// Flash ends with the last page card file 0xFFFF can hold.
template <typename Transfer>
bool FlashPages(uint32_t offset, uint32_t* n, Transfer&& transfer) {
    if (!bp::PointersGiven(EINVAL, {bp::Needed(n)})) return false;
    if (static_cast<uint64_t>(offset) + *n > kLargestId * kFlashPage) {
        *n = 0;
        return Refuse(bp::kPmsBeyondArea);
    }
    const uint32_t total = *n;
    uint32_t done = 0;
    bool ok = true;
    while (ok && done < total) {
        const uint32_t at = (offset + done) % kFlashPage;
        const uint32_t file = (offset + done) / kFlashPage + 1;
        uint32_t k = total - done < kFlashPage - at ? total - done : kFlashPage - at;
        const uint32_t asked = k;
        ok = transfer(file, done, at, &k) && k == asked;
        done += k;
    }
    *n = done;
    return ok;
}

// One direction of PMS_Read/PMS_Write: the transfer of each kind of area.
template <typename Bytes>
struct Transfers {
    bool (*jbmy)(uint32_t h, uint32_t id, Bytes bytes, uint32_t offset, uint32_t* n);
    bool (*property)(uint32_t h, uint32_t id, Bytes bytes, uint32_t offset, uint32_t* n);
    bool (*file)(uint32_t h, uint32_t file, Bytes bytes, uint32_t offset, uint32_t* n);
    bool (*flash)(uint32_t h, Bytes bytes, uint32_t offset, uint32_t* n);
};
constexpr Transfers<uint8_t*> kReads = {PMS_Read_JBMY, PMS_Read_JBMY_PROPERTY, PMS_ReadFile,
                                        PMS_ReadFlash};
constexpr Transfers<const uint8_t*> kWrites = {PMS_Write_JBMY, PMS_Write_JBMY_PROPERTY,
                                               PMS_WriteFile, PMS_WriteFlash};

// The area a selector names: a JBMY area or its property, a card file, or
// flash; the transfer of that area in direction `d`.
template <typename Bytes>
bool Select(const Transfers<Bytes>& d, uint32_t h, uint32_t selector, Bytes bytes,
            uint32_t offset, uint32_t* n) {
    if (!bp::PointersGiven(EINVAL, {bp::Needed(n), bp::SizedBy(bytes, n)})) return false;
    const uint32_t id = selector & 0xFFFF;
    switch (selector >> 16) {
        case 1:
            return d.jbmy(h, id, bytes, offset, n);
        case 2:
            return d.property(h, id, bytes, offset, n);
        case 3:
            return d.file(h, id, bytes, offset, n);
        default:
            break;
    }
    switch (selector) {
        case bp::kPmsDataObject:
            return d.file(h, kDataObjectFile, bytes, offset, n);
        case bp::kPmsFlash:
            return d.flash(h, bytes, offset, n);
        case bp::kPmsLastFile:
        case bp::kPmsLastFileToo:
            return d.file(h, kLastFile, bytes, offset, n);
        default:
            return Refuse(bp::kPmsUnknownSelector);
    }
}

}  // namespace

extern "C" {

bool PMS_Open(int type, int index, uint32_t* h) { return DAS_Open(type, index, h); }
bool PMS_Close(uint32_t h) { return DAS_Close(h); }
bool PMS_InitKey(uint32_t h) { return Simple(h, kInitKey); }

bool PMS_BackupKey(uint32_t h, const uint8_t* param, uint8_t* out, uint32_t* outLength) {
    if (!bp::PointersGiven(EINVAL, {bp::Needed(param), bp::Needed(outLength)})) return false;
    bp::CommandFrame frame(kBackupKey, bp::kAnyReplyLength);
    frame.RequireAtLeast(kBackupMinimum);
    frame.data().Bytes(param, kBackupParam);
    ztkdm::ByteReader reply;
    if (!frame.Exchange(h, &reply)) return false;
    const auto m = static_cast<uint32_t>(reply.size());
    if (out == nullptr) {
        *outLength = m;
        return true;
    }
    if (*outLength < m) {
        *outLength = m;
        return Refuse(bp::kPmsBufferTooSmall);
    }
    if (!reply.Copy(out, m)) return Refuse(bp::CardStatusError(0));
    *outLength = m;
    return true;
}

bool PMS_RestoreKey(uint32_t h, const uint8_t* data, uint32_t length) {
    if (!bp::PointersGiven(EINVAL, {bp::Sized(data, length)})) return false;
    return Command(
        h, kRestoreKey, 0, [&](ztkdm::ByteWriter& w) { w.Bytes(data, length); }, kNoReply);
}

bool PMS_Suicide(uint32_t h, uint8_t flag) { return Flag(h, kSuicide, flag); }
bool PMS_Switch(uint32_t h) { return Simple(h, kSwitch); }
bool PMS_LED1(uint32_t h, uint8_t on) { return Flag(h, kLed1, on); }
bool PMS_LED2(uint32_t h, uint8_t on) { return Flag(h, kLed2, on); }
bool PMS_GetState(uint32_t h, uint32_t* value) { return Word(h, kGetState, value); }
bool PMS_GetID(uint32_t h, uint32_t* value) { return Word(h, kGetId, value); }
bool PMS_GetVersion(uint32_t h, uint32_t* value) { return Word(h, kGetVersion, value); }

bool PMS_WriteFile(uint32_t h, uint32_t file, const uint8_t* data, uint32_t offset, uint32_t* n) {
    return WriteInPieces(h, kWriteFile, IdArea(file), data, offset, n, kFileChunk,
                         IdHeader(file));
}

bool PMS_ReadFile(uint32_t h, uint32_t file, uint8_t* buffer, uint32_t offset, uint32_t* n) {
    return ReadInPieces(h, kReadFile, IdArea(file), buffer, offset, n, kFileChunk,
                        IdHeader(file));
}

bool PMS_Write_JBMY(uint32_t h, uint32_t id, const uint8_t* data, uint32_t offset, uint32_t* n) {
    return WriteJbmy(h, id, data, offset, n);
}

bool PMS_Read_JBMY(uint32_t h, uint32_t id, uint8_t* buffer, uint32_t offset, uint32_t* n) {
    return ReadJbmy(h, id, buffer, offset, n);
}

bool PMS_Write_JBMY_PROPERTY(uint32_t h, uint32_t id, const uint8_t* data, uint32_t offset,
                             uint32_t* n) {
    return WriteJbmy(h, uint64_t{id} + kPropertyIdOffset, data, offset, n);
}

bool PMS_Read_JBMY_PROPERTY(uint32_t h, uint32_t id, uint8_t* buffer, uint32_t offset,
                            uint32_t* n) {
    return ReadJbmy(h, uint64_t{id} + kPropertyIdOffset, buffer, offset, n);
}

bool PMS_KBK_Write(uint32_t h, const uint8_t* data, uint32_t offset, uint32_t* n) {
    return WriteInPieces(h, kKbkWrite, kKbk, data, offset, n, kKbkChunk, KbkHeader());
}

bool PMS_KBK_Read(uint32_t h, uint8_t* buffer, uint32_t offset, uint32_t* n) {
    return ReadInPieces(h, kKbkRead, kKbk, buffer, offset, n, kKbkChunk, KbkHeader());
}

bool PMS_KBK_Import(uint32_t h, const uint8_t* block) {
    if (!bp::PointersGiven(EINVAL, {bp::Needed(block)})) return false;
    return Command(
        h, kKbkImport, 0, [&](ztkdm::ByteWriter& w) { w.Bytes(block, kKbkBlock); }, kNoReply);
}

bool PMS_KBK_Export(uint32_t h, uint8_t* block) {
    if (!bp::PointersGiven(EINVAL, {bp::Needed(block)})) return false;
    bp::CommandFrame frame(kKbkExport, kKbkBlock, bp::kWholeFrame);
    ztkdm::ByteReader reply;
    return frame.Exchange(h, &reply) && reply.Copy(block, kKbkBlock);
}

bool PMS_WriteFlash(uint32_t h, const uint8_t* data, uint32_t offset, uint32_t* n) {
    if (!bp::PointersGiven(EINVAL, {bp::SizedBy(data, n)})) return false;
    return FlashPages(offset, n, [&](uint32_t file, uint32_t done, uint32_t at, uint32_t* k) {
        return PMS_WriteFile(h, file, data + done, at, k);
    });
}

bool PMS_ReadFlash(uint32_t h, uint8_t* buffer, uint32_t offset, uint32_t* n) {
    if (!bp::PointersGiven(EINVAL, {bp::SizedBy(buffer, n)})) return false;
    return FlashPages(offset, n, [&](uint32_t file, uint32_t done, uint32_t at, uint32_t* k) {
        return PMS_ReadFile(h, file, buffer + done, at, k);
    });
}

bool PMS_Get(uint32_t h, uint32_t selector, void* buffer, uint32_t size) {
    if (!bp::PointersGiven(EINVAL, {bp::Sized(buffer, size)})) return false;
    auto* out = static_cast<uint8_t*>(buffer);
    switch (selector) {
        case bp::kPmsCardId:
        case bp::kPmsCardVersion:
        case bp::kPmsCardState: {
            if (size != 4 || out == nullptr) return false;
            uint32_t v = 0;
            const bool ok = selector == bp::kPmsCardId        ? PMS_GetID(h, &v)
                            : selector == bp::kPmsCardVersion ? PMS_GetVersion(h, &v)
                                                              : PMS_GetState(h, &v);
            if (ok) std::memcpy(out, &v, 4);
            return ok;
        }
        case bp::kPmsKbkBlock: {
            if (size != bp::kPmsKbkBlockSize || out == nullptr) return false;
            uint32_t n = kKbkArea;
            return PMS_KBK_Export(h, out) && PMS_KBK_Read(h, out + kKbkBlock, 0, &n);
        }
        default:
            return Refuse(bp::kPmsUnknownSelector);
    }
}

// The switch takes no bytes: its buffer is not looked at.
bool PMS_Set(uint32_t h, uint32_t selector, const uint8_t* buffer, uint32_t size) {
    if (selector != bp::kPmsSwitch && !bp::PointersGiven(EINVAL, {bp::Sized(buffer, size)}))
        return false;
    switch (selector) {
        case bp::kPmsLed1:
        case bp::kPmsLed2:
        case bp::kPmsSuicide:
            if (size != 1 || buffer == nullptr) return false;
            return selector == bp::kPmsLed1   ? PMS_LED1(h, buffer[0])
                   : selector == bp::kPmsLed2 ? PMS_LED2(h, buffer[0])
                                              : PMS_Suicide(h, buffer[0]);
        case bp::kPmsSwitch:
            return PMS_Switch(h);
        case bp::kPmsKbkBlock: {
            if (size != bp::kPmsKbkBlockSize || buffer == nullptr) return false;
            uint32_t n = kKbkArea;
            return PMS_KBK_Write(h, buffer + kKbkBlock, 0, &n) && PMS_KBK_Import(h, buffer);
        }
        default:
            return Refuse(bp::kPmsUnknownSelector);
    }
}

bool PMS_Read(uint32_t h, uint32_t selector, uint8_t* buffer, uint32_t offset, uint32_t* n) {
    return Select(kReads, h, selector, buffer, offset, n);
}

bool PMS_Write(uint32_t h, uint32_t selector, const uint8_t* data, uint32_t offset, uint32_t* n) {
    return Select(kWrites, h, selector, data, offset, n);
}

}  // extern "C"
