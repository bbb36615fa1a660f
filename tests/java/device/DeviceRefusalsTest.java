package com.velora.device.kdm.local;

import static com.velora.device.kdm.local.DeviceTestData.SDR_FILESIZEERR;
import static com.velora.device.kdm.local.DeviceTestData.SDR_LIB_INVALIDARG;
import static com.velora.device.kdm.local.DeviceTestData.SGD_SM4_CBC;
import static com.velora.device.kdm.local.DeviceTestData.SGD_SM4_ECB;
import static com.velora.device.kdm.local.DeviceTestData.filled;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.util.ArrayList;
import java.util.List;
import java.util.function.Supplier;
import java.util.stream.Stream;
import org.junit.jupiter.api.AfterAll;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.DynamicTest;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.TestFactory;
import ztkdm.testsupport.CardSim;
import ztkdm.testsupport.OpenSsl;
import ztkdm.testsupport.RetVal;

/**
 * Arguments the natives refuse before anything reaches the card: null
 * arrays of every kind, records one byte short, handle bytes shorter than a
 * pointer, IVs below the block, over-long inputs, passwords and images, and
 * lengths out of range. Each gives its code alone and sends nothing. The
 * runner fails on any -Xcheck:jni warning, so the table also shows that null
 * and short arrays are handled cleanly. The limits themselves pass.
 */
class DeviceRefusalsTest {
    private static final Device DEVICE = new Device();
    private static CardSim sim;

    // Valid-sized arguments; only the one argument a row names is bad.
    private static final byte[] KEY = filled(16, 0x42);
    private static final byte[] IV = filled(16, 0x24);
    private static final byte[] IN = filled(32, 0x11);
    private static final byte[] HASH = filled(32, 0x33);
    private static final byte[] PASSWORD = "12345678".getBytes(java.nio.charset.StandardCharsets.US_ASCII);
    private static final byte[] SM2_PRIVATE = OpenSsl.sm2NewPrivateKey();
    private static final byte[] SM2_PUBLIC = OpenSsl.sm2PublicKey(SM2_PRIVATE);
    private static final byte[] SM2_CIPHER = OpenSsl.sm2Encrypt(SM2_PUBLIC, filled(16, 0x55));
    private static final byte[] SM2_SIGNATURE = OpenSsl.sm2Sign(SM2_PRIVATE, HASH);
    private static final byte[] RSA_PUBLIC = filled(DeviceTestData.RSA_PUBLIC_SIZE, 0x01);
    private static final byte[] RSA_PRIVATE = filled(DeviceTestData.RSA_PRIVATE_SIZE, 0x01);
    private static final byte[] ID = filled(16, 0x49);
    private static final int KEK = 7;

    private static byte[] handle;

    @BeforeAll
    static void open() {
        sim = CardSim.start(DeviceTestData.PROFILE);
        sim.setKek(0, KEK, KEY);
        assertEquals(0, DEVICE.openDevice());
        handle = RetVal.ok(DEVICE.importKey(KEY));
    }

    @AfterAll
    static void close() {
        DeviceTestData.closeDeviceAndStandIn(DEVICE, sim);
    }

    private record Refusal(String name, int code, Supplier<byte[]> call) {}

    private static byte[] cut(byte[] b) {
        return java.util.Arrays.copyOf(b, b.length - 1);
    }

    private static byte[] agreement(int keyBits, byte[] ownTmpPublic, byte[] ownTmpPrivate, byte[] peerPublic,
                                    byte[] peerTmpPublic, byte[] ownId, byte[] peerId) {
        return DEVICE.keyAgreement_ECC(0, 1, ownTmpPublic, ownTmpPrivate, peerPublic, peerTmpPublic, keyBits,
                ownId, peerId);
    }

