// Every software hash against OpenSSL's EVP digests: each length from 0 to
// 300 and a few large ones, fed in random pieces with empty updates mixed
// in, on both the portable and the SHA-NI path.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <random>

#include "hash_path.h"
#include "hashes_under_test.h"

namespace ztkdm::testing {
namespace {

// A name OpenSSL does not know records a failure and gives an empty result, which then fails the
// caller's length check. The buffer starts at the largest digest size and is cut to the reported
// length.
Bytes OpenSslDigest(const char* name, const Bytes& data) {
    EVP_MD* md = EVP_MD_fetch(nullptr, name, nullptr);
    EXPECT_NE(md, nullptr) << name;
    if (md == nullptr) return {};
    Bytes out(EVP_MAX_MD_SIZE);
    unsigned int length = 0;
    EXPECT_EQ(EVP_Digest(data.data(), data.size(), out.data(), &length, md, nullptr), 1);
    EVP_MD_free(md);
    out.resize(length);
    return out;
}

// Piece lengths summing to total: empty, short and block-crossing pieces.
std::vector<size_t> RandomPieces(size_t total, std::mt19937& rng) {
    std::vector<size_t> pieces;
    std::uniform_int_distribution<size_t> kind(0, 7), small(1, 16), large(17, 4000);
    while (total != 0) {
        const size_t k = kind(rng);
        // Of the eight values of k, 0 gives an empty piece, 1 to 3 a short one and 4 to 7 a large
        // one. An empty piece leaves total as it was, so the loop draws again; a total of 0 gives
        // no pieces at all.
        size_t n = k == 0 ? 0 : k < 4 ? small(rng) : large(rng);
        if (n > total) n = total;
        pieces.push_back(n);
        total -= n;
    }
    return pieces;
}

class AgainstOpenSsl : public HashPathTest {};

TEST_P(AgainstOpenSsl, EveryShortLength) {
    std::mt19937 rng(20240601);
    Bytes data(300);
    for (auto& b : data) b = static_cast<uint8_t>(rng());
    for (const auto& h : kHashes) {
        // These lengths cross the point where padding needs one more block: 55 bytes still fit a
        // 64-byte block with the marker byte and the 8-byte length, 56 do not. For 128-byte blocks
        // the step is from 111 to 112.
        for (size_t length = 0; length <= data.size(); ++length) {
            const Bytes message(data.begin(), data.begin() + static_cast<long>(length));
            const Bytes expected = OpenSslDigest(h.name, message);
            ASSERT_EQ(expected.size(), h.digestLength) << h.name;
            ASSERT_EQ(Digest(h, message), expected) << h.name << " length " << length;
            ASSERT_EQ(DigestInPieces(h, message, RandomPieces(length, rng)), expected)
                << h.name << " length " << length << " in pieces";
        }
    }
}

TEST_P(AgainstOpenSsl, LargeMessages) {
    std::mt19937 rng(99);
    // The last two lengths end in a partial block: 65549 leaves 13 bytes over, and 1048703 leaves
    // 63 over 64-byte blocks or 127 over 128-byte ones.
    for (size_t length : {size_t{4096}, size_t{65536 + 13}, size_t{(1u << 20) + 127}}) {
        Bytes message(length);
        for (auto& b : message) b = static_cast<uint8_t>(rng());
        for (const auto& h : kHashes) {
            const Bytes expected = OpenSslDigest(h.name, message);
            EXPECT_EQ(Digest(h, message), expected) << h.name << " length " << length;
            EXPECT_EQ(DigestInPieces(h, message, RandomPieces(length, rng)), expected)
                << h.name << " length " << length << " in pieces";
        }
    }
}

ZT_INSTANTIATE_HASH_PATHS(AgainstOpenSsl);

}  // namespace
}  // namespace ztkdm::testing
