package mardek.common.ciphrel.jni.xcv5580;

import static mardek.common.ciphrel.jni.xcv5580.XCV5580JniNativeImpl.*;
import static mardek.common.ciphrel.jni.xcv5580.Xcv5580Fixture.*;
import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNotEquals;

import java.math.BigInteger;
import java.security.KeyFactory;
import java.security.spec.RSAPublicKeySpec;
import java.util.Arrays;
import java.util.List;
import java.util.function.Function;
import javax.crypto.Cipher;
import mardek.common.ciphrel.holder.ByteArrayHolder;
import org.junit.jupiter.api.AfterAll;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import ztkdm.testsupport.CardSim;
import ztkdm.testsupport.OpenSsl;
import ztkdm.testsupport.RetVal;

/**
 * Session keys made or unwrapped in the card through the bridge: each handle
 * names a card slot (found through the stand-in's back door) and encrypts as
 * OpenSSL does under that slot's key; keys wrapped by OpenSSL (SM4 under a
 * KEK, SM2) and by the JDK (PKCS #1 v1.5 RSA) for the card's keys unwrap to
 * the key that was wrapped.
 */
class Xcv5580SessionKeysTest {
    // SM2 and RSA pairs of key indexes 1 and 2 (card keys 1 to 4).
    private static CardSim sim;
    private Session card;

    private static final int KEK = 7;
    private static final byte[] KEK_KEY = RetVal.unhex("00112233445566778899aabbccddeeff");

    @BeforeAll
    static void startCard() {
        sim = startBridgeCard("sm2_keys = 1 2 3 4\nrsa_keys = 2 4\n");
    }

    @AfterAll
    static void stopCard() {
        stopBridgeCard(sim);
    }

    @BeforeEach
    void open() {
        sim.setKek(0, KEK, KEK_KEY);
        card = new Session();
    }

    @AfterEach
    void close() {
        card.close();
    }

    private Loaded loaded(Function<ByteArrayHolder, Integer> make) {
        return loadedBy(sim, make);
    }

    // ---- under a KEK

    @Test
    void keyWrappedByOpenSslUnderAKekUnwrapsIntoASlot() {
        byte[] key = random(16);
        byte[] padded = RetVal.concat(key, filled(16, 0x10));
        byte[] wrapped = OpenSsl.sm4EcbEncrypt(KEK_KEY, padded);
        Loaded k = loaded(out -> _jni_ImportKeyWithKEK(card.session, SGD_SM4_ECB, KEK, wrapped, out));
        assertArrayEquals(key, slotKey(sim, k.slot(), 16));
        assertEncryptsAs(card.session, k.handle(), key);

        // The largest input the bridge takes, across the library's chunks.
        byte[] iv = random(16), data = random(16384);
        assertArrayEquals(OpenSsl.sm4CbcEncrypt(key, iv, data),
                encrypt(card.session, k.handle(), SGD_SM4_CBC, iv, data));

        // A 24-byte key wrapped in two blocks with 8 bytes of padding.
        byte[] longKey = random(24);
        byte[] wrappedLong = OpenSsl.sm4EcbEncrypt(KEK_KEY, RetVal.concat(longKey, filled(8, 8)));
        Loaded l = loaded(out -> _jni_ImportKeyWithKEK(card.session, SGD_SM4_ECB, KEK, wrappedLong, out));
        assertArrayEquals(longKey, slotKey(sim, l.slot(), 24));
        assertEncryptsAs(card.session, l.handle(), Arrays.copyOf(longKey, 16));
    }

    @Test
    void generatedKekKeyIsItsSlotsKey() {
        for (int bits : new int[] {128, 256}) {
            Loaded k = loaded(out -> _jni_GenerateKeyWithKEK(card.session, bits, SGD_SM4_ECB, KEK, out));
            byte[] key = slotKey(sim, k.slot(), bits / 8);
            assertEncryptsAs(card.session, k.handle(), Arrays.copyOf(key, 16));
        }
    }

