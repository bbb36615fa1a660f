import com.velora.device.kdm.local.Device;

import java.util.concurrent.atomic.AtomicBoolean;
import java.util.concurrent.atomic.LongAdder;

/**
 * Device.sm2InternalSign calls per second from N Java threads sharing the
 * binding's one session: the binding's side of the benchmark whose baseline
 * is the same call from C (sign_bench.c).
 * Usage: java DeviceSignBench THREADS SECONDS
 *        java DeviceSignBench overhead   (nanoseconds per call of a native
 *        that reaches no card: the binding's own cost, JNI and RetVal included)
 */
public final class DeviceSignBench {
    public static void main(String[] args) throws Exception {
        if (args[0].equals("overhead")) {
            overhead();
            return;
        }
        int threads = Integer.parseInt(args[0]);
        double seconds = Double.parseDouble(args[1]);
        Device device = new Device();
        if (device.openDevice() != 0) throw new IllegalStateException("openDevice");
        byte[] digest = new byte[32];
        java.util.Arrays.fill(digest, (byte) 0x5A);
        // Warm-up: the JIT compiles the call path before timing.
        for (int i = 0; i < 2000; i++) check(device.sm2InternalSign(1, 0, digest));
        AtomicBoolean stop = new AtomicBoolean();
        LongAdder calls = new LongAdder();
        Thread[] pool = new Thread[threads];
        for (int t = 0; t < threads; t++) {
            pool[t] = new Thread(() -> {
                while (!stop.get()) {
                    check(device.sm2InternalSign(1, 0, digest));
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
        device.coseDevice();
        System.out.printf("%.0f%n", calls.sum() / elapsed);
    }

    // getDeviceInfo on a closed device: the guard, the refusal and a 4-byte
    // RetVal; deleteKey: an argument copied in and a RetVal out.
    private static void overhead() {
        Device device = new Device();
        byte[] handle = new byte[8];
        long sink = 0;
        for (int i = 0; i < 200_000; i++) sink += device.deleteKey(handle).length + device.getDeviceInfo().length;
        int n = 2_000_000;
        long start = System.nanoTime();
        for (int i = 0; i < n; i++) sink += device.deleteKey(handle).length + device.getDeviceInfo().length;
        double perCall = (System.nanoTime() - start) / (2.0 * n);
        if (sink == 42) System.out.println();
        System.out.printf("%.0f%n", perCall);
    }

    private static void check(byte[] retVal) {
        if (retVal.length != 68 || retVal[0] != 0 || retVal[1] != 0 || retVal[2] != 0 || retVal[3] != 0)
            throw new IllegalStateException("sm2InternalSign failed");
    }
}
