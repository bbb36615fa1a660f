#include "crypto/der_enveloped_key.h"

#include <cstring>

#include "runtime/byte_cursor.h"

namespace ztkdm {
namespace {

constexpr uint8_t kTagInteger = 0x02;
constexpr uint8_t kTagBitString = 0x03;
constexpr uint8_t kTagOctetString = 0x04;
constexpr uint8_t kTagOid = 0x06;
constexpr uint8_t kTagSequence = 0x30;

constexpr size_t kCoordinate = ECCref_MAX_LEN;
constexpr size_t kHash = sizeof(ECCCipher{}.M);
constexpr size_t kPoint = 1 + 2 * kCoordinate;  // 04 || x || y
constexpr uint8_t kUncompressed = 0x04;
constexpr size_t kEncryptedPrivateKey = sizeof(EnvelopedEccKeyPair{}.encryptedPrivateKey);

struct Algorithm {
    uint8_t oid[7];
    uint32_t id;
};
constexpr Algorithm kAlgorithms[] = {
    {{0x2A, 0x81, 0x1C, 0x81, 0x45, 0x01, 0xE6}, SGD_SM1_ECB},
    {{0x2A, 0x81, 0x1C, 0x81, 0x45, 0x01, 0xE8}, SGD_ALG2000_ECB},
};

// The unread part of a SEQUENCE's content (or of the whole input): each
// element taken moves past it, so the next one is bounded by what is left.
class Elements {
public:
    Elements(const uint8_t* at, size_t left) : at_(at), left_(left) {}

    // The next element, which must have tag: its adjusted content length
    // and *content as DerGetLength gives them; 0 when refused.
    uint32_t Next(uint8_t tag, const uint8_t** content) {
        const uint32_t length = DerGetLength(at_, left_, tag, content);
        if (length != 0) Advance(static_cast<size_t>(*content - at_) + length);
        return length;
    }
    // Past an element read elsewhere, of used bytes.
    bool Skip(size_t used) {
        if (used > left_) return false;
        Advance(used);
        return true;
    }

    const uint8_t* at() const { return at_; }
    size_t left() const { return left_; }

private:
    void Advance(size_t used) {
        at_ += used;
        left_ -= used;
    }

