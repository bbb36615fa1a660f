// The named locks of the provider and the System V key of a lock name.
// Each lock guards one per-process table, or the card's container names;
// the locks themselves are shared by every process of the machine (System V
// semaphores on Linux, named mutexes on Windows).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace bp {

// CRC-16/XMODEM (polynomial 0x1021, initial value 0, no reflection, no
// final XOR), one byte at a time.
constexpr uint16_t Crc16Xmodem(uint16_t crc, uint8_t byte) {
    crc = static_cast<uint16_t>(crc ^ byte << 8);
    for (int bit = 0; bit < 8; ++bit)
        crc = static_cast<uint16_t>(crc & 0x8000 ? crc << 1 ^ 0x1021 : crc << 1);
    return crc;
}

// The key of a lock name: the CRC-16/XMODEM of the name's bytes from the
// last to the first in the high half, that of the bytes in order in the low
// half (the terminator not included). "" gives 0.
constexpr uint32_t LockKey(std::string_view name) {
    uint16_t forward = 0;
    uint16_t backward = 0;
    for (size_t i = 0; i < name.size(); ++i) {
        forward = Crc16Xmodem(forward, static_cast<uint8_t>(name[i]));
        backward = Crc16Xmodem(backward, static_cast<uint8_t>(name[name.size() - 1 - i]));
    }
    return static_cast<uint32_t>(backward) << 16 | forward;
}

// A null name has no key.
constexpr uint32_t kNoLockKey = 0xFFFFFFFF;

inline constexpr char kBPMutex[] = "BPMutex";          // the context table
inline constexpr char kBXSMutex[] = "BXSMutex";        // the host key store
inline constexpr char kAES128Mutex[] = "AES128Mutex";  // the software AES-128 keys
inline constexpr char kSHA1Mutex[] = "SHA1Mutex";      // the software SHA-1 table
inline constexpr char kSM3Mutex[] = "SM3Mutex";        // the software SM3 table
inline constexpr char kBHSMutex[] = "BHSMutex";        // the hash provider's table
// The card's container names: a creator's scan for a free container and its
// naming, and every other naming, run under it, so that two creators (threads
// or processes) never take the same container.
inline constexpr char kACSMutex[] = "ACSMutex";
// The card's user block: SSS_Write's read, change and write back run under
// it, so that two writers (threads or processes) never lose each other's
// bytes.
inline constexpr char kSSSMutex[] = "SSSMutex";

struct NamedLockName {
    const char* name;
    uint32_t key;
};

inline constexpr NamedLockName kNamedLocks[] = {
    {kBPMutex, LockKey(kBPMutex)},         {kBXSMutex, LockKey(kBXSMutex)},
    {kAES128Mutex, LockKey(kAES128Mutex)}, {kSHA1Mutex, LockKey(kSHA1Mutex)},
    {kSM3Mutex, LockKey(kSM3Mutex)},       {kBHSMutex, LockKey(kBHSMutex)},
    {kACSMutex, LockKey(kACSMutex)},       {kSSSMutex, LockKey(kSSSMutex)},
};

}  // namespace bp
