// The card's key containers: up to twenty named containers (0-9 RSA-1024,
// 10-19 SM2), two key pairs each, a certificate area per key pair, and the
// trust-list files (README.md, "Containers").
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace fpgasim {

constexpr size_t kContainers = 20;
constexpr size_t kFirstSm2Container = 10;
constexpr size_t kKeyPairsPerContainer = 2;
// A key pair's certificate area: the 2-byte little-endian length and at
// most 4094 certificate bytes.
constexpr size_t kCertificateArea = 4096;
// A trust-list file: the 2-byte little-endian length and at most 4094 bytes.
constexpr size_t kTrustListFileSize = 4096;
// Trust list n is the file 0x0917 + n.
constexpr uint16_t kFirstTrustListFile = 0x0917;
// The card's other files: flash pages 1..16 of 64 KiB, the data object
// 0x0911 and the file 0xFFFF of 4096 bytes each.
constexpr uint16_t kFlashPages = 16;
constexpr size_t kFlashPageSize = 65536;
constexpr uint16_t kDataObjectFile = 0x0911;
constexpr uint16_t kLastFile = 0xFFFF;
constexpr size_t kSmallFileSize = 4096;

// The size of a file the card keeps; 0 for a number it does not keep.
size_t CardFileSize(uint16_t file);
// The most bytes one certificate or file piece moves.
constexpr size_t kPieceMax = 512;

struct KeyPairSlot {
    // The key as the card's blob: a pair blob (RSA 588, SM2 104) or, after
    // an RSA public-key write, a public blob (140); empty: no key pair.
    std::vector<uint8_t> blob;
    bool hasPrivate = false;
    std::vector<uint8_t> certificate = std::vector<uint8_t>(kCertificateArea, 0);
};

struct Container {
    std::string name;  // empty: the container is free
    std::array<KeyPairSlot, kKeyPairsPerContainer> keys;
};

struct ContainerStore {
    std::array<Container, kContainers> containers;
    // Containers 0 to count - 1 exist (the settings' "containers"); the
    // others are refused by every container command and stay empty.
    size_t count = kContainers;
    bool Exists(size_t c) const { return c < count; }
    // Makes the card one of n containers (1-20): those from n on are
    // emptied. False, nothing changed, for another n.
    bool SetCount(size_t n);
    // The card's files (trust lists, flash pages, the data object) by
    // number, made on first write; a file never written reads as zeros (a
    // trust list of length 0).
    std::map<uint16_t, std::vector<uint8_t>> files;
};

}  // namespace fpgasim
