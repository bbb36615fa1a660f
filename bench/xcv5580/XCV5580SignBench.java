import java.util.Arrays;
import java.util.concurrent.atomic.AtomicBoolean;
import java.util.concurrent.atomic.LongAdder;
import mardek.common.ciphrel.holder.ByteArrayHolder;
import mardek.common.ciphrel.jni.xcv5580.XCV5580JniNativeImpl;

/**
 * XCV5580JniNativeImpl._jni_InternalSignECC calls per second from N Java
 * threads on one session the program opens through the bridge: the bridge's
 * side of the benchmark whose baseline is SDF_InternalSign_ECC from C
 * (bench/device/sign_bench.c, mode "plain", also on one shared session).
 * Usage: java XCV5580SignBench THREADS SECONDS
 *        java XCV5580SignBench overhead   (nanoseconds per call of the same
 *        native refused before the SDF call: the bridge's own cost, JNI and
 *        the copies in included)
 */
public final class XCV5580SignBench {
    private static final int SDR_LIB_INVALIDARG = 0x1010005;

    public static void main(String[] args) throws Exception {
        System.loadLibrary("XCV5580JniNativeImpl");
        if (args[0].equals("overhead")) {
            overhead();
            return;
        }
        int threads = Integer.parseInt(args[0]);
        double seconds = Double.parseDouble(args[1]);
        ByteArrayHolder d = new ByteArrayHolder(8), s = new ByteArrayHolder(8);
        call(XCV5580JniNativeImpl._jni_OpenDevice(d), "_jni_OpenDevice");
        byte[] device = d.valid();
        call(XCV5580JniNativeImpl._jni_OpenSession(device, s), "_jni_OpenSession");
        byte[] session = s.valid();
        byte[] digest = new byte[32];
        Arrays.fill(digest, (byte) 0x5A);
        // Warm-up: the JIT compiles the call path before timing.
        ByteArrayHolder warm = new ByteArrayHolder(64);
        for (int i = 0; i < 2000; i++) sign(session, digest, warm);
        AtomicBoolean stop = new AtomicBoolean();
        LongAdder calls = new LongAdder();
        Thread[] pool = new Thread[threads];
        for (int t = 0; t < threads; t++) {
            pool[t] = new Thread(() -> {
                ByteArrayHolder signature = new ByteArrayHolder(64);
                while (!stop.get()) {
                    sign(session, digest, signature);
                    calls.increment();
                }
            });
        }
        long start = System.nanoTime();
        for (Thread t : pool) t.start();
        Thread.sleep((long) (seconds * 1000));
        stop.set(true);
        for (Thread t : pool) t.join();
        double elapsed = (System.nanoTime() - start) / 1e9;
        call(XCV5580JniNativeImpl._jni_CloseSession(session), "_jni_CloseSession");
        call(XCV5580JniNativeImpl._jni_CloseDevice(device), "_jni_CloseDevice");
        System.out.printf("%.0f%n", calls.sum() / elapsed);
    }

    // A one-byte session array: the digest and session are copied in, the
    // call is refused before the SDF library, no holder is written.
    private static void overhead() {
        byte[] session = new byte[1], digest = new byte[32];
        ByteArrayHolder signature = new ByteArrayHolder(64);
        long sink = 0;
        for (int i = 0; i < 200_000; i++) sink += XCV5580JniNativeImpl._jni_InternalSignECC(session, 1, digest, signature);
        int n = 4_000_000;
        long start = System.nanoTime();
        for (int i = 0; i < n; i++) sink += XCV5580JniNativeImpl._jni_InternalSignECC(session, 1, digest, signature);
        double perCall = (double) (System.nanoTime() - start) / n;
        if (sink != (long) SDR_LIB_INVALIDARG * (200_000 + n)) throw new IllegalStateException("not refused");
        System.out.printf("%.0f%n", perCall);
    }

    private static void sign(byte[] session, byte[] digest, ByteArrayHolder signature) {
        int rc = XCV5580JniNativeImpl._jni_InternalSignECC(session, 1, digest, signature);
        if (rc != 0 || signature.size != 64) throw new IllegalStateException("_jni_InternalSignECC failed: 0x" + Integer.toHexString(rc));
    }

    private static void call(int rc, String what) {
        if (rc != 0) throw new IllegalStateException(what + " failed: 0x" + Integer.toHexString(rc));
    }
}
