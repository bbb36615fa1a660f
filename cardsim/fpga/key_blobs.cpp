#include "key_blobs.h"

#include <algorithm>
#include <cstring>

namespace fpgasim {
namespace {

constexpr uint32_t kRsaBits = 1024;
constexpr size_t kHalf = 64;

void PutBe32(Blob& b, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) b.push_back(static_cast<uint8_t>(v >> shift));
}

uint32_t Be32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
}

// The low `n` bytes of a right-aligned field.
template <size_t N>
void PutTail(Blob& b, const std::array<uint8_t, N>& field, size_t n) {
    b.insert(b.end(), field.end() - static_cast<std::ptrdiff_t>(n), field.end());
}

template <size_t N>
void GetTail(const uint8_t* p, std::array<uint8_t, N>& field, size_t n) {
    field.fill(0);
    std::memcpy(field.data() + N - n, p, n);
}

}  // namespace

Blob RsaPublicBlob(const cardsim::RsaPair& pair) {
    Blob b;
    b.reserve(kRsaPairBlob);
    PutBe32(b, kRsaBits);
    PutTail(b, pair.n, kRsaBytes);
    PutTail(b, pair.e, 4);
    b.resize(kRsaPublicBlob, 0);
    return b;
}

Blob RsaPairBlob(const cardsim::RsaPair& pair) {
    Blob b = RsaPublicBlob(pair);
    PutTail(b, pair.d, kRsaBytes);
    for (const auto* f : {&pair.p, &pair.q, &pair.dp, &pair.dq, &pair.qinv}) PutTail(b, *f, kHalf);
    return b;
}

std::optional<cardsim::RsaPair> RsaFromBlob(std::span<const uint8_t> blob) {
    if ((blob.size() != kRsaPublicBlob && blob.size() != kRsaPairBlob) ||
        Be32(blob.data()) != kRsaBits)
        return std::nullopt;
    cardsim::RsaPair pair;
    pair.bits = kRsaBits;
    const uint8_t* p = blob.data() + 4;
    GetTail(p, pair.n, kRsaBytes);
    GetTail(p + kRsaBytes, pair.e, 4);
    if (blob.size() == kRsaPairBlob) {
        p = blob.data() + kRsaPublicBlob;
        GetTail(p, pair.d, kRsaBytes);
        p += kRsaBytes;
        for (auto* f : {&pair.p, &pair.q, &pair.dp, &pair.dq, &pair.qinv}) {
            GetTail(p, *f, kHalf);
            p += kHalf;
        }
    }
    return pair;
}

Blob Sm2PublicBlob(const cardsim::Sm2Pair& pair) {
    Blob b;
    b.reserve(kSm2PairBlob);
    PutBe32(b, cardsim::kSm2Bits);
    b.insert(b.end(), pair.x.begin(), pair.x.end());
    b.insert(b.end(), pair.y.begin(), pair.y.end());
    return b;
}

Blob Sm2PrivateBlob(const cardsim::Sm2Pair& pair) {
    Blob b;
    b.reserve(kSm2PrivateBlob);
    PutBe32(b, cardsim::kSm2Bits);
    b.insert(b.end(), pair.d.begin(), pair.d.end());
    return b;
}

Blob Sm2PairBlob(const cardsim::Sm2Pair& pair) {
    Blob b = Sm2PublicBlob(pair);
    const Blob d = Sm2PrivateBlob(pair);
    b.insert(b.end(), d.begin(), d.end());
    return b;
}

std::optional<cardsim::Sm2Pair> Sm2FromBlob(std::span<const uint8_t> blob) {
    const size_t n = blob.size();
    if ((n != kSm2PublicBlob && n != kSm2PrivateBlob && n != kSm2PairBlob) ||
        Be32(blob.data()) != cardsim::kSm2Bits)
        return std::nullopt;
    cardsim::Sm2Pair pair;
    if (n != kSm2PrivateBlob) {
        std::copy_n(blob.data() + 4, 32, pair.x.begin());
        std::copy_n(blob.data() + 36, 32, pair.y.begin());
        if (!cardsim::sm2OnCurve({pair.x, pair.y})) return std::nullopt;
    }
    if (n != kSm2PublicBlob) {
        const uint8_t* d = blob.data() + (n == kSm2PairBlob ? kSm2PublicBlob : 0) + 4;
        if (Be32(d - 4) != cardsim::kSm2Bits) return std::nullopt;
        std::copy_n(d, 32, pair.d.begin());
    }
    return pair;
}

std::optional<Blob> RsaRaw(const cardsim::RsaPair& key, bool usePrivate,
                           std::span<const uint8_t> in) {
    if (in.size() != kRsaBytes) return std::nullopt;
    Blob out(kRsaBytes);
    const auto n = std::span(key.n).last(kRsaBytes);
    const cardsim::RsaResult r = usePrivate ? cardsim::rsaPrivate(key, false, in, out)
                                            : cardsim::rsaPublic(n, key.e, in, out);
    if (r != cardsim::RsaResult::Ok) return std::nullopt;
    return out;
}

std::optional<Blob> Sm2Encrypt32(const cardsim::Sm2Pair& key, std::span<const uint8_t> in) {
    if (in.size() != 32) return std::nullopt;
    const auto c = cardsim::sm2Encrypt({key.x, key.y}, in);
    if (!c) return std::nullopt;
    Blob out(c->x.begin(), c->x.end());
    out.insert(out.end(), c->y.begin(), c->y.end());
    out.insert(out.end(), c->m.begin(), c->m.end());
    out.insert(out.end(), c->c.begin(), c->c.end());
    return out;
}

std::optional<Blob> Sm2Decrypt128(const cardsim::Sm2Pair& key, std::span<const uint8_t> in) {
    if (in.size() != 128) return std::nullopt;
    cardsim::Sm2Cipher c;
    std::copy_n(in.data(), 32, c.x.begin());
    std::copy_n(in.data() + 32, 32, c.y.begin());
    std::copy_n(in.data() + 64, 32, c.m.begin());
    c.c.assign(in.begin() + 96, in.end());
    auto plain = cardsim::sm2Decrypt(key.d, c);
    if (!plain) return std::nullopt;
    return Blob(plain->begin(), plain->end());
}

std::optional<Blob> Sm2SignHash(const cardsim::Sm2Pair& key, std::span<const uint8_t> hash) {
    if (hash.size() != 32) return std::nullopt;
    cardsim::Sm2Value e;
    std::copy(hash.begin(), hash.end(), e.begin());
    const auto sig = cardsim::sm2Sign(key.d, e);
    if (!sig) return std::nullopt;
    Blob out(sig->r.begin(), sig->r.end());
    out.insert(out.end(), sig->s.begin(), sig->s.end());
    return out;
}

bool Sm2VerifyHash(const cardsim::Sm2Pair& key, std::span<const uint8_t> hash,
                   std::span<const uint8_t> signature) {
    if (hash.size() != 32 || signature.size() != 64) return false;
    cardsim::Sm2Value e;
    std::copy(hash.begin(), hash.end(), e.begin());
    cardsim::Sm2Signature sig;
    std::copy_n(signature.data(), 32, sig.r.begin());
    std::copy_n(signature.data() + 32, 32, sig.s.begin());
    const auto ok = cardsim::sm2Verify({key.x, key.y}, e, sig);
    return ok && *ok;
}

}  // namespace fpgasim
