package ztkdm.testsupport;

import java.util.Arrays;
import java.util.HexFormat;

/**
 * Reading the byte[] results of the bridges' natives: a result code in the
 * first four bytes, little-endian, then the data (data only after code 0,
 * a failure is exactly the four code bytes). Also hex text and little-endian
 * words, as records and frames use them.
 */
public final class RetVal {
    private static final HexFormat HEX = HexFormat.of();

    private RetVal() {}

    /** The result code; an array shorter than four bytes is no result. */
    public static int code(byte[] retVal) {
        if (retVal == null) {
            throw new AssertionError("no result array (null)");
        }
        if (retVal.length < 4) {
            throw new AssertionError("result of " + retVal.length + " bytes holds no code: " + hex(retVal));
        }
        return le32(retVal, 0);
    }

    /** The data after the code. */
    public static byte[] data(byte[] retVal) {
        code(retVal);
        return Arrays.copyOfRange(retVal, 4, retVal.length);
    }

    /** The data of a successful result; fails, naming the code, on any other. */
    public static byte[] ok(byte[] retVal) {
        int code = code(retVal);
        if (code != 0) {
            throw new AssertionError("expected code 0, got " + codeText(code) + tail(retVal));
        }
        return data(retVal);
    }

    /** The data of a successful result of exactly `length` data bytes. */
    public static byte[] ok(byte[] retVal, int length) {
        byte[] data = ok(retVal);
        if (data.length != length) {
            throw new AssertionError("expected " + length + " data bytes, got " + data.length + ": " + hex(data));
        }
        return data;
    }

    /** A failure: exactly the four bytes of `expected`. */
    public static void assertFails(int expected, byte[] retVal) {
        int code = code(retVal);
        if (code != expected || retVal.length != 4) {
            throw new AssertionError("expected the failure " + codeText(expected) + " alone, got "
                    + codeText(code) + tail(retVal));
        }
    }

    /** A failure of any nonzero code, exactly four bytes; returns the code. */
    public static int failureCode(byte[] retVal) {
        int code = code(retVal);
        if (code == 0 || retVal.length != 4) {
            throw new AssertionError("expected a failure alone, got " + codeText(code) + tail(retVal));
        }
        return code;
    }

    /** A code as the SDF library's headers write it, e.g. 0x01000008. */
    public static String codeText(int code) {
        return String.format("0x%08X", code);
    }

    private static String tail(byte[] retVal) {
        return retVal.length == 4 ? "" : " and " + (retVal.length - 4) + " data bytes";
    }

    // ---- hex

    /** Lower-case hex of the bytes ("" for none). */
    public static String hex(byte[] b) {
        return HEX.formatHex(b);
    }

    /** The bytes of hex text (either case; spaces are ignored). */
    public static byte[] unhex(String s) {
        return HEX.parseHex(s.replace(" ", ""));
    }

    // ---- little-endian words

    public static int le32(byte[] b, int offset) {
        return (b[offset] & 0xFF) | (b[offset + 1] & 0xFF) << 8 | (b[offset + 2] & 0xFF) << 16
                | (b[offset + 3] & 0xFF) << 24;
    }

    public static int le16(byte[] b, int offset) {
        return (b[offset] & 0xFF) | (b[offset + 1] & 0xFF) << 8;
    }

    public static long le64(byte[] b, int offset) {
        return (le32(b, offset) & 0xFFFFFFFFL) | (long) le32(b, offset + 4) << 32;
    }

    public static byte[] le32(int v) {
        return new byte[] {(byte) v, (byte) (v >>> 8), (byte) (v >>> 16), (byte) (v >>> 24)};
    }

    /** The concatenation of the parts. */
    public static byte[] concat(byte[]... parts) {
        int n = 0;
        for (byte[] p : parts) {
            n += p.length;
        }
        byte[] out = new byte[n];
        int at = 0;
        for (byte[] p : parts) {
            System.arraycopy(p, 0, out, at, p.length);
            at += p.length;
        }
        return out;
    }
}
