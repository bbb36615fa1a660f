import com.velora.device.kdm.local.Device;

import java.util.ArrayList;
import java.util.Collections;
import java.util.List;
import java.util.concurrent.CyclicBarrier;
import java.util.concurrent.atomic.AtomicBoolean;
import java.util.concurrent.atomic.LongAdder;
import java.util.function.Supplier;

/**
 * Device calls per second from N Java threads sharing the binding's one
 * session: the binding's side of the benchmark whose baseline is the same
 * SDF call from C (sign_bench.c). CALL: "sign" sm2InternalSign of a 32-byte
 * digest with key index 1 (the default), and two cheap calls: "encrypt" of
 * 16 bytes in SM4-ECB with an imported key, "random" generateRandom(16).
 * Usage: java DeviceSignBench THREADS SECONDS [sign|encrypt|random]
 *        java DeviceSignBench interleaved THREADS SECONDS CALL
 *            (C and Java in turn within this process: THREADS threads run
 *            BLOCK calls each through the binding, then as many through the
 *            same SDF call from C (libdevice_call_bench), and so on, the order
 *            swapped every other pair; prints the C and Java calls per
 *            second, the median of the pairs' Java overheads in per cent and
 *            the number of pairs)
 *        java DeviceSignBench overhead   (nanoseconds per call of a native
 *        that reaches no card: the binding's own cost, JNI and RetVal included)
 */
public final class DeviceSignBench {
    private static final int SGD_SM4_ECB = 0x401;
    private static final int BLOCK = 200;

    // The C side of the interleaved runs (call_bench_jni.c); the call numbers
    // of sdf_calls.h.
    private static native int cOpen();

    private static native int cCalls(int call, int count);

    private static native void cClose();

    public static void main(String[] args) throws Exception {
        if (args[0].equals("overhead")) {
            overhead();
            return;
        }
        if (args[0].equals("interleaved")) {
            interleaved(Integer.parseInt(args[1]), Double.parseDouble(args[2]), args[3]);
            return;
        }
        int threads = Integer.parseInt(args[0]);
        double seconds = Double.parseDouble(args[1]);
        String name = args.length > 2 ? args[2] : "sign";
        Device device = new Device();
        if (device.openDevice() != 0) throw new IllegalStateException("openDevice");
        Supplier<byte[]> call = call(device, name);
        int length = switch (name) {
            case "sign" -> 68;
            default -> 20;
        };
        // Warm-up: the JIT compiles the call path before timing.
        for (int i = 0; i < 2000; i++) check(call.get(), length, name);
        AtomicBoolean stop = new AtomicBoolean();
        LongAdder calls = new LongAdder();
        Thread[] pool = new Thread[threads];
        for (int t = 0; t < threads; t++) {
            pool[t] = new Thread(() -> {
                while (!stop.get()) {
                    check(call.get(), length, name);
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

    private static int cCall(String name) {
        return switch (name) {
            case "sign" -> 0;
            case "encrypt" -> 2;
            case "random" -> 3;
            default -> throw new IllegalArgumentException("no call " + name);
        };
    }

    // Phases of BLOCK calls on every thread, C and Java in turn; a barrier
    // between phases times each one (the slowest thread ends it).
    private static void interleaved(int threads, double seconds, String name) throws Exception {
        System.loadLibrary("device_call_bench");
        Device device = new Device();
        if (device.openDevice() != 0) throw new IllegalStateException("openDevice");
        if (cOpen() != 0) throw new IllegalStateException("the C side's open");
        Supplier<byte[]> call = call(device, name);
        int length = name.equals("sign") ? 68 : 20;
        int c = cCall(name);
        for (int i = 0; i < 2000; i++) check(call.get(), length, name);
        if (cCalls(c, 2000) != 0) throw new IllegalStateException("the C side's " + name);
        List<Long> marks = Collections.synchronizedList(new ArrayList<>());
        long end = System.nanoTime() + (long) (seconds * 1e9);
        AtomicBoolean stop = new AtomicBoolean();
        // The action runs once all threads are through a phase: it marks the
        // time and, after a whole pair past the end, stops the run.
        CyclicBarrier barrier = new CyclicBarrier(threads, () -> {
            marks.add(System.nanoTime());
            if (marks.size() % 2 == 1 && marks.size() > 1 && System.nanoTime() > end) stop.set(true);
        });
        Thread[] pool = new Thread[threads];
        for (int t = 0; t < threads; t++) {
            pool[t] = new Thread(() -> {
                try {
                    for (int phase = 0; ; phase++) {
                        barrier.await();
                        if (stop.get()) return;
                        if (isJava(phase)) {
                            for (int i = 0; i < BLOCK; i++) check(call.get(), length, name);
                        } else if (cCalls(c, BLOCK) != 0) {
                            throw new IllegalStateException("the C side's " + name);
                        }
                    }
                } catch (Exception e) {
                    throw new IllegalStateException(e);
                }
            });
        }
        for (Thread t : pool) t.start();
        for (Thread t : pool) t.join();
        cClose();
        device.coseDevice();
        List<Double> overheads = new ArrayList<>();
        long cTime = 0, javaTime = 0;
        for (int phase = 0; phase + 2 < marks.size(); phase += 2) {
            long first = marks.get(phase + 1) - marks.get(phase);
            long second = marks.get(phase + 2) - marks.get(phase + 1);
            long java = isJava(phase) ? first : second;
            long cee = isJava(phase) ? second : first;
            overheads.add(100.0 * java / cee - 100);
            cTime += cee;
            javaTime += java;
        }
        Collections.sort(overheads);
        int n = overheads.size();
        double median = n % 2 == 1 ? overheads.get(n / 2) : (overheads.get(n / 2 - 1) + overheads.get(n / 2)) / 2;
        double calls = (double) n * threads * BLOCK;
        System.out.printf("%.0f %.0f %.2f %d%n", calls / (cTime / 1e9), calls / (javaTime / 1e9), median, n);
    }

    // Pair p runs C then Java when p is even, Java then C when odd.
    private static boolean isJava(int phase) {
        return (phase % 2 == 1) == ((phase / 2) % 2 == 0);
    }

    private static Supplier<byte[]> call(Device device, String name) {
        switch (name) {
            case "sign": {
                byte[] digest = filled(32, 0x5A);
                return () -> device.sm2InternalSign(1, 0, digest);
            }
            case "encrypt": {
                byte[] retVal = device.importKey(filled(16, 0x42));
                check(retVal, retVal.length, "importKey");
                byte[] handle = java.util.Arrays.copyOfRange(retVal, 4, retVal.length);
                byte[] iv = new byte[16];
                byte[] input = filled(16, 0x5A);
                return () -> device.encrypt(handle, SGD_SM4_ECB, iv, input);
            }
            case "random":
                return () -> device.generateRandom(16);
            default:
                throw new IllegalArgumentException("no call " + name);
        }
    }

    private static byte[] filled(int n, int value) {
        byte[] b = new byte[n];
        java.util.Arrays.fill(b, (byte) value);
        return b;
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

    private static void check(byte[] retVal, int length, String name) {
        if (retVal.length != length || retVal[0] != 0 || retVal[1] != 0 || retVal[2] != 0 || retVal[3] != 0)
            throw new IllegalStateException(name + " failed");
    }
}
