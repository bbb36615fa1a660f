package com.velora.device.kdm.local;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assertions.fail;

import java.nio.charset.StandardCharsets;
import java.security.MessageDigest;
import java.security.NoSuchAlgorithmException;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.concurrent.Callable;
import java.util.concurrent.ConcurrentLinkedQueue;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.ExecutionException;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.Future;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.TimeoutException;
import java.util.concurrent.atomic.AtomicBoolean;
import java.util.concurrent.atomic.AtomicInteger;
import java.util.concurrent.atomic.AtomicLong;
import org.junit.jupiter.api.AfterAll;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import ztkdm.testsupport.CardSim;
import ztkdm.testsupport.OpenSsl;
import ztkdm.testsupport.RetVal;

/**
 * The one device and session of the binding from many Java threads: natives
 * of every kind beside two threads looping backup and recovery (every result
 * checked, and the card's backup and restore runs never interleaved), and
 * natives racing a loop of coseDevice and openDevice (each call works or is
 * refused as closed, nothing else).
 */
class DeviceThreadsTest {
    private static final int SGD_SM4_CBC = 0x402;
    private static final int INVALID_ARGUMENT = 0x1010005;
    private static final byte[] REFUSED = RetVal.le32(INVALID_ARGUMENT);
    private static final int KEK_INDEX = 5;
    private static final byte[] KEK = RetVal.unhex("1032547698badcfe0123456789abcdef");
    // SM2 pairs 1 and 2 (key index 1, signing and encryption) and KEK 5: a
    // 52-byte header and three records.
    private static final int IMAGE_SIZE = 52 + 2 * (32 + 96) + (32 + 32);
    private static final long DEADLINE_MS = 40_000;

    private static CardSim sim;
    private static final Device device = new Device();
    private static byte[] signingPublicKey;
    private static byte[] deviceInfo;

    @BeforeAll
    static void startCard() {
        sim = CardSim.start("[module]\nclass = 91\nsm2_keys = 1 2\n");
        sim.setKek(0, KEK_INDEX, KEK);
        CardSim.EccKey signing = sim.eccKey(0, 1);
        signingPublicKey = OpenSsl.sm2PublicKeyRecord(signing.x(), signing.y());
        assertEquals(0, device.openDevice());
        assertArrayEquals(signingPublicKey, RetVal.ok(device.sm2ExportPublicKey(1, 0), 68));
        deviceInfo = RetVal.ok(device.getDeviceInfo(), 100);
    }

    @AfterAll
    static void stopCard() {
        try {
            assertEquals(0, device.coseDevice());
            // Every open of the loops was closed again: no connection is left.
            assertTrue(sim.waitOpenConnections(0, 0, 5_000), "connections left open: " + sim.connections(0));
        } finally {
            if (sim != null) {
                sim.close();
            }
        }
    }

    @BeforeEach
    void openAndClear() {
        assertEquals(0, device.openDevice());
        sim.reset();
    }

    @Test
    void nativesBesideBackupAndRecoveryLoops() throws InterruptedException {
        ConcurrentLinkedQueue<String> faults = new ConcurrentLinkedQueue<>();
        CountDownLatch start = new CountDownLatch(1);
        List<Callable<Void>> tasks = new ArrayList<>();
        for (int t = 0; t < 16; ++t) {
            int thread = t;
            tasks.add(() -> {
                start.await();
                for (int i = 0; i < 12 && faults.isEmpty(); ++i) {
                    mixedCalls(thread * 100 + i, faults);
                }
                return null;
            });
        }
        for (int t = 0; t < 2; ++t) {
            // Each loop its own password: an image or a run of the other
            // loop would show as a wrong digest or a failed restore.
            byte[] password = ("threads-pw-" + t).getBytes(StandardCharsets.US_ASCII);
            tasks.add(() -> {
                start.await();
                for (int i = 0; i < 6 && faults.isEmpty(); ++i) {
                    byte[] image = device.backup(password);
                    if (RetVal.code(image) != 0 || image.length != 4 + IMAGE_SIZE
                            || RetVal.le32(image, 4) != IMAGE_SIZE) {
                        faults.add("backup: " + describe(image) + ", not " + IMAGE_SIZE);
                        continue;
                    }
                    if (!Arrays.equals(sha1(password), Arrays.copyOfRange(image, 4 + 32, 4 + 52))) {
                        faults.add("backup: the image holds the digest of another password");
                        continue;
                    }
                    byte[] restored = device.recovery(RetVal.data(image), password);
                    if (!Arrays.equals(new byte[4], restored)) {
                        faults.add("recovery: " + describe(restored));
                    }
                }
                return null;
            });
        }
        runAll(tasks, start, faults);
        assertTrue(faults.isEmpty(), faults.size() + " faults, the first: " + faults.peek());

        // Each backup run (0xA01..0xA04) and restore run (0xA05..0xA08) is
        // whole: its three exports or imports and no step of another run
        // between its init and its final.
        int open = 0, steps = 0, runs = 0;
        for (CardSim.Frame f : sim.transcript(0)) {
            int c = f.command();
            if (c < 0xA01 || c > 0xA08) {
                continue;
            }
            if (c == 0xA01 || c == 0xA05) {
                assertEquals(0, open, "run started inside another: " + f);
                open = c;
                steps = 0;
                ++runs;
            } else {
                assertTrue(open != 0 && (c <= 0xA04) == (open == 0xA01), "step outside its run: " + f);
                if (c == 0xA04 || c == 0xA08) {
                    assertEquals(3, steps, "items of the run ending with " + f);
                    open = 0;
                } else if (c == 0xA03 || c == 0xA07) {
                    ++steps;
                }
            }
        }
        assertEquals(0, open, "a run left open");
        assertEquals(2 * 6 * 2, runs);
        assertEquals(0, sim.overlaps(0), "exchanges overlapped on the module");
        assertEquals(List.of(1, 2), sim.eccKeys(0));
        assertEquals(List.of(KEK_INDEX), sim.keks(0));
    }