    /** Refusals of the KEK natives: the code, and no slot left behind. */
    @Test
    void kekNativesRefuseWithoutLeavingASlot() {
        byte[] good = OpenSsl.sm4EcbEncrypt(KEK_KEY, RetVal.concat(pattern(16, 1), filled(16, 0x10)));
        // Wrapped under another KEK: unwrapped under this one it has no valid padding.
        byte[] badPadding = OpenSsl.sm4EcbEncrypt(pattern(16, 0x30), RetVal.concat(pattern(16, 1), filled(16, 0x10)));
        assertFalse(padded(OpenSsl.sm4EcbDecrypt(KEK_KEY, badPadding)), "fixture");
        record Row(String name, int code, Function<ByteArrayHolder, Integer> call) {}
        List<Row> rows = List.of(
                new Row("import, padding wrong", SDR_UNKNOWERR,
                        out -> _jni_ImportKeyWithKEK(card.session, SGD_SM4_ECB, KEK, badPadding, out)),
                new Row("import, KEK absent", SDR_KEYNOTEXIST,
                        out -> _jni_ImportKeyWithKEK(card.session, SGD_SM4_ECB, KEK + 1, good, out)),
                new Row("import, KEK index 101", SDR_KEYNOTEXIST,
                        out -> _jni_ImportKeyWithKEK(card.session, SGD_SM4_ECB, 101, good, out)),
                new Row("import, CBC identifier", SDR_ALGNOTSUPPORT,
                        out -> _jni_ImportKeyWithKEK(card.session, SGD_SM4_CBC, KEK, good, out)),
                new Row("generate, 100 bits", SDR_FILESIZEERR,
                        out -> _jni_GenerateKeyWithKEK(card.session, 100, SGD_SM4_ECB, KEK, out)),
                new Row("generate, KEK index 0", SDR_KEYNOTEXIST,
                        out -> _jni_GenerateKeyWithKEK(card.session, 128, SGD_SM4_ECB, 0, out)),
                // The key is loaded first and deleted again when the KEK is missing.
                new Row("generate, KEK absent", SDR_KEYNOTEXIST,
                        out -> _jni_GenerateKeyWithKEK(card.session, 128, SGD_SM4_ECB, KEK + 1, out)));
        for (Row row : rows) {
            List<Integer> before = sim.slots(0);
            ByteArrayHolder out = new ByteArrayHolder(POINTER);
            assertEquals(row.code(), row.call().apply(out), row.name());
            assertEquals(0, out.size, row.name() + ": holder written");
            assertEquals(before, sim.slots(0), row.name() + ": slots");
        }
    }

    // ---- SM2

    @Test
    void sm2SessionKeysCrossWithOpenSslBothWays() {
        ByteArrayHolder pub = new ByteArrayHolder(68);
        assertEquals(0, _jni_ExportEncPublicKeyECC(card.session, 2, pub));
        CardSim.EccKey enc2 = sim.eccKey(0, 4);
        assertArrayEquals(eccPublicRecord(enc2), pub.value);

        // The card makes a key for its own pair 4 ...
        Loaded made = loaded(out -> _jni_GenerateKeyWithIPKECC(card.session, 2, 128, out));
        byte[] key = slotKey(sim, made.slot(), 16);
        assertEncryptsAs(card.session, made.handle(), key);
        // ... and the same key, wrapped by OpenSSL for that pair, comes back in.
        Loaded back = loaded(out -> _jni_ImportKeyWithISKECC(card.session, 2, OpenSsl.sm2Encrypt(pub.value, key),
                out));
        assertNotEquals(made.slot(), back.slot());
        assertArrayEquals(key, slotKey(sim, back.slot(), 16));
        assertEncryptsAs(card.session, back.handle(), key);

        // A 32-byte key from OpenSSL: the handle's SM4 uses its first half.
        byte[] longKey = random(32);
        Loaded full = loaded(out -> _jni_ImportKeyWithISKECC(card.session, 2,
                OpenSsl.sm2Encrypt(pub.value, longKey), out));
        assertArrayEquals(longKey, slotKey(sim, full.slot(), 32));
        assertEncryptsAs(card.session, full.handle(), Arrays.copyOf(longKey, 16));

        // For an outside public key: the key is the slot's, whatever was wrapped.
        byte[] outside = OpenSsl.sm2PublicKey(OpenSsl.sm2NewPrivateKey());
        Loaded external = loaded(out -> _jni_GenerateKeyWithEPKECC(card.session, 128, SGD_SM2_3, outside, out));
        assertEncryptsAs(card.session, external.handle(), slotKey(sim, external.slot(), 16));
    }

