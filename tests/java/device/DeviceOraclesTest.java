package com.velora.device.kdm.local;

import static com.velora.device.kdm.local.DeviceTestData.SDR_VERIFYERR;
import static com.velora.device.kdm.local.DeviceTestData.SGD_SM4_CBC;
import static com.velora.device.kdm.local.DeviceTestData.SGD_SM4_ECB;
import static com.velora.device.kdm.local.DeviceTestData.modPow;
import static com.velora.device.kdm.local.DeviceTestData.random;
import static com.velora.device.kdm.local.DeviceTestData.rsaInput;
import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.math.BigInteger;
import java.util.Arrays;
import java.util.List;
import java.util.stream.Stream;
import org.junit.jupiter.api.AfterAll;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.MethodSource;
import org.junit.jupiter.params.provider.ValueSource;
import ztkdm.testsupport.CardSim;
import ztkdm.testsupport.OpenSsl;
import ztkdm.testsupport.RetVal;

/**
 * The natives' results against independent answers: SM4 against the
 * GB/T 32907 example and OpenSSL with each key source, SM2 signatures and
 * ciphers crossing between the card and OpenSSL both ways, generated SM2 and
 * RSA pairs that hold together, the raw RSA operations against
 * BigInteger.modPow, and SM2 key agreement whose two roles agree.
 */
class DeviceOraclesTest {
    private static final Device DEVICE = new Device();
    private static CardSim sim;

    private static final int KEK = 12;
    // Card SM2 pairs: key index 1 (signing pair 1, encryption pair 2) and
    // key index 2 (encryption pair 4).
    private static byte[] sign1;
    private static byte[] enc1;
    private static byte[] enc2;

    @BeforeAll
    static void open() {
        sim = CardSim.start(DeviceTestData.PROFILE);
        assertEquals(0, DEVICE.openDevice());
        sign1 = cardPair(1);
        enc1 = cardPair(2);
        enc2 = cardPair(4);
    }

    private static byte[] cardPair(int number) {
        byte[] privateKey = OpenSsl.sm2NewPrivateKey();
        sim.setEccKey(0, number, OpenSsl.privateD(privateKey));
        return privateKey;
    }

    @AfterAll
    static void close() {
        DeviceTestData.closeDeviceAndStandIn(DEVICE, sim);
    }

    // ---- SM4

    @Test
    void sm4EcbGivesTheStandardsExample() {
        byte[] key = RetVal.unhex("0123456789abcdeffedcba9876543210");
        byte[] answer = RetVal.unhex("681edf34d206965e86b3e94f536e4246");
        assertArrayEquals(answer, RetVal.ok(DEVICE.externalEncrypt(key, SGD_SM4_ECB, new byte[16], key), 16));
        assertArrayEquals(key, RetVal.ok(DEVICE.externalDecrypt(key, SGD_SM4_ECB, new byte[16], answer), 16));
    }

    private interface Cipher {
        byte[] run(byte[] iv, byte[] data);
    }

    private record KeySource(String name, Cipher encrypt, Cipher decrypt) {
        @Override
        public String toString() {
            return name;
        }
    }

    private static final byte[] CBC_KEY = random(16);

    static Stream<KeySource> keySources() {
        return Stream.of(
                new KeySource("imported key handle",
                        (iv, d) -> withImportedKey(h -> DEVICE.encrypt(h, SGD_SM4_CBC, iv, d)),
                        (iv, d) -> withImportedKey(h -> DEVICE.decrypt(h, SGD_SM4_CBC, iv, d))),
                new KeySource("external key",
                        (iv, d) -> DEVICE.externalEncrypt(CBC_KEY, SGD_SM4_CBC, iv, d),
                        (iv, d) -> DEVICE.externalDecrypt(CBC_KEY, SGD_SM4_CBC, iv, d)),
                new KeySource("stored KEK",
                        (iv, d) -> DEVICE.internalEncrypt(KEK, SGD_SM4_CBC, iv, d),
                        (iv, d) -> DEVICE.internalDecrypt(KEK, SGD_SM4_CBC, iv, d)));
    }

