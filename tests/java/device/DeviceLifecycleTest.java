package com.velora.device.kdm.local;

import static com.velora.device.kdm.local.DeviceTestData.SDR_LIB_INVALIDARG;
import static com.velora.device.kdm.local.DeviceTestData.SGD_SM4_CBC;
import static com.velora.device.kdm.local.DeviceTestData.SGD_SM4_ECB;
import static com.velora.device.kdm.local.DeviceTestData.filled;
import static com.velora.device.kdm.local.DeviceTestData.random;
import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.nio.charset.StandardCharsets;
import java.util.Arrays;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import java.util.function.Supplier;
import org.junit.jupiter.api.AfterAll;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.MethodOrderer;
import org.junit.jupiter.api.Order;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.TestMethodOrder;
import ztkdm.testsupport.CardSim;
import ztkdm.testsupport.OpenSsl;
import ztkdm.testsupport.RetVal;

/**
 * The process-wide device and session: the closed state before the first
 * open and after a close, a second open that keeps the pair and its key
 * handles, a close that ends every key handle, and handle bytes that name no
 * live handle. The first test runs before anything opened the device in this
 * JVM.
 */
@TestMethodOrder(MethodOrderer.OrderAnnotation.class)
class DeviceLifecycleTest {
    private static final Device DEVICE = new Device();
    private static CardSim sim;

    private static final byte[] KEY = random(16);
    private static final byte[] IV = random(16);
    private static final byte[] IN = random(32);
    private static final int KEK = 4;
    // getVerision: code 0, the 84-character text and its zero.
    private static final byte[] VERSION = RetVal.concat(new byte[4],
            ("\njni implement info\n\nversion: v0.0.0.1\ncompany: velora\n   time: 2012-8-3\n     by: XX")
                    .getBytes(StandardCharsets.US_ASCII), new byte[1]);

    @BeforeAll
    static void startCard() {
        sim = CardSim.start(DeviceTestData.PROFILE);
        sim.setKek(0, KEK, KEY);
    }

    @AfterAll
    static void stopCard() {
        if (sim != null) {
            sim.close();
        }
    }

    @AfterEach
    void close() {
        assertEquals(0, DEVICE.coseDevice());
        sim.reset();
    }

