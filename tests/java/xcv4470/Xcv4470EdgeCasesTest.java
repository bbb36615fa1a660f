package mardek.common.ciphrel.jni.xcv4470;

import static mardek.common.ciphrel.jni.xcv4470.XCV4470JniNativeImpl.*;
import static mardek.common.ciphrel.jni.xcv4470.Xcv4470Card.*;
import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.security.MessageDigest;
import java.util.Arrays;
import java.util.List;
import java.util.Map;
import java.util.function.IntSupplier;
import mardek.common.ciphrel.holder.ByteArrayHolder;
import org.junit.jupiter.api.Test;
import ztkdm.testsupport.FpgaSim;

/** Version, refused acquisition, short holders, failing hashes, random bytes, key blobs, start and stop. */
class Xcv4470EdgeCasesTest extends Xcv4470CardTest {
    @Test
    void versionText() {
        assertEquals("v1.1.0(build 20130627@001)", _jni_getVersion());
    }

    @Test
    void loggedOffCardRefusesEveryContextNativeWithNoCardWork() throws Exception {
        byte[] digest = MessageDigest.getInstance("SHA-1").digest(new byte[] {1});
        byte[] blob = new byte[24];
        Map<String, IntSupplier> natives = Map.ofEntries(
            Map.entry("Sign", () -> _jni_Sign(RSA, 0, digest, holder(1024))),
            Map.entry("SignHash", () -> _jni_SignHash(RSA, 0, SHA1, digest, holder(1024))),
            Map.entry("VerifyEx", () -> _jni_VerifyEx(RSA, 0, digest, new byte[128])),
            Map.entry("VerifySignature", () -> _jni_VerifySignature(RSA, 0, SHA1, digest, new byte[128])),
            Map.entry("GetPK", () -> _jni_GetPK(RSA, 0, holder(512))),
            Map.entry("SetKP", () -> _jni_SetKP(RSA, 0, pair(0, 0))),
            Map.entry("SK", () -> _jni_SK(RSA, 0, new byte[224], holder(224))),
            Map.entry("PK", () -> _jni_PK(RSA, 0, new byte[224], holder(224))),
            Map.entry("SKD", () -> _jni_SKD(RSA, 0, new byte[128], holder(1024))),
            Map.entry("PKE", () -> _jni_PKE(RSA, 0, new byte[16], holder(1024))),
            Map.entry("GenKP", () -> _jni_GenKP(RSA, 0)),
            Map.entry("GenKPEx", () -> _jni_GenKPEx(RSA, holder(1024))),
            Map.entry("Encrypt", () -> _jni_Encrypt(0, blob, new byte[16], holder(16))),
            Map.entry("Decrypt", () -> _jni_Decrypt(0, blob, new byte[16], holder(16))),
            Map.entry("GenKey", () -> _jni_GenKey(CARD_KEY, holder(64))),
            Map.entry("GenRandom", () -> _jni_GenRandom(16, holder(16))));
        for (var e : natives.entrySet()) {
            FpgaSim.setAccessState(0);
            FpgaSim.clearLog();
            assertEquals(-100105, e.getValue().getAsInt(), e.getKey());
            for (FpgaSim.Write w : FpgaSim.writes()) {
                assertTrue(w.length() == 0 || w.command() == 0x40,
                           e.getKey() + " sent command " + Integer.toHexString(w.command()));
            }
        }
        assertArrayEquals(pair(0, 0), FpgaSim.containerKey(0, 0), "the key pair stayed");
    }

    @Test
    void shortHolderGivesSizeLackAndTheNeededLength() throws Exception {
        byte[] digest = MessageDigest.getInstance("SHA-1").digest(new byte[] {2});
        ByteArrayHolder small = holder(127);
        assertEquals(-100501, _jni_Sign(RSA, 0, digest, small));
        assertEquals(128, small.size);
        assertArrayEquals(new byte[127], small.value, "nothing written");
        ByteArrayHolder none = new ByteArrayHolder(new byte[0]);
        assertEquals(-100501, _jni_GenKey(CARD_KEY, none));
        assertEquals(24, none.size);
    }

    @Test
    void signHashWhoseCardMacFailsLeavesNoKeyObjectOrContext() {
        FpgaSim.inject(0x01, FpgaSim.STATUS, 0x6F00, 1);  // the MAC's bulk frame
        ByteArrayHolder sig = holder(1024);
        assertEquals(-100117, _jni_SignHash(RSA, 0, CARD_MAC, new byte[64], sig));
        assertEquals(0, sig.size, "no signature");
        boolean bulk = FpgaSim.writes().stream().anyMatch(w -> w.command() == 0x01 && w.request()[0] == 0);
        assertTrue(bulk, "the MAC reached the card");
        assertTrue(FpgaSim.writes().stream().noneMatch(w -> w.command() == 0xA3), "no signature sent");
        // nothingLeft() (after each test) counts the key objects and the contexts.
    }

    @Test
    void genRandomDrawsOneKilobyteAndHandsOverTheFirstBytes() {
        ByteArrayHolder out = holder(16);
        assertEquals(0, _jni_GenRandom(16, out));
        assertEquals(16, out.size);
        List<FpgaSim.Write> random = FpgaSim.writes().stream().filter(w -> w.command() == 0x20).toList();
        assertEquals(2, random.size(), FpgaSim.log());
        int[] lengths = random.stream().mapToInt(w -> replyLength(w)).toArray();
        assertArrayEquals(new int[] {1020, 4}, lengths);
        assertArrayEquals(Arrays.copyOfRange(random.get(0).reply(), 4, 20), out.value,
                          "the first 16 bytes the card answered");
    }

    static int replyLength(FpgaSim.Write w) {
        return ((w.reply()[2] & 0xFF) << 8) | (w.reply()[3] & 0xFF);
    }

    @Test
    void genKeyHandsOverTheBlobAndKeepsNoKeyObject() {
        ByteArrayHolder blob = holder(64);
        assertEquals(0, _jni_GenKey(CARD_KEY, blob));
        assertEquals(24, blob.size);
        assertEquals(CARD_KEY, le32(blob.value, 0) | 0, "the blob's first word");
        assertEquals(0, FpgaSim.keyObjectCount());
        assertTrue(FpgaSim.lines("ioctl").stream().anyMatch(l -> l.contains(" 0x82 ")), "the key object was freed");
    }

    static int le32(byte[] b, int i) {
        return (b[i] & 0xFF) | (b[i + 1] & 0xFF) << 8 | (b[i + 2] & 0xFF) << 16 | (b[i + 3] & 0xFF) << 24;
    }

    @Test
    void getLibVerAppendsToStringBufferOnly() {
        StringBuffer buffer = new StringBuffer("v=");
        assertEquals(0, _jni_GetLibVer(buffer));
        assertEquals("v=1, 0, 0, 2", buffer.toString());

        StringBuilder builder = new StringBuilder();
        assertThrows(NoSuchMethodError.class, () -> _jni_GetLibVer(builder));
        assertEquals("", builder.toString());
        assertThrows(NoSuchMethodError.class, () -> _jni_GetLibVer("text"));
    }

    @Test
    void onLoadTwiceUnOnLoadOnceStaysStarted() {
        assertEquals(0, _jni_OnLoad());
        assertEquals(0, _jni_OnLoad());
        assertEquals(0, _jni_UnOnLoad());
        assertEquals(0, _jni_UnOnLoad());
        ByteArrayHolder out = holder(32);
        assertEquals(0, _jni_GenRandom(32, out), "still started");
        assertEquals(0, _jni_GenKey(CARD_KEY, holder(64)));
    }
}
