package mardek.common.ciphrel.jni.xcv4470;

import static mardek.common.ciphrel.jni.xcv4470.XCV4470JniNativeImpl.*;
import static mardek.common.ciphrel.jni.xcv4470.Xcv4470Card.*;
import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.math.BigInteger;
import java.security.MessageDigest;
import java.security.SecureRandom;
import java.security.Signature;
import java.security.interfaces.RSAPublicKey;
import java.util.Arrays;
import javax.crypto.Cipher;
import javax.crypto.spec.SecretKeySpec;
import mardek.common.ciphrel.holder.ByteArrayHolder;
import org.junit.jupiter.api.Test;

/** The bridge's results against the JDK's RSA, SHA-1 and AES and against each other. */
class Xcv4470OraclesTest extends Xcv4470CardTest {
    private static final SecureRandom RANDOM = new SecureRandom();

    static byte[] random(int n) {
        byte[] b = new byte[n];
        RANDOM.nextBytes(b);
        return b;
    }

    @Test
    void rsaSignatureOfSha1DigestVerifiesWithJdkAndEqualsSignHash() throws Exception {
        byte[] message = random(300);
        byte[] digest = MessageDigest.getInstance("SHA-1").digest(message);
        for (int key = 0; key < 2; key++) {
            ByteArrayHolder sig = holder(1024);
            assertEquals(0, _jni_Sign(RSA, key, digest, sig));
            assertEquals(128, sig.size);

            ByteArrayHolder pk = holder(512);
            assertEquals(0, _jni_GetPK(RSA, key, pk));
            RSAPublicKey publicKey = rsaKeyOfBlob(pk.valid());
            assertEquals(rsaKey(0, key).getModulus(), publicKey.getModulus(), "GetPK is the container's key");
            Signature jdk = Signature.getInstance("SHA1withRSA");
            jdk.initVerify(publicKey);
            jdk.update(message);
            assertTrue(jdk.verify(sig.valid()), "key " + key);

            ByteArrayHolder hashed = holder(1024);
            assertEquals(0, _jni_SignHash(RSA, key, SHA1, message, hashed));
            assertArrayEquals(sig.valid(), hashed.valid());
            assertEquals(0, _jni_VerifyEx(RSA, key, digest, sig.valid()));
            assertEquals(0, _jni_VerifySignature(RSA, key, SHA1, message, sig.valid()));
        }
    }

    @Test
    void sm2SignaturesVerifyAndFailAfterAFlippedByte() {
        byte[] e = random(32);
        ByteArrayHolder sig = holder(1024);
        assertEquals(0, _jni_Sign(SM2, 0, e, sig));
        assertEquals(64, sig.size);
        assertEquals(0, _jni_VerifyEx(SM2, 0, e, sig.valid()));

        byte[] message = random(200);
        ByteArrayHolder hashed = holder(1024);
        assertEquals(0, _jni_SignHash(SM2, 0, SM3, message, hashed));
        assertEquals(64, hashed.size);
        assertEquals(0, _jni_VerifySignature(SM2, 0, SM3, message, hashed.valid()));

        for (int i : new int[] {0, 31, 32, 63}) {
            byte[] bad = sig.valid();
            bad[i] ^= 0x01;
            assertEquals(-100114, _jni_VerifyEx(SM2, 0, e, bad), "byte " + i);
            byte[] badHashed = hashed.valid();
            badHashed[i] ^= 0x01;
            assertEquals(-100114, _jni_VerifySignature(SM2, 0, SM3, message, badHashed), "byte " + i);
        }
        byte[] otherMessage = message.clone();
        otherMessage[0] ^= 0x01;
        assertEquals(-100114, _jni_VerifySignature(SM2, 0, SM3, otherMessage, hashed.valid()));
        assertEquals(-100114, _jni_VerifyEx(SM2, 1, e, sig.valid()), "the other key pair");
    }

    @Test
    void encryptUnderGeneratedKeyIsAesEcbAndDecryptUndoesIt() throws Exception {
        ByteArrayHolder blob = holder(64);
        assertEquals(0, _jni_GenKey(CARD_KEY, blob));
        assertEquals(24, blob.size);
        byte[] key = Arrays.copyOfRange(blob.value, 8, 24);
        Cipher aes = Cipher.getInstance("AES/ECB/NoPadding");
        aes.init(Cipher.ENCRYPT_MODE, new SecretKeySpec(key, "AES"));
        for (int n : new int[] {16, 64, 1024, 2048}) {
            byte[] plain = random(n);
            byte[] javaCopy = plain.clone();
            ByteArrayHolder cipher = holder(n);
            assertEquals(0, _jni_Encrypt(0, blob.valid(), plain, cipher), n + " bytes");
            assertEquals(n, cipher.size);
            assertArrayEquals(aes.doFinal(plain), cipher.value, n + " bytes");
            assertArrayEquals(javaCopy, plain, "the Java array keeps its bytes");

            ByteArrayHolder back = holder(n);
            assertEquals(0, _jni_Decrypt(0, blob.valid(), cipher.valid(), back));
            assertArrayEquals(plain, back.valid());
        }
    }

