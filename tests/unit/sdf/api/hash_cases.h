// The hash algorithms as the tests see them, and small byte helpers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "sdf.h"

namespace ztkdm::test {

using Bytes = std::vector<uint8_t>;

struct HashCase {
    uint32_t algId;
    const char* name;  // also OpenSSL's digest name
    uint32_t digestLength;
    uint32_t blockLength;
    const char* abc;  // the published digest of "abc"
};

inline const HashCase kHashCases[] = {
    {SGD_SM3, "SM3", 32, 64, "66c7f0f462eeedd9d1f2d46bdc10e4e24167c4875cf2f7a2297da02b8f4ba8e0"},
    {SGD_SHA1, "SHA1", 20, 64, "a9993e364706816aba3e25717850c26c9cd0d89d"},
    {SGD_SHA224, "SHA224", 28, 64, "23097d223405d8228642a477bda255b32aadbce4bda0b3f7e36c9da7"},
    {SGD_SHA256, "SHA256", 32, 64,
     "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {SGD_SHA384, "SHA384", 48, 128,
     "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca1"
     "34c825a7"},
    {SGD_SHA512, "SHA512", 64, 128,
     "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23"
     "a3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
    {SGD_MD5, "MD5", 16, 64, "900150983cd24fb0d6963f7d28e17f72"},
};

inline Bytes FromHex(const std::string& hex) {
    Bytes out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

inline Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

inline Bytes Pattern(size_t n, uint8_t seed = 1) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 131 + seed);
    return b;
}

// Piece lengths adding up to total: random, up to maxPiece, with empty
// pieces among them; the same for the same seed.
inline std::vector<size_t> RandomPieces(size_t total, size_t maxPiece, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<size_t> pieces;
    size_t left = total;
    while (left > 0) {
        const size_t n = rng() % 8 == 0 ? 0 : 1 + rng() % (left < maxPiece ? left : maxPiece);
        pieces.push_back(n);
        left -= n;
    }
    pieces.push_back(0);
    return pieces;
}

}  // namespace ztkdm::test