    @Test
    void callsRacingCloseAndOpenWorkOrAreRefused() throws InterruptedException {
        ConcurrentLinkedQueue<String> faults = new ConcurrentLinkedQueue<>();
        CountDownLatch start = new CountDownLatch(1);
        AtomicBoolean done = new AtomicBoolean();
        AtomicLong worked = new AtomicLong(), refused = new AtomicLong();
        AtomicInteger cycles = new AtomicInteger();
        List<Callable<Void>> tasks = new ArrayList<>();
        for (int t = 0; t < 8; ++t) {
            int thread = t;
            tasks.add(() -> {
                start.await();
                byte[] hash = new byte[32];
                Arrays.fill(hash, (byte) (thread + 1));
                byte[] iv = new byte[16];
                Arrays.fill(iv, (byte) thread);
                byte[] plain = new byte[32];
                Arrays.fill(plain, (byte) (0x40 + thread));
                byte[] cipher = OpenSsl.sm4CbcEncrypt(KEK, iv, plain);
                while (!done.get() && faults.isEmpty()) {
                    byte[][] results = {
                        device.sm2InternalSign(1, 0, hash), device.generateRandom(16), device.getDeviceInfo(),
                        device.internalEncrypt(KEK_INDEX, SGD_SM4_CBC, iv, plain),
                    };
                    boolean[] right = {
                        results[0].length == 68
                                && OpenSsl.sm2Verify(signingPublicKey, hash, RetVal.data(results[0])),
                        results[1].length == 20,
                        Arrays.equals(RetVal.concat(new byte[4], deviceInfo), results[2]),
                        Arrays.equals(RetVal.concat(new byte[4], cipher), results[3]),
                    };
                    for (int i = 0; i < results.length; ++i) {
                        if (Arrays.equals(REFUSED, results[i])) {
                            refused.incrementAndGet();
                        } else if (RetVal.code(results[i]) == 0 && right[i]) {
                            worked.incrementAndGet();
                        } else {
                            faults.add("call " + i + ": " + describe(results[i]));
                        }
                    }
                }
                return null;
            });
        }
        tasks.add(() -> {
            start.await();
            try {
                // Let the calls get going on the open device first.
                while (worked.get() == 0 && faults.isEmpty()) {
                    Thread.sleep(1);
                }
                for (int i = 0; i < 30 && faults.isEmpty(); ++i) {
                    int closeCode = device.coseDevice();
                    Thread.sleep(2);
                    int openCode = device.openDevice();
                    if (closeCode != 0 || openCode != 0) {
                        faults.add("cycle " + i + ": coseDevice " + closeCode + ", openDevice " + openCode);
                    }
                    cycles.incrementAndGet();
                    Thread.sleep(2);
                }
            } finally {
                done.set(true);
            }
            return null;
        });
        runAll(tasks, start, faults);
        assertTrue(faults.isEmpty(), faults.size() + " faults, the first: " + faults.peek());
        assertEquals(30, cycles.get());
        assertTrue(worked.get() > 0, "no call worked");
        assertTrue(refused.get() > 0, "no call met the closed device");

        // Open at the end: calls work.
        RetVal.ok(device.generateRandom(8), 8);
        assertArrayEquals(deviceInfo, RetVal.ok(device.getDeviceInfo(), 100));
    }

