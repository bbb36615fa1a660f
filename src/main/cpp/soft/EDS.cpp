/*
 * Converts data to and from the forms used around the ciphers: hexadecimal text, PKCS #1 blocks,
 * block padding, a trailing checksum byte and digits made from a CRC. Where a function takes a
 * pointer to a capacity or output length, that value is the room on entry and the bytes written on
 * success. The two RSA decoders share a path: SplitBlock finds the parts, the decoder judges them
 * and CopyOut delivers the result. No state is kept between calls.
 */
#include "soft/EDS.h"

#include <cstddef>
#include <cstring>

#include "crypto/pkcs1.h"
#include "runtime/byte_cursor.h"
#include "runtime/padding.h"

namespace {

constexpr uint32_t kSignOverhead = 18;  // 00 01, at least one filler byte, 00, SHA1DERTag
constexpr uint32_t kSignMinFiller = 8;  // PKCS #1: at least eight bytes 0xFF

// The value of a hexadecimal digit, or -1.
int HexValue(uint8_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// The sum modulo 256: bytes 200 and 100 add up to 300 and give 44.
uint8_t ByteSum(const uint8_t* data, uint32_t n) {
    unsigned sum = 0;
    for (uint32_t i = 0; i < n; ++i) sum += data[i];
    return static_cast<uint8_t>(sum);
}

// Reads a block of k bytes that starts 00 <type>: *filler gets the bytes up
// to the first 00 at or after byte 2, *rest the bytes after that 00.
bool SplitBlock(uint32_t k, const uint8_t* block, uint8_t type, ztkdm::ByteReader* filler,
                ztkdm::ByteReader* rest) {
    if (block == nullptr) return false;
    ztkdm::ByteReader reader(block, k);
    uint8_t first = 0xFF;
    uint8_t second = 0;
    if (!reader.U8(&first) || !reader.U8(&second) || first != 0x00 || second != type) return false;
    size_t fillerLength = 0;
    // The scan runs on a copy, so reader still stands at byte 2 when the filler is cut out below.
    // For 00 02 AA BB 00 CC the filler is AA BB and the rest CC.
    for (ztkdm::ByteReader scan = reader;; ++fillerLength) {
        uint8_t byte = 0;
        if (!scan.U8(&byte)) return false;  // no 00 at all
        if (byte == 0) break;
    }
    return reader.Bytes(fillerLength, filler) && reader.Skip(1) && reader.Rest(0, rest);
}

// Copies the reader's bytes to out within the capacity in *outLength.
bool CopyOut(const ztkdm::ByteReader& data, uint8_t* out, uint32_t* outLength) {
    // On failure *outLength keeps the capacity; it does not report the size needed.
    if (out == nullptr || outLength == nullptr || data.size() > *outLength) return false;
    ztkdm::ByteReader copy = data;
    const auto n = static_cast<uint32_t>(copy.size());
    if (!copy.Copy(out, n)) return false;
    *outLength = n;
    return true;
}

}  // namespace

bool Reverse(uint8_t* buffer, uint32_t length, uint32_t unit) {
    // Swaps whole units and keeps the byte order inside each: 1 2 3 4 5 6 with unit 2 becomes 5 6
    // 3 4 1 2.
    if (unit == 0 || length % unit != 0 || (buffer == nullptr && length != 0)) return false;
    // Must come before the loop, where length - unit would wrap for an empty buffer.
    if (length == 0) return true;
    for (uint32_t front = 0, back = length - unit; front < back; front += unit, back -= unit) {
        for (uint32_t i = 0; i < unit; ++i) {
            const uint8_t t = buffer[front + i];
            buffer[front + i] = buffer[back + i];
            buffer[back + i] = t;
        }
    }
    return true;
}

bool STREncode(const uint8_t* in, uint32_t n, uint8_t* out, uint32_t* capacity) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    // The size counts the closing 0 byte, so 3 bytes need 7, and is made in 64 bits so that a
    // large n cannot wrap. The output outruns the input, so the two must not share a buffer.
    if (capacity == nullptr || out == nullptr || (in == nullptr && n != 0) ||
        2 * uint64_t{n} + 1 > *capacity)
        return false;
    for (uint32_t i = 0; i < n; ++i) {
        out[2 * i] = static_cast<uint8_t>(kDigits[in[i] >> 4]);
        out[2 * i + 1] = static_cast<uint8_t>(kDigits[in[i] & 0x0F]);
    }
    out[2 * uint64_t{n}] = 0;
    *capacity = 2 * n + 1;
    return true;
}

bool STRDecode(const uint8_t* in, uint32_t n, uint8_t* out, uint32_t* capacity) {
    // The length must be even, so text from STREncode is passed without its closing 0 byte.
    if (capacity == nullptr || n % 2 != 0 || (in == nullptr && n != 0) || n / 2 > *capacity ||
        (out == nullptr && n != 0))
        return false;
    // All digits are checked before the first write, so bad text leaves out unchanged.
    for (uint32_t i = 0; i < n; ++i)
        if (HexValue(in[i]) < 0) return false;
    for (uint32_t i = 0; i < n / 2; ++i)
        out[i] = static_cast<uint8_t>(HexValue(in[2 * i]) << 4 | HexValue(in[2 * i + 1]));
    *capacity = n / 2;
    return true;
}

uint8_t GetCRC8(const uint8_t* data, uint16_t length) {
    uint8_t crc = 0;
    if (data == nullptr) return crc;
    for (uint16_t i = 0; i < length; ++i) crc = crctable[data[i] ^ crc];
    return crc;
}

