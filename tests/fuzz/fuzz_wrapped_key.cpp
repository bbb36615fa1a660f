// Caller-supplied wrapped keys of any length and content, through what the
// import does after the decryption (which keeps the length): the length
// check against kMaxWrappedKey, the 64-byte unwrap buffer and UnpadBlock into
// the 32-byte key; then UnpadBlock alone on the whole input, and PadBlock to
// UnpadBlock round trips as the generation wraps a key. Block sizes 8 and 16,
// as the imports use, and any other from the first byte.
//
// Input: byte 0 chooses the block size (bit 7: from bits 0..6, else 8 or 16
// by bit 0), byte 1 the output capacity; the rest is the decrypted key.
// Every buffer is an exact-size heap copy, so that any access past it is
// caught.
#include <cstring>
#include <vector>

#include "api/kek_session_keys.h"
#include "api/keys.h"
#include "runtime/padding.h"

namespace {

constexpr uint8_t kUntouched = 0xA5;

void Require(bool condition) {
    if (!condition) __builtin_trap();
}

// The padding byte when input is a nonzero multiple of the block ending in
// 1..block equal bytes of their count; 0 otherwise.
uint32_t ValidPadding(const std::vector<uint8_t>& input, uint8_t block) {
    if (block == 0 || input.empty() || input.size() % block != 0) return 0;
    const uint8_t pad = input.back();
    if (pad == 0 || pad > block) return 0;
    for (size_t i = input.size() - pad; i < input.size(); ++i)
        if (input[i] != pad) return 0;
    return pad;
}

// UnpadBlock of input into a fresh buffer of capacity bytes, checked against
// ValidPadding: success exactly when the padding is good and the key fits
// (a null buffer, as an empty vector may give, is refused), the key being
// the input less its padding; on failure nothing written.
// Returns the key length, or -1 on failure.
long CheckUnpad(const std::vector<uint8_t>& input, uint32_t capacity, uint8_t block) {
    std::vector<uint8_t> out(capacity, kUntouched);
    uint32_t outLength = capacity;
    const uint32_t rc = ztkdm::UnpadBlock(input.data(), static_cast<uint32_t>(input.size()),
                                          out.data(), &outLength, block);
    const uint32_t pad = ValidPadding(input, block);
    const bool expected = pad != 0 && input.size() - pad <= capacity && out.data() != nullptr;
    Require((rc == 0) == expected);
    if (rc != 0) {
        Require(outLength == capacity);
        for (const uint8_t b : out) Require(b == kUntouched);
        return -1;
    }
    Require(outLength + 1 <= input.size() && outLength + block >= input.size());
    Require(outLength == 0 || std::memcmp(out.data(), input.data(), outLength) == 0);
    for (size_t i = outLength; i < out.size(); ++i) Require(out[i] == kUntouched);
    return outLength;
}

// The import after the decryption: longer than kMaxWrappedKey is refused
// before any card request; otherwise the decrypted bytes fill the front of
// the 64-byte unwrap buffer and are unpadded into the 32-byte key. Also the
// unpad in place, which the memmove in UnpadBlock allows.
void Import(const std::vector<uint8_t>& decrypted, uint8_t block) {
    if (decrypted.size() > ztkdm::kMaxWrappedKey) return;
    std::vector<uint8_t> work(64, 0);
    if (!decrypted.empty()) std::memcpy(work.data(), decrypted.data(), decrypted.size());
    std::vector<uint8_t> key(ztkdm::kMaxSymKeyBytes, kUntouched);
    uint32_t keyLength = ztkdm::kMaxSymKeyBytes;
    const uint32_t rc = ztkdm::UnpadBlock(work.data(), static_cast<uint32_t>(decrypted.size()),
                                          key.data(), &keyLength, block);
    const long expected = CheckUnpad(decrypted, ztkdm::kMaxSymKeyBytes, block);
    Require(rc == 0 ? static_cast<long>(keyLength) == expected : expected < 0);
    if (rc == 0) Require(keyLength <= ztkdm::kMaxSymKeyBytes);

    std::vector<uint8_t> inPlace = decrypted;
    uint32_t inPlaceLength = static_cast<uint32_t>(inPlace.size());
    const uint32_t rcInPlace =
        ztkdm::UnpadBlock(inPlace.data(), static_cast<uint32_t>(inPlace.size()), inPlace.data(),
                          &inPlaceLength, block);
    const long whole = CheckUnpad(decrypted, static_cast<uint32_t>(decrypted.size()), block);
    Require(rcInPlace == 0 ? static_cast<long>(inPlaceLength) == whole : whole < 0);
    if (rcInPlace == 0)
        Require(inPlaceLength == 0 ||
                std::memcmp(inPlace.data(), decrypted.data(), inPlaceLength) == 0);
}

// Pads the first keyLength bytes into capacity bytes and unpads them again:
// success exactly when the padded length fits, 1..block bytes of padding
// each holding their count, and the key back unchanged.
void RoundTrip(const std::vector<uint8_t>& bytes, size_t keyLength, uint32_t capacity,
               uint8_t block) {
    const std::vector<uint8_t> key(bytes.begin(), bytes.begin() + keyLength);
    std::vector<uint8_t> padded(capacity, kUntouched);
    uint32_t paddedLength = capacity;
    const uint32_t rc = ztkdm::PadBlock(key.data(), static_cast<uint32_t>(key.size()),
                                        padded.data(), &paddedLength, block);
    const uint64_t total = (keyLength / block + 1) * uint64_t{block};
    Require((rc == 0) == (total <= capacity));
    if (rc != 0) {
        Require(paddedLength == capacity);
        for (const uint8_t b : padded) Require(b == kUntouched);
        return;
    }
    Require(paddedLength == total && paddedLength % block == 0);
    Require(paddedLength >= keyLength + 1 && paddedLength <= keyLength + block);
    Require(keyLength == 0 || std::memcmp(padded.data(), key.data(), keyLength) == 0);
    const uint8_t pad = static_cast<uint8_t>(paddedLength - keyLength);
    for (size_t i = keyLength; i < paddedLength; ++i) Require(padded[i] == pad);
    for (size_t i = paddedLength; i < padded.size(); ++i) Require(padded[i] == kUntouched);

    // Back into exactly the key's bytes (one for an empty key, so that the
    // buffer is not null).
    const std::vector<uint8_t> wrapped(padded.begin(), padded.begin() + paddedLength);
    const auto exact = static_cast<uint32_t>(keyLength != 0 ? keyLength : 1);
    Require(CheckUnpad(wrapped, exact, block) ==
            static_cast<long>(keyLength));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const uint8_t choice = data[0];
    const uint32_t capacity = data[1];
    const std::vector<uint8_t> bytes(data + 2, data + size);

    const uint8_t chosen = choice & 0x80 ? choice & 0x7F : (choice & 1 ? 16 : 8);
    for (const uint8_t block : {uint8_t{8}, uint8_t{16}, chosen}) {
        if (block == 0) {
            // No block size pads or unpads anything.
            std::vector<uint8_t> out(bytes.size() + 1);
            uint32_t length = static_cast<uint32_t>(out.size());
            Require(ztkdm::UnpadBlock(bytes.data(), static_cast<uint32_t>(bytes.size()),
                                      out.data(), &length, 0) == 1);
            Require(ztkdm::PadBlock(bytes.data(), static_cast<uint32_t>(bytes.size()), out.data(),
                                    &length, 0) == 1);
            continue;
        }
        Import(bytes, block);
        CheckUnpad(bytes, capacity, block);

        // The generation pads a key of at most 32 bytes into the 64-byte
        // buffer: it always fits and never exceeds 48 bytes for blocks of 16.
        const size_t keyLength = bytes.size() < ztkdm::kMaxSymKeyBytes ? bytes.size()
                                                                       : ztkdm::kMaxSymKeyBytes;
        RoundTrip(bytes, keyLength, 64, block);
        RoundTrip(bytes, bytes.size(), capacity, block);
        if (block <= 16) {
            std::vector<uint8_t> work(64);
            uint32_t padded = 64;
            Require(ztkdm::PadBlock(bytes.data(), static_cast<uint32_t>(keyLength), work.data(),
                                    &padded, block) == 0);
            Require(padded <= 48);
        }
    }
    return 0;
}
