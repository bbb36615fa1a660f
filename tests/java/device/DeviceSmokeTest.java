package com.velora.device.kdm.local;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.nio.charset.StandardCharsets;
import org.junit.jupiter.api.AfterAll;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;
import ztkdm.testsupport.CardSim;
import ztkdm.testsupport.RetVal;

/** The Device binding loads in a JVM, reports its version and opens and closes the card. */
class DeviceSmokeTest {
    private static CardSim sim;
    private final Device device = new Device();

    @BeforeAll
    static void startCard() {
        sim = CardSim.start();
    }

    @AfterAll
    static void stopCard() {
        if (sim != null) {
            sim.close();
        }
    }

    @Test
    void versionIsTheFixedTextWithItsZero() {
        byte[] text = ("\njni implement info\n\nversion: v0.0.0.1\ncompany: velora\n"
                + "   time: 2012-8-3\n     by: XX").getBytes(StandardCharsets.US_ASCII);
        assertEquals(84, text.length);
        byte[] retVal = device.getVerision();
        assertEquals(89, retVal.length);
        assertArrayEquals(RetVal.concat(new byte[4], text, new byte[1]), retVal);
    }

    @Test
    void opensTheCardAndClosesEveryModuleAgain() {
        sim.clearTranscript();
        assertEquals(0, device.openDevice());
        try {
            for (int m = 0; m < sim.moduleCount(); ++m) {
                assertFalse(sim.transcript(m).isEmpty(), "module " + m + " was not asked anything");
                assertTrue(sim.connections(m).open() > 0, "module " + m + " is not held open");
            }
        } finally {
            assertEquals(0, device.coseDevice());
        }
        for (int m = 0; m < sim.moduleCount(); ++m) {
            assertTrue(sim.waitOpenConnections(m, 0, 5_000), "module " + m + " is still connected");
        }
    }
}
