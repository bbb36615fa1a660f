// The user-data file functions. Each operation is written once over a
// family row (the raw area back-ends and the names for the log); the fronts
// pick the row by the device's card type. Directory changes (create, delete)
// and file writes, which rewrite their entry, hold the machine-wide
// directory lock from the directory read to the last write, so two
// processes never take one entry or extent, and a write never puts back an
// entry that was deleted or reused meanwhile. Every directory entry an
// operation relies on is checked in 64 bits first: a corrupt one (offset or
// size beyond the area, a misaligned offset, a name longer than its field)
// is refused, never followed.
#include "api/files.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <vector>

#include "api/front_log.h"
#include "api/handles.h"
#include "backends/user_data_commands.h"
#include "channel/locks.h"
#include "context/card_generation.h"
#include "runtime/byte_cursor.h"

using namespace ztkdm;

namespace {

constexpr uint32_t kNameField = 100;
constexpr uint32_t kPiece = 4096;  // file bytes per area request, a multiple of both words
constexpr uint32_t kUsed = 1;

struct FileFamily {
    Named<decltype(&ZTIF_ReadUserData_15)> read;
    Named<decltype(&ZTIF_WriteUserData_15)> write;
    const char* create;
    const char* createEntryWrite;  // how SDF_CreateFile names its entry write
    const char* readFile;
    const char* writeFile;
    const char* deleteFile;
};

// The _15 create names its entry write "WriteUserData" (log readers match it).
#define ZT_FILE_FAMILY(suffix, entryWrite)                       \
    {{ZTIF_ReadUserData##suffix, "ZTIF_ReadUserData" #suffix},   \
     {ZTIF_WriteUserData##suffix, "ZTIF_WriteUserData" #suffix}, \
     "SDF_CreateFile" #suffix,                                   \
     entryWrite,                                                 \
     "SDF_ReadFile" #suffix,                                     \
     "SDF_WriteFile" #suffix,                                    \
     "SDF_DeleteFile" #suffix}
// In the order of ZT_USER_DATA_FAMILIES: _15, _1113.
constexpr FileFamily kFamilies[] = {ZT_FILE_FAMILY(_15, "WriteUserData"),
                                    ZT_FILE_FAMILY(_1113, "ZTIF_WriteUserData_1113")};
#undef ZT_FILE_FAMILY

const FileFamily& FamilyOf(const SessionContext& session) {
    return kFamilies[Speaks16(session) ? 0 : 1];
}

struct Entry {
    uint32_t used = 0;
    uint8_t name[kNameField] = {};
    uint32_t nameLength = 0;
    uint32_t size = 0;
    uint32_t offset = 0;
    uint32_t created = 0;
    uint32_t modified = 0;
    uint32_t reserved = 0;
};

bool Parse(const uint8_t* bytes, Entry* e) {
    ByteReader r(bytes, kUserEntryBytes);
    return r.U32Le(&e->used) && r.Copy(e->name, kNameField) && r.U32Le(&e->nameLength) &&
           r.U32Le(&e->size) && r.U32Le(&e->offset) && r.U32Le(&e->created) &&
           r.U32Le(&e->modified) && r.U32Le(&e->reserved);
}

bool Serialise(const Entry& e, uint8_t* bytes) {
    ByteWriter w(bytes, kUserEntryBytes);
    w.U32Le(e.used).Bytes(e.name, kNameField).U32Le(e.nameLength).U32Le(e.size);
    w.U32Le(e.offset).U32Le(e.created).U32Le(e.modified).U32Le(e.reserved);
    return w.ok() && w.size() == kUserEntryBytes;
}

uint64_t RoundUp(uint64_t n, uint32_t word) { return (n + word - 1) / word * word; }

uint32_t Now() { return static_cast<uint32_t>(static_cast<uint64_t>(std::time(nullptr))); }

// The file's extent [offset, offset + size rounded up to the word) lies in
// the data area and starts on a word; the name fits its field.
bool Sound(const Entry& e, const SessionContext& session) {
    const uint32_t word = UserDataWord(session);
    return e.nameLength <= kNameField && e.offset % word == 0 &&
           uint64_t{e.offset} + RoundUp(e.size, word) <= UserDataAreaEnd(session);
}

// The directory as read from the card.
struct Directory {
    uint8_t bytes[kUserDirectoryBytes];
    Entry entries[kUserEntries];
};

uint32_t ReadDirectory(const char* name, const FileFamily& f, SessionContext* session,
                       Directory* d) {
    std::memset(d->bytes, 0, sizeof d->bytes);
    const uint32_t rc = f.read.call(session, 0, kUserDirectoryBytes, d->bytes);
    if (rc != SDR_OK) return FrontFail(name, rc, f.read.name);
    for (uint32_t i = 0; i < kUserEntries; ++i)
        Parse(d->bytes + i * kUserEntryBytes, &d->entries[i]);
    return SDR_OK;
}

bool Matches(const Entry& e, const uint8_t* name, uint32_t length) {
    return e.used == kUsed && e.nameLength == length && std::memcmp(e.name, name, length) == 0;
}

// The directory and the index of the entry of the name; a missing name is
// SDR_FILENOEXIST, a corrupt entry of the name SDR_UNKNOWERR unless the
// caller only erases it.
enum class Use : uint8_t { Extent, EntryOnly };
uint32_t Lookup(const char* name, const FileFamily& f, SessionContext* session,
                const uint8_t* fileName, uint32_t nameLength, Directory* d, uint32_t* index,
                Use use = Use::Extent) {
    uint32_t rc = ReadDirectory(name, f, session, d);
    if (rc != SDR_OK) return rc;
    for (uint32_t i = 0; i < kUserEntries; ++i) {
        if (!Matches(d->entries[i], fileName, nameLength)) continue;
        if (use == Use::Extent && !Sound(d->entries[i], *session))
            return FrontFail(name, SDR_UNKNOWERR, "Directory entry corrupt");
        *index = i;
        return SDR_OK;
    }
    return FrontFail(name, SDR_FILENOEXIST, "File not exist");
}

// A failure is logged "name->callee" (callee null: the area write's name).
uint32_t WriteEntry(const char* name, const FileFamily& f, SessionContext* session, uint32_t index,
                    const uint8_t* bytes, const char* callee = nullptr) {
    const uint32_t rc = f.write.call(session, index * kUserEntryBytes, kUserEntryBytes, bytes);
    return rc == SDR_OK ? SDR_OK : FrontFail(name, rc, callee != nullptr ? callee : f.write.name);
}

uint32_t CheckName(const char* name, const uint8_t* fileName, uint32_t nameLength) {
    if (fileName == nullptr) return FrontFail(name, SDR_LIB_INVALIDARG, "Invalid argument");
    if (nameLength > kNameField) return FrontFail(name, SDR_NOTSUPPORT, "File name too long");
    return SDR_OK;
}

// Holds the directory lock for its lifetime; rc() is not SDR_OK when it
// could not be taken within the device timeout.
class DirectoryGuard {
public:
    DirectoryGuard(const char* name, const SessionContext& session) {
        uint32_t detail = 0;
        switch (DirectoryLockWait(session.device->timeoutMs, &detail)) {
            case WaitResult::Acquired:
                held_ = true;
                break;
            case WaitResult::Timeout:
                rc_ = FrontFail(name, SDR_LIB_WAITTIMEOUT, "Directory lock timeout");
                break;
            default:
                rc_ = FrontFail(name, SDR_UNKNOWERR, "Directory lock failed");
                break;
        }
    }
    ~DirectoryGuard() {
        uint32_t ignored = 0;
        if (held_) DirectoryLockRelease(&ignored);
    }
    DirectoryGuard(const DirectoryGuard&) = delete;
    DirectoryGuard& operator=(const DirectoryGuard&) = delete;
    uint32_t rc() const { return rc_; }

private:
    bool held_ = false;
    uint32_t rc_ = SDR_OK;
};

// The first gap of the data area, by start, that holds `need` bytes: between
// the extents sorted by start (overlapping ones merged), then up to the end.
bool Place(std::vector<std::pair<uint64_t, uint64_t>>& extents, uint64_t need, uint64_t areaEnd,
           uint64_t* start) {
    std::sort(extents.begin(), extents.end());
    uint64_t cursor = 0;
    for (const auto& [begin, end] : extents) {
        if (begin >= cursor && begin - cursor >= need) break;
        cursor = std::max(cursor, end);
    }
    *start = cursor;
    return cursor <= areaEnd && areaEnd - cursor >= need;
}

uint32_t CreateFile(const FileFamily& f, SessionContext* session, const uint8_t* fileName,
                    uint32_t nameLength, uint32_t fileSize) {
    const char* name = f.create;
    uint32_t rc = CheckName(name, fileName, nameLength);
    if (rc != SDR_OK) return rc;
    DirectoryGuard guard(name, *session);
    if (guard.rc() != SDR_OK) return guard.rc();
    Directory d;
    rc = ReadDirectory(name, f, session, &d);
    if (rc != SDR_OK) return rc;

    const uint32_t word = UserDataWord(*session);
    std::vector<std::pair<uint64_t, uint64_t>> extents;
    uint32_t freeIndex = kUserEntries;
    for (uint32_t i = 0; i < kUserEntries; ++i) {
        const Entry& e = d.entries[i];
        if (e.used != kUsed) {
            freeIndex = std::min(freeIndex, i);
            continue;
        }
        if (Matches(e, fileName, nameLength))
            return FrontFail(name, SDR_LIB_FILEEXIST, "File exist");
        if (!Sound(e, *session)) return FrontFail(name, SDR_UNKNOWERR, "Directory entry corrupt");
        extents.emplace_back(e.offset, e.offset + RoundUp(e.size, word));
    }
    if (freeIndex == kUserEntries) return FrontFail(name, SDR_FILESIZEERR, "File count full");
    const uint64_t need = RoundUp(fileSize, word);
    uint64_t start = 0;
    if (!Place(extents, need, UserDataAreaEnd(*session), &start))
        return FrontFail(name, SDR_FILESIZEERR, "No space");

    // The extent is cleared before the entry names it, so a new file never
    // shows the bytes of a deleted one.
    static const uint8_t kZeros[kPiece] = {};
    for (uint64_t done = 0; done < need;) {
        const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(need - done, kPiece));
        rc = f.write.call(session, static_cast<uint32_t>(kUserDirectoryBytes + start + done), n,
                          kZeros);
        if (rc != SDR_OK) return FrontFail(name, rc, f.write.name);
        done += n;
    }

    Entry e;
    e.used = kUsed;
    if (nameLength != 0) std::memcpy(e.name, fileName, nameLength);
    e.nameLength = nameLength;
    e.size = fileSize;
    e.offset = static_cast<uint32_t>(start);
    e.created = e.modified = Now();
    uint8_t bytes[kUserEntryBytes];
    if (!Serialise(e, bytes)) return FrontFail(name, SDR_UNKNOWERR, "Entry layout");
    rc = WriteEntry(name, f, session, freeIndex, bytes, f.createEntryWrite);
    if (rc != SDR_OK) return rc;
    ZT_FRONT_RETURN(name);
    return SDR_OK;
}

// The aligned area range of file bytes [offset, offset + n): its address,
// the bytes before offset in its first word and its whole length.
struct Range {
    uint32_t address;
    uint32_t head;
    uint32_t total;
};
Range RangeOf(const Entry& e, uint32_t offset, uint32_t n, uint32_t word) {
    const uint32_t head = offset % word;
    return {kUserDirectoryBytes + e.offset + (offset - head), head,
            static_cast<uint32_t>(RoundUp(uint64_t{head} + n, word))};
}

uint32_t ReadFile(const FileFamily& f, SessionContext* session, const uint8_t* fileName,
                  uint32_t nameLength, uint32_t offset, uint32_t* length, uint8_t* out) {
    const char* name = f.readFile;
    uint32_t rc = CheckName(name, fileName, nameLength);
    if (rc != SDR_OK) return rc;
    if (length == nullptr || (out == nullptr && *length != 0))
        return FrontFail(name, SDR_LIB_INVALIDARG, "Invalid argument");
    Directory d;
    uint32_t index = 0;
    rc = Lookup(name, f, session, fileName, nameLength, &d, &index);
    if (rc != SDR_OK) return rc;
    const Entry& e = d.entries[index];
    if (offset >= e.size) return FrontFail(name, SDR_FILEOFSERR, "Offset error");
    const uint32_t n = std::min(*length, e.size - offset);
    const Range r = RangeOf(e, offset, n, UserDataWord(*session));

    uint8_t piece[kPiece];
    uint32_t copied = 0;
    for (uint32_t done = 0; done < r.total;) {
        const uint32_t m = std::min(r.total - done, kPiece);
        rc = f.read.call(session, r.address + done, m, piece);
        if (rc != SDR_OK) return FrontFail(name, rc, f.read.name);
        // The file bytes of this piece: from the head on, at most n in all.
        const uint32_t from = done == 0 ? r.head : 0;
        const uint32_t take = std::min(m - from, n - copied);
        // A read of 0 bytes at an odd offset still reads its word; out may
        // then be null.
        if (take != 0) std::memcpy(out + copied, piece + from, take);
        copied += take;
        done += m;
    }
    *length = n;
    ZT_FRONT_RETURN(name);
    return SDR_OK;
}

uint32_t WriteFile(const FileFamily& f, SessionContext* session, const uint8_t* fileName,
                   uint32_t nameLength, uint32_t offset, uint32_t length, const uint8_t* data) {
    const char* name = f.writeFile;
    uint32_t rc = CheckName(name, fileName, nameLength);
    if (rc != SDR_OK) return rc;
    if (data == nullptr && length != 0)
        return FrontFail(name, SDR_LIB_INVALIDARG, "Invalid argument");
    DirectoryGuard guard(name, *session);
    if (guard.rc() != SDR_OK) return guard.rc();
    Directory d;
    uint32_t index = 0;
    rc = Lookup(name, f, session, fileName, nameLength, &d, &index);
    if (rc != SDR_OK) return rc;
    Entry& e = d.entries[index];
    // Files never grow; the test cannot wrap.
    if (offset > e.size || length > e.size - offset)
        return FrontFail(name, SDR_FILEOFSERR, "Offset error");
    const uint32_t word = UserDataWord(*session);
    // A write of 0 bytes changes no data (no area request) but is a write:
    // the entry's modified time below is set all the same.
    const Range r = length == 0 ? Range{0, 0, 0} : RangeOf(e, offset, length, word);
    const uint32_t dataEnd = r.head + length;  // within the range

    uint8_t piece[kPiece];
    for (uint32_t done = 0; done < r.total;) {
        const uint32_t m = std::min(r.total - done, kPiece);
        // The first and last words may hold bytes outside the write: keep
        // them, with one read of the whole piece when both are in it.
        const bool head = done < r.head;
        const bool tail = done + m > dataEnd;
        const uint32_t address = r.address + done;
        if (head && tail) {
            rc = f.read.call(session, address, m, piece);
        } else {
            if (head) rc = f.read.call(session, address, word, piece);
            if (rc == SDR_OK && tail)
                rc = f.read.call(session, address + m - word, word, piece + m - word);
        }
        if (rc != SDR_OK) return FrontFail(name, rc, f.read.name);
        const uint32_t from = std::max(done, r.head);
        const uint32_t to = std::min(done + m, dataEnd);
        std::memcpy(piece + (from - done), data + (from - r.head), to - from);
        rc = f.write.call(session, r.address + done, m, piece);
        if (rc != SDR_OK) return FrontFail(name, rc, f.write.name);
        done += m;
    }

    e.modified = Now();
    uint8_t bytes[kUserEntryBytes];
    if (!Serialise(e, bytes)) return FrontFail(name, SDR_UNKNOWERR, "Entry layout");
    rc = WriteEntry(name, f, session, index, bytes);
    if (rc != SDR_OK) return rc;
    ZT_FRONT_RETURN(name);
    return SDR_OK;
}

uint32_t DeleteFile(const FileFamily& f, SessionContext* session, const uint8_t* fileName,
                    uint32_t nameLength) {
    const char* name = f.deleteFile;
    uint32_t rc = CheckName(name, fileName, nameLength);
    if (rc != SDR_OK) return rc;
    DirectoryGuard guard(name, *session);
    if (guard.rc() != SDR_OK) return guard.rc();
    Directory d;
    uint32_t index = 0;
    rc = Lookup(name, f, session, fileName, nameLength, &d, &index, Use::EntryOnly);
    if (rc != SDR_OK) return rc;
    uint8_t erased[kUserEntryBytes];
    std::memset(erased, 0xFF, sizeof erased);
    rc = WriteEntry(name, f, session, index, erased);
    if (rc != SDR_OK) return rc;
    ZT_FRONT_RETURN(name);
    return SDR_OK;
}

// The front: the session, the family's operation, "front->back-end" on failure.
template <typename Operation, typename... Args>
uint32_t Front(const char* front, SGD_HANDLE handle, Operation operation,
               const char* FileFamily::*backend, Args... args) {
    ZT_FRONT_ENTRY(front);
    const SessionRef session = FindSession(handle);
    if (session == nullptr) return FrontFail(front, SDR_LIB_INVALIDARG, "Invalid session handle");
    const FileFamily& f = FamilyOf(*session);
    const uint32_t rc = operation(f, session.get(), args...);
    if (rc != SDR_OK) return FrontFail(front, rc, f.*backend);
    ZT_FRONT_RETURN(front);
    return SDR_OK;
}

}  // namespace

namespace ztkdm {

uint32_t ZTIF_ReadUserData(SGD_HANDLE handle, uint32_t address, uint32_t length, uint8_t* out) {
    static const char kName[] = "ZTIF_ReadUserData";
    ZT_FRONT_ENTRY(kName);
    const SessionRef session = FindSession(handle);
    if (session == nullptr) return FrontFail(kName, SDR_LIB_INVALIDARG, "Invalid session handle");
    const auto& read = FamilyOf(*session).read;
    const uint32_t rc = read.call(session.get(), address, length, out);
    if (rc != SDR_OK) return FrontFail(kName, rc, read.name);
    ZT_FRONT_RETURN(kName);
    return SDR_OK;
}

}  // namespace ztkdm

extern "C" {

SDF_API unsigned int SDF_CreateFile(SGD_HANDLE hSessionHandle, unsigned char* pucFileName,
                                    unsigned int uiNameLen, unsigned int uiFileSize) {
    return Front("SDF_CreateFile", hSessionHandle, CreateFile, &FileFamily::create,
                 static_cast<const uint8_t*>(pucFileName), uint32_t{uiNameLen},
                 uint32_t{uiFileSize});
}

SDF_API unsigned int SDF_ReadFile(SGD_HANDLE hSessionHandle, unsigned char* pucFileName,
                                  unsigned int uiNameLen, unsigned int uiOffset,
                                  unsigned int* puiReadLength, unsigned char* pucBuffer) {
    return Front("SDF_ReadFile", hSessionHandle, ReadFile, &FileFamily::readFile,
                 static_cast<const uint8_t*>(pucFileName), uint32_t{uiNameLen}, uint32_t{uiOffset},
                 static_cast<uint32_t*>(puiReadLength), static_cast<uint8_t*>(pucBuffer));
}

SDF_API unsigned int SDF_WriteFile(SGD_HANDLE hSessionHandle, unsigned char* pucFileName,
                                   unsigned int uiNameLen, unsigned int uiOffset,
                                   unsigned int uiWriteLength, unsigned char* pucBuffer) {
    return Front("SDF_WriteFile", hSessionHandle, WriteFile, &FileFamily::writeFile,
                 static_cast<const uint8_t*>(pucFileName), uint32_t{uiNameLen}, uint32_t{uiOffset},
                 uint32_t{uiWriteLength}, static_cast<const uint8_t*>(pucBuffer));
}

SDF_API unsigned int SDF_DeleteFile(SGD_HANDLE hSessionHandle, unsigned char* pucFileName,
                                    unsigned int uiNameLen) {
    return Front("SDF_DeleteFile", hSessionHandle, DeleteFile, &FileFamily::deleteFile,
                 static_cast<const uint8_t*>(pucFileName), uint32_t{uiNameLen});
}

SDF_API unsigned int ZTCSM_GetFileStatus(SGD_HANDLE hSessionHandle, UserFileEntry* pstEntries,
                                         unsigned int* puiCount) {
    static const char kName[] = "ZTCSM_GetFileStatus";
    ZT_FRONT_ENTRY(kName);
    if (puiCount == nullptr) return FrontFail(kName, SDR_LIB_INVALIDARG, "Invalid argument");
    std::vector<uint8_t> directory(kUserDirectoryBytes, 0);
    const uint32_t rc = ZTIF_ReadUserData(hSessionHandle, 0, kUserDirectoryBytes, directory.data());
    if (rc != SDR_OK) return FrontFail(kName, rc, "ZTIF_ReadUserData");
    uint32_t used = 0;
    for (uint32_t i = 0; i < kUserEntries; ++i) {
        Entry e;
        Parse(directory.data() + i * kUserEntryBytes, &e);
        used += e.used == kUsed ? 1 : 0;
    }
    if (pstEntries != nullptr && *puiCount >= used) {
        auto* out = reinterpret_cast<uint8_t*>(pstEntries);
        for (uint32_t i = 0; i < kUserEntries; ++i) {
            const uint8_t* bytes = directory.data() + i * kUserEntryBytes;
            Entry e;
            Parse(bytes, &e);
            if (e.used != kUsed) continue;
            std::memcpy(out, bytes, kUserEntryBytes);
            out += kUserEntryBytes;
        }
    }
    *puiCount = used;
    ZT_FRONT_RETURN(kName);
    return SDR_OK;
}

}  // extern "C"