    const uint8_t* at_;
    size_t left_;
};

// An INTEGER (its leading zero already left out) right-aligned into a
// 32-byte field: 1 to 32 bytes, the field's leading bytes zero.
bool GetCoordinate(Elements* in, uint8_t* field) {
    const uint8_t* value = nullptr;
    const uint32_t length = in->Next(kTagInteger, &value);
    if (length == 0 || length > kCoordinate) return false;
    std::memset(field, 0, kCoordinate - length);
    return ByteReader(value, length).Copy(field + (kCoordinate - length), length);
}

}  // namespace

uint32_t DerGetLength(const uint8_t* position, size_t available, uint8_t expectedTag,
                      const uint8_t** content) {
    if (content == nullptr) return 0;
    *content = nullptr;
    if (position == nullptr) return 0;
    ByteReader in(position, available);
    uint8_t tag = 0;
    uint8_t first = 0;
    if (!in.U8(&tag) || tag != expectedTag || !in.U8(&first)) return 0;
    size_t length = first;
    if (first & 0x80) {
        // Long form: only one or two big-endian length bytes are read.
        const size_t count = first & 0x7F;
        if (count != 1 && count != 2) return 0;
        length = 0;
        for (size_t i = 0; i < count; ++i) {
            uint8_t b = 0;
            if (!in.U8(&b)) return 0;
            length = length << 8 | b;
        }
    }
    const size_t header = available - in.size();
    ByteReader body;
    if (!in.Bytes(length, &body)) return 0;
    size_t skipped = 0;
    if (tag == kTagBitString) {
        // The unused-bits count; an empty BIT STRING has none to skip.
        if (!body.Skip(1)) return 0;
        skipped = 1;
    } else if (tag == kTagInteger) {
        // The zero a DER encoder puts before a value whose top bit is set.
        ByteReader lead = body;
        uint8_t b = 0;
        if (lead.U8(&b) && b == 0) skipped = 1;
    }
    if (length - skipped == 0) return 0;
    *content = position + header + skipped;
    return static_cast<uint32_t>(length - skipped);
}

uint32_t DerGetSm2Cipher(const uint8_t* position, uint32_t* available, ECCCipher* cipher) {
    if (available == nullptr || cipher == nullptr) return SDR_FILESIZEERR;
    Elements outer(position, *available);
    const uint8_t* body = nullptr;
    const uint32_t bodyLength = outer.Next(kTagSequence, &body);
    if (bodyLength == 0) return SDR_FILESIZEERR;

    Elements in(body, bodyLength);
    if (!GetCoordinate(&in, cipher->x) || !GetCoordinate(&in, cipher->y)) return SDR_FILESIZEERR;
    const uint8_t* hash = nullptr;
    if (in.Next(kTagOctetString, &hash) != kHash || !ByteReader(hash, kHash).Copy(cipher->M, kHash))
        return SDR_FILESIZEERR;
    const uint8_t* c = nullptr;
    const uint32_t cLength = in.Next(kTagBitString, &c);
    if (cLength == 0 || cLength > sizeof cipher->C ||
        !ByteReader(c, cLength).Copy(cipher->C, cLength))
        return SDR_FILESIZEERR;
    cipher->clength = cLength;
    *available -= static_cast<uint32_t>(outer.left());
    return SDR_OK;
}

uint32_t DerGetSm2PublicKey(const uint8_t* position, uint32_t* available,
                            ECCrefPublicKey* publicKey) {
    if (available == nullptr || publicKey == nullptr) return SDR_FILESIZEERR;
    Elements in(position, *available);
    const uint8_t* point = nullptr;
    if (in.Next(kTagBitString, &point) != kPoint) return SDR_FILESIZEERR;
    ByteReader value(point, kPoint);
    uint8_t form = 0;
    if (!value.U8(&form) || form != kUncompressed || !value.Copy(publicKey->x, kCoordinate) ||
        !value.Copy(publicKey->y, kCoordinate))
        return SDR_FILESIZEERR;
    publicKey->bits = ECCref_MAX_BITS;
    *available -= static_cast<uint32_t>(in.left());
    return SDR_OK;
}

uint32_t DerGetSm2EnvelopedKey(const uint8_t* input, const uint32_t& totalLength,
                               EnvelopedEccKeyPair* record) {
    if (record == nullptr) return SDR_FILESIZEERR;
    // The outer SEQUENCE is exactly the whole input.
    Elements whole(input, totalLength);
    const uint8_t* body = nullptr;
    const uint32_t bodyLength = whole.Next(kTagSequence, &body);
    if (bodyLength == 0 || whole.left() != 0) return SDR_FILESIZEERR;
    Elements in(body, bodyLength);

    const uint8_t* oid = nullptr;
    const uint32_t oidLength = in.Next(kTagOid, &oid);
    if (oidLength == 0) return SDR_FILESIZEERR;
    record->symAlgId = 0;
    for (const Algorithm& a : kAlgorithms) {
        if (oidLength == sizeof a.oid && std::memcmp(oid, a.oid, sizeof a.oid) == 0)
            record->symAlgId = a.id;
    }
    if (record->symAlgId == 0) return SDR_ALGNOTSUPPORT;

    uint32_t used = static_cast<uint32_t>(in.left());
    uint32_t rc = DerGetSm2Cipher(in.at(), &used, &record->encryptedKey);
    if (rc != SDR_OK) return rc;
    if (!in.Skip(used)) return SDR_FILESIZEERR;
    used = static_cast<uint32_t>(in.left());
    rc = DerGetSm2PublicKey(in.at(), &used, &record->publicKey);
    if (rc != SDR_OK) return rc;
    if (!in.Skip(used)) return SDR_FILESIZEERR;

    // What follows the encrypted private key is ignored.
    const uint8_t* key = nullptr;
    if (in.Next(kTagBitString, &key) != kEncryptedPrivateKey ||
        !ByteReader(key, kEncryptedPrivateKey)
             .Copy(record->encryptedPrivateKey, kEncryptedPrivateKey))
        return SDR_FILESIZEERR;
    return SDR_OK;
}

}  // namespace ztkdm