    /** Every session native with well-formed arguments; handle bytes of `width`. */
    private static Map<String, Supplier<byte[]>> sessionNatives(int width) {
        byte[] handle = filled(width, 0x01);
        byte[] pri = OpenSsl.sm2NewPrivateKey();
        byte[] pub = OpenSsl.sm2PublicKey(pri);
        byte[] hash = random(32);
        byte[] cipher = OpenSsl.sm2Encrypt(pub, IN);
        byte[] signature = OpenSsl.sm2Sign(pri, hash);
        byte[] rsaPub = filled(516, 1);
        byte[] rsaPri = filled(1412, 1);
        byte[] password = "12345678".getBytes(StandardCharsets.US_ASCII);
        Map<String, Supplier<byte[]>> m = new LinkedHashMap<>();
        m.put("getDeviceInfo", DEVICE::getDeviceInfo);
        m.put("login", () -> DEVICE.login(password));
        m.put("initDevice", () -> DEVICE.initDevice(0));
        m.put("initPassword", () -> DEVICE.initPassword(password));
        m.put("generateRandom", () -> DEVICE.generateRandom(16));
        m.put("getKeyStatus", () -> DEVICE.getKeyStatus(1));
        m.put("getSymmKeyHandle", () -> DEVICE.getSymmKeyHandle(KEK));
        m.put("importKey", () -> DEVICE.importKey(KEY));
        m.put("destroyKey", () -> DEVICE.destroyKey(handle));
        m.put("encrypt", () -> DEVICE.encrypt(handle, SGD_SM4_ECB, IV, IN));
        m.put("decrypt", () -> DEVICE.decrypt(handle, SGD_SM4_ECB, IV, IN));
        m.put("externalEncrypt", () -> DEVICE.externalEncrypt(KEY, SGD_SM4_ECB, IV, IN));
        m.put("externalDecrypt", () -> DEVICE.externalDecrypt(KEY, SGD_SM4_ECB, IV, IN));
        m.put("internalEncrypt", () -> DEVICE.internalEncrypt(KEK, SGD_SM4_ECB, IV, IN));
        m.put("internalDecrypt", () -> DEVICE.internalDecrypt(KEK, SGD_SM4_CBC, IV, IN));
        m.put("rsaGenerateKeyPair", () -> DEVICE.rsaGenerateKeyPair(1024));
        m.put("rsaExportPublicKey", () -> DEVICE.rsaExportPublicKey(1, 1));
        m.put("rsaExternalPublicKeyOperation", () -> DEVICE.rsaExternalPublicKeyOperation(rsaPub, new byte[128]));
        m.put("rsaExternalPrivateKeyOperation", () -> DEVICE.rsaExternalPrivateKeyOperation(rsaPri, new byte[128]));
        m.put("rsaInternalPublicKeyOperation", () -> DEVICE.rsaInternalPublicKeyOperation(1, 0, new byte[128]));
        m.put("rsaInternalPrivateKeyOperation", () -> DEVICE.rsaInternalPrivateKeyOperation(1, 1, new byte[128]));
        m.put("generateRsaKeyPair", () -> DEVICE.generateRsaKeyPair(1, 0, 1024));
        m.put("sm2GenerateKeyPair", () -> DEVICE.sm2GenerateKeyPair(256));
        m.put("sm2ExportPublicKey", () -> DEVICE.sm2ExportPublicKey(1, 0));
        m.put("sm2InternalEncrypt", () -> DEVICE.sm2InternalEncrypt(1, 1, IN));
        m.put("sm2InternalDecrypt", () -> DEVICE.sm2InternalDecrypt(1, 1, cipher));
        m.put("sm2InternalSign", () -> DEVICE.sm2InternalSign(1, 0, hash));
        m.put("sm2InternalVerify", () -> DEVICE.sm2InternalVerify(1, 0, hash, signature));
        m.put("sm2ExternalEncrypt", () -> DEVICE.sm2ExternalEncrypt(pub, IN));
        m.put("sm2ExternalDecrypt", () -> DEVICE.sm2ExternalDecrypt(pri, cipher));
        m.put("sm2ExternalSign", () -> DEVICE.sm2ExternalSign(pri, hash));
        m.put("sm2ExternalVerify", () -> DEVICE.sm2ExternalVerify(pub, hash, signature));
        m.put("generateSm2KeyPair", () -> DEVICE.generateSm2KeyPair(1, 1));
        m.put("importKeyPair", () -> DEVICE.importKeyPair(1, 0, pub, pri));
        m.put("keyAgreement_ECC", () -> DEVICE.keyAgreement_ECC(0, 1, pub, pri, pub, pub, 128, random(16),
                random(16)));
        m.put("backup", () -> DEVICE.backup(password));
        m.put("recovery", () -> DEVICE.recovery(new byte[64], password));
        return m;
    }

    private static void assertClosed(int width) {
        sim.clearTranscript();
        long accepted = sim.connections(0).accepted();
        sessionNatives(width).forEach((name, call) -> RetVal.assertFails(SDR_LIB_INVALIDARG, call.get()));
        assertEquals(List.of(), sim.commands(0));
        assertEquals(accepted, sim.connections(0).accepted(), "a closed device connected to the card");
        // What needs no session still answers.
        assertArrayEquals(VERSION, DEVICE.getVerision());
        assertArrayEquals(new byte[] {1, 0, 0, 0}, DEVICE.deleteKey(null));
        assertEquals(0, DEVICE.coseDevice());
        assertEquals(0, DEVICE.coseDevice());
    }

    private static byte[] encryptWith(byte[] handle) {
        return DEVICE.encrypt(handle, SGD_SM4_ECB, IV, IN);
    }

    @Test
    @Order(1)
    void beforeTheFirstOpenTheSessionNativesRefuse() {
        assertEquals(0, sim.connections(0).accepted());
        // The pointer width is not known before a handle exists: both widths.
        assertClosed(8);
        assertClosed(4);
        assertEquals(0, sim.connections(0).accepted());
    }

