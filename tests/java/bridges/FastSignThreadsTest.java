package ztkdm.bridges;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.Future;
import java.util.concurrent.TimeUnit;
import mardek.common.ciphrel.holder.ByteArrayHolder;
import mardek.common.ciphrel.util.OpenSSLUtil;
import org.junit.jupiter.api.Test;
import ztkdm.testsupport.QrnClient;

/**
 * Threads sign with one key while another thread frees it. The free waits
 * for the signatures in flight (the client never sees a free while one runs)
 * and afterwards nothing with that key reaches the client: in the client's
 * record of calls no signature follows the free. Every delay is bounded:
 * the signatures wait 50 ms each and the threads stop after 40 rounds.
 */
class FastSignThreadsTest {
    private static final int THREADS = 4;
    private static final int ROUNDS = 40;

    @Test
    void aFreeWaitsForSignaturesInFlightAndEndsTheKey() throws Exception {
        byte[] key = FastSignTest.load(QrnClient.newKey("P-256"));
        QrnClient.reset();
        QrnClient.signDelayMillis(50);
        ExecutorService pool = Executors.newFixedThreadPool(THREADS);
        try {
            List<Future<int[]>> results = new ArrayList<>();
            for (int t = 0; t < THREADS; t++) {
                results.add(pool.submit(() -> {
                    int signed = 0;
                    int refused = 0;
                    for (int i = 0; i < ROUNDS && refused == 0; i++) {
                        ByteArrayHolder out = new ByteArrayHolder(256);
                        OpenSSLUtil._jni_FastSign(new byte[] {(byte) i}, key, "SHA256", 256, out);
                        if (out.size > 0) {
                            signed++;
                        } else {
                            refused++;
                        }
                    }
                    return new int[] {signed, refused};
                }));
            }
            assertTrue(QrnClient.awaitSignInFlight(10_000), "a signature is running");
            OpenSSLUtil._jni_FreePrvKey(key);
            List<String> atFree = Arrays.asList(QrnClient.calls());
            assertEquals("free", atFree.get(atFree.size() - 1), "the free came after every signature it waited for");

            int signed = 0;
            for (Future<int[]> r : results) {
                int[] counts = r.get(30, TimeUnit.SECONDS);
                assertEquals(1, counts[1], "each thread ends on a refused signature");
                signed += counts[0];
            }
            assertTrue(signed >= 1);
            List<String> calls = Arrays.asList(QrnClient.calls());
            assertEquals(calls.size() - 1, calls.lastIndexOf("free"), "nothing reached the client after the free: " + calls);
            assertEquals(signed, calls.size() - 1, "one client call per signature that succeeded");
            assertEquals(0, QrnClient.freesDuringSign());
            assertEquals(0, QrnClient.badKeys());
        } finally {
            QrnClient.signDelayMillis(0);
            pool.shutdownNow();
            assertTrue(pool.awaitTermination(30, TimeUnit.SECONDS));
        }
    }
}
