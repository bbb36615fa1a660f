// SM2 enveloped key pairs of any content and length: the reader stays within
// the bytes given, answers SDR_OK, SDR_FILESIZEERR or SDR_ALGNOTSUPPORT, and
// what it accepts is a record of the layout's values, which written again
// as a DER encoder writes it (tests/support/sm2_envelope.h) reads back the
// same. The element readers are run on the input from its start too. The
// input is an exact-size heap copy, so that any access past it is caught.
#include <cstring>
#include <vector>

#include "crypto/der_enveloped_key.h"
#include "sm2_envelope.h"

namespace {

using ztkdm::test::envelope::Bytes;

void Require(bool condition) {
    if (!condition) __builtin_trap();
}

bool AllZero(const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (p[i] != 0) return false;
    return true;
}

Bytes Field(const uint8_t* p, size_t n) { return Bytes(p, p + n); }

// The values of an accepted record as an envelope of the builder.
ztkdm::test::envelope::Envelope Values(const ztkdm::EnvelopedEccKeyPair& r) {
    ztkdm::test::envelope::Envelope e;
    e.oid = r.symAlgId == SGD_SM1_ECB ? ztkdm::test::envelope::kSm1EcbOid
                                      : ztkdm::test::envelope::kAlg2000EcbOid;
    e.x = Field(r.encryptedKey.x, 32);
    e.y = Field(r.encryptedKey.y, 32);
    e.m = Field(r.encryptedKey.M, 32);
    e.c = Field(r.encryptedKey.C, r.encryptedKey.clength);
    e.publicX = Field(r.publicKey.x, 32);
    e.publicY = Field(r.publicKey.y, 32);
    e.encryptedPrivateKey = Field(r.encryptedPrivateKey, 32);
    return e;
}

void CheckRecord(const ztkdm::EnvelopedEccKeyPair& r) {
    Require(r.symAlgId == SGD_SM1_ECB || r.symAlgId == SGD_ALG2000_ECB);
    const ECCCipher& c = r.encryptedKey;
    Require(c.clength >= 1 && c.clength <= sizeof c.C);
    Require(AllZero(c.C + c.clength, sizeof c.C - c.clength));
    Require(r.publicKey.bits == 256);
}

void CheckEnvelope(const std::vector<uint8_t>& input) {
    ztkdm::EnvelopedEccKeyPair record{};
    const auto length = static_cast<uint32_t>(input.size());
    const uint32_t rc = ztkdm::DerGetSm2EnvelopedKey(input.data(), length, &record);
    Require(rc == SDR_OK || rc == SDR_FILESIZEERR || rc == SDR_ALGNOTSUPPORT);
    if (rc != SDR_OK) return;
    CheckRecord(record);
    // A coordinate of zero has no INTEGER the reader takes (02 01 00 is
    // empty once its zero is left out).
    if (AllZero(record.encryptedKey.x, 32) || AllZero(record.encryptedKey.y, 32)) return;
    const Bytes again = ztkdm::test::envelope::Der(Values(record));
    ztkdm::EnvelopedEccKeyPair reread{};
    const auto againLength = static_cast<uint32_t>(again.size());
    Require(ztkdm::DerGetSm2EnvelopedKey(again.data(), againLength, &reread) == SDR_OK);
    Require(std::memcmp(&reread, &record, sizeof record) == 0);
}

void CheckElements(const std::vector<uint8_t>& input) {
    const uint8_t* begin = input.data();
    for (const uint8_t tag :
         {uint8_t{0x02}, uint8_t{0x03}, uint8_t{0x04}, uint8_t{0x06}, uint8_t{0x30}}) {
        const uint8_t* content = nullptr;
        const uint32_t n = ztkdm::DerGetLength(begin, input.size(), tag, &content);
        Require((n == 0) == (content == nullptr));
        if (n != 0)
            Require(content >= begin + 2 &&
                    n <= input.size() - static_cast<size_t>(content - begin));
    }
    ECCCipher cipher{};
    auto available = static_cast<uint32_t>(input.size());
    if (ztkdm::DerGetSm2Cipher(begin, &available, &cipher) == SDR_OK) {
        Require(available <= input.size());
        Require(cipher.clength >= 1 && cipher.clength <= sizeof cipher.C);
    }
    ECCrefPublicKey key{};
    available = static_cast<uint32_t>(input.size());
    if (ztkdm::DerGetSm2PublicKey(begin, &available, &key) == SDR_OK)
        Require(available <= input.size() && key.bits == 256);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<uint8_t> input(data, data + size);
    CheckEnvelope(input);
    CheckElements(input);
    return 0;
}
