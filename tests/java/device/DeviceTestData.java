package com.velora.device.kdm.local;

import java.math.BigInteger;
import java.security.SecureRandom;
import java.util.Arrays;
import ztkdm.testsupport.CardSim;
import ztkdm.testsupport.OpenSsl;
import ztkdm.testsupport.RetVal;

/**
 * What the Device tests share: the stand-in profile, the result codes they
 * expect, and the GM/T 0018 RSA and SM2 records built from and read back
 * into the stand-in's key pairs.
 */
final class DeviceTestData {
    /**
     * One class-91 module: its cipher requests offer SM4 (the default
     * class-121 modules' do not), it lists RSA and SM2, and FW42.6.2 is the
     * first firmware that agrees SM2 keys. One module keeps every request in
     * one transcript.
     */
    static final String PROFILE = "[module]\nclass = 91\nname = KV19-XP-01\nfirmware = FW42.6.2\n";

    static final int SDR_OK = 0;
    static final int SDR_UNKNOWERR = 0x1000001;
    static final int SDR_NOTSUPPORT = 0x1000002;
    static final int SDR_COMMFAIL = 0x1000003;
    static final int SDR_KEYNOTEXIST = 0x1000008;
    static final int SDR_VERIFYERR = 0x100000E;
    static final int SDR_FILESIZEERR = 0x1000011;
    static final int SDR_LIB_INVALIDARG = 0x1010005;
    static final int SDR_CARDBASE = 0x1020000;

    static final int SGD_SM4_ECB = 0x401;
    static final int SGD_SM4_CBC = 0x402;

    static final int RSA_PUBLIC_SIZE = 516;
    static final int RSA_PRIVATE_SIZE = 1412;
    private static final int RSA_FIELD = 256;
    private static final int RSA_HALF = 128;

    private static final SecureRandom RANDOM = new SecureRandom();

    private DeviceTestData() {}

    /** The end of a test class: the device closed, then its stand-in stopped. */
    static void closeDeviceAndStandIn(Device device, CardSim sim) {
        try {
            device.coseDevice();
        } finally {
            if (sim != null) {
                sim.close();
            }
        }
    }

    static byte[] random(int n) {
        byte[] b = new byte[n];
        RANDOM.nextBytes(b);
        return b;
    }

    static byte[] filled(int n, int value) {
        byte[] b = new byte[n];
        Arrays.fill(b, (byte) value);
        return b;
    }

    // ---- RSA records: u32 bits, then right-aligned big-endian fields

    static byte[] rsaPublicRecord(CardSim.RsaKey k) {
        return RetVal.concat(RetVal.le32(k.bits()), field(k.n(), RSA_FIELD), field(k.e(), RSA_FIELD));
    }

    static byte[] rsaPrivateRecord(CardSim.RsaKey k) {
        return RetVal.concat(RetVal.le32(k.bits()), field(k.n(), RSA_FIELD), field(k.e(), RSA_FIELD),
                field(k.d(), RSA_FIELD), field(k.p(), RSA_HALF), field(k.q(), RSA_HALF),
                field(k.dp(), RSA_HALF), field(k.dq(), RSA_HALF), field(k.qinv(), RSA_HALF));
    }

    /** The pair an RSArefPrivateKey holds. */
    static CardSim.RsaKey rsaKeyOf(byte[] privateRecord) {
        if (privateRecord.length != RSA_PRIVATE_SIZE) {
            throw new IllegalArgumentException("RSArefPrivateKey of " + privateRecord.length + " bytes");
        }
        int[] sizes = {RSA_FIELD, RSA_FIELD, RSA_FIELD, RSA_HALF, RSA_HALF, RSA_HALF, RSA_HALF, RSA_HALF};
        byte[][] v = new byte[sizes.length][];
        int at = 4;
        for (int i = 0; i < sizes.length; ++i) {
            v[i] = unsigned(new BigInteger(1, Arrays.copyOfRange(privateRecord, at, at + sizes[i])));
            at += sizes[i];
        }
        return new CardSim.RsaKey(RetVal.le32(privateRecord, 0), v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]);
    }

    /** The modulus of an RSArefPublicKey (or of the public part of a private record). */
    static BigInteger rsaModulus(byte[] record) {
        return new BigInteger(1, Arrays.copyOfRange(record, 4, 4 + RSA_FIELD));
    }

    static BigInteger rsaPublicExponent(byte[] record) {
        return new BigInteger(1, Arrays.copyOfRange(record, 4 + RSA_FIELD, 4 + 2 * RSA_FIELD));
    }

    /** `input`^`exponent` mod `modulus` as `length` big-endian bytes. */
    static byte[] modPow(byte[] input, BigInteger exponent, BigInteger modulus, int length) {
        return OpenSsl.fixed(new BigInteger(1, input).modPow(exponent, modulus), length);
    }

    /** An RSA input of `length` bytes below every modulus of that length (its top byte is 0x01). */
    static byte[] rsaInput(int length) {
        byte[] b = random(length);
        b[0] = 0x01;
        return b;
    }

    private static byte[] field(byte[] bigEndian, int size) {
        return OpenSsl.fixed(new BigInteger(1, bigEndian), size);
    }

    private static byte[] unsigned(BigInteger v) {
        byte[] b = v.toByteArray();
        return b.length > 1 && b[0] == 0 ? Arrays.copyOfRange(b, 1, b.length) : b;
    }

    // ---- SM2 records of the stand-in's pairs

    static byte[] sm2PublicRecord(CardSim.EccKey k) {
        return OpenSsl.sm2PublicKeyRecord(field(k.x(), 32), field(k.y(), 32));
    }

    static byte[] sm2PrivateRecord(CardSim.EccKey k) {
        return OpenSsl.sm2PrivateKeyRecord(field(k.d(), 32));
    }
}
