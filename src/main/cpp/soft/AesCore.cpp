// AES-128 on the byte substitution tables and 32-bit column words: a state
// column is one little-endian word (byte 0 of the column in bits 0-7), and
// MixColumns doubles the four bytes of a word at once in GF(2^8).
#include "soft/AesCore.h"

#include <cstring>

namespace {

constexpr uint8_t s_box[256] = {
    0x63, 0x7c, 0x77, 0x7b, 0xf2, 0x6b, 0x6f, 0xc5, 0x30, 0x01, 0x67, 0x2b, 0xfe, 0xd7, 0xab, 0x76,
    0xca, 0x82, 0xc9, 0x7d, 0xfa, 0x59, 0x47, 0xf0, 0xad, 0xd4, 0xa2, 0xaf, 0x9c, 0xa4, 0x72, 0xc0,
    0xb7, 0xfd, 0x93, 0x26, 0x36, 0x3f, 0xf7, 0xcc, 0x34, 0xa5, 0xe5, 0xf1, 0x71, 0xd8, 0x31, 0x15,
    0x04, 0xc7, 0x23, 0xc3, 0x18, 0x96, 0x05, 0x9a, 0x07, 0x12, 0x80, 0xe2, 0xeb, 0x27, 0xb2, 0x75,
    0x09, 0x83, 0x2c, 0x1a, 0x1b, 0x6e, 0x5a, 0xa0, 0x52, 0x3b, 0xd6, 0xb3, 0x29, 0xe3, 0x2f, 0x84,
    0x53, 0xd1, 0x00, 0xed, 0x20, 0xfc, 0xb1, 0x5b, 0x6a, 0xcb, 0xbe, 0x39, 0x4a, 0x4c, 0x58, 0xcf,
    0xd0, 0xef, 0xaa, 0xfb, 0x43, 0x4d, 0x33, 0x85, 0x45, 0xf9, 0x02, 0x7f, 0x50, 0x3c, 0x9f, 0xa8,
    0x51, 0xa3, 0x40, 0x8f, 0x92, 0x9d, 0x38, 0xf5, 0xbc, 0xb6, 0xda, 0x21, 0x10, 0xff, 0xf3, 0xd2,
    0xcd, 0x0c, 0x13, 0xec, 0x5f, 0x97, 0x44, 0x17, 0xc4, 0xa7, 0x7e, 0x3d, 0x64, 0x5d, 0x19, 0x73,
    0x60, 0x81, 0x4f, 0xdc, 0x22, 0x2a, 0x90, 0x88, 0x46, 0xee, 0xb8, 0x14, 0xde, 0x5e, 0x0b, 0xdb,
    0xe0, 0x32, 0x3a, 0x0a, 0x49, 0x06, 0x24, 0x5c, 0xc2, 0xd3, 0xac, 0x62, 0x91, 0x95, 0xe4, 0x79,
    0xe7, 0xc8, 0x37, 0x6d, 0x8d, 0xd5, 0x4e, 0xa9, 0x6c, 0x56, 0xf4, 0xea, 0x65, 0x7a, 0xae, 0x08,
    0xba, 0x78, 0x25, 0x2e, 0x1c, 0xa6, 0xb4, 0xc6, 0xe8, 0xdd, 0x74, 0x1f, 0x4b, 0xbd, 0x8b, 0x8a,
    0x70, 0x3e, 0xb5, 0x66, 0x48, 0x03, 0xf6, 0x0e, 0x61, 0x35, 0x57, 0xb9, 0x86, 0xc1, 0x1d, 0x9e,
    0xe1, 0xf8, 0x98, 0x11, 0x69, 0xd9, 0x8e, 0x94, 0x9b, 0x1e, 0x87, 0xe9, 0xce, 0x55, 0x28, 0xdf,
    0x8c, 0xa1, 0x89, 0x0d, 0xbf, 0xe6, 0x42, 0x68, 0x41, 0x99, 0x2d, 0x0f, 0xb0, 0x54, 0xbb, 0x16,
};

// The inverse of s_box, made once from it.
struct InverseBox {
    uint8_t v[256];
    constexpr InverseBox() : v() {
        for (int i = 0; i < 256; ++i) v[s_box[i]] = static_cast<uint8_t>(i);
    }
};
constexpr InverseBox inv_s_box;

constexpr uint8_t rcon_tab[10] = {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80, 0x1b, 0x36};

constexpr uint32_t kKeyLength = 16, kRounds = 10, kBlock = 16;

uint32_t Load(const uint8_t* p) {
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

void Store(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Each of the four bytes times x in GF(2^8).
uint32_t Double(uint32_t w) {
    const uint32_t high = w & 0x80808080u;
    return ((w & 0x7F7F7F7Fu) << 1) ^ ((high >> 7) * 0x1Bu);
}

uint32_t RotateBytes(uint32_t w, int bytes) { return w >> (8 * bytes) | w << (32 - 8 * bytes); }

uint32_t SubWord(uint32_t w, const uint8_t* box) {
    return box[w & 0xFF] | box[w >> 8 & 0xFF] << 8 | box[w >> 16 & 0xFF] << 16 |
           static_cast<uint32_t>(box[w >> 24]) << 24;
}

// MixColumns of one column: out_i = 2 a_i + 3 a_(i+1) + a_(i+2) + a_(i+3).
uint32_t MixColumn(uint32_t a) {
    const uint32_t a1 = RotateBytes(a, 1);
    return Double(a ^ a1) ^ a1 ^ RotateBytes(a, 2) ^ RotateBytes(a, 3);
}

// InvMixColumns: multiplying by {04}x^2 + {05} first turns the inverse
// matrix into the forward one.
uint32_t InvMixColumn(uint32_t a) {
    const uint32_t u = Double(Double(a ^ RotateBytes(a, 2)));
    return MixColumn(a ^ u);
}

void ExpandKey(const uint8_t* key, aes_ctx* ctx) {
    uint32_t* w = ctx->k_sch;
    for (uint32_t i = 0; i < 4; ++i) w[i] = Load(key + 4 * i);
    for (uint32_t i = 4; i < 44; ++i) {
        uint32_t t = w[i - 1];
        if (i % 4 == 0) t = SubWord(RotateBytes(t, 1), s_box) ^ rcon_tab[i / 4 - 1];
        w[i] = w[i - 4] ^ t;
    }
    ctx->n_rnd = kRounds;
    ctx->n_blk = kBlock;
}

// SubBytes and ShiftRows of the state columns s into t (box: s_box or inv_s_box;
// step 1 shifts rows left, step 3 right).
void SubShift(const uint32_t* s, uint32_t* t, const uint8_t* box, int step) {
    for (int c = 0; c < 4; ++c) {
        t[c] = box[s[c] & 0xFF] | box[s[(c + step) & 3] >> 8 & 0xFF] << 8 |
               box[s[(c + 2 * step) & 3] >> 16 & 0xFF] << 16 |
               static_cast<uint32_t>(box[s[(c + 3 * step) & 3] >> 24]) << 24;
    }
}

}  // namespace

bool aes_enc_key(const uint8_t* key, uint32_t keyLength, aes_ctx* ctx) {
    if (keyLength != kKeyLength) return false;
    ExpandKey(key, ctx);
    return true;
}

// The decryption schedule is the encryption one; the rounds run it backwards.
bool aes_dec_key(const uint8_t* key, uint32_t keyLength, aes_ctx* ctx) {
    return aes_enc_key(key, keyLength, ctx);
}

void aes_enc_blk(const uint8_t* in, uint8_t* out, const aes_ctx* ctx) {
    const uint32_t* k = ctx->k_sch;
    uint32_t s[4], t[4];
    for (int c = 0; c < 4; ++c) s[c] = Load(in + 4 * c) ^ k[c];
    for (uint32_t round = 1; round <= kRounds; ++round) {
        SubShift(s, t, s_box, 1);
        for (int c = 0; c < 4; ++c)
            s[c] = (round == kRounds ? t[c] : MixColumn(t[c])) ^ k[4 * round + c];
    }
    for (int c = 0; c < 4; ++c) Store(out + 4 * c, s[c]);
}

void aes_dec_blk(const uint8_t* in, uint8_t* out, const aes_ctx* ctx) {
    const uint32_t* k = ctx->k_sch;
    uint32_t s[4], t[4];
    for (int c = 0; c < 4; ++c) s[c] = Load(in + 4 * c) ^ k[4 * kRounds + c];
    for (uint32_t round = kRounds; round >= 1; --round) {
        SubShift(s, t, inv_s_box.v, 3);
        for (int c = 0; c < 4; ++c) {
            const uint32_t x = t[c] ^ k[4 * (round - 1) + c];
            s[c] = round == 1 ? x : InvMixColumn(x);
        }
    }
    for (int c = 0; c < 4; ++c) Store(out + 4 * c, s[c]);
}
