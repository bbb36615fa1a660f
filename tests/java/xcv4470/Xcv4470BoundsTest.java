package mardek.common.ciphrel.jni.xcv4470;

import static mardek.common.ciphrel.jni.xcv4470.XCV4470JniNativeImpl.*;
import static mardek.common.ciphrel.jni.xcv4470.Xcv4470Card.*;
import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.ByteArrayOutputStream;
import java.security.MessageDigest;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import java.util.function.BooleanSupplier;
import java.util.function.IntSupplier;
import javax.crypto.Cipher;
import javax.crypto.spec.SecretKeySpec;
import mardek.common.ciphrel.holder.ByteArrayHolder;
import mardek.common.ciphrel.holder.IntHolder;
import org.junit.jupiter.api.Test;
import ztkdm.testsupport.FpgaSim;

/** Lengths, null arguments and holders the bridge cannot write: refused cleanly, nothing sent. */
class Xcv4470BoundsTest extends Xcv4470CardTest {
    /** Not even the access state was read: the call ended before its context. */
    static void nothingSent(String what) {
        assertEquals(List.of(), FpgaSim.writes().stream().map(w -> w.command()).toList(), what);
    }

    @Test
    void randomCountsOutsideTheWorkBufferAreRefused() {
        for (int n : new int[] {-1, 1025, Integer.MIN_VALUE, Integer.MAX_VALUE}) {
            FpgaSim.clearLog();
            ByteArrayHolder out = holder(2048);
            assertEquals(-100102, _jni_GenRandom(n, out), "in_iLen " + n);
            assertEquals(0, out.size);
            nothingSent("in_iLen " + n);
        }
        ByteArrayHolder none = holder(0);
        assertEquals(0, _jni_GenRandom(0, none));
        assertEquals(0, none.size);

        FpgaSim.clearLog();
        ByteArrayHolder all = holder(1024);
        assertEquals(0, _jni_GenRandom(1024, all));
        assertEquals(1024, all.size);
        ByteArrayOutputStream answered = new ByteArrayOutputStream();
        for (FpgaSim.Write w : FpgaSim.writes()) {
            if (w.command() != 0x20) continue;
            int m = Xcv4470EdgeCasesTest.replyLength(w);
            answered.write(w.reply(), 4, m);
        }
        assertArrayEquals(answered.toByteArray(), all.value, "every byte the card answered, in order");
    }

    @Test
    void rawOperationsNeedTheWholeHolderCopy() {
        byte[] short223 = new byte[223];
        assertEquals(-100112, _jni_SK(RSA, 0, short223, holder(224)));
        assertEquals(-100111, _jni_PK(RSA, 0, short223, holder(224)));
        assertEquals(-100112, _jni_SK(RSA, 0, new byte[0], holder(224)));
        nothingSent("223 bytes");
        byte[] ok224 = new byte[224];
        ok224[127] = 2;
        ByteArrayHolder out = holder(224);
        assertEquals(0, _jni_PK(RSA, 0, ok224, out));
        assertEquals(224, out.size);
        ByteArrayHolder small = holder(223);
        assertEquals(-100501, _jni_SK(RSA, 0, ok224, small));
        assertEquals(224, small.size);
    }

    @Test
    void encryptionRoomIsTheCopyCappedAt2048() throws Exception {
        ByteArrayHolder blob = holder(64);
        assertEquals(0, _jni_GenKey(CARD_KEY, blob));
        Cipher aes = Cipher.getInstance("AES/ECB/NoPadding");
        aes.init(Cipher.ENCRYPT_MODE, new SecretKeySpec(java.util.Arrays.copyOfRange(blob.value, 8, 24), "AES"));
        byte[] plain = Xcv4470OraclesTest.random(2048);
        ByteArrayHolder out = holder(4096);
        assertEquals(0, _jni_Encrypt(0, blob.valid(), plain, out));
        assertEquals(2048, out.size);
        assertArrayEquals(aes.doFinal(plain), out.valid());

        for (int n : new int[] {3000, 3008}) {
            ByteArrayHolder big = holder(4096);
            assertEquals(-100109, _jni_Encrypt(0, blob.valid(), new byte[n], big), n + " bytes: beyond 2048");
            assertEquals(0, big.size);
        }
        ByteArrayHolder ragged = holder(4096);
        assertEquals(-100109, _jni_Encrypt(0, blob.valid(), new byte[17], ragged), "not whole blocks");
    }