    @Test
    void softwareAesKeyMatchesTheJdkToo() throws Exception {
        ByteArrayHolder blob = holder(64);
        assertEquals(0, _jni_GenKey(AES_SOFT, blob));
        assertEquals(24, blob.size);
        Cipher aes = Cipher.getInstance("AES/ECB/NoPadding");
        aes.init(Cipher.ENCRYPT_MODE, new SecretKeySpec(Arrays.copyOfRange(blob.value, 8, 24), "AES"));
        byte[] plain = random(96);
        ByteArrayHolder cipher = holder(96);
        assertEquals(0, _jni_Encrypt(0, blob.valid(), plain, cipher));
        assertArrayEquals(aes.doFinal(plain), cipher.value);
    }

    @Test
    void pkeDecryptsThroughSkdAndJdkCiphertextToo() throws Exception {
        byte[] message = random(100);
        ByteArrayHolder cipher = holder(1024);
        assertEquals(0, _jni_PKE(RSA, 0, message, cipher));
        assertEquals(128, cipher.size);
        ByteArrayHolder plain = holder(1024);
        assertEquals(0, _jni_SKD(RSA, 0, cipher.valid(), plain));
        assertArrayEquals(message, plain.valid());

        Cipher jdk = Cipher.getInstance("RSA/ECB/PKCS1Padding");
        jdk.init(Cipher.ENCRYPT_MODE, rsaKey(0, 0));
        ByteArrayHolder fromJdk = holder(1024);
        assertEquals(0, _jni_SKD(RSA, 0, jdk.doFinal(message), fromJdk));
        assertArrayEquals(message, fromJdk.valid());
    }

    @Test
    void rawPublicOperationIsModPowAndSkUndoesIt() throws Exception {
        RSAPublicKey key = rsaKey(0, 1);
        byte[] input = random(224);
        input[0] = 0x01;  // below the modulus
        byte[] javaCopy = input.clone();
        ByteArrayHolder out = holder(224);
        assertEquals(0, _jni_PK(RSA, 1, input, out));
        assertEquals(224, out.size);
        BigInteger x = new BigInteger(1, Arrays.copyOf(input, 128));
        byte[] expected = toBytes(x.modPow(key.getPublicExponent(), key.getModulus()), 128);
        assertArrayEquals(expected, Arrays.copyOf(out.value, 128));
        assertArrayEquals(Arrays.copyOfRange(input, 128, 224), Arrays.copyOfRange(out.value, 128, 224),
                          "bytes past the block stay");
        assertArrayEquals(javaCopy, input, "the Java array keeps its bytes");

        ByteArrayHolder back = holder(224);
        assertEquals(0, _jni_SK(RSA, 1, out.valid(), back));
        assertArrayEquals(Arrays.copyOf(input, 128), Arrays.copyOf(back.value, 128));
    }

    @Test
    void freeStandingPairGoesIntoAContainerAndSignsForTheJdk() throws Exception {
        ByteArrayHolder pair = holder(1024);
        assertEquals(0, _jni_GenKPEx("1", pair));
        assertEquals(588, pair.size, "an RSA-1024 pair blob");
        try {
            assertEquals(0, _jni_SetKP("1", 1, pair.valid()));
            byte[] message = random(77);
            ByteArrayHolder sig = holder(1024);
            assertEquals(0, _jni_Sign("1", 1, MessageDigest.getInstance("SHA-1").digest(message), sig));
            Signature jdk = Signature.getInstance("SHA1withRSA");
            jdk.initVerify(java.security.KeyFactory.getInstance("RSA").generatePublic(
                new java.security.spec.X509EncodedKeySpec(ztkdm.testsupport.FpgaSim.blobPublicKey(pair.valid()))));
            jdk.update(message);
            assertTrue(jdk.verify(sig.valid()));
        } finally {
            ztkdm.testsupport.FpgaSim.setContainerKey(1, 1, pair(1, 1));
        }
        assertEquals(-100115, _jni_SetKP("1", 1, Arrays.copyOf(pair.valid(), 587)), "a cut blob");
    }

    static byte[] toBytes(BigInteger v, int n) {
        byte[] raw = v.toByteArray();
        byte[] out = new byte[n];
        int len = Math.min(raw.length, n);
        System.arraycopy(raw, raw.length - len, out, n - len, len);
        return out;
    }
}