    @Test
    void sm2UnwrapRefusesACipherForAnotherKey() {
        // Wrapped for the pair of key index 1 (card key 2), imported with index 2.
        byte[] forIndex1 = OpenSsl.sm2Encrypt(eccPublicRecord(sim.eccKey(0, 2)), random(16));
        List<Integer> before = sim.slots(0);
        ByteArrayHolder out = new ByteArrayHolder(POINTER);
        assertEquals(CARD_BAD_CIPHER, _jni_ImportKeyWithISKECC(card.session, 2, forIndex1, out));
        assertEquals(0, out.size);
        assertEquals(before, sim.slots(0));
        assertEquals(SDR_FILESIZEERR, _jni_GenerateKeyWithIPKECC(card.session, 2, 264, out));
        assertEquals(SDR_FILESIZEERR, _jni_GenerateKeyWithEPKECC(card.session, 100, SGD_SM2_3,
                eccPublicRecord(sim.eccKey(0, 2)), out));
        assertEquals(before, sim.slots(0));
    }

    // ---- RSA

    @Test
    void rsaSessionKeysCrossWithTheJdk() throws Exception {
        CardSim.RsaKey enc1 = sim.rsaKey(0, 2);
        ByteArrayHolder pub = new ByteArrayHolder(516);
        assertEquals(0, _jni_ExportEncPublicKeyRSA(card.session, 1, pub));
        assertArrayEquals(rsaPublicRecord(enc1), pub.value);

        Loaded made = loaded(out -> _jni_GenerateKeyWithIPKRSA(card.session, 1, 128, out));
        byte[] key = slotKey(sim, made.slot(), 16);
        assertEncryptsAs(card.session, made.handle(), key);

        // The JDK's PKCS #1 v1.5 encryption for card key 2 unwraps in the card.
        Cipher pkcs1 = Cipher.getInstance("RSA/ECB/PKCS1Padding");
        pkcs1.init(Cipher.ENCRYPT_MODE, KeyFactory.getInstance("RSA")
                .generatePublic(new RSAPublicKeySpec(enc1.modulus(), enc1.publicExponent())));
        byte[] wrapped = pkcs1.doFinal(key);
        Loaded back = loaded(out -> _jni_ImportKeyWithISKRSA(card.session, 1, wrapped, out));
        assertArrayEquals(key, slotKey(sim, back.slot(), 16));
        assertEncryptsAs(card.session, back.handle(), key);

        // Wrapped for card key 2 but imported with key index 2 (card key 4): refused,
        // as a bad block or, when the cipher is not below card key 4's modulus, as too large.
        ByteArrayHolder refused = new ByteArrayHolder(POINTER);
        List<Integer> before = sim.slots(0);
        int rc = _jni_ImportKeyWithISKRSA(card.session, 2, wrapped, refused);
        assertTrue(rc == CARD_BAD_CIPHER || rc == CARD_INPUT_TOO_LARGE, Integer.toHexString(rc));
        assertEquals(before, sim.slots(0));

        // For an outside public key (a 1024-bit pair the card made).
        ByteArrayHolder outsidePub = new ByteArrayHolder(516), outsidePri = new ByteArrayHolder(1412);
        assertEquals(0, _jni_GenerateKeyPairRSA(card.session, 1024, outsidePub, outsidePri));
        assertEquals(1024, new BigInteger(1, rsaKeyOf(outsidePri.value).n()).bitLength());
        Loaded external = loaded(out -> _jni_GenerateKeyWithEPKRSA(card.session, 128, outsidePub.value, out));
        assertEncryptsAs(card.session, external.handle(), slotKey(sim, external.slot(), 16));
    }

    // Whether the block ends in n bytes of value n, n in 1..16.
    private static boolean padded(byte[] plain) {
        int n = plain[plain.length - 1] & 0xFF;
        if (n < 1 || n > 16) {
            return false;
        }
        for (int i = plain.length - n; i < plain.length; ++i) {
            if ((plain[i] & 0xFF) != n) {
                return false;
            }
        }
        return true;
    }

    private static byte[] filled(int n, int value) {
        byte[] b = new byte[n];
        Arrays.fill(b, (byte) value);
        return b;
    }
}