    private static byte[] withImportedKey(java.util.function.Function<byte[], byte[]> use) {
        byte[] handle = RetVal.ok(DEVICE.importKey(CBC_KEY));
        try {
            return use.apply(handle);
        } finally {
            RetVal.ok(DEVICE.destroyKey(handle), 0);
        }
    }

    @ParameterizedTest
    @MethodSource("keySources")
    void sm4Cbc8192BytesAgreeWithOpenSsl(KeySource source) {
        sim.setKek(0, KEK, CBC_KEY);
        byte[] iv = random(16);
        byte[] ivCopy = iv.clone();
        byte[] plain = random(8192);
        byte[] cipher = RetVal.ok(source.encrypt().run(iv, plain), 8192);
        assertArrayEquals(OpenSsl.sm4CbcEncrypt(CBC_KEY, iv, plain), cipher);
        assertArrayEquals(plain, RetVal.ok(source.decrypt().run(iv, cipher), 8192));
        // The caller's IV is only read.
        assertArrayEquals(ivCopy, iv);
    }

    // ---- SM2 signatures

    @Test
    void cardSignaturesVerifyWithOpenSsl() {
        byte[] digest = random(32);
        byte[] external = RetVal.ok(DEVICE.sm2ExternalSign(enc2, digest), 64);
        assertTrue(OpenSsl.sm2Verify(OpenSsl.sm2PublicKey(enc2), digest, external));
        byte[] internal = RetVal.ok(DEVICE.sm2InternalSign(1, 0, digest), 64);
        assertTrue(OpenSsl.sm2Verify(OpenSsl.sm2PublicKey(sign1), digest, internal));
        byte[] changed = digest.clone();
        changed[31] ^= 1;
        assertFalse(OpenSsl.sm2Verify(OpenSsl.sm2PublicKey(sign1), changed, internal));
    }

    @Test
    void openSslSignaturesVerifyOnTheCard() {
        byte[] digest = random(32);
        byte[] changedDigest = digest.clone();
        changedDigest[0] ^= (byte) 0x80;

        byte[] publicKey = OpenSsl.sm2PublicKey(enc2);
        byte[] signature = OpenSsl.sm2Sign(enc2, digest);
        RetVal.ok(DEVICE.sm2ExternalVerify(publicKey, digest, signature), 0);
        RetVal.assertFails(SDR_VERIFYERR, DEVICE.sm2ExternalVerify(publicKey, changedDigest, signature));
        RetVal.assertFails(SDR_VERIFYERR,
                DEVICE.sm2ExternalVerify(OpenSsl.sm2PublicKey(sign1), digest, signature));

        byte[] bySign1 = OpenSsl.sm2Sign(sign1, digest);
        RetVal.ok(DEVICE.sm2InternalVerify(1, 0, digest, bySign1), 0);
        RetVal.assertFails(SDR_VERIFYERR, DEVICE.sm2InternalVerify(1, 0, changedDigest, bySign1));
        byte[] changedSignature = bySign1.clone();
        changedSignature[63] ^= 1;
        RetVal.assertFails(SDR_VERIFYERR, DEVICE.sm2InternalVerify(1, 0, digest, changedSignature));
    }

    // ---- SM2 ciphers

    @ParameterizedTest
    @ValueSource(ints = {1, 32, 136})
    void cardCiphersOpenWithOpenSsl(int length) {
        byte[] plain = random(length);
        byte[] external = RetVal.ok(DEVICE.sm2ExternalEncrypt(OpenSsl.sm2PublicKey(enc2), plain), 236);
        assertEquals(length, RetVal.le32(external, 0));
        assertArrayEquals(plain, OpenSsl.sm2Decrypt(enc2, external));
        byte[] internal = RetVal.ok(DEVICE.sm2InternalEncrypt(1, 1, plain), 236);
        assertArrayEquals(plain, OpenSsl.sm2Decrypt(enc1, internal));
    }

