// Known answers of the big-number routines, computed with Python's integers.
// Numbers are big-endian hex.
#pragma once

namespace ztkdm::test {

// One division with its answer, as x = q * d + r and r < d. The lengths of the texts for x and d
// fix the digit counts of the call, so a leading zero is part of the case: an x starting with
// "0008" has a top digit of 0x00080000. q and r are widened by the test to the counts of x and d
// and can be written short, with "00" for zero. In the first case 2^192 - 1 is divided by 2^32 -
// 1: the quotient is 1 in each of six digits, written "01" followed by five times "00000001", and
// nothing remains.
struct DivisionHex {
    // Shown in the trace of a failing case. Several cases share a label, so the label alone may
    // not identify the row. Take the "estimate lowered" case with x = 800000001b98fbe4 and d =
    // 80000000902a174f: the top digits alone suggest a quotient of 80000000 / 80000000 = 1, but 1
    // * d is larger than x, since 902a174f is above 1b98fbe4. The digit has to drop to 0, and x is
    // left as the remainder. With "top digits equal" the estimate from the top digits can reach
    // 2^32, which does not fit a digit and has to be capped.
    const char* label;
    // Dividend, divisor, quotient and remainder. A new row can be checked by hand with powers of
    // two. For d = 2^1024 + 1 and x = 2^2067, x = 2^1043 * d - 2^1043 and 2^1043 = 2^19 * d -
    // 2^19. So q = 2^1043 - 2^19, written "07ff...f80000", and r = 2^19, written "080000". For the
    // all-ones case, x = 2^2080 - 1 and d = 2^1056 - 1 give q = 2^1024 and r = 2^1024 - 1.
    const char *x, *d, *q, *r;
};

// x, d, floor(x / d), x mod d; x is divided in as many digits as its hex
// text spells. Labels name the step of the long division that the case reaches.
inline constexpr DivisionHex kDivisions[] = {
    {"one-digit divisor",
        "ffffffffffffffffffffffffffffffffffffffffffffffff",
        "ffffffff",
        "010000000100000001000000010000000100000001",
        "00"},
    {"one-digit divisor, no shift", "123456789abcdef0fedcba9876543210", "80000001",
     "2468acf0eca864002468ad30", "51eb84e0"},
    {"divisor 1", "ffffffffffffffffffffffff", "01",
     "ffffffffffffffffffffffff", "00"},
    {"dividend below divisor", "ffffffff", "0100000000",
     "00", "ffffffff"},
    {"dividend equals divisor", "fffffffffffffffffffffffb", "fffffffffffffffffffffffb",
     "01", "00"},
    {"top digits all ones",
        "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"
        "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"
        "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"
        "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"
        "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"
        "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"
        "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"
        "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"
        "ffffffff",
        "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"
        "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"
        "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"
        "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"
        "ffffffff",
        "0100000000000000000000000000000000000000000000000000000000000000"
        "0000000000000000000000000000000000000000000000000000000000000000"
        "0000000000000000000000000000000000000000000000000000000000000000"
        "0000000000000000000000000000000000000000000000000000000000000000"
        "00",
        "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"
        "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"
        "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"
        "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"},
    {"divisor 2^1024 + 1",
        "0008000000000000000000000000000000000000000000000000000000000000"
        "0000000000000000000000000000000000000000000000000000000000000000"
        "0000000000000000000000000000000000000000000000000000000000000000"
        "0000000000000000000000000000000000000000000000000000000000000000"
        "0000000000000000000000000000000000000000000000000000000000000000"
        "0000000000000000000000000000000000000000000000000000000000000000"
        "0000000000000000000000000000000000000000000000000000000000000000"
        "0000000000000000000000000000000000000000000000000000000000000000"
        "00000000",
        "0100000000000000000000000000000000000000000000000000000000000000"
        "0000000000000000000000000000000000000000000000000000000000000000"
        "0000000000000000000000000000000000000000000000000000000000000000"
        "0000000000000000000000000000000000000000000000000000000000000000"
        "01",
        "07ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"
        "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"
        "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"
        "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"
        "f80000",
        "080000"},
    {"estimate lowered", "ffffffff00000001fffffffffffffffefee5a5b2", "7fffffffffffffff",
     "01fffffffe00000007fffffffc", "06fee5a5ae"},
    {"estimate lowered", "800000001b98fbe4", "80000000902a174f",
     "00", "800000001b98fbe4"},
    {"estimate lowered",
        "000000017bd55ee67fffffff80000000ffffffff7fffffff",
        "017fffffff0000000000000000",
        "fd38e9efa8d09bf4",
        "0128d09bf4ffffffff7fffffff"},
    {"top digits equal", "ffffffff00000000000000007fffffff00000000", "ffffffffffffffff",
     "ffffffff00000000ffffffff", "7fffffffffffffff"},
    {"divisor added back",
        "7fffffff00000000fffffffe8000000000000001fffffffe",
        "8000000000000001d94874ac",
        "fffffffdfffffffe4d6f16ac",
        "3290e95b2368bded76b6d46e"},
    {"top digits equal",
        "0000000100000000fffffffffffffffeffffffffffffffff800000007fffffff"
        "ffffffff",
        "80000000ffffffff80000000800000007fffffff",
        "01fffffffe00000005ffffffee",
        "14fffffff6800000048000000effffffed"},
    {"top digits equal",
        "fffffffe7fffffffffffffff000000008000000000000001fffffffe00000000",
        "fffffffeffffffff7fffffffffffffff",
        "ffffffff7ffffffffffffffec0000000",
        "3ffffffee0000001fffffffcc0000000"},
    {"divisor added back", "80000000fffffffe1f15f116000000007fffffff", "80000000fffffffe80000000ffffffff7fffffff",
     "00", "80000000fffffffe1f15f116000000007fffffff"},
    {"divisor added back",
        "fffffffeefc83b5280000000fffffffffffffffe7ffffffffffffffe",
        "7ffffffffffffffe7fffffff",
        "01fffffffddf9076aaffffffff9eb163fc",
        "5f9076a8ee0a15f99eb163fa"},
};

// One modular exponentiation. The text of d sets the digit count for x, d and r together, so x
// must not need more digits than d, though its value may be much shorter. The exponent's count
// comes from its own text and is independent: 2^64 + 1 takes three digits beside a modulus of
// four. The two even moduli matter because a method that depends on an odd modulus, such as
// Montgomery reduction, would fail on them.
struct ModExpHex {
    // Appended to the function name in the failure trace; unlike in the division table, no label
    // occurs twice. The rows named Fermat use the primes 2^127 - 1, 2^521 - 1 and 2^1279 - 1 with
    // an exponent one below the modulus. By Fermat's little theorem the result is then 1 for a
    // base that is not a multiple of the prime, so a long exponent can be tested with an answer
    // known in advance.
    const char* label;
    // Base, exponent, modulus and result. Traced for 4^13 mod 497 with the exponent bits 1101: 4^3
    // = 64, squared is 4096 = 120, squared again is 14400 = 484, and the last bit multiplies by 4
    // to 1936 = 445, which is 0x01bd. In "d - 1 squared" the base is -1 modulo d, so the square is
    // 1 although the product before reduction is nearly twice as long as d. For 2^100, 3^(2^64) is
    // 1 modulo 2^66, hence the low 64 bits of the result are 3.
    const char *x, *e, *d, *r;
};

// x^e mod d = r.
inline constexpr ModExpHex kModExps[] = {
    {"x^0",
        "1234",
        "00",
        "010001",
        "01"},
    {"x^1",
        "0100000000000000000000000000000000000000000000000007",
        "01",
        "8000000000000000000000000000000000000000000000000000000000000013",
        "0100000000000000000000000000000000000000000000000007"},
    {"zero base",
        "00",
        "010001",
        "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"
        "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"
        "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"
        "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff",
        "00"},
    {"d - 1 squared",
        "7fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"
        "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"
        "fffffffffffffffffffffffe",
        "02",
        "7fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"
        "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"
        "ffffffffffffffffffffffff",
        "01"},
    {"4^13 mod 497",
        "04",
        "0d",
        "01f1",
        "01bd"},
    {"even modulus 2^100",
        "03",
        "010000000000000001",
        "10000000000000000000000000",
        "0967b8badc0000000000000003"},
    {"even modulus, all-ones digits",
        "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"
        "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"
        "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"
        "fffffffffffffffffffffffffffffffffffffffffffffffffffffffffd",
        "0fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"
        "ffffffffffff",
        "01ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"
        "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"
        "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"
        "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"
        "fe",
        "0167964462580c48a69f3351cc1b590e0bdce61bca1f06be731dc32fcb32f7bd"
        "f6b321bed6c1d112974fecf3ee239f84f7d0d86220f298d5003157e71caf253e"
        "0c710a09cfdbab9d4655366b90c9d72df3bc1fb55cdeb82c16f0c2c008366d41"
        "360c30958efd95fe556f8a0294c951bc6c940326e592c7df515a43592231a2f8"
        "71"},
    {"top digit all ones",
        "0c0ffee000000000000000000000000000000000000000000000000000000000"
        "0000000000000000000000000000000000000000000000000000000000000000"
        "0000",
        "0200000000000000000000000000000000000000000000000000000000000000"
        "0000000000000000000000000000000000000000000000000000000000000030"
        "39",
        "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"
        "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"
        "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"
        "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"
        "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"
        "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"
        "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"
        "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff61",
        "af4ddb728566e8e14fd830bdad0ed8640017bf2b43e2220ecd870a11d070a332"
        "c8828895e3dbab570d402591852f02ec32d337113f0dd8460962657faa003b57"
        "da62a9348f0b10b923aa06de0fb2f912739a9c69408ed8e60d835e155649554c"
        "60863671b23520e9983564c03c52cde1f9a3e2d79eea05aaeefbaef1f98697fb"
        "568fe71d179af3c000cfb8451193cc1cd2b2bcde674da44860d75a636d13d9a4"
        "81853791b76c2c24eb2943e25bc4029fac0c9bfc6664eca4c00fef48ce056025"
        "3df99adf2955b6b3483d3231274562a8ba35b7c0aa6a564536bcd4b1dbf2fb1f"
        "e7d0224f0cf0f184a75f20ee3af013974f6edf650791ea945dcb814c7cb26bc2"},
    {"Fermat M127",
        "03",
        "7ffffffffffffffffffffffffffffffe",
        "7fffffffffffffffffffffffffffffff",
        "01"},
    {"Fermat M521",
        "deadbeef",
        "01ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"
        "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"
        "fffe",
        "01ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"
        "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"
        "ffff",
        "01"},
    {"Fermat M1279",
        "05",
        "7fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"
        "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"
        "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"
        "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"
        "fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffe",
        "7fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"
        "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"
        "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"
        "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"
        "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff",
        "01"},
    {"2048-bit",
        "8000000000000000000000000000000000000000000000000000000000000000"
        "0000000000000000000000000000000000000000000000000000000000000000"
        "0000000000000000000000000000000000000000000000000000000000000000"
        "0000000000000000000000000000000000000000000000000000000000000000"
        "0000000000000000000000000000000000000000000000000000000000000000"
        "0000000000000000000000000000000000000000000000000000000000000000"
        "0000000000000000000000000000000000000000000000000000000000000000"
        "0000000000000000000000000000000000000000000000000000000000005555",
        "0100000000000000000000000000000000000000000000000000000000000000"
        "0000000000000000000000000000000000000000000000000000000000000000"
        "0000000000000000000000000000000000000000000000000000000000000000"
        "0000000000000000000000000000000000000000000000000000000000000000"
        "0000000000000000000000000000000000000000000000000000000000000000"
        "0000000000000000000000000000000000000000000000000000000000000000"
        "0000000000000000000000000000000000000000000000000000000000000000"
        "0000000000000000000000000000000000000000000000000000000000003333",
        "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"
        "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"
        "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"
        "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"
        "fffffeffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"
        "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"
        "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"
        "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff",
        "90a0714af0417ee134a7eceb5f207544286f643f4023b6456febab07400fb07c"
        "426e66493f3e5606afec3d079759636844598dceb5bc1c232823325da37580a3"
        "635fe6822f9164f04f4b78907d9c087786260bab432e4b8f044df8ba94974c73"
        "18fa60b3790c29b384ac35fdd89c1d9fe7afaa4b3baf6913c642b6b1c5f4fd63"
        "4423f45e83002b86b202be87f4e0be027d497203857fa198f23e0c78e9f64f2d"
        "cbbe958cd467386a936f8202bc8bdcdbc2c088e4bffa3c41615143573791fddf"
        "f673565735e1208c8771906686f71ba8a22b084d3a69a8e6d20b41647254e645"
        "c340acdbd8a13571fa7c74aeaef2e2f20f867a943c83450fe832f5e64e2df23c"},
};

}  // namespace ztkdm::test
