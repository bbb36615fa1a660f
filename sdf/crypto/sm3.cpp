// SM3 (GB/T 32905): the streaming interface, the compression function CF,
// and the SM2 user digest Z.
#include "crypto/sm3.h"
#include "runtime/wipe.h"

#include <array>
#include <cstring>

#include "crypto/hash_blocks.h"
#include "crypto/hash_util.h"
#include "crypto/md_buffer.h"

namespace ztkdm {
namespace hash {
namespace {

constexpr uint32_t kIv[8] = {0x7380166f, 0x4914b2b9, 0x172442d7, 0xda8a0600,
                             0xa96f30bc, 0x163138aa, 0xe38dee4d, 0xb0fb0e4e};

constexpr uint32_t T(int j) { return j < 16 ? 0x79cc4519u : 0x7a879d8au; }

// T_j rotated left by j mod 32, as round j uses it.
constexpr std::array<uint32_t, 64> kRotatedT = [] {
    std::array<uint32_t, 64> t{};
    // The rotation count restarts at round 32. Round 33, for example, rotates 0x7a879d8a by 1 and
    // stores 0xf50f3b14.
    for (int j = 0; j < 64; ++j) t[j] = Rotl(T(j), j % 32);
    return t;
}();

inline uint32_t P0(uint32_t x) { return x ^ Rotl(x, 9) ^ Rotl(x, 17); }
// P1 mixes words in the message expansion, while P0 acts on the state at the end of each round.
inline uint32_t P1(uint32_t x) { return x ^ Rotl(x, 15) ^ Rotl(x, 23); }

// FF and GG: parity for rounds 0-15; majority and choice after. The two
// terms of each later form share no bit, so they are added, not or-ed.
#define ZT_FF0(x, y, z) (x ^ y ^ z)
// The arguments are not parenthesised, so these four macros may only be given plain variables, as
// ZT_SM3_ROUND is by ZT_SM3_FOUR.
#define ZT_GG0(x, y, z) (x ^ y ^ z)
// Where x and y agree, the first term yields their common bit and x ^ y masks z out; where they
// differ, z decides. Bits 1, 0, 1 give 0 + 1 = 1.
#define ZT_FF1(x, y, z) ((x & y) + (z & (x ^ y)))
#define ZT_GG1(x, y, z) ((x & y) + (z & ~x))

// One round. With the renaming (A,B,C,D,E,F,G,H) -> (D,A,B,C,H,E,F,G) of the
// next round, D and H receive TT1 and P0(TT2) and B, F are rotated in place.
#define ZT_SM3_ROUND(A, B, C, D, E, F, G, H, FF, GG, tj, wj, wj4) \
    do {                                                          \
        const uint32_t a12_ = Rotl(A, 12);                        \
        const uint32_t ss1_ = Rotl(a12_ + E + (tj), 7);           \
        const uint32_t ss2_ = ss1_ ^ a12_;                        \
        const uint32_t wj_ = (wj);                                \
        D += FF(A, B, C) + ss2_ + (wj_ ^ (wj4));                  \
        H += GG(E, F, G) + ss1_ + wj_;                            \
        B = Rotl(B, 9);                                           \
        F = Rotl(F, 19);                                          \
        H = P0(H);                                                \
    } while (0)

// W[j+4] from the ring of the last 16 words, made just before round j needs it.
#define ZT_SM3_EXPAND(j)                                                                   \
    (w[((j) + 4) & 15] = P1(w[((j) + 4) & 15] ^ w[((j) + 11) & 15] ^                       \
                            Rotl(w[((j) + 1) & 15], 15)) ^                                 \
                         Rotl(w[((j) + 7) & 15], 7) ^ w[((j) + 14) & 15])
// Rounds 0 to 11 read at most W[j+4] = W[15], which the block itself supplies, so there is nothing
// to expand.
#define ZT_SM3_NOEXPAND(j) ((void)0)

// The values stay in their variables and the names shift by one place each round instead; after
// four rounds they line up again, so the next group can start with a. Inside a round both sums
// must come before B and F are rotated, because FF and GG read the old values. EXPAND(j) must
// precede round j, which reads W[j+4].
#define ZT_SM3_FOUR(j, FF, GG, EXPAND)                                                    \
    EXPAND(j + 0);                                                                        \
    ZT_SM3_ROUND(a, b, c, d, e, f, g, h, FF, GG, t[j + 0], w[(j + 0) & 15], w[(j + 4) & 15]); \
    EXPAND(j + 1);                                                                        \
    ZT_SM3_ROUND(d, a, b, c, h, e, f, g, FF, GG, t[j + 1], w[(j + 1) & 15], w[(j + 5) & 15]); \
    EXPAND(j + 2);                                                                        \
    ZT_SM3_ROUND(c, d, a, b, g, h, e, f, FF, GG, t[j + 2], w[(j + 2) & 15], w[(j + 6) & 15]); \
    EXPAND(j + 3);                                                                        \
    ZT_SM3_ROUND(b, c, d, a, f, g, h, e, FF, GG, t[j + 3], w[(j + 3) & 15], w[(j + 7) & 15])

// t[j] is T_j already rotated by j mod 32.
ZT_HASH_CORE void Sm3Core(uint32_t V[8], const uint32_t* t, const uint8_t* p, size_t blocks) {
    // The state lives in locals across all blocks and is written back after each one. With blocks
    // equal to 0, V stays as it was.
    uint32_t a = V[0], b = V[1], c = V[2], d = V[3], e = V[4], f = V[5], g = V[6], h = V[7];
    for (; blocks != 0; --blocks, p += 64) {
        uint32_t w[16];
        for (int i = 0; i < 16; ++i) w[i] = LoadBe32(p + 4 * i);
        ZT_SM3_FOUR(0, ZT_FF0, ZT_GG0, ZT_SM3_NOEXPAND);
        ZT_SM3_FOUR(4, ZT_FF0, ZT_GG0, ZT_SM3_NOEXPAND);
        ZT_SM3_FOUR(8, ZT_FF0, ZT_GG0, ZT_SM3_NOEXPAND);
        // Round 12 is the first to need a word past the block. It builds W[16] from W[0], W[7],
        // W[13], W[3] and W[10] and stores it in slot 0 over W[0], which no later step reads.
        ZT_SM3_FOUR(12, ZT_FF0, ZT_GG0, ZT_SM3_EXPAND);
        // The switch to FF1 and GG1 at round 16 has to coincide with the change of constant in
        // T(j).
        ZT_SM3_FOUR(16, ZT_FF1, ZT_GG1, ZT_SM3_EXPAND);
        ZT_SM3_FOUR(20, ZT_FF1, ZT_GG1, ZT_SM3_EXPAND);
        ZT_SM3_FOUR(24, ZT_FF1, ZT_GG1, ZT_SM3_EXPAND);
        ZT_SM3_FOUR(28, ZT_FF1, ZT_GG1, ZT_SM3_EXPAND);
        ZT_SM3_FOUR(32, ZT_FF1, ZT_GG1, ZT_SM3_EXPAND);
        ZT_SM3_FOUR(36, ZT_FF1, ZT_GG1, ZT_SM3_EXPAND);
        ZT_SM3_FOUR(40, ZT_FF1, ZT_GG1, ZT_SM3_EXPAND);
        ZT_SM3_FOUR(44, ZT_FF1, ZT_GG1, ZT_SM3_EXPAND);
        ZT_SM3_FOUR(48, ZT_FF1, ZT_GG1, ZT_SM3_EXPAND);
        ZT_SM3_FOUR(52, ZT_FF1, ZT_GG1, ZT_SM3_EXPAND);
        ZT_SM3_FOUR(56, ZT_FF1, ZT_GG1, ZT_SM3_EXPAND);
        ZT_SM3_FOUR(60, ZT_FF1, ZT_GG1, ZT_SM3_EXPAND);
        // The chaining step of SM3 is an XOR with the previous state, not an addition as in
        // SHA-256. Each assignment updates both V and the local, so the next block starts from the
        // chained value.
        a = V[0] ^= a;
        b = V[1] ^= b;
        c = V[2] ^= c;
        d = V[3] ^= d;
        e = V[4] ^= e;
        f = V[5] ^= f;
        g = V[6] ^= g;
        h = V[7] ^= h;
    }
}

#undef ZT_SM3_FOUR
#undef ZT_SM3_NOEXPAND
#undef ZT_SM3_EXPAND
#undef ZT_SM3_ROUND
#undef ZT_GG1
#undef ZT_FF1
#undef ZT_GG0
#undef ZT_FF0

}  // namespace

void Sm3BlocksPortable(uint32_t V[8], const uint8_t* data, size_t blocks) {
    Sm3Core(V, kRotatedT.data(), data, blocks);
}

// The body and the result are those of Sm3BlocksPortable; only the target macro differs.
ZT_BMI2_TARGET void Sm3BlocksBmi2(uint32_t V[8], const uint8_t* data, size_t blocks) {
    Sm3Core(V, kRotatedT.data(), data, blocks);
}

void Sm3Blocks(uint32_t V[8], const uint8_t* data, size_t blocks) {
    switch (ActiveHashKernels()) {
    // The SHA extensions have no SM3 instructions, so this choice says nothing useful by itself,
    // and BMI2 is tested separately. Without it, control leaves the switch for the portable core.
    // The Avx2 and Bmi2 cases make no such test, so selecting them must already imply BMI2.
    case HashKernels::ShaNi:
        if (!CpuHasBmi2()) break;
        [[fallthrough]];
    case HashKernels::Avx2:
    case HashKernels::Bmi2:
        return Sm3BlocksBmi2(V, data, blocks);
    default:
        break;
    }
    Sm3Core(V, kRotatedT.data(), data, blocks);
}

}  // namespace hash

namespace {

// Big-endian bytes from hex digits, at compile time.
constexpr std::array<uint8_t, 32> Hex32(const char (&hex)[65]) {
    // Only digits and capital letters convert correctly: 'F' gives 70 - 65 + 10 = 15, while 'f'
    // would give 47 and spill into the neighbouring nibble.
    auto nibble = [](char ch) {
        return static_cast<uint8_t>(ch <= '9' ? ch - '0' : ch - 'A' + 10);
    };
    std::array<uint8_t, 32> out{};
    for (int i = 0; i < 32; ++i)
        out[i] = static_cast<uint8_t>(nibble(hex[2 * i]) << 4 | nibble(hex[2 * i + 1]));
    return out;
}

// N is deduced from both arguments, so a field and a constant of different lengths fail to
// compile.
template <size_t N>
constexpr void Put(uint8_t (&to)[N], const std::array<uint8_t, N>& from) {
    for (size_t i = 0; i < N; ++i) to[i] = from[i];
}

void Start(Sm3SoftContext* context) {
    // The wipe also sets the bit count to zero, which SM3_Soft_Update relies on to find its place
    // in the buffer.
    SecureWipe(context, sizeof *context);
    std::memcpy(context->V, hash::kIv, sizeof context->V);
    // These constants are stored unrotated, the form SM3_Soft_Compress expects; Sm3Blocks uses
    // kRotatedT instead.
    for (int j = 0; j < 64; ++j) context->T[j] = hash::T(j);
}

}  // namespace

constexpr Sm2CurveConstants MakeSm2Curve() {
    Sm2CurveConstants c{};
    Put(c.a, Hex32("FFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF00000000FFFFFFFFFFFFFFFC"));
    Put(c.b, Hex32("28E9FA9E9D9F5E344D5A9E4BCF6509A7F39789F515AB8F92DDBCBD414D940E93"));
    Put(c.Gx, Hex32("32C4AE2C1F1981195F9904466A39C9948FE30BBFF2660BE1715A4589334C74C7"));
    Put(c.Gy, Hex32("BC3736A2F4F6779C59BDCEE36B692153D0A9877CC62A474002DF32E52139F0A0"));
    return c;
}

// Built at compile time, so the curve is ready even for code that runs during static
// initialisation.
constinit const Sm2CurveConstants kSm2Curve = MakeSm2Curve();

bool SM3_Soft_Init(Sm3SoftContext* context, const ECCrefPublicKey* publicKey,
                   const uint8_t* id, uint32_t idLength) {
    if (publicKey == nullptr) {
        Start(context);
        return true;
    }
    // After this substitution, an identifier longer than SM2_MAX_ID_LENGTH is the only reason left
    // for SM2_ComputeZ to refuse. A null id with a nonzero length gets the default too.
    if (id == nullptr || idLength == 0) {
        id = DEFAULT_SM2_ID;
        idLength = DEFAULT_SM2_ID_LENGTH;
    }
    uint8_t z[SM3_DIGEST_LENGTH];
    if (!SM2_ComputeZ(publicKey, id, idLength, z)) {
        SecureWipe(context, sizeof *context);
        return false;
    }
    Start(context);
    SM3_Soft_Update(context, z, sizeof z);
    return true;
}

void SM3_Soft_Update(Sm3SoftContext* context, const uint8_t* data, uint32_t length) {
    // The index must be taken before AddBits changes the count. A count of 560 bits is 70 bytes,
    // so new data goes to offset 6. The low word is enough, since 2^32 bits is a whole number of
    // blocks.
    const size_t index = (context->count[0] >> 3) % 64;
    hash::AddBits(context->count, length);
    hash::Absorb<64>(context->buffer, index, data, length,
                     [context](const uint8_t* p, size_t n) { hash::Sm3Blocks(context->V, p, n); });
}

void SM3_Soft_Final(Sm3SoftContext* context, uint8_t* digest) {
    uint8_t bitLength[8];
    // The length is captured before padding, high word first. A 3-byte message is 24 bits, so the
    // field ends in 0x18.
    StoreBe32(bitLength, context->count[1]);
    StoreBe32(bitLength + 4, context->count[0]);
    hash::PadAndFinish<64, 8>(context->buffer, (context->count[0] >> 3) % 64, bitLength,
                              [context](const uint8_t* p, size_t n) { hash::Sm3Blocks(context->V, p, n); });
    for (int i = 0; i < 8; ++i) StoreBe32(digest + 4 * i, context->V[i]);
    SecureWipe(context, sizeof *context);
}

// The constants come from the argument, not from context->T, and are rotated here because Sm3Core
// expects them so. The bit count and buffer are left alone. It calls the core directly, as
// Sm3Blocks would use the fixed table.
void SM3_Soft_Compress(Sm3SoftContext* context, const uint32_t* T, const uint8_t* block) {
    uint32_t rotated[64];
    for (int j = 0; j < 64; ++j) rotated[j] = hash::Rotl(T[j], j % 32);
    hash::Sm3Core(context->V, rotated, block, 1);
}

bool SM2_ComputeZ(const ECCrefPublicKey* publicKey, const uint8_t* id, uint32_t idLength,
                  uint8_t* z) {
    if (publicKey == nullptr || z == nullptr || (id == nullptr && idLength != 0) ||
        idLength > SM2_MAX_ID_LENGTH) {
        return false;
    }
    // The message ENTL || id || a || b || Gx || Gy || x || y is absorbed piece
    // by piece; the digest is the same as over one buffer holding it.
    Sm3SoftContext context;
    Start(&context);
    // ENTL is the identifier's length in bits, big-endian: 16 bytes give 128, stored as 00 80, and
    // the maximum of 8191 bytes gives 65528, stored as FF F8.
    uint8_t entl[2] = {static_cast<uint8_t>(idLength >> 5), static_cast<uint8_t>(idLength << 3)};
    SM3_Soft_Update(&context, entl, sizeof entl);
    SM3_Soft_Update(&context, id, idLength);
    // The struct holds nothing but byte arrays, so it has no padding and can be absorbed as one
    // run of 128 bytes. Reordering its members would change every Z.
    SM3_Soft_Update(&context, reinterpret_cast<const uint8_t*>(&kSm2Curve), sizeof kSm2Curve);
    SM3_Soft_Update(&context, publicKey->x, sizeof publicKey->x);
    SM3_Soft_Update(&context, publicKey->y, sizeof publicKey->y);
    SM3_Soft_Final(&context, z);
    return true;
}

}  // namespace ztkdm
