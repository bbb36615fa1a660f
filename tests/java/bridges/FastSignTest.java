package ztkdm.bridges;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.nio.charset.StandardCharsets;
import java.security.KeyFactory;
import java.security.PublicKey;
import java.security.SecureRandom;
import java.security.Signature;
import java.security.spec.X509EncodedKeySpec;
import java.util.Arrays;
import java.util.Base64;
import java.util.List;
import java.util.stream.Stream;
import mardek.common.ciphrel.holder.ByteArrayHolder;
import mardek.common.ciphrel.util.OpenSSLUtil;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.DynamicTest;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.TestFactory;
import ztkdm.testsupport.QrnClient;

/**
 * The fast-signing bridge over the stand-in signing client: keys made by
 * OpenSSL sign through the bridge and the signatures verify with the JDK
 * (RSA, P-256) and OpenSSL (all three, SM2 alone by OpenSSL); the client sees
 * exactly what Java passed, outLen, and ten zero bytes behind it; failures
 * and short holders end as the holder convention says.
 */
class FastSignTest {
    private static final SecureRandom RANDOM = new SecureRandom();
    private static final byte OLD = 0x7F;

    private static String rsa;
    private static String p256;
    private static String sm2;

    @BeforeAll
    static void keys() {
        rsa = QrnClient.newKey("RSA-2048");
        p256 = QrnClient.newKey("P-256");
        sm2 = QrnClient.newKey("SM2");
    }

    @BeforeEach
    void fresh() {
        QrnClient.reset();
    }

    static byte[] load(String pem) {
        ByteArrayHolder out = new ByteArrayHolder(8);
        OpenSSLUtil._jni_LoadPrvKey(pem, out);
        assertEquals(8, out.size);
        return out.value;
    }

    static ByteArrayHolder sign(byte[] data, byte[] key, String digest, int outLen, int capacity) {
        ByteArrayHolder out = new ByteArrayHolder(filled(capacity, OLD));
        out.size = 99;
        OpenSSLUtil._jni_FastSign(data, key, digest, outLen, out);
        return out;
    }

    static byte[] filled(int n, int b) {
        byte[] out = new byte[n];
        Arrays.fill(out, (byte) b);
        return out;
    }

    static byte[] random(int n) {
        byte[] out = new byte[n];
        RANDOM.nextBytes(out);
        return out;
    }

    @Test
    void initAndCleanReachTheClient() {
        OpenSSLUtil.init();
        assertEquals(List.of("init"), List.of(QrnClient.calls()));
        assertArrayEquals(new long[] {0, 0, 0}, QrnClient.initArgs());
        OpenSSLUtil.clean();
        assertEquals(List.of("init", "clean"), List.of(QrnClient.calls()));
    }

    private record Case(String name, String kind, String digest, String jdkKeyType, String jdkAlgorithm) {}