    private static List<Refusal> refusals() {
        final byte[] pub = SM2_PUBLIC;
        final byte[] pri = SM2_PRIVATE;
        final byte[] shortHandle = cut(handle);
        final byte[] in8193 = new byte[8193];
        List<Refusal> rows = new ArrayList<>();
        int inv = SDR_LIB_INVALIDARG;

        // Passwords, random length.
        rows.add(new Refusal("login null", inv, () -> DEVICE.login(null)));
        rows.add(new Refusal("login 21 bytes", inv, () -> DEVICE.login(filled(21, '1'))));
        rows.add(new Refusal("initPassword null", inv, () -> DEVICE.initPassword(null)));
        rows.add(new Refusal("initPassword 21 bytes", inv, () -> DEVICE.initPassword(filled(21, '1'))));
        rows.add(new Refusal("generateRandom -1", inv, () -> DEVICE.generateRandom(-1)));
        rows.add(new Refusal("generateRandom MIN_VALUE", inv, () -> DEVICE.generateRandom(Integer.MIN_VALUE)));
        rows.add(new Refusal("generateRandom beyond a RetVal", inv,
                () -> DEVICE.generateRandom(Integer.MAX_VALUE)));

        // Key handles.
        rows.add(new Refusal("importKey null", inv, () -> DEVICE.importKey(null)));
        rows.add(new Refusal("destroyKey null", inv, () -> DEVICE.destroyKey(null)));
        rows.add(new Refusal("destroyKey short handle", inv, () -> DEVICE.destroyKey(shortHandle)));
        rows.add(new Refusal("destroyKey empty handle", inv, () -> DEVICE.destroyKey(new byte[0])));
        rows.add(new Refusal("encrypt null handle", inv, () -> DEVICE.encrypt(null, SGD_SM4_ECB, IV, IN)));
        rows.add(new Refusal("encrypt short handle", inv, () -> DEVICE.encrypt(shortHandle, SGD_SM4_ECB, IV, IN)));
        rows.add(new Refusal("decrypt short handle", inv, () -> DEVICE.decrypt(shortHandle, SGD_SM4_ECB, IV, IN)));

        // Cipher natives: the IV (ECB's too), the input, the key.
        rows.add(new Refusal("encrypt ECB null IV", inv, () -> DEVICE.encrypt(handle, SGD_SM4_ECB, null, IN)));
        rows.add(new Refusal("decrypt null input", inv, () -> DEVICE.decrypt(handle, SGD_SM4_ECB, IV, null)));
        rows.add(new Refusal("encrypt input 8193", inv, () -> DEVICE.encrypt(handle, SGD_SM4_ECB, IV, in8193)));
        rows.add(new Refusal("externalEncrypt null key", inv,
                () -> DEVICE.externalEncrypt(null, SGD_SM4_ECB, IV, IN)));
        rows.add(new Refusal("externalDecrypt null key", inv,
                () -> DEVICE.externalDecrypt(null, SGD_SM4_ECB, IV, IN)));
        rows.add(new Refusal("externalEncrypt ECB null IV", inv,
                () -> DEVICE.externalEncrypt(KEY, SGD_SM4_ECB, null, IN)));
        rows.add(new Refusal("externalDecrypt input 8193", inv,
                () -> DEVICE.externalDecrypt(KEY, SGD_SM4_ECB, IV, in8193)));
        rows.add(new Refusal("internalEncrypt null input", inv,
                () -> DEVICE.internalEncrypt(KEK, SGD_SM4_ECB, IV, null)));
        rows.add(new Refusal("internalDecrypt ECB null IV", inv,
                () -> DEVICE.internalDecrypt(KEK, SGD_SM4_ECB, null, IN)));
        rows.add(new Refusal("internalEncrypt input 8193", inv,
                () -> DEVICE.internalEncrypt(KEK, SGD_SM4_ECB, IV, in8193)));
        // A CBC or counter-mode IV below the family's block: 16 bytes, 8 for
        // the 0x800 and 0x4000 families.
        rows.add(new Refusal("encrypt 0x402 IV 15", inv, () -> DEVICE.encrypt(handle, SGD_SM4_CBC, new byte[15], IN)));
        rows.add(new Refusal("decrypt 0x421 IV 15", inv, () -> DEVICE.decrypt(handle, 0x421, new byte[15], IN)));
        rows.add(new Refusal("externalEncrypt 0x802 IV 7", inv,
                () -> DEVICE.externalEncrypt(KEY, 0x802, new byte[7], IN)));
        rows.add(new Refusal("internalDecrypt 0x4002 IV 7", inv,
                () -> DEVICE.internalDecrypt(KEK, 0x4002, new byte[7], IN)));
        rows.add(new Refusal("internalEncrypt 0x402 empty IV", inv,
                () -> DEVICE.internalEncrypt(KEK, SGD_SM4_CBC, new byte[0], IN)));
        rows.add(new Refusal("externalDecrypt 0x402 null IV", inv,
                () -> DEVICE.externalDecrypt(KEY, SGD_SM4_CBC, null, IN)));

        // RSA records and inputs.
        rows.add(new Refusal("RSA external public null key", inv,
                () -> DEVICE.rsaExternalPublicKeyOperation(null, IN)));
        rows.add(new Refusal("RSA external public record 515", inv,
                () -> DEVICE.rsaExternalPublicKeyOperation(cut(RSA_PUBLIC), IN)));
        rows.add(new Refusal("RSA external public null input", inv,
                () -> DEVICE.rsaExternalPublicKeyOperation(RSA_PUBLIC, null)));
        rows.add(new Refusal("RSA external private null key", inv,
                () -> DEVICE.rsaExternalPrivateKeyOperation(null, IN)));
        rows.add(new Refusal("RSA external private record 1411", inv,
                () -> DEVICE.rsaExternalPrivateKeyOperation(cut(RSA_PRIVATE), IN)));
        rows.add(new Refusal("RSA external private null input", inv,
                () -> DEVICE.rsaExternalPrivateKeyOperation(RSA_PRIVATE, null)));
        rows.add(new Refusal("RSA internal public null input", inv,
                () -> DEVICE.rsaInternalPublicKeyOperation(1, 0, null)));
        rows.add(new Refusal("RSA internal private null input", inv,
                () -> DEVICE.rsaInternalPrivateKeyOperation(1, 1, null)));

        // SM2 records and inputs.
        rows.add(new Refusal("SM2 internal encrypt null plain", inv, () -> DEVICE.sm2InternalEncrypt(1, 1, null)));
        rows.add(new Refusal("SM2 internal decrypt null cipher", inv, () -> DEVICE.sm2InternalDecrypt(1, 1, null)));
        rows.add(new Refusal("SM2 internal decrypt cipher 235", inv,
                () -> DEVICE.sm2InternalDecrypt(1, 1, cut(SM2_CIPHER))));
        rows.add(new Refusal("SM2 internal sign null hash", inv, () -> DEVICE.sm2InternalSign(1, 0, null)));
        rows.add(new Refusal("SM2 internal verify null hash", inv,
                () -> DEVICE.sm2InternalVerify(1, 0, null, SM2_SIGNATURE)));
        rows.add(new Refusal("SM2 internal verify null signature", inv,
                () -> DEVICE.sm2InternalVerify(1, 0, HASH, null)));
        rows.add(new Refusal("SM2 internal verify signature 63", inv,
                () -> DEVICE.sm2InternalVerify(1, 0, HASH, cut(SM2_SIGNATURE))));
        rows.add(new Refusal("SM2 external encrypt null key", inv, () -> DEVICE.sm2ExternalEncrypt(null, IN)));
        rows.add(new Refusal("SM2 external encrypt public 67", inv, () -> DEVICE.sm2ExternalEncrypt(cut(pub), IN)));
        rows.add(new Refusal("SM2 external encrypt null plain", inv, () -> DEVICE.sm2ExternalEncrypt(pub, null)));
        rows.add(new Refusal("SM2 external decrypt null key", inv,
                () -> DEVICE.sm2ExternalDecrypt(null, SM2_CIPHER)));
        rows.add(new Refusal("SM2 external decrypt private 35", inv,
                () -> DEVICE.sm2ExternalDecrypt(cut(pri), SM2_CIPHER)));
        rows.add(new Refusal("SM2 external decrypt null cipher", inv, () -> DEVICE.sm2ExternalDecrypt(pri, null)));
        rows.add(new Refusal("SM2 external decrypt cipher 235", inv,
                () -> DEVICE.sm2ExternalDecrypt(pri, cut(SM2_CIPHER))));
        rows.add(new Refusal("SM2 external sign null key", inv, () -> DEVICE.sm2ExternalSign(null, HASH)));
        rows.add(new Refusal("SM2 external sign private 35", inv, () -> DEVICE.sm2ExternalSign(cut(pri), HASH)));
        rows.add(new Refusal("SM2 external sign null hash", inv, () -> DEVICE.sm2ExternalSign(pri, null)));
        rows.add(new Refusal("SM2 external verify public 67", inv,
                () -> DEVICE.sm2ExternalVerify(cut(pub), HASH, SM2_SIGNATURE)));
        rows.add(new Refusal("SM2 external verify null key", inv,
                () -> DEVICE.sm2ExternalVerify(null, HASH, SM2_SIGNATURE)));
        rows.add(new Refusal("SM2 external verify null hash", inv,
                () -> DEVICE.sm2ExternalVerify(pub, null, SM2_SIGNATURE)));
        rows.add(new Refusal("SM2 external verify signature 63", inv,
                () -> DEVICE.sm2ExternalVerify(pub, HASH, cut(SM2_SIGNATURE))));

        // Key-pair import: a 36-byte private key is an SM2 pair, any other
        // size an RSA pair.
        rows.add(new Refusal("import null public", inv, () -> DEVICE.importKeyPair(1, 0, null, pri)));
        rows.add(new Refusal("import null private", inv, () -> DEVICE.importKeyPair(1, 0, pub, null)));
        rows.add(new Refusal("import SM2 private 36, public 67", inv,
                () -> DEVICE.importKeyPair(1, 0, cut(pub), pri)));
        rows.add(new Refusal("import SM2-sized public, private 35 (an RSA pair)", inv,
                () -> DEVICE.importKeyPair(1, 1, pub, cut(pri))));
        rows.add(new Refusal("import SM2-sized public, private 37 (an RSA pair)", inv,
                () -> DEVICE.importKeyPair(1, 1, pub, filled(37, 1))));
        rows.add(new Refusal("import RSA private 1411", inv,
                () -> DEVICE.importKeyPair(1, 0, RSA_PUBLIC, cut(RSA_PRIVATE))));
        rows.add(new Refusal("import RSA public 515", inv,
                () -> DEVICE.importKeyPair(1, 1, cut(RSA_PUBLIC), RSA_PRIVATE)));

        // Key agreement: each record, each identifier, the key bits.
        rows.add(new Refusal("agreement own temporary public null", inv,
                () -> agreement(128, null, pri, pub, pub, ID, ID)));
        rows.add(new Refusal("agreement own temporary public 67", inv,
                () -> agreement(128, cut(pub), pri, pub, pub, ID, ID)));
        rows.add(new Refusal("agreement own temporary private 35", inv,
                () -> agreement(128, pub, cut(pri), pub, pub, ID, ID)));
        rows.add(new Refusal("agreement peer public 67", inv,
                () -> agreement(128, pub, pri, cut(pub), pub, ID, ID)));
        rows.add(new Refusal("agreement peer temporary public null", inv,
                () -> agreement(128, pub, pri, pub, null, ID, ID)));
        rows.add(new Refusal("agreement own ID null", inv, () -> agreement(128, pub, pri, pub, pub, null, ID)));
        rows.add(new Refusal("agreement peer ID null", inv, () -> agreement(128, pub, pri, pub, pub, ID, null)));
        rows.add(new Refusal("agreement 0 bits", SDR_FILESIZEERR, () -> agreement(0, pub, pri, pub, pub, ID, ID)));
        rows.add(new Refusal("agreement 1601 bits", SDR_FILESIZEERR,
                () -> DEVICE.keyAgreement_ECC(1, 1, pub, pri, pub, pub, 1601, ID, ID)));
        rows.add(new Refusal("agreement -1 bits", SDR_FILESIZEERR, () -> agreement(-1, pub, pri, pub, pub, ID, ID)));

        // Whole-card image.
        rows.add(new Refusal("backup null password", inv, () -> DEVICE.backup(null)));
        rows.add(new Refusal("recovery null image", inv, () -> DEVICE.recovery(null, PASSWORD)));
        rows.add(new Refusal("recovery null password", inv, () -> DEVICE.recovery(new byte[64], null)));
        rows.add(new Refusal("recovery image 163841", inv, () -> DEVICE.recovery(new byte[163841], PASSWORD)));
        return rows;
    }

