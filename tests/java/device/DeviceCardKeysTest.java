package com.velora.device.kdm.local;

import static com.velora.device.kdm.local.DeviceTestData.SDR_CARDBASE;
import static com.velora.device.kdm.local.DeviceTestData.SDR_LIB_INVALIDARG;
import static com.velora.device.kdm.local.DeviceTestData.SDR_VERIFYERR;
import static com.velora.device.kdm.local.DeviceTestData.modPow;
import static com.velora.device.kdm.local.DeviceTestData.random;
import static com.velora.device.kdm.local.DeviceTestData.rsaInput;
import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.util.Arrays;
import java.util.List;
import java.util.stream.Stream;
import org.junit.jupiter.api.AfterAll;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.MethodSource;
import org.junit.jupiter.params.provider.ValueSource;
import ztkdm.testsupport.CardSim;
import ztkdm.testsupport.OpenSsl;
import ztkdm.testsupport.RetVal;

/**
 * Key index × key type → card key number, judged by what the card holds:
 * key type 1 names the encryption pair 2i, any other the signing pair
 * 2i − 1. Generation and import fill exactly that number; export and the
 * internal RSA and SM2 operations use it, and not the other pair of the
 * index, which the stand-in holds too with another key.
 */
class DeviceCardKeysTest {
    private static final Device DEVICE = new Device();
    private static CardSim sim;
    private static CardSim.RsaKey rsaA;
    private static CardSim.RsaKey rsaB;

    record Row(int index, int type, int number, int otherNumber) {
        @Override
        public String toString() {
            return "index " + index + " type " + type + " → key " + number;
        }
    }

    static Stream<Row> rows() {
        return Stream.of(new Row(3, 1, 6, 5), new Row(3, 0, 5, 6), new Row(3, 2, 5, 6),
                new Row(1, 1, 2, 1), new Row(1, 0, 1, 2), new Row(1, 2, 1, 2));
    }

    @BeforeAll
    static void open() {
        sim = CardSim.start(DeviceTestData.PROFILE);
        assertEquals(0, DEVICE.openDevice());
        // Two RSA-1024 pairs the card makes for the caller.
        rsaA = generatedRsa();
        rsaB = generatedRsa();
    }

    private static CardSim.RsaKey generatedRsa() {
        byte[] pair = RetVal.ok(DEVICE.rsaGenerateKeyPair(1024), 1928);
        return DeviceTestData.rsaKeyOf(Arrays.copyOfRange(pair, 516, 1928));
    }

    @AfterAll
    static void close() {
        DeviceTestData.closeDeviceAndStandIn(DEVICE, sim);
    }

    @BeforeEach
    void emptyCard() {
        sim.clearKeys();
    }

    // ---- generation and import fill the number

    @ParameterizedTest
    @MethodSource("rows")
    void sm2GenerationFillsTheNumber(Row row) {
        RetVal.ok(DEVICE.generateSm2KeyPair(row.index(), row.type()), 0);
        assertEquals(List.of(row.number()), sim.eccKeys(0));
        assertEquals(List.of(), sim.rsaKeys(0));
        assertEquals(256, sim.eccKey(0, row.number()).bits());
    }

    @ParameterizedTest
    @MethodSource("rows")
    void rsaGenerationFillsTheNumber(Row row) {
        RetVal.ok(DEVICE.generateRsaKeyPair(row.index(), row.type(), 1024), 0);
        assertEquals(List.of(row.number()), sim.rsaKeys(0));
        assertEquals(List.of(), sim.eccKeys(0));
        assertEquals(1024, sim.rsaKey(0, row.number()).bits());
    }

    @ParameterizedTest
    @MethodSource("rows")
    void importOfA36BytePrivateKeyLoadsAnSm2Pair(Row row) {
        byte[] privateKey = OpenSsl.sm2NewPrivateKey();
        RetVal.ok(DEVICE.importKeyPair(row.index(), row.type(), OpenSsl.sm2PublicKey(privateKey), privateKey), 0);
        assertEquals(List.of(row.number()), sim.eccKeys(0));
        assertEquals(List.of(), sim.rsaKeys(0));
        assertArrayEquals(privateKey, DeviceTestData.sm2PrivateRecord(sim.eccKey(0, row.number())));
    }

    @ParameterizedTest
    @MethodSource("rows")
    void importOfA1412BytePrivateKeyLoadsAnRsaPair(Row row) {
        RetVal.ok(DEVICE.importKeyPair(row.index(), row.type(), DeviceTestData.rsaPublicRecord(rsaA),
                DeviceTestData.rsaPrivateRecord(rsaA)), 0);
        assertEquals(List.of(row.number()), sim.rsaKeys(0));
        assertEquals(List.of(), sim.eccKeys(0));
        assertArrayEquals(DeviceTestData.rsaPrivateRecord(rsaA),
                DeviceTestData.rsaPrivateRecord(sim.rsaKey(0, row.number())));
    }

    // ---- indexes that name no pair