    @ParameterizedTest
    @ValueSource(ints = {1, 32, 136})
    void openSslCiphersOpenOnTheCard(int length) {
        byte[] plain = random(length);
        byte[] forEnc2 = OpenSsl.sm2Encrypt(OpenSsl.sm2PublicKey(enc2), plain);
        assertArrayEquals(plain, RetVal.ok(DEVICE.sm2ExternalDecrypt(enc2, forEnc2), length));
        byte[] forEnc1 = OpenSsl.sm2Encrypt(OpenSsl.sm2PublicKey(enc1), plain);
        assertArrayEquals(plain, RetVal.ok(DEVICE.sm2InternalDecrypt(1, 1, forEnc1), length));
    }

    @Test
    void anEmptyPlainTextMakesACipherThatOpensEmpty() {
        byte[] cipher = RetVal.ok(DEVICE.sm2ExternalEncrypt(OpenSsl.sm2PublicKey(enc2), new byte[0]), 236);
        assertEquals(0, RetVal.le32(cipher, 0));
        assertArrayEquals(new byte[4], DEVICE.sm2ExternalDecrypt(enc2, cipher));
    }

    // ---- generated pairs

    @Test
    void generatedSm2PairsHoldTogether() {
        byte[] first = RetVal.ok(DEVICE.sm2GenerateKeyPair(256), 104);
        byte[] second = RetVal.ok(DEVICE.sm2GenerateKeyPair(256), 104);
        assertFalse(Arrays.equals(first, second));
        for (byte[] pair : List.of(first, second)) {
            byte[] publicKey = Arrays.copyOfRange(pair, 0, 68);
            byte[] privateKey = Arrays.copyOfRange(pair, 68, 104);
            assertEquals(256, RetVal.le32(publicKey, 0));
            assertEquals(256, RetVal.le32(privateKey, 0));
            assertArrayEquals(OpenSsl.sm2PublicKey(privateKey), publicKey);
        }
    }

    @ParameterizedTest
    @ValueSource(ints = {1024, 2048})
    void generatedRsaPairsHoldTogetherAndOperateAsModPow(int bits) {
        byte[] pair = RetVal.ok(DEVICE.rsaGenerateKeyPair(bits), 1928);
        byte[] publicKey = Arrays.copyOfRange(pair, 0, 516);
        byte[] privateKey = Arrays.copyOfRange(pair, 516, 1928);
        CardSim.RsaKey key = DeviceTestData.rsaKeyOf(privateKey);
        // The private record starts with the public one.
        assertArrayEquals(publicKey, Arrays.copyOf(privateKey, 516));
        assertEquals(bits, key.bits());
        BigInteger n = key.modulus();
        BigInteger p = new BigInteger(1, key.p());
        BigInteger q = new BigInteger(1, key.q());
        BigInteger d = key.privateExponent();
        BigInteger e = key.publicExponent();
        BigInteger one = BigInteger.ONE;
        assertEquals(bits, n.bitLength());
        assertEquals(n, DeviceTestData.rsaModulus(publicKey));
        assertEquals(BigInteger.valueOf(65537), DeviceTestData.rsaPublicExponent(publicKey));
        assertEquals(n, p.multiply(q));
        assertEquals(one, e.multiply(d).mod(p.subtract(one)));
        assertEquals(one, e.multiply(d).mod(q.subtract(one)));
        assertEquals(d.mod(p.subtract(one)), new BigInteger(1, key.dp()));
        assertEquals(d.mod(q.subtract(one)), new BigInteger(1, key.dq()));
        assertEquals(one, new BigInteger(1, key.qinv()).multiply(q).mod(p));

        int length = bits / 8;
        byte[] input = rsaInput(length);
        byte[] signed = RetVal.ok(DEVICE.rsaExternalPrivateKeyOperation(privateKey, input), length);
        assertArrayEquals(modPow(input, d, n, length), signed);
        byte[] opened = RetVal.ok(DEVICE.rsaExternalPublicKeyOperation(publicKey, signed), length);
        assertArrayEquals(input, opened);
        assertArrayEquals(modPow(input, e, n, length),
                RetVal.ok(DEVICE.rsaExternalPublicKeyOperation(publicKey, input), length));
    }

    // ---- SM2 key agreement

    private record Party(int flag, int keyIndex, byte[] tmpPrivate, byte[] tmpPublic, byte[] id) {}

    private static Party party(int flag, int keyIndex) {
        byte[] tmp = OpenSsl.sm2NewPrivateKey();
        return new Party(flag, keyIndex, tmp, OpenSsl.sm2PublicKey(tmp), random(16));
    }

