package mardek.common.ciphrel.jni.xcv4470;

import static mardek.common.ciphrel.jni.xcv4470.XCV4470JniNativeImpl.*;
import static mardek.common.ciphrel.jni.xcv4470.Xcv4470Card.*;
import static org.junit.jupiter.api.Assertions.assertEquals;

import java.security.MessageDigest;
import java.util.List;
import java.util.concurrent.Callable;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.Future;
import java.util.concurrent.TimeUnit;
import org.junit.jupiter.api.Test;
import ztkdm.testsupport.FpgaSim;

/**
 * Which code wins when several steps fail: the row's own call, then the key
 * destruction, then the context's release (which fails when the provider is
 * stopped on another thread while the stand-in holds the call's signature).
 */
class Xcv4470PrecedenceTest extends Xcv4470CardTest {
    private static final int EIO = 5;

    record Row(String name, Callable<Integer> scenario, int expected) {}

    @Test
    void firstFailureWinsThenDestructionThenRelease() throws Exception {
        byte[] digest = MessageDigest.getInstance("SHA-1").digest(new byte[] {3});
        byte[] e = new byte[32];
        List<Row> rows = List.of(
            new Row("SM2 signature refused", () -> {
                FpgaSim.inject(0xB3, FpgaSim.STATUS, 0x6A80, 1);
                return _jni_Sign(SM2, 0, e, holder(1024));
            }, -100113),
            new Row("RSA signature refused", () -> {
                FpgaSim.inject(0xA3, FpgaSim.STATUS, 0x6A80, 1);
                return _jni_Sign(RSA, 0, digest, holder(1024));
            }, -100113),
            new Row("GenKey, key object not freed", () -> {
                FpgaSim.injectControl(0x82, EIO, 1);
                return _jni_GenKey(CARD_KEY, holder(64));
            }, -100118),
            new Row("GenKey, short holder and key object not freed", () -> {
                FpgaSim.injectControl(0x82, EIO, 1);
                return _jni_GenKey(CARD_KEY, holder(8));
            }, -100501),
            new Row("Encrypt, key object not freed", () -> {
                ByteArrayHolder64 blob = new ByteArrayHolder64();
                assertEquals(0, _jni_GenKey(CARD_KEY, blob.holder));
                FpgaSim.injectControl(0x82, EIO, 1);
                return _jni_Encrypt(0, blob.holder.valid(), new byte[32], holder(32));
            }, -100118),
            new Row("Encrypt refused, key object not freed", () -> {
                ByteArrayHolder64 blob = new ByteArrayHolder64();
                assertEquals(0, _jni_GenKey(CARD_KEY, blob.holder));
                FpgaSim.injectControl(0x82, EIO, 1);
                return _jni_Encrypt(0, blob.holder.valid(), new byte[31], holder(32));
            }, -100109),
            new Row("signature done, release fails", () -> signWhileStopped(false), -100106),
            new Row("signature and release fail", () -> signWhileStopped(true), -100113));
        for (Row row : rows) {
            fresh();
            assertEquals(row.expected(), (int) row.scenario().call(), row.name());
            // A key object whose freeing failed stays in the driver: the card goes back to its start.
            resetCard();
            FpgaSim.clearLog();
        }
    }

    static final class ByteArrayHolder64 {
        final mardek.common.ciphrel.holder.ByteArrayHolder holder = holder(64);
    }

    /**
     * An RSA signature held by the stand-in while another thread stops the
     * provider (its last start), so that the context is gone when the call
     * releases it; with signatureFails the key pair goes meanwhile too.
     */
    private static int signWhileStopped(boolean signatureFails) throws Exception {
        byte[] digest = MessageDigest.getInstance("SHA-1").digest(new byte[] {4});
        ExecutorService pool = Executors.newSingleThreadExecutor();
        try {
            FpgaSim.inject(0xA3, FpgaSim.HOLD, FpgaSim.HOLD_MS, 1);
            Future<Integer> sign = pool.submit(() -> _jni_Sign(RSA, 0, digest, holder(1024)));
            assertEquals(1, FpgaSim.waitHeld(FpgaSim.HOLD_MS), "the signature is in flight");
            assertEquals(0, _jni_UnOnLoad());
            if (signatureFails) FpgaSim.setContainerKey(0, 0, null);
            FpgaSim.release();
            return sign.get(30, TimeUnit.SECONDS);
        } finally {
            FpgaSim.release();
            pool.shutdownNow();
            assertEquals(0, _jni_OnLoad());
            FpgaSim.setContainerKey(0, 0, pair(0, 0));
        }
    }
}