    /**
     * Index 0 names no pair, and an index whose 2i does not fit 32 bits would
     * wrap onto another index's pairs: 0x80000001 onto keys 1 and 2 (index 1),
     * 0x80000002 onto 3 and 4 (index 2). Every native that makes a card key
     * number refuses them with nothing sent, and the card's pairs stay.
     */
    @ParameterizedTest
    @ValueSource(ints = {0, 0x80000001, 0x80000002, Integer.MIN_VALUE, -1})
    void indexesWithoutACardKeyNumberAreRefusedWithNothingSent(int index) {
        byte[] held = OpenSsl.sm2NewPrivateKey();
        for (int number = 1; number <= 4; number++) {
            sim.setEccKey(0, number, OpenSsl.privateD(held));
            sim.setRsaKey(0, number, rsaA);
        }
        byte[] sm2Private = OpenSsl.sm2NewPrivateKey();
        byte[] sm2Public = OpenSsl.sm2PublicKey(sm2Private);
        sim.clearTranscript();
        for (int type : new int[] {0, 1, 2}) {
            RetVal.assertFails(SDR_LIB_INVALIDARG, DEVICE.generateSm2KeyPair(index, type));
            RetVal.assertFails(SDR_LIB_INVALIDARG, DEVICE.generateRsaKeyPair(index, type, 1024));
            RetVal.assertFails(SDR_LIB_INVALIDARG, DEVICE.importKeyPair(index, type, sm2Public, sm2Private));
            RetVal.assertFails(SDR_LIB_INVALIDARG, DEVICE.importKeyPair(index, type,
                    DeviceTestData.rsaPublicRecord(rsaB), DeviceTestData.rsaPrivateRecord(rsaB)));
        }
        assertEquals(List.of(), sim.transcript(0));
        assertEquals(List.of(1, 2, 3, 4), sim.eccKeys(0));
        assertEquals(List.of(1, 2, 3, 4), sim.rsaKeys(0));
        for (int number = 1; number <= 4; number++) {
            assertArrayEquals(held, DeviceTestData.sm2PrivateRecord(sim.eccKey(0, number)));
            assertArrayEquals(DeviceTestData.rsaPrivateRecord(rsaA),
                    DeviceTestData.rsaPrivateRecord(sim.rsaKey(0, number)));
        }
    }

    // ---- the operations use the number

    @ParameterizedTest
    @MethodSource("rows")
    void sm2ExportAndInternalOperationsUseTheNumber(Row row) {
        byte[] mine = OpenSsl.sm2NewPrivateKey();
        byte[] other = OpenSsl.sm2NewPrivateKey();
        sim.setEccKey(0, row.number(), OpenSsl.privateD(mine));
        sim.setEccKey(0, row.otherNumber(), OpenSsl.privateD(other));
        byte[] minePublic = OpenSsl.sm2PublicKey(mine);
        byte[] otherPublic = OpenSsl.sm2PublicKey(other);
        int i = row.index();
        int t = row.type();

        assertArrayEquals(minePublic, RetVal.ok(DEVICE.sm2ExportPublicKey(i, t), 68));

        byte[] digest = random(32);
        byte[] signature = RetVal.ok(DEVICE.sm2InternalSign(i, t, digest), 64);
        assertTrue(OpenSsl.sm2Verify(minePublic, digest, signature));
        assertFalse(OpenSsl.sm2Verify(otherPublic, digest, signature));

        RetVal.ok(DEVICE.sm2InternalVerify(i, t, digest, OpenSsl.sm2Sign(mine, digest)), 0);
        RetVal.assertFails(SDR_VERIFYERR, DEVICE.sm2InternalVerify(i, t, digest, OpenSsl.sm2Sign(other, digest)));

        byte[] plain = random(40);
        byte[] cipher = RetVal.ok(DEVICE.sm2InternalEncrypt(i, t, plain), 236);
        assertArrayEquals(plain, OpenSsl.sm2Decrypt(mine, cipher));

        assertArrayEquals(plain, RetVal.ok(DEVICE.sm2InternalDecrypt(i, t, OpenSsl.sm2Encrypt(minePublic, plain))));
        // A cipher for the index's other pair does not open (C3 differs).
        RetVal.assertFails(SDR_CARDBASE + 0xF0B,
                DEVICE.sm2InternalDecrypt(i, t, OpenSsl.sm2Encrypt(otherPublic, plain)));
    }

    @ParameterizedTest
    @MethodSource("rows")
    void rsaExportAndInternalOperationsUseTheNumber(Row row) {
        sim.setRsaKey(0, row.number(), rsaA);
        sim.setRsaKey(0, row.otherNumber(), rsaB);
        int i = row.index();
        int t = row.type();

        assertArrayEquals(DeviceTestData.rsaPublicRecord(rsaA), RetVal.ok(DEVICE.rsaExportPublicKey(i, t), 516));

        byte[] input = rsaInput(128);
        assertArrayEquals(modPow(input, rsaA.privateExponent(), rsaA.modulus(), 128),
                RetVal.ok(DEVICE.rsaInternalPrivateKeyOperation(i, t, input), 128));
        assertArrayEquals(modPow(input, rsaA.publicExponent(), rsaA.modulus(), 128),
                RetVal.ok(DEVICE.rsaInternalPublicKeyOperation(i, t, input), 128));
    }
}
