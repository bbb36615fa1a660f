package ztkdm.testsupport;

import java.io.BufferedReader;
import java.io.IOException;
import java.io.InputStreamReader;
import java.math.BigInteger;
import java.net.StandardProtocolFamily;
import java.net.UnixDomainSocketAddress;
import java.nio.ByteBuffer;
import java.nio.channels.SelectionKey;
import java.nio.channels.Selector;
import java.nio.channels.SocketChannel;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.Map;
import java.util.TreeMap;
import java.util.concurrent.CompletableFuture;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.TimeoutException;
import java.util.concurrent.atomic.AtomicBoolean;

/**
 * The card stand-in daemon of a Java test run. One at a time per JVM: it
 * serves its modules in the directory named by the environment variable
 * ZTKDM_DEVICE_DIR, where the SDF library looks for them; the daemon binary
 * comes from the system property cardsim.path (both set by
 * run_java_test.sh). A test class starts one in @BeforeAll and closes it in
 * @AfterAll.
 *
 * <p>The daemon runs with --watch-stdin and its standard input is a pipe held
 * only by this JVM, so it stops when closed and also when the JVM dies.
 * Control requests go over DIR/cardsim.ctl, one line each way, with a
 * deadline; a refused request ("err ...") throws {@link CardSimException}.
 */
public final class CardSim implements AutoCloseable {
    /** The command word for faults on any command. */
    public static final int ANY_COMMAND = -1;
    /** The count for faults that last until cleared. */
    public static final int EVERY_USE = 0;

    private static final long READY_TIMEOUT_MS = 30_000;
    private static final long STOP_TIMEOUT_MS = 10_000;
    private static final long CONTROL_TIMEOUT_MS = 30_000;
    private static final AtomicBoolean RUNNING = new AtomicBoolean();

    /** A refused control request, or a daemon that cannot be started or reached. */
    public static final class CardSimException extends RuntimeException {
        private static final long serialVersionUID = 1L;

        public CardSimException(String message) {
            super(message);
        }

        public CardSimException(String message, Throwable cause) {
            super(message, cause);
        }
    }

    /** A module as the daemon serves it: class, member, frame family and cipher generation. */
    public record Module(int interfaceClass, int member, int familyBits, int generation) {
        public String nodeName() {
            return "ztpci-" + interfaceClass + "-" + member;
        }
    }

    /** One recorded request: its global number, its connection, its bytes. */
    public record Frame(long seq, long connection, int familyBits, byte[] bytes) {
        /** Request word i in the module's word size (u32 or u16, little-endian). */
        public int word(int i) {
            int size = familyBits / 8;
            if ((i + 1) * size > bytes.length) {
                throw new IndexOutOfBoundsException("frame of " + bytes.length + " bytes has no word " + i);
            }
            return size == 4 ? RetVal.le32(bytes, 4 * i) : RetVal.le16(bytes, 2 * i);
        }

        /** The command word (word 2). */
        public int command() {
            return word(2);
        }

        @Override
        public String toString() {
            return String.format("#%d conn %d cmd 0x%x %s", seq, connection, command(), RetVal.hex(bytes));
        }
    }

    /** An SM2 key pair: bits and big-endian D, x, y of 32 bytes. */
    public record EccKey(int bits, byte[] d, byte[] x, byte[] y) {}

    /** An RSA key pair: big-endian values without leading zero bytes. */
    public record RsaKey(int bits, byte[] n, byte[] e, byte[] d, byte[] p, byte[] q, byte[] dp, byte[] dq,
                         byte[] qinv) {
        public BigInteger modulus() {
            return new BigInteger(1, n);
        }

        public BigInteger publicExponent() {
            return new BigInteger(1, e);
        }

        public BigInteger privateExponent() {
            return new BigInteger(1, d);
        }
    }

    /** The login password (null when none is set) and the access passwords by card key number. */
    public record Passwords(byte[] login, Map<Integer, byte[]> access) {}

    /** Connections of a module: open now, accepted since start. */
    public record Connections(long open, long accepted) {}

    private final Path dir;
    private final Path control;
    private final Process process;
    private final List<Module> modules;
    private boolean closed;

    /** Starts the daemon with its default profile (two class-121 modules). */
    public static CardSim start() {
        return start(null);
    }

    /** Starts the daemon with this profile text (format in cardsim/README.md); null for the default. */
    public static CardSim start(String profileText) {
        if (!RUNNING.compareAndSet(false, true)) {
            throw new IllegalStateException("a CardSim is already running in this JVM (one device directory)");
        }
        try {
            return new CardSim(profileText);
        } catch (RuntimeException e) {
            RUNNING.set(false);
            throw e;
        }
    }

