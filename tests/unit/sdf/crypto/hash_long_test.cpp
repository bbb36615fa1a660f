// One message of more than 512 MiB (2^32 bits) streamed through every
// software hash, against OpenSSL: the 32-bit low word of each counter wraps
// and must carry. Long: run by the dev-long preset.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <random>

#include "hashes_under_test.h"

namespace ztkdm::testing {
namespace {

TEST(HashLong, PastFiveHundredTwelveMebibytes) {
    constexpr size_t kTotal = (size_t{512} << 20) + 4097;
    std::mt19937 rng(5);
    Bytes chunk((size_t{1} << 20) + 129);
    for (auto& b : chunk) b = static_cast<uint8_t>(rng());

    struct Run {
        const HashUnderTest* h;
        AnyContext ctx;
        EVP_MD_CTX* md;
    };
    std::vector<Run> runs;
    for (const auto& h : kHashes) {
        Run r{&h, {}, EVP_MD_CTX_new()};
        h.init(&r.ctx);
        ASSERT_EQ(EVP_DigestInit_ex2(r.md, EVP_get_digestbyname(h.name), nullptr), 1) << h.name;
        runs.push_back(r);
    }
    std::uniform_int_distribution<size_t> piece(0, chunk.size());
    size_t done = 0;
    while (done < kTotal) {
        size_t n = piece(rng);
        if (n > kTotal - done) n = kTotal - done;
        const size_t offset = done % 61;  // vary the alignment
        if (n > chunk.size() - offset) n = chunk.size() - offset;
        for (auto& r : runs) {
            r.h->update(&r.ctx, chunk.data() + offset, static_cast<uint32_t>(n));
            ASSERT_EQ(EVP_DigestUpdate(r.md, chunk.data() + offset, n), 1);
        }
        done += n;
    }
    for (auto& r : runs) {
        Bytes ours(r.h->digestLength), theirs(EVP_MAX_MD_SIZE);
        unsigned int length = 0;
        r.h->final(&r.ctx, ours.data());
        ASSERT_EQ(EVP_DigestFinal_ex(r.md, theirs.data(), &length), 1);
        theirs.resize(length);
        EXPECT_EQ(ToHex(ours), ToHex(theirs)) << r.h->name;
        EVP_MD_CTX_free(r.md);
    }
}

}  // namespace
}  // namespace ztkdm::testing
