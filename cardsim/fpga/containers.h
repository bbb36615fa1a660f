// The card's key containers: twenty named containers (0-9 RSA-1024, 10-19
// SM2), two key pairs each, a certificate area per key pair, and the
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
// Trust list n is the file 0x0917 + n; files below are not kept.
constexpr uint16_t kFirstTrustListFile = 0x0917;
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
    // The trust-list files by number, made on first write; a file never
    // written reads as zeros (a list of length 0).
    std::map<uint16_t, std::vector<uint8_t>> files;
};

}  // namespace fpgasim
