package mardek.common.ciphrel.jni.xcv5580;

import static mardek.common.ciphrel.jni.xcv5580.XCV5580JniNativeImpl.*;
import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;

import java.math.BigInteger;
import java.security.SecureRandom;
import java.util.Arrays;
import java.util.HashSet;
import java.util.List;
import java.util.Set;
import java.util.function.Function;
import mardek.common.ciphrel.holder.ByteArrayHolder;
import ztkdm.testsupport.CardSim;
import ztkdm.testsupport.OpenSsl;
import ztkdm.testsupport.RetVal;

/** What the XCV5580 test classes share: codes, an open session, key records and card slots. */
final class Xcv5580Fixture {
    private Xcv5580Fixture() {}

    static final int POINTER = System.getProperty("os.arch").contains("64") ? 8 : 4;

    static final int SGD_SM3 = 0x1, SGD_SHA1 = 0x2, SGD_SHA256 = 0x4, SGD_SHA512 = 0x8, SGD_SHA384 = 0x10,
            SGD_SHA224 = 0x20, SGD_MD5 = 0x80;
    static final int SGD_SM1_ECB = 0x101, SGD_SSF33_ECB = 0x201, SGD_SM4_ECB = 0x401, SGD_SM4_CBC = 0x402;
    static final int SGD_RSA_SIGN = 0x10100, SGD_RSA_ENC = 0x10200, SGD_SM2_1 = 0x20100, SGD_SM2_3 = 0x20400;

    static final int SDR_UNKNOWERR = 0x1000001, SDR_NOTSUPPORT = 0x1000002, SDR_KEYNOTEXIST = 0x1000008,
            SDR_ALGNOTSUPPORT = 0x1000009, SDR_VERIFYERR = 0x100000E, SDR_STEPERR = 0x1000010,
            SDR_FILESIZEERR = 0x1000011, SDR_LIB_INVALIDARG = 0x1010005;
    /** The card's own refusals: 0x1020000 plus its status. */
    static final int CARD_NO_KEY = 0x1020F05, CARD_BAD_CIPHER = 0x1020F0B, CARD_INPUT_TOO_LARGE = 0x1020F0C,
            CARD_WRONG_PASSWORD = 0x1020F0E;

    /** A single class-91 module whose firmware runs SM3 on the card, with the given extra profile lines. */
    static String profile(String extra) {
        return "[module]\nclass = 91\nfirmware = FW42.6.2\n" + extra;
    }

    /** Starts the stand-in with these extra profile lines and loads the bridge. */
    static CardSim startBridgeCard(String extra) {
        CardSim sim = CardSim.start(profile(extra));
        System.loadLibrary("XCV5580JniNativeImpl");
        return sim;
    }

    static void stopBridgeCard(CardSim sim) {
        if (sim != null) {
            sim.close();
        }
    }

    private static final SecureRandom RANDOM = new SecureRandom();

    static byte[] random(int n) {
        byte[] b = new byte[n];
        RANDOM.nextBytes(b);
        return b;
    }

    static byte[] pattern(int n, int start) {
        byte[] b = new byte[n];
        for (int i = 0; i < n; ++i) {
            b[i] = (byte) (start + i);
        }
        return b;
    }

    /** A device and a session of it, opened through the bridge. */
    static final class Session implements AutoCloseable {
        final byte[] device;
        final byte[] session;

        Session() {
            ByteArrayHolder d = new ByteArrayHolder(POINTER);
            assertEquals(0, _jni_OpenDevice(d));
            device = d.valid();
            ByteArrayHolder s = new ByteArrayHolder(POINTER);
            assertEquals(0, _jni_OpenSession(device, s));
            session = s.valid();
        }

        @Override
        public void close() {
            assertEquals(0, _jni_CloseSession(session));
            assertEquals(0, _jni_CloseDevice(device));
        }
    }

    /** The handle bytes a key-making native writes, after asserting its code 0. */
    static byte[] keyHandle(Function<ByteArrayHolder, Integer> make) {
        ByteArrayHolder out = new ByteArrayHolder(POINTER);
        assertEquals(0, make.apply(out));
        assertEquals(POINTER, out.size);
        return out.value;
    }

    // ---- card session-key slots

    /** The slot the call loaded into module 0 (exactly one new one) and the handle it returned. */
    record Loaded(int slot, byte[] handle) {}