    @TestFactory
    Stream<DynamicTest> signaturesVerify() {
        Case[] cases = {
            new Case("RSA-2048 with SHA-256", "RSA-2048", "SHA256", "RSA", "SHA256withRSA"),
            new Case("RSA-2048 with SHA-384", "RSA-2048", "SHA384", "RSA", "SHA384withRSA"),
            new Case("P-256 with SHA-256", "P-256", "SHA256", "EC", "SHA256withECDSA"),
            new Case("SM2 with SM3", "SM2", "SM3", null, null),
        };
        return Arrays.stream(cases).map(c -> DynamicTest.dynamicTest(c.name(), () -> {
            QrnClient.reset();
            String pem = switch (c.kind()) {
                case "RSA-2048" -> rsa;
                case "P-256" -> p256;
                default -> sm2;
            };
            byte[] key = load(pem);
            assertNotEquals(0L, asLong(key), "a loaded key is not all zero");
            assertEquals(pem, QrnClient.lastSource(), "the PEM reaches the client as it is");
            assertEquals(0L, QrnClient.lastLoadReserved());

            byte[] data = random(257);
            ByteArrayHolder out = sign(data, key, c.digest(), 1024, 1100);
            assertArrayEquals(data, QrnClient.lastData());
            assertEquals(c.digest(), QrnClient.lastText());
            assertEquals(1024L, QrnClient.lastOutLen());
            assertArrayEquals(new byte[10], QrnClient.lastTail(), "ten zero bytes behind outLen");
            assertTrue(QrnClient.lastBufferZero(), "the buffer was cleared");

            assertTrue(out.size > 0 && out.size < 1024, "size " + out.size);
            byte[] tail = Arrays.copyOfRange(out.value, out.size, out.value.length);
            assertArrayEquals(filled(tail.length, OLD), tail, "nothing behind the text");
            String text = new String(out.valid(), StandardCharsets.US_ASCII);
            byte[] signature = Base64.getDecoder().decode(text);
            assertTrue(QrnClient.verify(pem, c.digest(), data, signature), "OpenSSL verifies");
            if (c.jdkKeyType() != null) {
                PublicKey publicKey = KeyFactory.getInstance(c.jdkKeyType())
                        .generatePublic(new X509EncodedKeySpec(QrnClient.publicKey(pem)));
                Signature verifier = Signature.getInstance(c.jdkAlgorithm());
                verifier.initVerify(publicKey);
                verifier.update(data);
                assertTrue(verifier.verify(signature), "the JDK verifies");
                verifier.initVerify(publicKey);
                data[0] ^= 1;
                verifier.update(data);
                assertFalse(verifier.verify(signature), "and refuses other data");
            }
            OpenSSLUtil._jni_FreePrvKey(key);
            assertEquals(List.of("load", "sign", "free"), List.of(QrnClient.calls()));
            assertEquals(0, QrnClient.badKeys());
        }));
    }

    @Test
    void keysAreDistinctAndNeverReused() {
        int before = QrnClient.liveKeys();
        byte[] a = load(p256);
        byte[] b = load(p256);
        assertNotEquals(asLong(a), asLong(b));
        OpenSSLUtil._jni_FreePrvKey(a);
        byte[] c = load(p256);
        assertNotEquals(asLong(a), asLong(c), "a freed key's bytes are not handed out again");
        OpenSSLUtil._jni_FreePrvKey(b);
        OpenSSLUtil._jni_FreePrvKey(c);
        assertEquals(before, QrnClient.liveKeys());
        assertEquals(0, QrnClient.badKeys());
    }

    @Test
    void aFailedLoadGivesEightZeroBytes() {
        for (String source : new String[] {p256, "not a key", ""}) {
            QrnClient.reset();
            if (source.equals(p256)) {
                QrnClient.failLoads(1);
            }
            ByteArrayHolder out = new ByteArrayHolder(filled(12, OLD));
            OpenSSLUtil._jni_LoadPrvKey(source, out);
            assertEquals(8, out.size);
            byte[] expected = filled(12, OLD);
            Arrays.fill(expected, 0, 8, (byte) 0);
            assertArrayEquals(expected, out.value);
            assertEquals(List.of("load"), List.of(QrnClient.calls()));
        }
    }

    @Test
    void loadsThatCannotDeliverTheKeyNeverReachTheClient() {
        int before = QrnClient.liveKeys();
        ByteArrayHolder out = new ByteArrayHolder(filled(8, OLD));
        OpenSSLUtil._jni_LoadPrvKey(null, out);
        assertEquals(8, out.size);
        assertArrayEquals(new byte[8], out.value, "a null source: eight zero bytes");

        ByteArrayHolder shortHolder = new ByteArrayHolder(filled(7, OLD));
        OpenSSLUtil._jni_LoadPrvKey(p256, shortHolder);
        assertEquals(8, shortHolder.size, "a 7-byte holder gets only its size");
        assertArrayEquals(filled(7, OLD), shortHolder.value);

        ByteArrayHolder nullValue = new ByteArrayHolder((byte[]) null);
        OpenSSLUtil._jni_LoadPrvKey(p256, nullValue);
        assertEquals(8, nullValue.size);

        OpenSSLUtil._jni_LoadPrvKey(p256, null);
        assertEquals(List.of(), List.of(QrnClient.calls()));
        assertEquals(before, QrnClient.liveKeys(), "no key left behind that Java could not free");
    }

