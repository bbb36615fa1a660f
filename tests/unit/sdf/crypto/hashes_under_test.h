// The library's software hashes behind one table, so every test runs each
// algorithm through its own streaming interface (with its own argument
// order) in the same way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "crypto/md5.h"
#include "crypto/sha.h"
#include "crypto/sm3.h"

namespace ztkdm::testing {

using Bytes = std::vector<uint8_t>;

// Room for any of the contexts.
union AnyContext {
    Sm3SoftContext sm3;
    Md5SoftContext md5;
    Sha1SoftContext sha1;
    // SHA-224 runs on this context too, as SHA-384 does on the next one.
    Sha256SoftContext sha256;
    Sha512SoftContext sha512;
};

// A message goes through init, any number of updates and then final, all on the same context and
// the same row, because a row works on just one member of the union. The 32-bit length keeps a
// single update below 4 GiB, so longer data has to come in pieces.
struct HashUnderTest {
    const char* name;  // also OpenSSL's digest name
    size_t digestLength;
    size_t blockLength;
    void (*init)(AnyContext*);
    void (*update)(AnyContext*, const uint8_t*, uint32_t);
    void (*final)(AnyContext*, uint8_t*);
};

// Lambdas without captures convert to the plain function pointers of the struct. The SHA224 and
// SHA384 rows share their update with SHA256 and SHA512, so init and final are what tell each pair
// apart and must come from the same algorithm.
inline const HashUnderTest kHashes[] = {
    {"SM3", 32, 64, [](AnyContext* c) { (void)SM3_Soft_Init(&c->sm3, nullptr, nullptr, 0); },
     [](AnyContext* c, const uint8_t* d, uint32_t n) { SM3_Soft_Update(&c->sm3, d, n); },
     [](AnyContext* c, uint8_t* out) { SM3_Soft_Final(&c->sm3, out); }},
    {"SHA1", 20, 64, [](AnyContext* c) { SHA1_Soft_Init(&c->sha1); },
     [](AnyContext* c, const uint8_t* d, uint32_t n) { SHA1_Soft_Update(d, n, &c->sha1); },
     [](AnyContext* c, uint8_t* out) { SHA1_Soft_Final(out, &c->sha1); }},
    {"SHA224", 28, 64, [](AnyContext* c) { SHA224_Soft_Init(&c->sha256); },
     [](AnyContext* c, const uint8_t* d, uint32_t n) { SHA256_Soft_Update(d, n, &c->sha256); },
     [](AnyContext* c, uint8_t* out) { SHA224_Soft_Final(out, &c->sha256); }},
    {"SHA256", 32, 64, [](AnyContext* c) { SHA256_Soft_Init(&c->sha256); },
     [](AnyContext* c, const uint8_t* d, uint32_t n) { SHA256_Soft_Update(d, n, &c->sha256); },
     [](AnyContext* c, uint8_t* out) { SHA256_Soft_Final(out, &c->sha256); }},
    {"SHA384", 48, 128, [](AnyContext* c) { SHA384_Soft_Init(&c->sha512); },
     [](AnyContext* c, const uint8_t* d, uint32_t n) { SHA512_Soft_Update(d, n, &c->sha512); },
     [](AnyContext* c, uint8_t* out) { SHA384_Soft_Final(out, &c->sha512); }},
    {"SHA512", 64, 128, [](AnyContext* c) { SHA512_Soft_Init(&c->sha512); },
     [](AnyContext* c, const uint8_t* d, uint32_t n) { SHA512_Soft_Update(d, n, &c->sha512); },
     [](AnyContext* c, uint8_t* out) { SHA512_Soft_Final(out, &c->sha512); }},
    {"MD5", 16, 64, [](AnyContext* c) { MD5_Soft_Init(&c->md5); },
     [](AnyContext* c, const uint8_t* d, uint32_t n) { MD5_Soft_Update(&c->md5, d, n); },
     [](AnyContext* c, uint8_t* out) { MD5_Soft_Final(out, &c->md5); }},
};

// Names are compared exactly, including case. A name that has no row gets the first one, SM3, with
// no error, so the order of the table matters here.
inline const HashUnderTest& HashNamed(const std::string& name) {
    for (const auto& h : kHashes)
        if (name == h.name) return h;
    return kHashes[0];
}

// Digest of data fed in the pieces whose lengths are given (they must add
// up to data.size(); zero lengths are fed as empty updates).
inline Bytes DigestInPieces(const HashUnderTest& h, const Bytes& data,
                            const std::vector<size_t>& pieces) {
    AnyContext ctx;
    h.init(&ctx);
    size_t at = 0;
    for (size_t n : pieces) {
        // An empty piece passes a null pointer, so every update has to accept null with length 0.
        h.update(&ctx, n == 0 ? nullptr : data.data() + at, static_cast<uint32_t>(n));
        at += n;
    }
    Bytes out(h.digestLength);
    h.final(&ctx, out.data());
    return out;
}

inline Bytes Digest(const HashUnderTest& h, const Bytes& data) {
    // Empty data still makes one update of length 0, whereas an empty list of pieces goes straight
    // from init to final.
    return DigestInPieces(h, data, {data.size()});
}

inline Bytes FromHex(const std::string& hex) {
    Bytes out;
    // Each pair of digits makes one byte. The bound i + 1 drops an odd last digit, so "abc" gives
    // the single byte 0xAB.
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

inline std::string ToHex(const Bytes& b) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (uint8_t v : b) {
        // The high half of the byte comes first, so 0xA5 becomes "a5".
        s += digits[v >> 4];
        s += digits[v & 15];
    }
    return s;
}

inline Bytes FromText(const std::string& text) { return Bytes(text.begin(), text.end()); }

}  // namespace ztkdm::testing
