package mardek.common.ciphrel.jni.xcv5580;

import static mardek.common.ciphrel.jni.xcv5580.XCV5580JniNativeImpl.*;
import static mardek.common.ciphrel.jni.xcv5580.Xcv5580Fixture.*;
import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.math.BigInteger;
import java.nio.charset.StandardCharsets;
import java.security.MessageDigest;
import java.util.Arrays;
import java.util.List;
import java.util.function.IntSupplier;
import java.util.stream.Stream;
import mardek.common.ciphrel.holder.ByteArrayHolder;
import org.junit.jupiter.api.AfterAll;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;
import org.junit.jupiter.params.provider.ValueSource;
import ztkdm.testsupport.CardSim;
import ztkdm.testsupport.OpenSsl;
import ztkdm.testsupport.RetVal;

/**
 * The bridge's hashes, RSA and SM2 natives against independent answers: SM3
 * with the SM2 user digest Z against OpenSSL (and OpenSSL's own signature of
 * the message), the other hashes against the JDK, the raw RSA operations
 * against BigInteger.modPow with the stand-in's pairs, and the card's SM2
 * pairs, ciphers and verification crossing with OpenSSL.
 */
class Xcv5580OraclesTest {
    private static final byte[] DEFAULT_ID = "1234567812345678".getBytes(StandardCharsets.US_ASCII);

    // SM2 pairs of key indexes 1 and 2 (card keys 1 to 4), RSA pairs of key indexes 1 and 2.
    private static CardSim sim;
    private Session card;

    @BeforeAll
    static void startCard() {
        sim = startBridgeCard("sm2_keys = 1 2 3 4\nrsa_keys = 1 2 3 4\n");
    }

    @AfterAll
    static void stopCard() {
        stopBridgeCard(sim);
    }

    @BeforeEach
    void open() {
        card = new Session();
    }

    @AfterEach
    void close() {
        card.close();
    }

    /** One hash through the three natives, the data in the given pieces. */
    private byte[] hash(int alg, byte[] publicKey, byte[] id, byte[] data, int... cuts) {
        assertEquals(0, _jni_HashInit(card.session, alg, publicKey, id));
        int from = 0;
        for (int cut : cuts) {
            assertEquals(0, _jni_HashUpdate(card.session, Arrays.copyOfRange(data, from, cut)));
            from = cut;
        }
        assertEquals(0, _jni_HashUpdate(card.session, Arrays.copyOfRange(data, from, data.length)));
        ByteArrayHolder out = new ByteArrayHolder(64);
        assertEquals(0, _jni_HashFinal(card.session, out));
        return out.valid();
    }

    // ---- hashes

    @Test
    void plainSm3MatchesOpenSslAndTheStandardsExample() {
        byte[] abc = "abc".getBytes(StandardCharsets.US_ASCII);
        byte[] answer = RetVal.unhex("66c7f0f462eeedd9d1f2d46bdc10e4e24167c4875cf2f7a2297da02b8f4ba8e0");
        assertArrayEquals(answer, OpenSsl.sm3(abc));
        assertArrayEquals(answer, hash(SGD_SM3, null, null, abc));
        // Across the card's 1024-byte pieces, and empty.
        for (int length : new int[] {0, 1023, 1024, 1025, 3000}) {
            byte[] data = random(length);
            assertArrayEquals(OpenSsl.sm3(data), hash(SGD_SM3, null, null, data), "length " + length);
        }
        byte[] data = random(3000);
        assertArrayEquals(OpenSsl.sm3(data), hash(SGD_SM3, null, null, data, 1, 1025, 2048), "four pieces");
    }

