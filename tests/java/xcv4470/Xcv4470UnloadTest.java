package mardek.common.ciphrel.jni.xcv4470;

import static mardek.common.ciphrel.jni.xcv4470.XCV4470JniNativeImpl.*;
import static mardek.common.ciphrel.jni.xcv4470.Xcv4470Card.*;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assertions.fail;

import java.security.MessageDigest;
import java.security.Signature;
import java.security.interfaces.RSAPublicKey;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.Future;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.atomic.AtomicBoolean;
import java.util.concurrent.atomic.AtomicInteger;
import mardek.common.ciphrel.holder.ByteArrayHolder;
import org.junit.jupiter.api.Test;
import ztkdm.testsupport.FpgaSim;

/**
 * Contexts across the provider's stop and start (_jni_UnOnLoad, _jni_OnLoad):
 * a call whose context an unload ended signs nothing, and sixteen threads
 * sign with four RSA containers while another thread stops and starts the
 * provider again and again: every signature a native hands out verifies with
 * the JDK under the key of the container its thread named. A cycle waits for
 * the signers to have made progress since the last one; no timing decides a
 * result.
 */
class Xcv4470UnloadTest extends Xcv4470CardTest {
    private static final int THREADS = 16;
    private static final int CYCLES = 200;
    private static final int MIN_ROUNDS = 12;
    private static final int[] CONTAINERS = {1, 2, 3, 4};
    private static final int OK = 0;
    private static final int ERR_ACQUIRE = -100105;
    private static final int ERR_RELEASE = -100106;
    private static final int ERR_SIGN = -100113;
    private static final int ERR_HASH_CREATE = -100116;
    private static final int ERR_HASH_DATA = -100117;

    @Test
    void signaturesAcrossUnloadLoadCyclesAreTheirContainersOwn() throws Exception {
        RSAPublicKey[] keys = new RSAPublicKey[CONTAINERS.length];
        for (int i = 0; i < keys.length; i++) keys[i] = rsaKey(CONTAINERS[i], 0);
        AtomicInteger attempts = new AtomicInteger();
        AtomicInteger verified = new AtomicInteger();
        AtomicBoolean cycling = new AtomicBoolean(true);
        ExecutorService pool = Executors.newFixedThreadPool(THREADS + 1);
        try {
            List<Future<String>> signers = new ArrayList<>();
            for (int t = 0; t < THREADS; t++) {
                final int id = t;
                signers.add(pool.submit(() -> sign(id, keys[id % keys.length], attempts, verified, cycling)));
            }
            Future<?> cycler = pool.submit(() -> {
                try {
                    for (int cycle = 0; cycle < CYCLES; cycle++) {
                        while (attempts.get() < (cycle + 1) * 4) Thread.yield();
                        assertEquals(OK, _jni_UnOnLoad());
                        assertEquals(OK, _jni_OnLoad());
                    }
                } finally {
                    cycling.set(false);
                }
                return null;
            });
            cycler.get(120, TimeUnit.SECONDS);
            for (Future<String> f : signers) {
                String wrong = f.get(120, TimeUnit.SECONDS);
                if (wrong != null) fail(wrong);
            }
        } finally {
            cycling.set(false);
            pool.shutdownNow();
        }
        assertTrue(verified.get() > 0, "no signature was made");
    }

    /**
     * A call holds its context (the card MAC's frame held by the stand-in)
     * while the provider stops and starts and another holder gets the entry:
     * the call signs nothing (its context was ended) and its release leaves
     * the newer context alone.
     */
    @Test
    void aCallWhoseContextAnUnloadEndedSignsNothing() throws Exception {
        ExecutorService pool = Executors.newSingleThreadExecutor();
        ByteArrayHolder sig = holder(1024);
        long newer = -1;
        try {
            FpgaSim.inject(0x01, FpgaSim.HOLD, FpgaSim.HOLD_MS, 1);  // the MAC's bulk frame
            Future<Integer> call = pool.submit(() -> _jni_SignHash("1", 0, CARD_MAC, new byte[64], sig));
            assertEquals(1, FpgaSim.waitHeld(FpgaSim.HOLD_MS), "the call holds its context");
            assertEquals(OK, _jni_UnOnLoad());
            assertEquals(OK, _jni_OnLoad());
            newer = FpgaSim.acquireContext(library(), 2);
            assertTrue(newer >= 0, "a newer context");
            FpgaSim.release();
            assertEquals(ERR_SIGN, (int) call.get(30, TimeUnit.SECONDS));
            assertEquals(0, sig.size, "no signature");
            assertTrue(FpgaSim.writes().stream().noneMatch(w -> w.command() == 0xA3), "no signature sent");
            assertTrue(FpgaSim.releaseContext(library(), newer), "the newer context was kept");
            newer = -1;
        } finally {
            FpgaSim.release();
            pool.shutdownNow();
            if (newer >= 0) FpgaSim.releaseContext(library(), newer);
        }
    }

    /** The thread's rounds; the first wrong result, or null. */
    private static String sign(int id, RSAPublicKey key, AtomicInteger attempts, AtomicInteger verified,
                               AtomicBoolean cycling) throws Exception {
        String container = Integer.toString(CONTAINERS[id % CONTAINERS.length]);
        for (int round = 0; round < MIN_ROUNDS || cycling.get(); round++) {
            // A long message keeps the context of _jni_SignHash held while
            // the provider hashes it.
            byte[] message = Xcv4470OraclesTest.random(id % 2 == 0 ? 1024 * 1024 : 100);
            ByteArrayHolder sig = holder(1024);
            int code = id % 2 == 0
                    ? _jni_SignHash(container, 0, SHA1, message, sig)
                    : _jni_Sign(container, 0, MessageDigest.getInstance("SHA-1").digest(message), sig);
            attempts.incrementAndGet();
            switch (code) {
                case OK, ERR_RELEASE -> {
                    // Made with the context: the container's own key only.
                    Signature jdk = Signature.getInstance("SHA1withRSA");
                    jdk.initVerify(key);
                    jdk.update(message);
                    if (!jdk.verify(sig.valid())) {
                        return "container " + container + ": a signature under another key (" + code + ")";
                    }
                    verified.incrementAndGet();
                }
                // An unload ended the context or closed the services under it.
                case ERR_ACQUIRE, ERR_SIGN, ERR_HASH_CREATE, ERR_HASH_DATA -> {}
                default -> {
                    return "container " + container + ": code " + code;
                }
            }
        }
        return null;
    }
}
