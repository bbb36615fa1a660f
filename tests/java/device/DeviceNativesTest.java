package com.velora.device.kdm.local;

import static com.velora.device.kdm.local.DeviceTestData.SDR_CARDBASE;
import static com.velora.device.kdm.local.DeviceTestData.SDR_COMMFAIL;
import static com.velora.device.kdm.local.DeviceTestData.SDR_FILESIZEERR;
import static com.velora.device.kdm.local.DeviceTestData.SDR_KEYNOTEXIST;
import static com.velora.device.kdm.local.DeviceTestData.SDR_LIB_INVALIDARG;
import static com.velora.device.kdm.local.DeviceTestData.SDR_NOTSUPPORT;
import static com.velora.device.kdm.local.DeviceTestData.SGD_SM4_CBC;
import static com.velora.device.kdm.local.DeviceTestData.SGD_SM4_ECB;
import static com.velora.device.kdm.local.DeviceTestData.filled;
import static com.velora.device.kdm.local.DeviceTestData.random;
import static org.junit.jupiter.api.Assertions.assertAll;
import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.nio.charset.StandardCharsets;
import java.util.Arrays;
import java.util.Collections;
import java.util.List;
import org.junit.jupiter.api.AfterAll;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import ztkdm.testsupport.CardSim;
import ztkdm.testsupport.OpenSsl;
import ztkdm.testsupport.RetVal;

/**
 * The natives' answers on an open device: the RetVal bytes (deleteKey's
 * constant, failures that carry no data even after partial output), the
 * card passwords of login and initPassword, the device information, random
 * bytes and work mode, the key status arrays, and the composite ciphers'
 * codes when a step fails.
 */
class DeviceNativesTest {
    private static final Device DEVICE = new Device();
    private static CardSim sim;

    private static final byte[] KEY = RetVal.unhex("00112233445566778899aabbccddeeff");
    private static final byte[] IV = RetVal.unhex("0f0e0d0c0b0a09080706050403020100");
    private static final byte[] IN = random(32);
    private static final int KEK = 7;

    @BeforeAll
    static void startCard() {
        sim = CardSim.start(DeviceTestData.PROFILE);
    }

    @AfterAll
    static void stopCard() {
        if (sim != null) {
            sim.close();
        }
    }

    @BeforeEach
    void open() {
        sim.clearKeys();
        sim.setKek(0, KEK, KEY);
        assertEquals(0, DEVICE.openDevice());
        sim.reset();
    }

    @AfterEach
    void close() {
        assertEquals(0, DEVICE.coseDevice());
        sim.reset();
    }

    private static List<Integer> sent() {
        return sim.commands(0);
    }

    // ---- RetVal bytes

    @Test
    void deleteKeyAnswersOneWhateverItIsGivenAndDestroysNothing() {
        byte[] handle = RetVal.ok(DEVICE.importKey(KEY));
        byte[][] arguments = {null, new byte[0], handle, random(handle.length), random(64)};
        for (byte[] argument : arguments) {
            assertArrayEquals(new byte[] {1, 0, 0, 0}, DEVICE.deleteKey(argument));
        }
        assertEquals(List.of(), sent());
        // The handle given to the stub still works.
        assertArrayEquals(OpenSsl.sm4EcbEncrypt(KEY, IN), RetVal.ok(DEVICE.encrypt(handle, SGD_SM4_ECB, IV, IN)));
        RetVal.ok(DEVICE.destroyKey(handle), 0);
    }

    @Test
    void aFailureCarriesNoDataEvenAfterPartialOutput() {
        // 8192 bytes go to the card in two pieces; the second fails after
        // the first has written its output.
        sim.fault(0, 0x414, 1, "after 1 status 0x77");
        RetVal.assertFails(SDR_CARDBASE + 0x77, DEVICE.externalEncrypt(KEY, SGD_SM4_ECB, IV, new byte[8192]));
        assertEquals(List.of(0x414, 0x414), sent());

        // Random bytes of several requests, the third failing.
        sim.fault(0, 0x102, 1, "after 2 status 0x66");
        RetVal.assertFails(SDR_CARDBASE + 0x66, DEVICE.generateRandom(20000));

        // A reply cut short of its data.
        sim.setEccKey(0, 1, OpenSsl.privateD(OpenSsl.sm2NewPrivateKey()));
        sim.faultTruncate(0, 0x517, 40, 1);
        RetVal.assertFails(SDR_COMMFAIL, DEVICE.sm2ExportPublicKey(1, 0));

        // A card status on requests whose replies carry data.
        sim.faultStatus(0, 0x811, 0x55, 1);
        RetVal.assertFails(SDR_CARDBASE + 0x55, DEVICE.getDeviceInfo());
        sim.faultStatus(0, 0x226, 0x56, 1);
        RetVal.assertFails(SDR_CARDBASE + 0x56, DEVICE.getKeyStatus(1));
        sim.faultStatus(0, 0x521, 0x57, 1);
        RetVal.assertFails(SDR_CARDBASE + 0x57, DEVICE.sm2InternalSign(1, 0, new byte[32]));
    }

    // ---- device information, random bytes, work mode

