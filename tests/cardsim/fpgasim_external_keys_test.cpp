// The stand-in card's external-key commands on frames written by hand:
// the lengths each command insists on, and the blobs and values it refuses,
// which the provider's own checks never let through.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fpgasim.h"
#include "fpgasim_node.h"

namespace {

using fpgasim_test::Bytes;

class FpgaSimExternalKeys : public fpgasim_test::FpgaSimNode {
protected:
    // The frame 00 code n(BE16) data, zero-filled to `write` bytes, written
    // once; the status and the reply data.
    std::pair<uint16_t, Bytes> Run(uint8_t code, const Bytes& data, size_t write) {
        Bytes frame(write, 0);
        frame[1] = code;
        frame[2] = static_cast<uint8_t>(data.size() >> 8);
        frame[3] = static_cast<uint8_t>(data.size());
        std::copy(data.begin(), data.end(), frame.begin() + 4);
        frame = Write(frame, static_cast<ssize_t>(write));
        const size_t m = static_cast<size_t>(frame[2]) << 8 | frame[3];
        if (m > write - 4) return {0xFFFF, {}};
        return {static_cast<uint16_t>(frame[0] << 8 | frame[1]),
                Bytes(frame.begin() + 4, frame.begin() + 4 + static_cast<std::ptrdiff_t>(m))};
    }
    Bytes Generate(uint8_t code, size_t length) {
        auto [status, blob] = Run(code, {}, 1024);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(blob.size(), length);
        return blob;
    }
};

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes Part(const Bytes& b, size_t at, size_t n) {
    return Bytes(b.begin() + static_cast<std::ptrdiff_t>(at),
                 b.begin() + static_cast<std::ptrdiff_t>(at + n));
}

TEST_F(FpgaSimExternalKeys, LengthsAndRefusals) {
    const Bytes rsa = Generate(0xA2, 588), sm2 = Generate(0xC0, 104);
    const Bytes rsaPublic = Part(rsa, 0, 140);
    const Bytes sm2Public = Part(sm2, 0, 68), sm2Private = Part(sm2, 68, 36);
    EXPECT_EQ(Part(rsa, 0, 4), (Bytes{0x00, 0x00, 0x04, 0x00}));
    EXPECT_EQ(Part(sm2, 0, 4), (Bytes{0x00, 0x00, 0x01, 0x00}));
    EXPECT_EQ(Part(sm2, 68, 4), (Bytes{0x00, 0x00, 0x01, 0x00}));
    Bytes value(128, 0x01);
    value[0] = 0;  // below the modulus
    const Bytes hash(32, 0x22), signature(64, 0x33);
    Bytes wrongBits = sm2Public;
    wrongBits[2] = 0x02;  // 512 bits
    Bytes offCurve = sm2Public;
    offCurve[67] ^= 0x01;

    const struct {
        const char* what;
        uint8_t code;
        Bytes data;
        size_t write;
        uint16_t status;
        size_t reply;
    } cases[] = {
        {"RSA public", 0xA0, Cat({rsaPublic, value}), 1024, 0x0000, 128},
        {"RSA public with the pair", 0xA0, Cat({rsa, value}), 1024, 0x0000, 128},
        {"RSA private", 0xA1, Cat({rsa, value}), 1024, 0x0000, 128},
        {"written to fit", 0xA0, Cat({rsaPublic, value}), 272, 0x6700, 0},
        {"no blob", 0xA0, value, 1024, 0x6700, 0},
        {"private with a public blob", 0xA1, Cat({rsaPublic, value}), 1024, 0x6A80, 0},
        {"value not below n", 0xA0, Cat({rsaPublic, Bytes(128, 0xFF)}), 1024, 0x6A80, 0},
        {"SM2 encryption", 0xC1, Cat({sm2Public, hash}), 1024, 0x0000, 128},
        {"encryption with D only", 0xC1, Cat({sm2Private, hash}), 1024, 0x6A80, 0},
        {"point off the curve", 0xC1, Cat({offCurve, hash}), 1024, 0x6A80, 0},
        {"bit count", 0xC1, Cat({wrongBits, hash}), 1024, 0x6A80, 0},
        {"decryption with x, y only", 0xC2, Cat({sm2Public, Bytes(128, 1)}), 1024, 0x6A80, 0},
        {"SM2 signature", 0xC3, Cat({sm2Private, hash}), 72, 0x0000, 64},
        {"signature written whole", 0xC3, Cat({sm2Private, hash}), 1024, 0x6700, 0},
        {"signature with the pair", 0xC3, Cat({sm2, hash}), 1024, 0x6700, 0},
        {"verification of garbage", 0xC4, Cat({sm2Public, hash, signature}), 168, 0x6300, 0},
        {"verification written whole", 0xC4, Cat({sm2Public, hash, signature}), 1024, 0x6700, 0},
        {"generation with data", 0xA2, Bytes(4, 0), 1024, 0x6700, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto [status, reply] = Run(c.code, c.data, c.write);
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(reply.size(), c.reply);
    }

    // What one command makes the other takes back.
    const auto [encStatus, cipher] = Run(0xC1, Cat({sm2Public, hash}), 1024);
    ASSERT_EQ(encStatus, 0);
    const auto [decStatus, plain] = Run(0xC2, Cat({sm2Private, cipher}), 1024);
    EXPECT_EQ(decStatus, 0);
    EXPECT_EQ(plain, hash);
    const auto [signStatus, sig] = Run(0xC3, Cat({sm2Private, hash}), 72);
    ASSERT_EQ(signStatus, 0);
    EXPECT_EQ(Run(0xC4, Cat({sm2Public, hash, sig}), 168).first, 0);
}

}  // namespace