// Keeps only the last decimal digit: 37 becomes '7'.
uint8_t MapToShowable(uint8_t value) { return static_cast<uint8_t>('0' + value % 10); }

// Makes n digits, each from the CRC of a window sliding one byte at a time. With m = 8 and n = 6
// the window is 3 bytes: the first digit covers bytes 0 to 2, the last bytes 5 to 7. Unlike the
// bool functions here, 0 means success.
int MBytes_To_NBytes(uint8_t m, uint8_t n, const uint8_t* in, uint8_t* out) {
    if (n > m || in == nullptr || out == nullptr) return 1;
    const auto window = static_cast<uint16_t>(m - n + 1);
    for (uint8_t i = 0; i < n; ++i) out[i] = MapToShowable(GetCRC8(in + i, window));
    return 0;
}

bool RSASignEncode(uint32_t k, const uint8_t* d, uint32_t n, uint8_t* out) {
    // A digest and at least kSignMinFiller bytes of 0xFF, as RSASignDecode
    // demands: a block it would refuse is never made.
    if (out == nullptr || d == nullptr || n == 0 || k < kSignOverhead + kSignMinFiller ||
        n > k - kSignOverhead - kSignMinFiller)
        return false;
    // The digest first, so that it may lie inside the block.
    std::memmove(out + k - n, d, n);
    // The filler takes all the room left: k = 128 and n = 20 give 90 bytes, so that with the
    // 15-byte tag the digest starts at 3 + 90 + 15 = 108, which is k - n.
    const uint32_t filler = k - n - kSignOverhead;
    out[0] = 0x00;
    out[1] = 0x01;
    std::memset(out + 2, 0xFF, filler);
    out[2 + filler] = 0x00;
    std::memcpy(out + 3 + filler, SHA1DERTag, sizeof SHA1DERTag);
    return true;
}

bool RSASignDecode(uint32_t k, const uint8_t* block, uint8_t* out, uint32_t* outLength) {
    ztkdm::ByteReader filler;
    ztkdm::ByteReader rest;
    if (!SplitBlock(k, block, 0x01, &filler, &rest) || filler.size() < kSignMinFiller) return false;
    // SplitBlock stops only at a 00 byte, so other values within the filler have to be refused
    // here.
    for (uint8_t byte = 0; filler.U8(&byte);)
        if (byte != 0xFF) return false;
    uint8_t tag[sizeof SHA1DERTag];
    if (!rest.Copy(tag, sizeof tag) || std::memcmp(tag, SHA1DERTag, sizeof tag) != 0 ||
        rest.empty())
        return false;
    return CopyOut(rest, out, outLength);
}

bool RSAEncryptEncode(uint32_t k, const uint8_t* d, uint32_t n, uint8_t* out) {
    return ztkdm::PadPkcs1Type2(d, n, out, k, 1) == 0;
}

bool RSAEncryptDecode(uint32_t k, const uint8_t* block, uint8_t* out, uint32_t* outLength) {
    ztkdm::ByteReader filler;
    ztkdm::ByteReader message;
    // A block with nothing after the separator is refused, so success means at least one byte of
    // message.
    if (!SplitBlock(k, block, 0x02, &filler, &message) || message.empty()) return false;
    return CopyOut(message, out, outLength);
}

bool PADEncode(uint32_t blockSize, const uint8_t* in, uint32_t n, uint8_t* out,
               uint32_t* capacity) {
    // The size is narrowed to one byte below; without this check 0x110 would act as 0x10.
    if (blockSize > 0xFF) return false;
    return ztkdm::PadBlock(in, n, out, capacity, static_cast<uint8_t>(blockSize)) == 0;
}

bool PADDecode(uint32_t blockSize, const uint8_t* in, uint32_t n, uint8_t* out,
               uint32_t* capacity) {
    // A last byte above 255 is impossible: any larger block size acts as 255.
    const auto size = static_cast<uint8_t>(blockSize > 0xFF ? 0xFF : blockSize);
    return ztkdm::StripBlockPadding(in, n, out, capacity, size) == 0;
}

// The byte appended is the plain sum of the data, not GetCRC8: 200, 100 becomes 200, 100, 44.
bool CRCEncode(const uint8_t* in, uint32_t n, uint8_t* out, uint32_t* capacity) {
    if (capacity == nullptr || out == nullptr || (in == nullptr && n != 0) ||
        uint64_t{n} + 1 > *capacity)
        return false;
    // Summed before the move, because out may overlap in and the move would change the input.
    const uint8_t sum = n != 0 ? ByteSum(in, n) : 0;
    if (n != 0) std::memmove(out, in, n);
    out[n] = sum;
    *capacity = n + 1;
    return true;
}

bool CRCDecode(const uint8_t* in, uint32_t n, uint8_t* out, uint32_t* capacity) {
    if (capacity == nullptr || in == nullptr || n == 0 || n - 1 > *capacity ||
        (out == nullptr && n > 1))
        return false;
    // Saved first, since moving the data may overwrite it when the buffers overlap.
    const uint8_t expected = in[n - 1];
    if (n > 1) std::memmove(out, in, n - 1);
    // Sums the moved copy, as in may no longer be intact. On a mismatch out has been written but
    // *capacity is unchanged. For n = 1 the sum is 0, so the single byte must be 0.
    if (ByteSum(out, n - 1) != expected) return false;
    *capacity = n - 1;
    return true;
}