    @Test
    void everyNullArgumentGivesTheRowsCodeBeforeAnything() {
        byte[] d = new byte[32];
        byte[] b = new byte[224];
        byte[] blob = new byte[24];
        ByteArrayHolder h = holder(1024);
        Map<String, IntSupplier> ints = new LinkedHashMap<>();
        ints.put("SetKP name", () -> _jni_SetKP(null, 0, d) + 100115);
        ints.put("SetKP data", () -> _jni_SetKP(RSA, 0, null) + 100115);
        ints.put("VerifyEx name", () -> _jni_VerifyEx(null, 0, d, d) + 100114);
        ints.put("VerifyEx data", () -> _jni_VerifyEx(RSA, 0, null, d) + 100114);
        ints.put("VerifyEx sig", () -> _jni_VerifyEx(RSA, 0, d, null) + 100114);
        ints.put("Sign name", () -> _jni_Sign(null, 0, d, h) + 100113);
        ints.put("Sign data", () -> _jni_Sign(RSA, 0, null, h) + 100113);
        ints.put("Sign holder", () -> _jni_Sign(RSA, 0, d, null) + 100113);
        ints.put("GetPK name", () -> _jni_GetPK(null, 0, h) + 100105);
        ints.put("GetPK holder", () -> _jni_GetPK(RSA, 0, null) + 100105);
        ints.put("VerifySignature name", () -> _jni_VerifySignature(null, 0, SHA1, d, d) + 100116);
        ints.put("VerifySignature data", () -> _jni_VerifySignature(RSA, 0, SHA1, null, d) + 100116);
        ints.put("VerifySignature sig", () -> _jni_VerifySignature(RSA, 0, SHA1, d, null) + 100116);
        ints.put("SignHash name", () -> _jni_SignHash(null, 0, SHA1, d, h) + 100116);
        ints.put("SignHash data", () -> _jni_SignHash(RSA, 0, SHA1, null, h) + 100116);
        ints.put("SignHash holder", () -> _jni_SignHash(RSA, 0, SHA1, d, null) + 100116);
        ints.put("SK name", () -> _jni_SK(null, 0, b, h) + 100112);
        ints.put("SK data", () -> _jni_SK(RSA, 0, null, h) + 100112);
        ints.put("SK holder", () -> _jni_SK(RSA, 0, b, null) + 100112);
        ints.put("PK name", () -> _jni_PK(null, 0, b, h) + 100111);
        ints.put("PK data", () -> _jni_PK(RSA, 0, null, h) + 100111);
        ints.put("PK holder", () -> _jni_PK(RSA, 0, b, null) + 100111);
        ints.put("SKD name", () -> _jni_SKD(null, 0, d, h) + 100112);
        ints.put("SKD data", () -> _jni_SKD(RSA, 0, null, h) + 100112);
        ints.put("SKD holder", () -> _jni_SKD(RSA, 0, d, null) + 100112);
        ints.put("PKE name", () -> _jni_PKE(null, 0, d, h) + 100111);
        ints.put("PKE data", () -> _jni_PKE(RSA, 0, null, h) + 100111);
        ints.put("PKE holder", () -> _jni_PKE(RSA, 0, d, null) + 100111);
        ints.put("Decrypt key", () -> _jni_Decrypt(0, null, d, h) + 100108);
        ints.put("Decrypt data", () -> _jni_Decrypt(0, blob, null, h) + 100108);
        ints.put("Decrypt holder", () -> _jni_Decrypt(0, blob, d, null) + 100108);
        ints.put("Encrypt key", () -> _jni_Encrypt(0, null, d, h) + 100108);
        ints.put("Encrypt data", () -> _jni_Encrypt(0, blob, null, h) + 100108);
        ints.put("Encrypt holder", () -> _jni_Encrypt(0, blob, d, null) + 100108);
        ints.put("GenKey holder", () -> _jni_GenKey(CARD_KEY, null) + 100106);
        ints.put("GenKP name", () -> _jni_GenKP(null, 0) + 100104);
        ints.put("GenKPEx name", () -> _jni_GenKPEx(null, h) + 100103);
        ints.put("GenKPEx holder", () -> _jni_GenKPEx(RSA, null) + 100103);
        ints.put("GenRandom holder", () -> _jni_GenRandom(16, null) + 100102);
        ints.put("GetLibVer buffer", () -> _jni_GetLibVer(null) + 100101);
        for (var e : ints.entrySet()) {
            FpgaSim.clearLog();
            assertEquals(0, e.getValue().getAsInt(), e.getKey() + ": the row's code (offset shown)");
            nothingSent(e.getKey());
        }
        Map<String, BooleanSupplier> bools = Map.of(
            "ULogon", () -> _jni_AMS_ULogon(null), "GetAC", () -> _jni_AMS_GetAC(null));
        for (var e : bools.entrySet()) {
            FpgaSim.clearLog();
            assertFalse(e.getValue().getAsBoolean(), e.getKey());
            nothingSent(e.getKey());
        }
        assertEquals(0, h.size, "no holder was written");
    }

    /** Holders CJNIObjectEx cannot write. */
    public static final class SizeOnly {
        public int size = -1;
    }

    public static final class ValueOnly {
        public byte[] value = new byte[1024];
    }

    @Test
    void holdersThatCannotBeWritten() throws Exception {
        byte[] digest = MessageDigest.getInstance("SHA-1").digest(new byte[] {5});
        ByteArrayHolder nullValue = new ByteArrayHolder((byte[]) null);
        assertEquals(-100501, _jni_Sign(RSA, 0, digest, nullValue));
        assertEquals(128, nullValue.size, "the length is still told");
        assertEquals(-100501, _jni_GenRandom(16, nullValue));

        SizeOnly sizeOnly = new SizeOnly();
        NoSuchFieldError missing = assertThrows(NoSuchFieldError.class, () -> _jni_Sign(RSA, 0, digest, sizeOnly));
        assertTrue(missing.getMessage().contains("value"), missing.getMessage());
        assertEquals(-1, sizeOnly.size);
        assertThrows(NoSuchFieldError.class, () -> _jni_GenKey(CARD_KEY, new ValueOnly()));
        assertThrows(NoSuchFieldError.class, () -> _jni_GenRandom(16, new IntHolder()), "an int for an array");
        assertThrows(NoSuchFieldError.class, () -> _jni_AMS_GetAC(holder(4)), "an array for an int");
        assertThrows(NoSuchFieldError.class, () -> _jni_SignHash(SM2, 0, SM3, digest, "text"));
        // nothingLeft() after the test: the key objects and contexts of the
        // refused calls were given back.
    }
}
