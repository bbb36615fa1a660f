// A fixture for the hash provider and the hash routing against the driver
// stand-in (whose bulk cipher is AES-128), with OpenSSL as the oracle: the
// card MAC is the last block of AES-128-CBC over the padded data under the
// fixed key and IV, the keyed finish the folded AES-128-ECB of the padded
// digest under the fixed finish key. The fixed values are written out here
// by hand.
#pragma once

#include <openssl/evp.h>

#include <string>

#include "das_fixture.h"
#include "hex_bytes.h"

namespace bp::test {

using hexbytes::Bytes;
using hexbytes::Hex;

inline const Bytes kMacKey = Hex("3c597693b0cdea0724415e7b98b5d2ef");
inline const Bytes kMacIv = Hex("c3ee19446f9ac5f01b46719cc7f21d48");
inline const Bytes kFinishKey = Hex("96cb00356a9fd4093e73a8dd12477cb1");

inline Bytes Pad16(Bytes data) {
    const size_t p = 16 - data.size() % 16;
    data.insert(data.end(), p, static_cast<uint8_t>(p));
    return data;
}

inline Bytes Aes(const EVP_CIPHER* cipher, const Bytes& key, const Bytes* iv, const Bytes& in) {
    Bytes out(in.size() + 16);
    int n = 0, tail = 0;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    const bool ok = EVP_EncryptInit_ex(ctx, cipher, nullptr, key.data(),
                                       iv ? iv->data() : nullptr) == 1 &&
                    EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
                    EVP_EncryptUpdate(ctx, out.data(), &n, in.data(),
                                      static_cast<int>(in.size())) == 1 &&
                    EVP_EncryptFinal_ex(ctx, out.data() + n, &tail) == 1;
    EVP_CIPHER_CTX_free(ctx);
    EXPECT_TRUE(ok);
    out.resize(static_cast<size_t>(n + tail));
    return out;
}

inline Bytes CardMac(const Bytes& data, const Bytes& iv = kMacIv) {
    const Bytes c = Aes(EVP_aes_128_cbc(), kMacKey, &iv, Pad16(data));
    return Bytes(c.end() - 16, c.end());
}

inline Bytes Digest(const EVP_MD* md, const Bytes& data) {
    Bytes out(EVP_MAX_MD_SIZE);
    unsigned n = 0;
    EXPECT_EQ(EVP_Digest(data.data(), data.size(), out.data(), &n, md, nullptr), 1);
    out.resize(n);
    return out;
}

// The keyed value: E = ECB(pad(digest)) in blocks A, B (, C) gives
// A^B, A (or A^B, A^C, A).
inline Bytes KeyedValue(const EVP_MD* md, const Bytes& data) {
    const Bytes e = Aes(EVP_aes_128_ecb(), kFinishKey, nullptr, Pad16(Digest(md, data)));
    Bytes out(e.size());
    for (size_t i = 0; i < 16; ++i) {
        out[i] = static_cast<uint8_t>(e[i] ^ e[16 + i]);
        out[e.size() - 16 + i] = e[i];
        if (e.size() == 48) out[16 + i] = static_cast<uint8_t>(e[i] ^ e[32 + i]);
    }
    return out;
}

inline Bytes Counting(size_t n, uint8_t start = 1) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(start + i);
    return b;
}

// Lines of the driver's log that start with the word.
inline size_t LogLines(const std::string& word) {
    const std::string log = fpgasim_log_text();
    size_t n = 0;
    for (size_t at = 0; at < log.size();) {
        if (log.compare(at, word.size() + 1, word + " ") == 0) ++n;
        const size_t end = log.find('\n', at);
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return n;
}

}  // namespace bp::test