    @TestFactory
    Stream<DynamicTest> refusedAloneAndNothingSent() {
        return refusals().stream().map(row -> DynamicTest.dynamicTest(row.name(), () -> {
            sim.clearTranscript();
            RetVal.assertFails(row.code(), row.call().get());
            assertEquals(List.of(), sim.commands(0), row.name() + " reached the card");
        }));
    }

    @Test
    void theLimitsThemselvesPass() {
        sim.clearTranscript();
        // 8192 bytes of input, an IV of exactly one block, any IV array for ECB.
        assertEquals(8192, RetVal.ok(DEVICE.externalEncrypt(KEY, SGD_SM4_ECB, IV, new byte[8192])).length);
        assertEquals(32, RetVal.ok(DEVICE.encrypt(handle, SGD_SM4_ECB, new byte[0], IN)).length);
        assertEquals(32, RetVal.ok(DEVICE.internalEncrypt(KEK, SGD_SM4_CBC, new byte[16], IN)).length);
        assertEquals(16, RetVal.ok(DEVICE.decrypt(handle, 0x802, new byte[8], new byte[16])).length);
        assertEquals(16, RetVal.ok(DEVICE.encrypt(handle, 0x4002, new byte[8], new byte[16])).length);
        assertEquals(32, RetVal.ok(DEVICE.encrypt(handle, 0x421, new byte[16], IN)).length);
        assertFalse(sim.commands(0).isEmpty());
        // 20 password bytes pass the binding; the library's own limit is 8.
        sim.clearTranscript();
        RetVal.assertFails(SDR_FILESIZEERR, DEVICE.login(filled(20, '1')));
        RetVal.assertFails(SDR_FILESIZEERR, DEVICE.initPassword(filled(20, '1')));
        assertTrue(sim.commands(0).isEmpty());
    }
}