    private CardSim(String profileText) {
        String binary = System.getProperty("cardsim.path");
        String deviceDir = System.getenv("ZTKDM_DEVICE_DIR");
        if (binary == null || deviceDir == null) {
            throw new IllegalStateException(
                    "cardsim.path or ZTKDM_DEVICE_DIR not set: run the test through run_java_test.sh");
        }
        dir = Path.of(deviceDir);
        control = dir.resolve("cardsim.ctl");
        List<String> command = new ArrayList<>(List.of(binary, "--dir", deviceDir, "--watch-stdin"));
        try {
            if (profileText != null) {
                Path profile = Files.createTempFile("cardsim-profile", ".ini");
                Files.writeString(profile, profileText, StandardCharsets.UTF_8);
                profile.toFile().deleteOnExit();
                command.add("--profile");
                command.add(profile.toString());
            }
            process = new ProcessBuilder(command).redirectError(ProcessBuilder.Redirect.INHERIT).start();
        } catch (IOException e) {
            throw new CardSimException("cannot start " + binary, e);
        }
        try {
            awaitReady();
            modules = readModules();
        } catch (RuntimeException e) {
            process.destroyForcibly();
            waitQuietly(STOP_TIMEOUT_MS);
            throw e;
        }
    }

    // Reads the daemon's standard output on a thread of its own: the first
    // "ready" line completes the start; later lines are passed on to this
    // JVM's output so that the daemon never blocks on a full pipe.
    private void awaitReady() {
        CompletableFuture<Void> ready = new CompletableFuture<>();
        Thread reader = new Thread(() -> {
            try (BufferedReader in = new BufferedReader(
                    new InputStreamReader(process.getInputStream(), StandardCharsets.UTF_8))) {
                for (String line; (line = in.readLine()) != null; ) {
                    if (!ready.isDone() && line.equals("ready")) {
                        ready.complete(null);
                    } else {
                        System.out.println("cardsim: " + line);
                    }
                }
            } catch (IOException e) {
                // The pipe broke: the daemon is gone, which the waiter sees.
            }
            ready.completeExceptionally(new CardSimException("cardsim ended before it was ready"));
        }, "cardsim-stdout");
        reader.setDaemon(true);
        reader.start();
        try {
            ready.get(READY_TIMEOUT_MS, TimeUnit.MILLISECONDS);
        } catch (TimeoutException e) {
            throw new CardSimException("cardsim did not report ready within " + READY_TIMEOUT_MS + " ms");
        } catch (java.util.concurrent.ExecutionException e) {
            waitQuietly(1_000);
            String code = process.isAlive() ? "running" : "exit code " + process.exitValue();
            throw new CardSimException(e.getCause().getMessage() + " (" + code + "); see its messages above");
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
            throw new CardSimException("interrupted while starting cardsim", e);
        }
    }

    private List<Module> readModules() {
        String[] w = words(ok("modules"));
        if (w.length == 0 || Integer.parseInt(w[0]) != w.length - 1) {
            throw new CardSimException("bad answer to modules");
        }
        List<Module> out = new ArrayList<>();
        for (int i = 1; i < w.length; ++i) {
            String[] p = w[i].split("-");
            if (p.length != 4) {
                throw new CardSimException("bad module in answer to modules: " + w[i]);
            }
            out.add(new Module(Integer.parseInt(p[0]), Integer.parseInt(p[1]), Integer.parseInt(p[2]),
                    Integer.parseInt(p[3])));
        }
        return List.copyOf(out);
    }

    /**
     * Stops the daemon: its standard input is closed, then it is waited for,
     * terminated and at last killed. Throws when it ended with another code
     * than 0 of its own accord.
     */
    @Override
    public void close() {
        int code = stop();
        if (code != 0) {
            throw new CardSimException("cardsim ended with exit code " + code);
        }
    }

    /** Stops the daemon and returns its exit code (later calls return the same). */
    public synchronized int stop() {
        if (!closed) {
            closed = true;
            try {
                process.getOutputStream().close();
            } catch (IOException e) {
                // Already closed: the daemon sees end of input all the same.
            }
            if (!waitQuietly(STOP_TIMEOUT_MS)) {
                process.destroy();
                if (!waitQuietly(STOP_TIMEOUT_MS)) {
                    process.destroyForcibly();
                    waitQuietly(STOP_TIMEOUT_MS);
                }
            }
            RUNNING.set(false);
        }
        return process.isAlive() ? -1 : process.exitValue();
    }