    // ---- helpers

    // A cipher under the KEK, a signature verified by the card and by
    // OpenSSL, random bytes and the device information, each checked.
    private static void mixedCalls(int seed, ConcurrentLinkedQueue<String> faults) {
        byte[] iv = new byte[16];
        Arrays.fill(iv, (byte) seed);
        byte[] plain = new byte[64 + 16 * (seed % 4)];
        for (int i = 0; i < plain.length; ++i) {
            plain[i] = (byte) (seed * 31 + i);
        }
        byte[] cipher = device.internalEncrypt(KEK_INDEX, SGD_SM4_CBC, iv, plain);
        if (!Arrays.equals(RetVal.concat(new byte[4], OpenSsl.sm4CbcEncrypt(KEK, iv, plain)), cipher)) {
            faults.add("internalEncrypt " + seed + ": " + describe(cipher));
        }

        byte[] hash = new byte[32];
        Arrays.fill(hash, (byte) (seed + 1));
        byte[] signed = device.sm2InternalSign(1, 0, hash);
        if (RetVal.code(signed) != 0 || signed.length != 68) {
            faults.add("sm2InternalSign " + seed + ": " + describe(signed));
        } else {
            byte[] signature = RetVal.data(signed);
            if (!OpenSsl.sm2Verify(signingPublicKey, hash, signature)) {
                faults.add("sm2InternalSign " + seed + ": OpenSSL refuses the signature");
            }
            byte[] verified = device.sm2ExternalVerify(signingPublicKey, hash, signature);
            if (!Arrays.equals(new byte[4], verified)) {
                faults.add("sm2ExternalVerify " + seed + ": " + describe(verified));
            }
        }

        int length = 1 + seed % 64;
        byte[] random = device.generateRandom(length);
        if (RetVal.code(random) != 0 || random.length != 4 + length) {
            faults.add("generateRandom(" + length + "): " + describe(random));
        }

        byte[] info = device.getDeviceInfo();
        if (!Arrays.equals(RetVal.concat(new byte[4], deviceInfo), info)) {
            faults.add("getDeviceInfo: " + describe(info));
        }
    }

    // Runs the tasks on threads of their own, all released at once, and
    // waits for them with a deadline: a task that does not end fails the
    // test instead of hanging it. Every loop ends once a fault is recorded,
    // so the timeout records one first (a close starved by the calling
    // threads then gets through, and the class can still close the device);
    // a thread stuck in a native is a daemon and is left behind.
    private static void runAll(List<Callable<Void>> tasks, CountDownLatch start,
                               ConcurrentLinkedQueue<String> faults) throws InterruptedException {
        ExecutorService pool = Executors.newFixedThreadPool(tasks.size(), r -> {
            Thread thread = new Thread(r, "device-test");
            thread.setDaemon(true);
            return thread;
        });
        try {
            List<Future<Void>> futures = new ArrayList<>();
            for (Callable<Void> task : tasks) {
                futures.add(pool.submit(task));
            }
            start.countDown();
            long deadline = System.nanoTime() + TimeUnit.MILLISECONDS.toNanos(DEADLINE_MS);
            for (Future<Void> future : futures) {
                try {
                    future.get(Math.max(0, deadline - System.nanoTime()), TimeUnit.NANOSECONDS);
                } catch (ExecutionException e) {
                    faults.add("a thread threw " + e.getCause());
                } catch (TimeoutException e) {
                    String first = faults.peek();
                    faults.add("timeout");
                    fail("threads still running after " + DEADLINE_MS + " ms; the first fault before: " + first);
                }
            }
        } finally {
            pool.shutdownNow();
        }
    }

    private static String describe(byte[] retVal) {
        if (retVal == null || retVal.length < 4) {
            return "no result: " + (retVal == null ? "null" : RetVal.hex(retVal));
        }
        return RetVal.codeText(RetVal.code(retVal)) + " with " + (retVal.length - 4) + " data bytes";
    }

    private static byte[] sha1(byte[] data) {
        try {
            return MessageDigest.getInstance("SHA-1").digest(data);
        } catch (NoSuchAlgorithmException e) {
            throw new AssertionError("SHA-1 missing from the JDK", e);
        }
    }
}
