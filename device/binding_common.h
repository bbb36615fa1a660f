// What the natives share below the JNI glue: the session use, argument
// checks, records copied out of Java arrays, and the card key numbers and
// algorithm identifiers chosen by a key type.
#pragma once

#include <cstring>
#include <utility>

#include "binding.h"
#include "runtime/wipe.h"
#include "session_guard.h"

namespace device {

// Runs work(session) on the shared session, the guard held shared for the
// whole call; while the device is closed the call is refused.
template <typename Work>
Reply OnSession(Work&& work) {
    SessionUse use;
    if (use.session() == nullptr) return Reply::Code(kInvalidArgument);
    return std::forward<Work>(work)(use.session());
}

inline bool Holds(const Arg& a, size_t n) { return a.present && a.size >= n; }

inline unsigned char* Bytes(const Arg& a) { return const_cast<unsigned char*>(a.data); }

// A GM/T 0018 record read from the first sizeof(T) bytes of an argument:
// refused (ok() false) when the array is null or shorter; wiped when done,
// as records carry private keys.
template <typename T>
class Record {
public:
    explicit Record(const Arg& a) : ok_(Holds(a, sizeof(T))) {
        if (ok_) std::memcpy(&value_, a.data, sizeof(T));
    }
    Record() = default;
    ~Record() { ztkdm::SecureWipeObject(value_); }
    Record(const Record&) = delete;
    Record& operator=(const Record&) = delete;

    bool ok() const { return ok_; }
    T* get() { return &value_; }

private:
    T value_{};
    bool ok_ = true;
};

// A key handle travels as the bytes of the handle value, pointer-wide, in
// native byte order.
inline bool ReadHandle(const Arg& a, SGD_HANDLE* handle) {
    if (!Holds(a, sizeof(SGD_HANDLE))) return false;
    std::memcpy(handle, a.data, sizeof(SGD_HANDLE));
    return true;
}

inline Reply HandleReply(SGD_HANDLE handle) { return Reply::Data(&handle, sizeof handle); }

// Card key numbers of key index i: the encryption pair 2i for key type 1,
// the signing pair 2i - 1 for any other. False for an index that names no
// pair: 0, and every index whose 2i does not fit 32 bits (a Java int below
// 1), which wrapped would name another index's pair. A number that fits 32
// bits but not the word of the device's frames (above 0xFFFF where the RSA
// pairs travel in 16-bit frames, card types 50 and 53) reaches the library
// whole, which refuses it with SDR_LIB_INVALIDARG before any request.
inline bool CardKeyNumber(int32_t keyIndex, int32_t keyType, uint32_t* number) {
    if (keyIndex < 1) return false;
    const uint32_t twice = 2u * static_cast<uint32_t>(keyIndex);
    *number = keyType == 1 ? twice : twice - 1u;
    return true;
}
inline uint32_t RsaUsage(int32_t keyType) { return keyType == 1 ? SGD_RSA_ENC : SGD_RSA_SIGN; }
inline uint32_t Sm2Usage(int32_t keyType) { return keyType == 1 ? SGD_SM2_ENC : SGD_SM2_SIGN; }

// The answer of a call that filled a fixed output buffer: after a zero code
// the reported length of it, bounded by the buffer. The buffer is wiped.
inline Reply BoundedOutput(uint32_t rc, uint8_t* out, size_t capacity, size_t length) {
    Reply r = rc != SDR_OK ? Reply::Code(rc)
                           : Reply::Data(out, length <= capacity ? length : capacity);
    ztkdm::SecureWipe(out, capacity);
    return r;
}

// First nonzero code of a composite native's steps.
inline uint32_t FirstFailure(uint32_t first, uint32_t second) {
    return first != SDR_OK ? first : second;
}

}  // namespace device