    private boolean waitQuietly(long ms) {
        try {
            return process.waitFor(ms, TimeUnit.MILLISECONDS);
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
            return !process.isAlive();
        }
    }

    public Path dir() {
        return dir;
    }

    public long pid() {
        return process.pid();
    }

    public List<Module> modules() {
        return modules;
    }

    public int moduleCount() {
        return modules.size();
    }

    // ---- control requests

    /** One raw request line; the answer line as it came ("ok ..." or "err ..."). */
    public String request(String line) {
        return request(line, CONTROL_TIMEOUT_MS);
    }

    private String request(String line, long timeoutMs) {
        if (line.indexOf('\n') >= 0) {
            throw new IllegalArgumentException("a control request is one line");
        }
        long deadline = System.nanoTime() + TimeUnit.MILLISECONDS.toNanos(timeoutMs);
        try (SocketChannel channel = SocketChannel.open(StandardProtocolFamily.UNIX);
             Selector selector = Selector.open()) {
            channel.connect(UnixDomainSocketAddress.of(control));
            channel.configureBlocking(false);
            ByteBuffer out = ByteBuffer.wrap((line + "\n").getBytes(StandardCharsets.UTF_8));
            SelectionKey key = channel.register(selector, SelectionKey.OP_WRITE);
            ByteBuffer in = ByteBuffer.allocate(1 << 16);
            java.io.ByteArrayOutputStream answer = new java.io.ByteArrayOutputStream();
            while (true) {
                long left = TimeUnit.NANOSECONDS.toMillis(deadline - System.nanoTime());
                if (left <= 0) {
                    throw new CardSimException("no answer to " + shorten(line) + " within " + timeoutMs + " ms");
                }
                if (selector.select(left) == 0) {
                    continue;
                }
                if (key.isWritable() && out.hasRemaining()) {
                    channel.write(out);
                    if (!out.hasRemaining()) {
                        key.interestOps(SelectionKey.OP_READ);
                    }
                }
                if (key.isReadable()) {
                    int n = channel.read(in);
                    if (n < 0) {
                        throw new CardSimException("control connection closed before the answer to " + shorten(line));
                    }
                    in.flip();
                    while (in.hasRemaining()) {
                        byte b = in.get();
                        if (b == '\n') {
                            return answer.toString(StandardCharsets.UTF_8);
                        }
                        answer.write(b);
                    }
                    in.clear();
                }
                selector.selectedKeys().clear();
            }
        } catch (IOException e) {
            throw new CardSimException("cardsim control request " + shorten(line) + " failed", e);
        }
    }

    /** A request that must succeed: the text after "ok" ("" for a bare "ok"). */
    public String ok(String line) {
        return ok(line, CONTROL_TIMEOUT_MS);
    }

    private String ok(String line, long timeoutMs) {
        String answer = request(line, timeoutMs);
        if (answer.equals("ok")) {
            return "";
        }
        if (answer.startsWith("ok ")) {
            return answer.substring(3);
        }
        throw new CardSimException(shorten(line) + ": " + answer);
    }

    private static String shorten(String line) {
        return line.length() <= 80 ? "'" + line + "'" : "'" + line.substring(0, 80) + "...'";
    }

    private String m(int module) {
        if (module < 0 || module >= modules.size()) {
            throw new IllegalArgumentException("no module " + module + " (" + modules.size() + " served)");
        }
        return Integer.toString(module);
    }

    private static String cmd(int command) {
        return command == ANY_COMMAND ? "*" : "0x" + Integer.toHexString(command);
    }

    private static String hexOrDash(byte[] b) {
        return b == null || b.length == 0 ? "-" : RetVal.hex(b);
    }

    private static String[] words(String s) {
        String t = s.trim();
        return t.isEmpty() ? new String[0] : t.split(" +");
    }

    private static byte[] bytesOrNull(String w) {
        return w.equals("-") ? null : RetVal.unhex(w);
    }

    // "N ID ..." lists.
    private static List<Integer> idList(String answer) {
        String[] w = words(answer);
        if (w.length == 0 || Integer.parseInt(w[0]) != w.length - 1) {
            throw new CardSimException("bad list answer: " + answer);
        }
        List<Integer> out = new ArrayList<>();
        for (int i = 1; i < w.length; ++i) {
            out.add(Integer.parseInt(w[i]));
        }
        return List.copyOf(out);
    }

