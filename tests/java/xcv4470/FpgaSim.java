package ztkdm.testsupport;

import java.util.ArrayList;
import java.util.HexFormat;
import java.util.List;

/**
 * The FPGA card stand-in (libfpgasim.so, preloaded in front of the JVM and
 * configured by the file FPGASIM_CONFIG names) through its test interface:
 * faults, holds, the log of frames and control calls, the access state, the
 * containers' key pairs and the driver's key objects (cardsim/fpga/README.md).
 * Natives in libztkdm_java_fpgasim.so.
 */
public final class FpgaSim {
    public static final int ANY_COMMAND = -1;
    public static final int PROBE = 0x100;
    public static final int NO_ANSWER = 1;
    public static final int WRITE_ERROR = 3;
    public static final int STATUS = 5;
    public static final int HOLD = 8;
    /** Every hold a test injects runs out after this long at most. */
    public static final int HOLD_MS = 10_000;

    static {
        System.loadLibrary("ztkdm_java_fpgasim");
    }

    private FpgaSim() {}

    public static native void reset();
    public static native int inject(int command, int kind, int value, int count);
    public static native int injectNth(int command, int nth, int kind, int value);
    public static native int injectControl(int code, int error, int count);
    public static native void clearFaults();
    /** Waits at most ms for a held write; how many are held. */
    public static native int waitHeld(int ms);
    public static native int release();
    public static native String log();
    public static native void clearLog();
    public static native int accessState();
    public static native void setAccessState(int state);
    public static native int keyObjectCount();
    public static native int openNodeCount();
    /** The key pair's blob, or null when there is none. */
    public static native byte[] containerKey(int container, int key);
    public static native int setContainerKey(int container, int key, byte[] blob);
    /** The container key's public key as X.509 SubjectPublicKeyInfo (DER), or null. */
    public static native byte[] containerPublicKey(int container, int key);
    /** A card blob's public key as SubjectPublicKeyInfo (DER), or null. */
    public static native byte[] blobPublicKey(byte[] blob);
    /** How many contexts the provider loaded from the path can hand out now (at most 19). */
    public static native int freeContexts(String library);
    /** A context of that provider on a container by number, held until released: its handle, or -1. */
    public static native long acquireContext(String library, int container);
    public static native boolean releaseContext(String library, long context);

    /** One write of the log: the request as sent and the buffer as the driver left it. */
    public record Write(int length, byte[] request, long result, byte[] reply) {
        /** The command code (request byte 1). */
        public int command() {
            return request.length > 1 ? request[1] & 0xFF : -1;
        }

        /** The request's data length (bytes 2-3, big-endian). */
        public int dataLength() {
            return request.length > 3 ? ((request[2] & 0xFF) << 8) | (request[3] & 0xFF) : -1;
        }
    }

    /** The writes of the log (zero-length probes included), in order. */
    public static List<Write> writes() {
        List<Write> out = new ArrayList<>();
        for (String line : log().split("\n")) {
            if (!line.startsWith("write ")) continue;
            String[] f = line.split(" ");
            // write FD LENGTH REQUEST -> RESULT [REPLY]
            byte[] request = hex(f[3]);
            long result = Long.parseLong(f[5]);
            byte[] reply = f.length > 6 && result >= 0 ? hex(f[6]) : new byte[0];
            out.add(new Write(Integer.parseInt(f[2]), request, result, reply));
        }
        return out;
    }

    /** Lines of the log that start with the prefix ("ioctl", "open", ...). */
    public static List<String> lines(String prefix) {
        List<String> out = new ArrayList<>();
        for (String line : log().split("\n")) {
            if (line.startsWith(prefix)) out.add(line);
        }
        return out;
    }

    private static byte[] hex(String text) {
        if (text.equals("-")) return new byte[0];
        int plus = text.indexOf('+');
        return HexFormat.of().parseHex(plus >= 0 ? text.substring(0, plus) : text);
    }
}
