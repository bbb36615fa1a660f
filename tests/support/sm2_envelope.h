// SM2 enveloped key pairs for the tests, written as a DER encoder writes
// them: SEQUENCE { OBJECT IDENTIFIER of the symmetric algorithm,
// SEQUENCE { INTEGER x, INTEGER y, OCTET STRING M, BIT STRING C },
// BIT STRING 04 || x || y, BIT STRING of the encrypted private key }, with
// minimal INTEGERs (a leading zero only before a top bit set) and lengths in
// short form, 0x81 n or 0x82 n n. Each element can be written differently
// for tests of malformed envelopes. Plain C++, no library header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <vector>

namespace ztkdm::test::envelope {

using Bytes = std::vector<uint8_t>;

inline Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The OBJECT IDENTIFIER contents of the two symmetric algorithms.
inline const Bytes kSm1EcbOid{0x2A, 0x81, 0x1C, 0x81, 0x45, 0x01, 0xE6};
inline const Bytes kAlg2000EcbOid{0x2A, 0x81, 0x1C, 0x81, 0x45, 0x01, 0xE8};

// The minimal length field of n content bytes (n below 0x10000).
inline Bytes Length(size_t n) {
    if (n < 0x80) return {static_cast<uint8_t>(n)};
    if (n < 0x100) return {0x81, static_cast<uint8_t>(n)};
    return {0x82, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)};
}

using LengthForm = std::function<Bytes(size_t)>;

inline Bytes Tlv(uint8_t tag, const Bytes& content, const LengthForm& length = Length) {
    return Cat({{tag}, length(content.size()), content});
}

// A big-endian unsigned value as a minimal INTEGER.
inline Bytes Integer(const Bytes& value) {
    size_t i = 0;
    while (i + 1 < value.size() && value[i] == 0) ++i;
    Bytes body(value.begin() + static_cast<std::ptrdiff_t>(i), value.end());
    if (body.empty() || body[0] & 0x80) body.insert(body.begin(), 0);
    return Tlv(0x02, body);
}

// A BIT STRING of whole bytes (no unused bits).
inline Bytes BitString(const Bytes& bits) { return Tlv(0x03, Cat({{0x00}, bits})); }

// The values of an envelope: the OID contents, the SM2 ciphertext of the
// symmetric key (x, y 32 bytes each, M 32, C 1..136), the public key (x, y)
// and the encrypted private key (32 bytes).
struct Envelope {
    Bytes oid = kSm1EcbOid;
    Bytes x, y, m, c;
    Bytes publicX, publicY;
    Bytes encryptedPrivateKey;
};

// Each element of an envelope as written (tag, length and content), and the
// length forms of the two SEQUENCEs.
struct Encoded {
    Bytes oid, x, y, m, c, publicKey, privateKey;
    Bytes after;  // inside the outer SEQUENCE, after the encrypted private key
    LengthForm cipherLength = Length, outerLength = Length;
};

inline Encoded Encode(const Envelope& e) {
    Encoded out;
    out.oid = Tlv(0x06, e.oid);
    out.x = Integer(e.x);
    out.y = Integer(e.y);
    out.m = Tlv(0x04, e.m);
    out.c = BitString(e.c);
    out.publicKey = BitString(Cat({{0x04}, e.publicX, e.publicY}));
    out.privateKey = BitString(e.encryptedPrivateKey);
    return out;
}

inline Bytes Assemble(const Encoded& e) {
    const Bytes cipher = Tlv(0x30, Cat({e.x, e.y, e.m, e.c}), e.cipherLength);
    return Tlv(0x30, Cat({e.oid, cipher, e.publicKey, e.privateKey, e.after}), e.outerLength);
}

inline Bytes Der(const Envelope& e) { return Assemble(Encode(e)); }

}  // namespace ztkdm::test::envelope