    // "N ID:HEX ..." lists, from word `from`.
    private static Map<Integer, byte[]> countedMap(String[] w, int from) {
        if (w.length <= from || Integer.parseInt(w[from]) != w.length - from - 1) {
            throw new CardSimException("bad list answer: " + String.join(" ", w));
        }
        Map<Integer, byte[]> out = new TreeMap<>();
        for (int i = from + 1; i < w.length; ++i) {
            int colon = w[i].indexOf(':');
            if (colon < 0) {
                throw new CardSimException("bad list entry: " + w[i]);
            }
            out.put(Integer.parseInt(w[i].substring(0, colon)), RetVal.unhex(w[i].substring(colon + 1)));
        }
        return out;
    }

    // ---- transcript

    /** The requests module `module` received since the last clear, in arrival order. */
    public List<Frame> transcript(int module) {
        String[] w = words(ok("transcript " + m(module)));
        if (w.length < 2 || Integer.parseInt(w[0]) != w.length - 2) {
            throw new CardSimException("bad transcript answer");
        }
        if (!w[1].equals("0")) {
            throw new CardSimException("transcript of module " + module + " lost " + w[1] + " requests beyond its limit");
        }
        int family = modules.get(module).familyBits();
        List<Frame> frames = new ArrayList<>();
        for (int i = 2; i < w.length; ++i) {
            String[] p = w[i].split(":", 3);
            if (p.length != 3) {
                throw new CardSimException("bad transcript entry: " + w[i]);
            }
            frames.add(new Frame(Long.parseLong(p[0]), Long.parseLong(p[1]), family, RetVal.unhex(p[2])));
        }
        return List.copyOf(frames);
    }

    /** The command words of the transcript of module `module`, in arrival order. */
    public List<Integer> commands(int module) {
        return transcript(module).stream().map(Frame::command).toList();
    }

    /** Clears every module's transcript (numbering goes on). */
    public void clearTranscript() {
        ok("clear-transcript");
    }

    /** Clears transcripts, overlap counts and faults, not the card data. */
    public void reset() {
        ok("reset");
    }

    /** Exchanges that overlapped on module `module`. */
    public long overlaps(int module) {
        return Long.parseLong(ok("overlaps " + m(module)).trim());
    }

    // ---- faults: the next `count` uses of `command` on the module (EVERY_USE: until cleared)

    /** Any fault as the protocol writes it after "fault M CMD COUNT", e.g. "after 2 status 0xf05". */
    public void fault(int module, int command, int count, String kind) {
        ok("fault " + m(module) + " " + cmd(command) + " " + count + " " + kind);
    }

    /** The command is not run; the reply is {2, status}. */
    public void faultStatus(int module, int command, int status, int count) {
        fault(module, command, count, "status " + Integer.toUnsignedString(status));
    }

    /** The connection is closed instead of serving the request. */
    public void faultDrop(int module, int command, int count) {
        fault(module, command, count, "drop");
    }

    /** Waits `ms` before serving (abandoned if the peer hangs up meanwhile). */
    public void faultDelay(int module, int command, int ms, int count) {
        fault(module, command, count, "delay " + ms);
    }

    /** The reply is cut to at most `bytes` bytes. */
    public void faultTruncate(int module, int command, int bytes, int count) {
        fault(module, command, count, "truncate " + bytes);
    }

    /** Reply word 0 (the length word) replaced by `lengthWord`. */
    public void faultLength(int module, int command, int lengthWord, int count) {
        fault(module, command, count, "length " + Integer.toUnsignedString(lengthWord));
    }

    public void clearFaults() {
        ok("clear-faults");
    }

    public void clearFaults(int module) {
        ok("clear-faults " + m(module));
    }

    // ---- card data

    /** The 100 bytes of the device information. */
    public byte[] info(int module) {
        return RetVal.unhex(ok("info " + m(module)).trim());
    }

    public void setInfo(int module, byte[] info) {
        ok("set-info " + m(module) + " " + RetVal.hex(info));
    }

    public void setStatusWord(int module, int index, int value) {
        ok("set-status " + m(module) + " " + index + " " + Integer.toUnsignedString(value));
    }

    // ---- key store back door

    /** The 32 bytes of a session-key slot (1..65535), null when it holds none. */
    public byte[] slot(int module, int slot) {
        return bytesOrNull(ok("slot " + m(module) + " " + slot).trim());
    }

    public List<Integer> slots(int module) {
        return idList(ok("slots " + m(module)));
    }

    /** The 32 bytes of KEK `index` (1..100), null when it holds none. */
    public byte[] kek(int module, int index) {
        return bytesOrNull(ok("kek " + m(module) + " " + index).trim());
    }

    /** Stores 0 to 32 key bytes (zero-filled to 32) as KEK `index` without a card command. */
    public void setKek(int module, int index, byte[] key) {
        ok("set-kek " + m(module) + " " + index + " " + hexOrDash(key));
    }

