package ztkdm.testsupport;

/**
 * Control of the test-only signing client libqrnclient.so, the stand-in the
 * fast-signing bridge is linked against in this tree. It loads PKCS #8 PEM
 * keys (RSA, P-256, SM2) with OpenSSL, signs with the digest the text names
 * and writes the base64 of the signature with its terminating zero when it
 * fits outLen. It records every call and counts key pointers it never handed
 * out or had already freed (it dereferences neither), and frees of a key a
 * signature was using. Its natives are exported by the stand-in itself, the
 * same copy the bridge calls.
 */
public final class QrnClient {
    static {
        System.loadLibrary("qrnclient");
    }

    /** Sign faults: none, write nothing, write outLen + 10 bytes without a zero. */
    public static final int FAULT_NONE = 0;
    public static final int FAULT_EMPTY = 1;
    public static final int FAULT_NO_ZERO = 2;

    private QrnClient() {}

    /** Forgets the records, the counters and the faults (loaded keys stay). */
    public static native void reset();

    /** The next count loads fail (return null). */
    public static native void failLoads(int count);

    /** The fault of every signature until reset. */
    public static native void signFault(int fault);

    /** Every signature waits this long (0 to 5000 ms) before signing. */
    public static native void signDelayMillis(int millis);

    /** The calls in order: "init", "clean", "load", "free", "sign". */
    public static native String[] calls();

    /** The three arguments of the last init, as numbers. */
    public static native long[] initArgs();

    /** Key pointers in sign or free that it never handed out or had freed. */
    public static native int badKeys();

    /** Frees of a key while a signature with it was running. */
    public static native int freesDuringSign();

    /** Keys loaded and not freed. */
    public static native int liveKeys();

    /** Waits (at most timeoutMillis) until a signature is running. */
    public static native boolean awaitSignInFlight(int timeoutMillis);

    /** The string the last load got, and its second argument. */
    public static native String lastSource();

    public static native long lastLoadReserved();

    /** What the last signature got: data, text, outLen. */
    public static native byte[] lastData();

    public static native String lastText();

    public static native long lastOutLen();

    /** The 10 bytes behind outLen, as the buffer held them on entry. */
    public static native byte[] lastTail();

    /** Whether the first min(outLen, 4096) bytes of the buffer were zero on entry. */
    public static native boolean lastBufferZero();

    /** A new PKCS #8 PEM private key made by OpenSSL: "RSA-2048", "P-256" or "SM2". */
    public static native String newKey(String kind);

    /** The SubjectPublicKeyInfo (DER) of a PEM private key. */
    public static native byte[] publicKey(String pem);

    /** OpenSSL's verification of a signature by the PEM key, with the named digest. */
    public static native boolean verify(String pem, String digest, byte[] data, byte[] signature);
}