    @Test
    void deviceInfoIsTheCardsHundredBytes() {
        byte[] info = RetVal.ok(DEVICE.getDeviceInfo(), 100);
        assertArrayEquals(sim.info(0), info);
        assertTrue(new String(info, StandardCharsets.US_ASCII).startsWith("Velora Card Stand-in"));
    }

    @Test
    void randomBytesOfEachLength() {
        assertEquals(1, RetVal.ok(DEVICE.generateRandom(1)).length);
        sim.clearTranscript();
        byte[] a = RetVal.ok(DEVICE.generateRandom(20000), 20000);
        assertEquals(Collections.nCopies(3, 0x102), sent());
        byte[] b = RetVal.ok(DEVICE.generateRandom(20000), 20000);
        assertFalse(Arrays.equals(a, b));
        assertFalse(Arrays.equals(Arrays.copyOfRange(a, 0, 8000), Arrays.copyOfRange(a, 8000, 16000)));
    }

    @Test
    void randomOfZeroBytesIsASuccessWithoutData() {
        // Zero is neither negative nor beyond a RetVal: an empty success.
        assertArrayEquals(new byte[4], DEVICE.generateRandom(0));
    }

    @Test
    void initDeviceSetsTheWorkMode() {
        try {
            RetVal.ok(DEVICE.initDevice(2), 0);
            assertTrue(sim.ok("work-mode 0").startsWith("2 8 "), sim.ok("work-mode 0"));
            sim.faultStatus(0, 0x801, 0x31, 1);
            RetVal.assertFails(SDR_CARDBASE + 0x31, DEVICE.initDevice(1));
            assertTrue(sim.ok("work-mode 0").startsWith("2 8 "));
        } finally {
            sim.clearFaults();
            RetVal.ok(DEVICE.initDevice(0), 0);
        }
        assertTrue(sim.ok("work-mode 0").startsWith("0 0 "));
    }

    // ---- card passwords

    private static byte[] ascii(String s) {
        return s.getBytes(StandardCharsets.US_ASCII);
    }

    @Test
    void loginWithTheLoginPasswordAnswersUserZero() {
        byte[] password = ascii("Pw345678");
        RetVal.ok(DEVICE.initPassword(password), 0);
        assertArrayEquals(RetVal.concat(password, new byte[8]), sim.passwords(0).login());
        assertEquals(List.of(), sim.logins(0));

        // Code and user id: eight bytes.
        assertArrayEquals(new byte[8], DEVICE.login(password));
        assertEquals(List.of(0), sim.logins(0));
        RetVal.assertFails(SDR_CARDBASE + 0xF0E, DEVICE.login(ascii("Pw345679")));
        // A shorter password is another password.
        RetVal.assertFails(SDR_CARDBASE + 0xF0E, DEVICE.login(ascii("Pw34567")));
    }

    @Test
    void passwordsBeyondTheCardsEightCharacters() {
        // The library takes at most 8 characters; the binding's PIN text 20.
        byte[] before = sim.passwords(0).login();
        for (int length : new int[] {9, 20}) {
            sim.clearTranscript();
            RetVal.assertFails(SDR_FILESIZEERR, DEVICE.login(filled(length, '1')));
            RetVal.assertFails(SDR_FILESIZEERR, DEVICE.initPassword(filled(length, '1')));
            assertEquals(List.of(), sent(), length + " bytes");
        }
        RetVal.assertFails(SDR_LIB_INVALIDARG, DEVICE.login(filled(21, '1')));
        RetVal.assertFails(SDR_LIB_INVALIDARG, DEVICE.initPassword(filled(21, '1')));
        assertEquals(List.of(), sent());
        assertArrayEquals(before, sim.passwords(0).login());
    }

    // ---- key status

    @Test
    void keyStatusOfKeks() {
        sim.setKek(0, 3, KEY);
        sim.setKek(0, 100, KEY);
        byte[] status = RetVal.ok(DEVICE.getKeyStatus(1), 400);
        byte[] expected = new byte[400];
        expected[2] = 1;
        expected[KEK - 1] = 1;
        expected[99] = 1;
        // 100 status bytes, then the rest of the 100 entries zero.
        assertArrayEquals(expected, status);
    }

    @Test
    void keyStatusOfKeyPairsIsTheirBits() {
        CardSim.RsaKey rsa = DeviceTestData.rsaKeyOf(
                Arrays.copyOfRange(RetVal.ok(DEVICE.rsaGenerateKeyPair(1024), 1928), 516, 1928));
        sim.setRsaKey(0, 2, rsa);
        sim.setEccKey(0, 5, OpenSsl.privateD(OpenSsl.sm2NewPrivateKey()));
        sim.setEccKey(0, 100, OpenSsl.privateD(OpenSsl.sm2NewPrivateKey()));

        byte[] ecc = RetVal.ok(DEVICE.getKeyStatus(3), 400);
        byte[] rsaStatus = RetVal.ok(DEVICE.getKeyStatus(4), 400);
        for (int k = 0; k < 100; ++k) {
            int eccBits = k == 4 || k == 99 ? 256 : 0;
            int rsaBits = k == 1 ? 1024 : 0;
            assertEquals(eccBits, RetVal.le32(ecc, 4 * k), "ECC entry " + k);
            assertEquals(rsaBits, RetVal.le32(rsaStatus, 4 * k), "RSA entry " + k);
        }

        // The card's count decides the length: count × 4 bytes.
        sim.setKeyStatus(0, 2, 3, 256, 0, 256);
        byte[] three = RetVal.ok(DEVICE.getKeyStatus(3), 12);
        assertArrayEquals(RetVal.concat(RetVal.le32(256), RetVal.le32(0), RetVal.le32(256)), three);
    }