    @Test
    @Order(2)
    void aSecondOpenKeepsTheSessionAndItsHandles() {
        assertEquals(0, DEVICE.openDevice());
        byte[] imported = RetVal.ok(DEVICE.importKey(KEY));
        byte[] kek = RetVal.ok(DEVICE.getSymmKeyHandle(KEK));
        assertTrue(imported.length == 4 || imported.length == 8, imported.length + "-byte handle");
        assertEquals(imported.length, kek.length);
        long accepted = sim.connections(0).accepted();
        sim.clearTranscript();

        assertEquals(0, DEVICE.openDevice());
        assertEquals(List.of(), sim.commands(0), "the second open reached the card");
        assertEquals(accepted, sim.connections(0).accepted());

        byte[] expected = OpenSsl.sm4EcbEncrypt(KEY, IN);
        assertArrayEquals(expected, RetVal.ok(encryptWith(imported)));
        assertArrayEquals(expected, RetVal.ok(encryptWith(kek)));
        // Another Device object shares the one session.
        assertArrayEquals(expected, RetVal.ok(new Device().encrypt(kek, SGD_SM4_ECB, IV, IN)));
    }

    @Test
    @Order(3)
    void aCloseEndsEveryKeyHandle() {
        assertEquals(0, DEVICE.openDevice());
        byte[] imported = RetVal.ok(DEVICE.importKey(KEY));
        byte[] kek = RetVal.ok(DEVICE.getSymmKeyHandle(KEK));
        assertEquals(0, DEVICE.coseDevice());
        assertClosed(imported.length);

        assertEquals(0, DEVICE.openDevice());
        sim.clearTranscript();
        for (byte[] old : List.of(imported, kek)) {
            RetVal.assertFails(SDR_LIB_INVALIDARG, encryptWith(old));
            RetVal.assertFails(SDR_LIB_INVALIDARG, DEVICE.decrypt(old, SGD_SM4_CBC, IV, IN));
            RetVal.assertFails(SDR_LIB_INVALIDARG, DEVICE.destroyKey(old));
        }
        assertEquals(List.of(), sim.commands(0));
        // The new session's handles work and are not the old bytes.
        byte[] fresh = RetVal.ok(DEVICE.importKey(KEY));
        assertFalse(Arrays.equals(fresh, imported) || Arrays.equals(fresh, kek));
        assertArrayEquals(OpenSsl.sm4EcbEncrypt(KEY, IN), RetVal.ok(encryptWith(fresh)));
    }

    @Test
    @Order(4)
    void handleBytesThatNameNoLiveHandleAreRefused() {
        assertEquals(0, DEVICE.openDevice());
        byte[] live = RetVal.ok(DEVICE.importKey(KEY));
        int width = live.length;
        sim.clearTranscript();
        for (int i = 0; i < 20; ++i) {
            byte[] forged = random(width);
            if (Arrays.equals(forged, live)) {
                continue;
            }
            RetVal.assertFails(SDR_LIB_INVALIDARG, encryptWith(forged));
            RetVal.assertFails(SDR_LIB_INVALIDARG, DEVICE.destroyKey(forged));
        }
        RetVal.assertFails(SDR_LIB_INVALIDARG, encryptWith(new byte[width]));
        assertEquals(List.of(), sim.commands(0));

        // Only the first pointer-width bytes are the handle.
        assertArrayEquals(OpenSsl.sm4EcbEncrypt(KEY, IN),
                RetVal.ok(encryptWith(RetVal.concat(live, random(5)))));

        // A destroyed handle is gone.
        RetVal.ok(DEVICE.destroyKey(live), 0);
        RetVal.assertFails(SDR_LIB_INVALIDARG, DEVICE.destroyKey(live));
        RetVal.assertFails(SDR_LIB_INVALIDARG, encryptWith(live));
    }

    @Test
    @Order(5)
    void aFailedOpenLeavesTheDeviceClosed() {
        sim.faultStatus(0, CardSim.ANY_COMMAND, 0x4C, 1);
        int code = DEVICE.openDevice();
        assertEquals(DeviceTestData.SDR_CARDBASE + 0x4C, code, "the card's code, passed on");
        assertTrue(sim.waitOpenConnections(0, 0, 5_000), "the failed open kept the card connected");
        assertClosed(8);

        assertEquals(0, DEVICE.openDevice());
        assertEquals(16, RetVal.ok(DEVICE.generateRandom(16)).length);
    }
}