    private static byte[] agree(Party own, Party peer, int keyBits, byte[] peerId) {
        byte[] peerPublic = RetVal.ok(DEVICE.sm2ExportPublicKey(peer.keyIndex(), 1), 68);
        return DEVICE.keyAgreement_ECC(own.flag(), own.keyIndex(), own.tmpPublic(), own.tmpPrivate(), peerPublic,
                peer.tmpPublic(), keyBits, own.id(), peerId);
    }

    @ParameterizedTest
    @ValueSource(ints = {1, 12, 128, 256, 1600})
    void bothRolesAgreeOnTheKey(int keyBits) {
        Party sponsor = party(0, 1);
        Party responder = party(1, 2);
        byte[] a = RetVal.ok(agree(sponsor, responder, keyBits, responder.id()), (keyBits + 7) / 8);
        byte[] b = RetVal.ok(agree(responder, sponsor, keyBits, sponsor.id()), (keyBits + 7) / 8);
        assertArrayEquals(a, b);
        // Fresh temporary pairs agree on another key.
        Party sponsor2 = party(0, 1);
        byte[] a2 = RetVal.ok(agree(sponsor2, responder, keyBits, responder.id()), (keyBits + 7) / 8);
        if (keyBits >= 128) {
            assertFalse(Arrays.equals(a, a2));
        }
    }

    @Test
    void agreementArgumentsReachTheCardInTheirPlaces() {
        Party sponsor = party(0, 1);
        Party responder = party(1, 2);
        byte[] responderPublic = RetVal.ok(DEVICE.sm2ExportPublicKey(2, 1), 68);
        sim.clearTranscript();
        byte[] a = RetVal.ok(DEVICE.keyAgreement_ECC(0, 1, sponsor.tmpPublic(), sponsor.tmpPrivate(),
                responderPublic, responder.tmpPublic(), 128, sponsor.id(), responder.id()), 16);
        List<CardSim.Frame> frames = sim.transcript(0);
        assertEquals(1, frames.size());
        CardSim.Frame f = frames.get(0);
        byte[] r = f.bytes();
        assertEquals(0x528, f.command());
        assertEquals(0, f.word(3), "role");
        assertEquals(2, f.word(4), "own static pair");
        assertArrayEquals(groups(OpenSsl.publicX(sponsor.tmpPublic())), Arrays.copyOfRange(r, 20, 52));
        assertArrayEquals(groupsAfterBits(sponsor.tmpPrivate()), Arrays.copyOfRange(r, 52, 88));
        assertArrayEquals(groupsAfterBits(responderPublic), Arrays.copyOfRange(r, 88, 156));
        assertArrayEquals(groupsAfterBits(responder.tmpPublic()), Arrays.copyOfRange(r, 156, 224));
        assertEquals(128, f.word(56), "key bits");
        assertEquals(128, f.word(57), "own ID bits");
        assertArrayEquals(groups(Arrays.copyOf(sponsor.id(), 64)), Arrays.copyOfRange(r, 232, 296));
        assertEquals(128, f.word(74), "peer ID bits");
        assertArrayEquals(groups(Arrays.copyOf(responder.id(), 64)), Arrays.copyOfRange(r, 300, 364));

        // Each identifier is part of the key.
        byte[] otherId = responder.id().clone();
        otherId[0] ^= 1;
        assertNotEquals(RetVal.hex(a), RetVal.hex(RetVal.ok(agree(sponsor, responder, 128, otherId), 16)));
    }

    // Each 4-byte group reversed, as values cross to the card.
    private static byte[] groups(byte[] b) {
        byte[] out = new byte[b.length];
        for (int i = 0; i < b.length; i += 4) {
            for (int j = 0; j < 4; ++j) {
                out[i + j] = b[i + 3 - j];
            }
        }
        return out;
    }

    // A key record: its bit count as it is, its values group-reversed.
    private static byte[] groupsAfterBits(byte[] record) {
        return RetVal.concat(Arrays.copyOf(record, 4), groups(Arrays.copyOfRange(record, 4, record.length)));
    }
}
