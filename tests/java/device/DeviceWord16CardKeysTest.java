package com.velora.device.kdm.local;

import static com.velora.device.kdm.local.DeviceTestData.SDR_LIB_INVALIDARG;
import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;

import java.util.Arrays;
import java.util.List;
import org.junit.jupiter.api.AfterAll;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.ValueSource;
import ztkdm.testsupport.CardSim;
import ztkdm.testsupport.RetVal;

/**
 * Key indexes on a card of 16-bit frames (type 50), whose RSA key-pair store
 * carries the card key number in a 16-bit word: an index whose 2i or 2i − 1
 * is above 0xFFFF is refused with nothing sent (cut to 16 bits, index 0x8003
 * would name keys 5 and 6 and replace them), and index 0x8000 signing, card
 * key number 0xFFFF, goes out whole.
 */
class DeviceWord16CardKeysTest {
    private static final Device DEVICE = new Device();
    private static CardSim sim;
    private static CardSim.RsaKey rsa;

    @BeforeAll
    static void open() {
        sim = CardSim.start("[module]\nclass = 50\n");
        assertEquals(0, DEVICE.openDevice());
        byte[] pair = RetVal.ok(DEVICE.rsaGenerateKeyPair(1024), 1928);
        rsa = DeviceTestData.rsaKeyOf(Arrays.copyOfRange(pair, 516, 1928));
    }

    @AfterAll
    static void close() {
        DeviceTestData.closeDeviceAndStandIn(DEVICE, sim);
    }

    @ParameterizedTest
    @ValueSource(ints = {0x8001, 0x8003, Integer.MAX_VALUE})
    void rsaIndexesBeyondTheWordAreRefusedWithNothingSent(int index) {
        sim.clearKeys();
        sim.setRsaKey(0, 5, rsa);
        sim.setRsaKey(0, 6, rsa);
        sim.clearTranscript();
        byte[] publicRecord = DeviceTestData.rsaPublicRecord(rsa);
        byte[] privateRecord = DeviceTestData.rsaPrivateRecord(rsa);
        for (int type : new int[] {0, 1, 2}) {
            RetVal.assertFails(SDR_LIB_INVALIDARG, DEVICE.generateRsaKeyPair(index, type, 1024));
            RetVal.assertFails(SDR_LIB_INVALIDARG, DEVICE.importKeyPair(index, type, publicRecord, privateRecord));
        }
        assertEquals(List.of(), sim.transcript(0));
        assertEquals(List.of(5, 6), sim.rsaKeys(0));
        for (int number : new int[] {5, 6}) {
            assertArrayEquals(privateRecord, DeviceTestData.rsaPrivateRecord(sim.rsaKey(0, number)));
        }
    }

    @Test
    void theWidestNumberGoesOutWhole() {
        sim.clearTranscript();
        DEVICE.generateRsaKeyPair(0x8000, 0, 1024);  // whatever the stand-in answers
        List<CardSim.Frame> sent = sim.transcript(0);
        assertEquals(1, sent.size());
        assertEquals(0x201, sent.get(0).command());
        assertEquals(0xFFFF, sent.get(0).word(3));
    }
}