    @Test
    void keyStatusOfTypeTwoIsCountBytesInCountEntries() {
        // Class 1 of the card is key type 2: elements are bytes.
        sim.setKeyStatus(0, 1, 0);
        assertArrayEquals(new byte[4], DEVICE.getKeyStatus(2));

        sim.setKeyStatus(0, 1, 5, 1, 0, 7, 1, 9);
        byte[] expected = new byte[20];
        System.arraycopy(new byte[] {1, 0, 7, 1, 9}, 0, expected, 0, 5);
        assertArrayEquals(expected, RetVal.ok(DEVICE.getKeyStatus(2), 20));
    }

    @Test
    void keyStatusRefusals() {
        // A count beyond the type's array is a bad answer; nothing is copied.
        sim.setKeyStatus(0, 2, 101);
        RetVal.assertFails(SDR_COMMFAIL, DEVICE.getKeyStatus(3));
        sim.clearTranscript();
        RetVal.assertFails(SDR_NOTSUPPORT, DEVICE.getKeyStatus(0));
        RetVal.assertFails(SDR_NOTSUPPORT, DEVICE.getKeyStatus(5));
        assertEquals(List.of(), sent());
    }

    // ---- composites: make a handle, one cipher call, destroy the handle

    @Test
    void aFailingCipherCallGivesTheCardsCodeAlone() {
        // The temporary handle of a composite (imported key bytes, or a KEK
        // handle) lives in the library's memory only: destroying it sends
        // nothing, so what can be seen is that nothing but the cipher
        // request (and the KEK's existence check) was sent and that the
        // next calls work.
        sim.faultStatus(0, 0x414, 0x77, 1);
        RetVal.assertFails(SDR_CARDBASE + 0x77, DEVICE.externalEncrypt(KEY, SGD_SM4_ECB, IV, IN));
        assertEquals(List.of(0x414), sent());

        sim.clearTranscript();
        sim.faultStatus(0, 0x415, 0x78, 1);
        RetVal.assertFails(SDR_CARDBASE + 0x78, DEVICE.internalDecrypt(KEK, SGD_SM4_ECB, IV, IN));
        assertEquals(List.of(0x226, 0x415), sent());

        sim.clearTranscript();
        assertAll(
                () -> assertArrayEquals(OpenSsl.sm4EcbEncrypt(KEY, IN),
                        RetVal.ok(DEVICE.externalEncrypt(KEY, SGD_SM4_ECB, IV, IN))),
                () -> assertArrayEquals(OpenSsl.sm4EcbDecrypt(KEY, IN),
                        RetVal.ok(DEVICE.internalDecrypt(KEK, SGD_SM4_ECB, IV, IN))));
        assertEquals(List.of(0x414, 0x226, 0x415), sent());
    }

    @Test
    void aFailingHandleCreationGivesItsCodeAndNoCipherCall() {
        // KEK indexes outside 1..100: refused before any request.
        for (int index : new int[] {0, 101, -1}) {
            RetVal.assertFails(SDR_KEYNOTEXIST, DEVICE.internalEncrypt(index, SGD_SM4_ECB, IV, IN));
            RetVal.assertFails(SDR_KEYNOTEXIST, DEVICE.internalDecrypt(index, SGD_SM4_CBC, IV, IN));
        }
        assertEquals(List.of(), sent());
        // A KEK that holds no key: the existence check only.
        RetVal.assertFails(SDR_KEYNOTEXIST, DEVICE.internalEncrypt(9, SGD_SM4_ECB, IV, IN));
        assertEquals(List.of(0x226), sent());
        // The existence check failing.
        sim.clearTranscript();
        sim.faultStatus(0, 0x226, 0x79, 1);
        RetVal.assertFails(SDR_CARDBASE + 0x79, DEVICE.internalDecrypt(KEK, SGD_SM4_ECB, IV, IN));
        assertEquals(List.of(0x226), sent());
        // Key bytes that are no key (not a multiple of 8).
        sim.clearTranscript();
        RetVal.assertFails(0x1000014, DEVICE.externalEncrypt(filled(15, 1), SGD_SM4_ECB, IV, IN));
        RetVal.assertFails(0x1000014, DEVICE.externalDecrypt(filled(40, 1), SGD_SM4_ECB, IV, IN));
        assertEquals(List.of(), sent());

        sim.setKek(0, 9, KEY);
        assertArrayEquals(OpenSsl.sm4EcbEncrypt(KEY, IN), RetVal.ok(DEVICE.internalEncrypt(9, SGD_SM4_ECB, IV, IN)));
    }
}