    @Test
    void outLenZeroPassesTenZeroBytes() {
        byte[] key = load(rsa);
        ByteArrayHolder out = sign(random(16), key, "SHA256", 0, 8);
        assertEquals(0L, QrnClient.lastOutLen());
        assertArrayEquals(new byte[10], QrnClient.lastTail());
        assertEquals(0, out.size, "a text that does not fit is not written: size 0");
        assertArrayEquals(filled(8, OLD), out.value);
        OpenSSLUtil._jni_FreePrvKey(key);
    }

    @Test
    void aShortHolderGetsOnlyItsSize() {
        byte[] key = load(p256);
        ByteArrayHolder full = sign(random(32), key, "SHA256", 512, 512);
        assertTrue(full.size > 10);
        ByteArrayHolder out = sign(random(32), key, "SHA256", 512, 10);
        assertTrue(out.size > 10, "size is the text's length: " + out.size);
        assertArrayEquals(filled(10, OLD), out.value, "the holder is untouched");
        OpenSSLUtil._jni_FreePrvKey(key);
    }

    @Test
    void clientFaultsEndInTheBuffer() {
        byte[] key = load(p256);
        QrnClient.signFault(QrnClient.FAULT_EMPTY);
        assertEquals(0, sign(random(8), key, "SHA256", 256, 256).size, "nothing written: an empty text");
        QrnClient.signFault(QrnClient.FAULT_NONE);
        assertEquals(0, sign(random(8), key, "NO-SUCH-DIGEST", 256, 256).size);

        QrnClient.signFault(QrnClient.FAULT_NO_ZERO);
        ByteArrayHolder out = sign(random(8), key, "SHA256", 50, 100);
        assertEquals(60, out.size, "at most outLen + 10 bytes");
        assertArrayEquals(filled(60, 'A'), out.valid());
        assertEquals(OLD, out.value[60]);
        QrnClient.signFault(QrnClient.FAULT_NONE);

        // An empty message signs like any other.
        byte[] empty = new byte[0];
        ByteArrayHolder signed = sign(empty, key, "SHA256", 256, 256);
        assertTrue(QrnClient.verify(p256, "SHA256", empty, Base64.getDecoder().decode(signed.valid())));
        OpenSSLUtil._jni_FreePrvKey(key);
    }

    @Test
    void outLenIntMaxDoesNotOverflow() {
        byte[] key = load(p256);
        byte[] data = random(64);
        ByteArrayHolder out = sign(data, key, "SHA256", Integer.MAX_VALUE, 256);
        assertEquals((long) Integer.MAX_VALUE, QrnClient.lastOutLen());
        assertArrayEquals(new byte[10], QrnClient.lastTail(), "the slack behind 2^31 - 1");
        assertTrue(out.size > 0);
        assertTrue(QrnClient.verify(p256, "SHA256", data, Base64.getDecoder().decode(out.valid())));
        OpenSSLUtil._jni_FreePrvKey(key);
    }

    @Test
    void aLongerKeyArrayUsesItsFirstEightBytes() {
        byte[] key = load(p256);
        byte[] longer = Arrays.copyOf(key, 16);
        Arrays.fill(longer, 8, 16, (byte) 0x55);
        assertTrue(sign(random(8), longer, "SHA256", 256, 256).size > 0);
        OpenSSLUtil._jni_FreePrvKey(longer);
        assertEquals(0, sign(random(8), key, "SHA256", 256, 256).size, "freed through the longer array");
        assertEquals(0, QrnClient.badKeys());
    }

    static long asLong(byte[] key) {
        long v = 0;
        for (int i = 0; i < 8; i++) {
            v = (v << 8) | (key[i] & 0xFF);
        }
        return v;
    }
}