    static Loaded loadedBy(CardSim sim, Function<ByteArrayHolder, Integer> make) {
        Set<Integer> before = new HashSet<>(sim.slots(0));
        byte[] handle = keyHandle(make);
        List<Integer> added = sim.slots(0).stream().filter(s -> !before.contains(s)).toList();
        assertEquals(1, added.size(), "slots added: " + added);
        return new Loaded(added.get(0), handle);
    }

    /** The first `length` key bytes of a slot, whose other bytes must be zero. */
    static byte[] slotKey(CardSim sim, int slot, int length) {
        byte[] stored = sim.slot(0, slot);
        assertEquals(32, stored.length);
        assertArrayEquals(new byte[32 - length], Arrays.copyOfRange(stored, length, 32), "slot tail");
        return Arrays.copyOf(stored, length);
    }

    /** The bridge's SM4 ECB and CBC through the key handle agree with OpenSSL under `key`. */
    static void assertEncryptsAs(byte[] session, byte[] handle, byte[] key) {
        byte[] data = random(96);
        byte[] iv = random(16);
        assertArrayEquals(OpenSsl.sm4EcbEncrypt(key, data), encrypt(session, handle, SGD_SM4_ECB, null, data));
        byte[] cbc = encrypt(session, handle, SGD_SM4_CBC, iv, data);
        assertArrayEquals(OpenSsl.sm4CbcEncrypt(key, iv, data), cbc);
        assertArrayEquals(data, decrypt(session, handle, SGD_SM4_CBC, iv, cbc));
    }

    static byte[] encrypt(byte[] session, byte[] handle, int alg, byte[] iv, byte[] data) {
        ByteArrayHolder out = new ByteArrayHolder(data.length);
        ByteArrayHolder outIv = new ByteArrayHolder(iv == null ? 0 : iv.length);
        assertEquals(0, _jni_SymmEncrypt(session, handle, alg, iv, outIv, data, out));
        assertEquals(data.length, out.size);
        return out.value;
    }

    static byte[] decrypt(byte[] session, byte[] handle, int alg, byte[] iv, byte[] data) {
        ByteArrayHolder out = new ByteArrayHolder(data.length);
        ByteArrayHolder outIv = new ByteArrayHolder(iv == null ? 0 : iv.length);
        assertEquals(0, _jni_SymmDecrypt(session, handle, alg, iv, outIv, data, out));
        assertEquals(data.length, out.size);
        return out.value;
    }

    // ---- key records

    /** A non-negative big-endian value right-aligned in `size` bytes. */
    static byte[] field(byte[] value, int size) {
        return OpenSsl.fixed(new BigInteger(1, value), size);
    }

    /** The 516-byte RSArefPublicKey of a pair. */
    static byte[] rsaPublicRecord(CardSim.RsaKey k) {
        return RetVal.concat(RetVal.le32(k.bits()), field(k.n(), 256), field(k.e(), 256));
    }

    /** The 1412-byte RSArefPrivateKey of a pair. */
    static byte[] rsaPrivateRecord(CardSim.RsaKey k) {
        return RetVal.concat(rsaPublicRecord(k), field(k.d(), 256), field(k.p(), 128), field(k.q(), 128),
                field(k.dp(), 128), field(k.dq(), 128), field(k.qinv(), 128));
    }

    /** The pair of a 1412-byte RSArefPrivateKey. */
    static CardSim.RsaKey rsaKeyOf(byte[] r) {
        return new CardSim.RsaKey(RetVal.le32(r, 0), part(r, 4, 256), part(r, 260, 256), part(r, 516, 256),
                part(r, 772, 128), part(r, 900, 128), part(r, 1028, 128), part(r, 1156, 128), part(r, 1284, 128));
    }

    private static byte[] part(byte[] r, int from, int size) {
        return Arrays.copyOfRange(r, from, from + size);
    }

    static byte[] eccPublicRecord(CardSim.EccKey k) {
        return OpenSsl.sm2PublicKeyRecord(k.x(), k.y());
    }

    static byte[] eccPrivateRecord(CardSim.EccKey k) {
        return OpenSsl.sm2PrivateKeyRecord(k.d());
    }

    /** x^exponent mod n as `length` big-endian bytes. */
    static byte[] modPow(byte[] x, byte[] exponent, byte[] n, int length) {
        return OpenSsl.fixed(new BigInteger(1, x).modPow(new BigInteger(1, exponent), new BigInteger(1, n)), length);
    }

    /** `length` bytes below any modulus of that length: a leading zero byte. */
    static byte[] rsaInput(int length) {
        byte[] b = random(length);
        b[0] = 0;
        return b;
    }
}