    static Stream<Arguments> identifiers() {
        return Stream.of(
                Arguments.of("ALICE123@YAHOO.COM", "ALICE123@YAHOO.COM".getBytes(StandardCharsets.US_ASCII),
                        "ALICE123@YAHOO.COM".getBytes(StandardCharsets.US_ASCII)),
                Arguments.of("one byte", new byte[] {0x5A}, new byte[] {0x5A}),
                Arguments.of("5000 bytes, Z over several pieces", pattern(5000, 3), pattern(5000, 3)),
                Arguments.of("no ID: the default", null, DEFAULT_ID),
                Arguments.of("empty ID: the default", new byte[0], DEFAULT_ID));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("identifiers")
    void sm3WithZMatchesOpenSsl(String name, byte[] id, byte[] idUsed) {
        CardSim.EccKey sign1 = sim.eccKey(0, 1);
        byte[] publicKey = eccPublicRecord(sign1);
        byte[] message = random(2500);
        byte[] digest = hash(SGD_SM3, publicKey, id, message, 700, 1800);
        assertArrayEquals(OpenSsl.sm3WithZ(publicKey, idUsed, message), digest);
        // OpenSSL's own SM2-with-SM3 signature of the message (it makes Z
        // itself) is one of this digest, in OpenSSL and in the card.
        byte[] signature = OpenSsl.sm2SignMessage(eccPrivateRecord(sign1), idUsed, message);
        assertTrue(OpenSsl.sm2Verify(publicKey, digest, signature));
        assertEquals(0, _jni_InternalVerifyECC(card.session, 1, digest, signature));
    }

    @Test
    void sm3RefusesAnIdOf8192Bytes() {
        byte[] publicKey = eccPublicRecord(sim.eccKey(0, 1));
        assertEquals(SDR_UNKNOWERR, _jni_HashInit(card.session, SGD_SM3, publicKey, new byte[8192]));
        assertArrayEquals(OpenSsl.sm3WithZ(publicKey, new byte[8191], new byte[0]),
                hash(SGD_SM3, publicKey, new byte[8191], new byte[0]));
    }

    static Stream<Arguments> jdkHashes() {
        return Stream.of(Arguments.of(SGD_SHA1, "SHA-1"), Arguments.of(SGD_SHA224, "SHA-224"),
                Arguments.of(SGD_SHA256, "SHA-256"), Arguments.of(SGD_SHA384, "SHA-384"),
                Arguments.of(SGD_SHA512, "SHA-512"), Arguments.of(SGD_MD5, "MD5"));
    }

    @ParameterizedTest(name = "{1}")
    @MethodSource("jdkHashes")
    void otherHashesMatchTheJdk(int alg, String name) throws Exception {
        MessageDigest jdk = MessageDigest.getInstance(name);
        byte[] empty = hash(alg, null, null, new byte[0]);
        assertArrayEquals(jdk.digest(new byte[0]), empty);
        assertEquals(jdk.getDigestLength(), empty.length);
        // Blocks of 64 and 128 bytes: pieces that end inside and on them.
        byte[] data = random(1000);
        assertArrayEquals(jdk.digest(data), hash(alg, null, null, data, 63, 64, 200, 256, 999));
        // A public key and an ID count only for SM3.
        byte[] publicKey = eccPublicRecord(sim.eccKey(0, 1));
        assertArrayEquals(jdk.digest(data), hash(alg, publicKey, DEFAULT_ID, data));
    }

    @Test
    void anUnknownHashIsRefused() {
        assertEquals(SDR_ALGNOTSUPPORT, _jni_HashInit(card.session, 0x40, null, null));
    }

    // ---- RSA

    @ParameterizedTest
    @ValueSource(ints = {1, 2})
    void internalRsaOperationsAreModPowWithTheCardPairs(int index) {
        for (int usage : new int[] {SGD_RSA_SIGN, SGD_RSA_ENC}) {
            CardSim.RsaKey key = sim.rsaKey(0, usage == SGD_RSA_SIGN ? 2 * index - 1 : 2 * index);
            String what = "index " + index + " usage 0x" + Integer.toHexString(usage);
            ByteArrayHolder pub = new ByteArrayHolder(516);
            assertEquals(0, usage == SGD_RSA_SIGN ? _jni_ExportSignPublicKeyRSA(card.session, index, pub)
                    : _jni_ExportEncPublicKeyRSA(card.session, index, pub), what);
            assertArrayEquals(rsaPublicRecord(key), pub.value, what);

            byte[] input = rsaInput(256);
            ByteArrayHolder out = new ByteArrayHolder(256);
            assertEquals(0, _jni_InternalPublicKeyOperationRSA(card.session, index, usage, input, out), what);
            assertEquals(256, out.size, what);
            assertArrayEquals(modPow(input, key.e(), key.n(), 256), out.value, what);
            assertEquals(0, _jni_InternalPrivateKeyOperationRSA(card.session, index, usage, input, out), what);
            assertArrayEquals(modPow(input, key.d(), key.n(), 256), out.value, what);
        }
    }

    @Test
    void externalRsaOperationsAreModPow() {
        CardSim.RsaKey cardKey = sim.rsaKey(0, 3);
        byte[] input = rsaInput(256);
        ByteArrayHolder out = new ByteArrayHolder(256);
        assertEquals(0, _jni_ExternalPublicKeyOperationRSA(card.session, rsaPublicRecord(cardKey), input, out));
        assertArrayEquals(modPow(input, cardKey.e(), cardKey.n(), 256), out.value);
        assertEquals(0, _jni_ExternalPrivateKeyOperationRSA(card.session, rsaPrivateRecord(cardKey), input, out));
        assertArrayEquals(modPow(input, cardKey.d(), cardKey.n(), 256), out.value);

        // A 1024-bit pair the card made holds together and operates as modPow.
        ByteArrayHolder pub = new ByteArrayHolder(516), pri = new ByteArrayHolder(1412);
        assertEquals(0, _jni_GenerateKeyPairRSA(card.session, 1024, pub, pri));
        assertArrayEquals(pub.value, Arrays.copyOf(pri.value, 516));
        CardSim.RsaKey made = rsaKeyOf(pri.value);
        BigInteger n = new BigInteger(1, made.n()), p = new BigInteger(1, made.p()), q = new BigInteger(1, made.q());
        BigInteger e = new BigInteger(1, made.e()), d = new BigInteger(1, made.d()), one = BigInteger.ONE;
        assertEquals(1024, made.bits());
        assertEquals(1024, n.bitLength());
        assertEquals(n, p.multiply(q));
        assertEquals(one, e.multiply(d).mod(p.subtract(one).multiply(q.subtract(one)).divide(
                p.subtract(one).gcd(q.subtract(one)))));
        byte[] shortInput = rsaInput(128);
        ByteArrayHolder signed = new ByteArrayHolder(128);
        assertEquals(0, _jni_ExternalPrivateKeyOperationRSA(card.session, pri.value, shortInput, signed));
        assertArrayEquals(modPow(shortInput, made.d(), made.n(), 128), signed.value);
        ByteArrayHolder opened = new ByteArrayHolder(128);
        assertEquals(0, _jni_ExternalPublicKeyOperationRSA(card.session, pub.value, signed.value, opened));
        assertArrayEquals(shortInput, opened.value);
    }

    @Test
    void rsaOperationsRefuseBadInput() {
        byte[] publicKey = rsaPublicRecord(sim.rsaKey(0, 3));
        byte[] aboveModulus = new byte[256];
        Arrays.fill(aboveModulus, (byte) 0xFF);
        record Row(String name, int code, IntSupplier call) {}
        List<Row> rows = List.of(
                new Row("internal, 255 bytes", SDR_LIB_INVALIDARG, () -> _jni_InternalPublicKeyOperationRSA(
                        card.session, 1, SGD_RSA_SIGN, new byte[255], new ByteArrayHolder(256))),
                new Row("internal, usage 0x10300", SDR_LIB_INVALIDARG, () -> _jni_InternalPrivateKeyOperationRSA(
                        card.session, 1, 0x10300, rsaInput(256), new ByteArrayHolder(256))),
                new Row("external, 128 bytes for 2048 bits", SDR_LIB_INVALIDARG,
                        () -> _jni_ExternalPublicKeyOperationRSA(card.session, publicKey, rsaInput(128),
                                new ByteArrayHolder(256))),
                new Row("external, input above the modulus", CARD_INPUT_TOO_LARGE,
                        () -> _jni_ExternalPublicKeyOperationRSA(card.session, publicKey, aboveModulus,
                                new ByteArrayHolder(256))),
                new Row("internal, no pair at index 9", CARD_NO_KEY, () -> _jni_InternalPublicKeyOperationRSA(
                        card.session, 9, SGD_RSA_ENC, rsaInput(256), new ByteArrayHolder(256))));
        for (Row row : rows) {
            assertEquals(row.code(), row.call().getAsInt(), row.name());
        }
    }

    // ---- SM2

    @ParameterizedTest
    @ValueSource(ints = {1, 2})
    void exportedSm2PublicKeysAreTheCardPairs(int index) {
        ByteArrayHolder sign = new ByteArrayHolder(68), enc = new ByteArrayHolder(68);
        assertEquals(0, _jni_ExportSignPublicKeyECC(card.session, index, sign));
        assertEquals(0, _jni_ExportEncPublicKeyECC(card.session, index, enc));
        assertArrayEquals(eccPublicRecord(sim.eccKey(0, 2 * index - 1)), sign.value);
        assertArrayEquals(eccPublicRecord(sim.eccKey(0, 2 * index)), enc.value);
    }

    @ParameterizedTest
    @ValueSource(ints = {1, 32, 136})
    void internalSm2CiphersCrossWithOpenSsl(int length) {
        for (int alg : new int[] {SGD_SM2_1, SGD_SM2_3}) {
            CardSim.EccKey key = sim.eccKey(0, alg == SGD_SM2_1 ? 3 : 4);
            String what = "alg 0x" + Integer.toHexString(alg);
            byte[] plain = random(length);
            ByteArrayHolder cipher = new ByteArrayHolder(236);
            assertEquals(0, _jni_InternalEncryptECC(card.session, 2, alg, plain, cipher), what);
            assertEquals(length, RetVal.le32(cipher.value, 0), what);
            assertArrayEquals(plain, OpenSsl.sm2Decrypt(eccPrivateRecord(key), cipher.value), what);

            byte[] fromOpenSsl = OpenSsl.sm2Encrypt(eccPublicRecord(key), plain);
            ByteArrayHolder opened = new ByteArrayHolder(136);
            assertEquals(0, _jni_InternalDecryptECC(card.session, 2, alg, fromOpenSsl, opened), what);
            assertArrayEquals(plain, opened.valid(), what);
        }
        assertEquals(SDR_ALGNOTSUPPORT,
                _jni_InternalEncryptECC(card.session, 2, 0x20200, random(length), new ByteArrayHolder(236)));
    }

    @Test
    void openSslSignaturesVerifyInsideTheCard() {
        byte[] digest = random(32);
        byte[] signature = OpenSsl.sm2Sign(eccPrivateRecord(sim.eccKey(0, 3)), digest);
        assertEquals(0, _jni_InternalVerifyECC(card.session, 2, digest, signature));
        byte[] changed = signature.clone();
        changed[40] ^= 1;
        assertEquals(SDR_VERIFYERR, _jni_InternalVerifyECC(card.session, 2, digest, changed));
        // Index 1 signs with another pair.
        assertEquals(SDR_VERIFYERR, _jni_InternalVerifyECC(card.session, 1, digest, signature));
    }

    @Test
    void generatedSm2PairsHoldTogether() {
        ByteArrayHolder pub = new ByteArrayHolder(68), pri = new ByteArrayHolder(36);
        assertEquals(0, _jni_GenerateKeyPairECC(card.session, SGD_SM2_1, 256, pub, pri));
        assertEquals(68, pub.size);
        assertEquals(36, pri.size);
        assertArrayEquals(OpenSsl.sm2PublicKey(pri.value), pub.value);
        byte[] digest = random(32);
        assertTrue(OpenSsl.sm2Verify(pub.value, digest, OpenSsl.sm2Sign(pri.value, digest)));
    }
}
