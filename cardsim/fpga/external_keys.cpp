// The external-key commands of the card: free-standing key pairs handed out
// as blobs, and raw RSA and SM2 operations with a key blob that travels in
// the request (README.md, "External keys"). The card keeps nothing.
#include <cstring>
#include <optional>

#include "card.h"
#include "key_blobs.h"

namespace fpgasim {
namespace {

constexpr size_t kFrame = 1024;
constexpr size_t kHashBytes = 32;
constexpr size_t kSignatureBytes = 64;
constexpr size_t kSm2Plain = 32;
constexpr size_t kSm2Cipher = 128;

// RSA values travel as 32-bit groups in reverse order; the bytes inside a
// group keep theirs. The same swap turns them back.
Blob ReverseGroups(const uint8_t* p, size_t n) {
    Blob out(n);
    for (size_t i = 0; i < n; i += 4) std::memcpy(out.data() + n - 4 - i, p + i, 4);
    return out;
}

// The request data split into the key blob and the value of `valueBytes`
// that follows it. False when the data are not longer than the value.
struct BlobAndValue {
    std::span<const uint8_t> blob;
    std::span<const uint8_t> value;
};
bool Split(const Request& rq, size_t valueBytes, BlobAndValue* out) {
    if (rq.n <= valueBytes) return false;
    out->blob = {rq.data, rq.n - valueBytes};
    out->value = {rq.data + rq.n - valueBytes, valueBytes};
    return true;
}

// RSA with the blob: the public operation takes a public or a pair blob,
// the private one only a pair blob (the private key's form).
uint16_t Rsa(const Request& rq, bool usePrivate, std::vector<uint8_t>& r) {
    BlobAndValue in;
    if (!Split(rq, kRsaBytes, &in)) return kWrongLength;
    if (usePrivate && in.blob.size() != kRsaPairBlob) return kBadData;
    const auto key = RsaFromBlob(in.blob);
    if (!key) return kBadData;
    const Blob value = ReverseGroups(in.value.data(), kRsaBytes);
    const auto out = RsaRaw(*key, usePrivate, value);
    if (!out) return kBadData;  // not below the modulus, or a key the operation refuses
    r = ReverseGroups(out->data(), out->size());
    return kOk;
}

// An SM2 key of the blob that holds the part asked for: a public or pair
// blob for the public part, a private or pair blob for D.
std::optional<cardsim::Sm2Pair> Sm2Key(std::span<const uint8_t> blob, bool usePrivate) {
    const size_t unwanted = usePrivate ? kSm2PublicBlob : kSm2PrivateBlob;
    if (blob.size() == unwanted) return std::nullopt;
    return Sm2FromBlob(blob);
}

struct Commands {
    static uint16_t GenerateRsa(Card&, const Request&, std::vector<uint8_t>& r) {
        const auto pair = cardsim::rsaGenerate(1024);
        if (!pair) return kInternal;
        r = RsaPairBlob(*pair);
        return kOk;
    }
    static uint16_t GenerateSm2(Card&, const Request&, std::vector<uint8_t>& r) {
        const auto pair = cardsim::sm2Generate();
        if (!pair) return kInternal;
        r = Sm2PairBlob(*pair);
        return kOk;
    }
    static uint16_t RsaPublic(Card&, const Request& rq, std::vector<uint8_t>& r) {
        return Rsa(rq, false, r);
    }
    static uint16_t RsaPrivate(Card&, const Request& rq, std::vector<uint8_t>& r) {
        return Rsa(rq, true, r);
    }
    static uint16_t Sm2Encrypt(Card&, const Request& rq, std::vector<uint8_t>& r) {
        BlobAndValue in;
        if (!Split(rq, kSm2Plain, &in)) return kWrongLength;
        const auto key = Sm2Key(in.blob, false);
        if (!key) return kBadData;
        auto out = Sm2Encrypt32(*key, in.value);
        if (!out) return kInternal;
        r = std::move(*out);
        return kOk;
    }
    static uint16_t Sm2Decrypt(Card&, const Request& rq, std::vector<uint8_t>& r) {
        BlobAndValue in;
        if (!Split(rq, kSm2Cipher, &in)) return kWrongLength;
        const auto key = Sm2Key(in.blob, true);
        if (!key) return kBadData;
        auto out = Sm2Decrypt128(*key, in.value);
        if (!out) return kBadData;  // C1 off the curve or C3 not matching
        r = std::move(*out);
        return kOk;
    }
    static uint16_t Sm2Sign(Card&, const Request& rq, std::vector<uint8_t>& r) {
        const auto key = Sm2Key({rq.data, kSm2PrivateBlob}, true);
        if (!key) return kBadData;
        auto out = Sm2SignHash(*key, {rq.data + kSm2PrivateBlob, kHashBytes});
        if (!out) return kBadData;  // D out of range
        r = std::move(*out);
        return kOk;
    }
    static uint16_t Sm2Verify(Card&, const Request& rq, std::vector<uint8_t>&) {
        const auto key = Sm2Key({rq.data, kSm2PublicBlob}, false);
        if (!key) return kBadData;
        const uint8_t* hash = rq.data + kSm2PublicBlob;
        return Sm2VerifyHash(*key, {hash, kHashBytes}, {hash + kHashBytes, kSignatureBytes})
                   ? static_cast<uint16_t>(kOk)
                   : static_cast<uint16_t>(kNotVerified);
    }

    // Generation and the operations whose data hold a blob of any length
    // are written as whole frames; signature and verification carry blobs
    // of fixed lengths and are written to fit.
    static constexpr CommandRow kRows[] = {
        {0xA2, 0, kFrame, GenerateRsa},
        {0xC0, 0, kFrame, GenerateSm2},
        {0xA0, kByHandler, kFrame, RsaPublic},
        {0xA1, kByHandler, kFrame, RsaPrivate},
        {0xC1, kByHandler, kFrame, Sm2Encrypt},
        {0xC2, kByHandler, kFrame, Sm2Decrypt},
        {0xC3, kSm2PrivateBlob + kHashBytes, 4 + kSm2PrivateBlob + kHashBytes, Sm2Sign},
        {0xC4, kSm2PublicBlob + kHashBytes + kSignatureBytes,
         4 + kSm2PublicBlob + kHashBytes + kSignatureBytes, Sm2Verify},
    };
};

}  // namespace

std::span<const CommandRow> ExternalKeyCommands() { return Commands::kRows; }

}  // namespace fpgasim
