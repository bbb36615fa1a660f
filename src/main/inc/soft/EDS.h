// Small byte-string encodings of the provider: group reversal of RSA values
// for the card, hexadecimal text, a CRC-8 and the digit string made from it,
// the PKCS #1 v1.5 signature (SHA-1) and encryption blocks, block padding,
// and the one-byte sum checksum of key blobs.
//
// All work on the caller's buffers and keep no state. Each returns true on
// success unless its comment says otherwise; a failure stores no error code
// (the caller does). An in/out length holds the output capacity on entry
// and the output length on success; a failure leaves it unchanged.
#pragma once

#include <array>
#include <cstdint>

// The reflected CRC-8 with polynomial 0x31 (0x8C reflected), initial value
// 0, no final XOR: check value 0xA1 over "123456789".
inline constexpr std::array<uint8_t, 256> crctable = [] {
    std::array<uint8_t, 256> table{};
    for (unsigned i = 0; i < 256; ++i) {
        unsigned crc = i;
        for (int bit = 0; bit < 8; ++bit) crc = crc & 1 ? crc >> 1 ^ 0x8C : crc >> 1;
        table[i] = static_cast<uint8_t>(crc);
    }
    return table;
}();

// The DER prefix of a SHA-1 DigestInfo (PKCS #1).
inline constexpr uint8_t SHA1DERTag[15] = {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2B, 0x0E,
                                           0x03, 0x02, 0x1A, 0x05, 0x00, 0x04, 0x14};

// Reverses the order of the unit-byte groups of the buffer in place, the
// bytes inside each group keeping their order (unit 4: the card's RSA
// values, 32-bit words in reverse order). False, nothing moved, for a unit of
// 0 or a length that is not a multiple of it.
bool Reverse(uint8_t* buffer, uint32_t length, uint32_t unit);

// 2n upper-case hexadecimal digits and a terminating zero; *capacity becomes
// 2n + 1.
bool STREncode(const uint8_t* in, uint32_t n, uint8_t* out, uint32_t* capacity);
// n hexadecimal digits (either case) into n / 2 bytes. False, nothing
// written, for an odd n or a character that is not a hexadecimal digit.
bool STRDecode(const uint8_t* in, uint32_t n, uint8_t* out, uint32_t* capacity);

// The CRC-8 of crctable over length bytes.
uint8_t GetCRC8(const uint8_t* data, uint16_t length);
// '0' + value mod 10.
uint8_t MapToShowable(uint8_t value);
// n digits from m input bytes: out[i] is MapToShowable of the CRC-8 of the
// m - n + 1 bytes from in[i]. 0 on success, 1 (nothing written) when n > m.
int MBytes_To_NBytes(uint8_t m, uint8_t n, const uint8_t* in, uint8_t* out);

// The k-byte PKCS #1 v1.5 block type 1 of a SHA-1 digest: 00 01, k - n - 18
// bytes 0xFF, 00, SHA1DERTag, the n bytes of d. False when n is 0 or above
// k - 26 (fewer than eight bytes 0xFF): blocks RSASignDecode refuses.
bool RSASignEncode(uint32_t k, const uint8_t* d, uint32_t n, uint8_t* out);
// The digest of a k-byte block type 1: 00 01, at least eight bytes 0xFF, 00
// before byte k - 16, SHA1DERTag, then the k - z - 16 digest bytes (z the
// position of the 00). False for any other block or too small a capacity.
bool RSASignDecode(uint32_t k, const uint8_t* block, uint8_t* out, uint32_t* outLength);
// The k-byte (at most 256) PKCS #1 v1.5 block type 2: 00 02, k - n - 3
// random nonzero bytes from the system's source, 00, the n bytes of d.
// False when n >= k - 3 or the random source fails.
bool RSAEncryptEncode(uint32_t k, const uint8_t* d, uint32_t n, uint8_t* out);
// The message of a k-byte block type 2: 00 02, nonzero filler, 00 before
// byte k - 1, then the k - z - 1 message bytes. False for any other block or
// too small a capacity.
bool RSAEncryptDecode(uint32_t k, const uint8_t* block, uint8_t* out, uint32_t* outLength);

// Pads to (n / blockSize + 1) * blockSize bytes, each padding byte holding
// the number added (blockSize 1..255). out may be in.
bool PADEncode(uint32_t blockSize, const uint8_t* in, uint32_t n, uint8_t* out, uint32_t* capacity);
// Removes that padding: the last byte p must be 1..blockSize and at most n,
// and so must each of the last p bytes. out may be in.
bool PADDecode(uint32_t blockSize, const uint8_t* in, uint32_t n, uint8_t* out, uint32_t* capacity);

// Appends the sum of the n bytes modulo 256. out may be in.
bool CRCEncode(const uint8_t* in, uint32_t n, uint8_t* out, uint32_t* capacity);
// Copies the first n - 1 bytes to out (out may be in) and checks that their
// sum modulo 256 is the last byte; on a mismatch the copy stays in out.
bool CRCDecode(const uint8_t* in, uint32_t n, uint8_t* out, uint32_t* capacity);