    /** The same KEK on every module. */
    public void setKek(int index, byte[] key) {
        for (int i = 0; i < modules.size(); ++i) {
            setKek(i, index, key);
        }
    }

    public List<Integer> keks(int module) {
        return idList(ok("keks " + m(module)));
    }

    /** The SM2 pair of card key number `number`, null when none. */
    public EccKey eccKey(int module, int number) {
        String[] w = words(ok("ecc-key " + m(module) + " " + number));
        if (w.length == 1 && w[0].equals("-")) {
            return null;
        }
        if (w.length != 4) {
            throw new CardSimException("bad ecc-key answer");
        }
        return new EccKey(Integer.parseInt(w[0]), RetVal.unhex(w[1]), RetVal.unhex(w[2]), RetVal.unhex(w[3]));
    }

    /** Stores the SM2 pair D, D·G under `number` without a card command. */
    public void setEccKey(int module, int number, byte[] d) {
        ok("set-ecc-key " + m(module) + " " + number + " " + RetVal.hex(d));
    }

    /** Stores an SM2 pair under `number`; refused when (x, y) is not D·G. */
    public void setEccKey(int module, int number, byte[] d, byte[] x, byte[] y) {
        ok("set-ecc-key " + m(module) + " " + number + " " + RetVal.hex(d) + " " + RetVal.hex(x) + " "
                + RetVal.hex(y));
    }

    public List<Integer> eccKeys(int module) {
        return idList(ok("ecc-keys " + m(module)));
    }

    /** The RSA pair of card key number `number`, null when none. */
    public RsaKey rsaKey(int module, int number) {
        String[] w = words(ok("rsa-key " + m(module) + " " + number));
        if (w.length == 1 && w[0].equals("-")) {
            return null;
        }
        if (w.length != 9) {
            throw new CardSimException("bad rsa-key answer");
        }
        byte[][] v = new byte[8][];
        for (int i = 0; i < 8; ++i) {
            v[i] = RetVal.unhex(w[i + 1]);
        }
        return new RsaKey(Integer.parseInt(w[0]), v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]);
    }

    /** Stores a 1024- or 2048-bit pair under `number`; refused when its parts do not belong together. */
    public void setRsaKey(int module, int number, RsaKey key) {
        StringBuilder line = new StringBuilder("set-rsa-key " + m(module) + " " + number);
        for (byte[] v : Arrays.asList(key.n(), key.e(), key.d(), key.p(), key.q(), key.dp(), key.dq(), key.qinv())) {
            line.append(' ').append(RetVal.hex(v));
        }
        ok(line.toString());
    }

    public List<Integer> rsaKeys(int module) {
        return idList(ok("rsa-keys " + m(module)));
    }

    /** Removes every slot, KEK, SM2 and RSA pair and key-status entry of every module. */
    public void clearKeys() {
        ok("clear-keys");
    }

    public void clearKeys(int module) {
        ok("clear-keys " + m(module));
    }

    /**
     * What command 0x226 answers for class 0 (RSA), 1 (bytes) or 2 (ECC): the
     * count word as given (it may differ from the elements) and the elements.
     */
    public void setKeyStatus(int module, int keyClass, int count, int... elements) {
        StringBuilder line = new StringBuilder("set-key-status " + m(module) + " " + keyClass + " "
                + Integer.toUnsignedString(count));
        for (int e : elements) {
            line.append(' ').append(Integer.toUnsignedString(e));
        }
        ok(line.toString());
    }

    // ---- management state

    /** The user ids logged in, ascending. */
    public List<Integer> logins(int module) {
        return idList(ok("logins " + m(module)));
    }

    public Passwords passwords(int module) {
        String[] w = words(ok("passwords " + m(module)));
        if (w.length < 2) {
            throw new CardSimException("bad passwords answer");
        }
        return new Passwords(bytesOrNull(w[0]), countedMap(w, 1));
    }

    public Connections connections(int module) {
        String[] w = words(ok("connections " + m(module)));
        if (w.length != 2) {
            throw new CardSimException("bad connections answer");
        }
        return new Connections(Long.parseLong(w[0]), Long.parseLong(w[1]));
    }

    /** Waits until exactly `count` connections of the module are open; false after timeoutMs. */
    public boolean waitOpenConnections(int module, int count, int timeoutMs) {
        String answer = request("wait-open " + m(module) + " " + count + " " + timeoutMs, timeoutMs + 5_000L);
        if (answer.startsWith("err timeout")) {
            return false;
        }
        if (!answer.startsWith("ok")) {
            throw new CardSimException("wait-open: " + answer);
        }
        return true;
    }
}
