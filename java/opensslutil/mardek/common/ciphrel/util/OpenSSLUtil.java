package mardek.common.ciphrel.util;

/**
 * The fast-signing natives (libOpenSSLUtilJni.so over the signing client
 * libqrnclient.so). A loaded key is held as 8 opaque bytes (all zero: no
 * key); outputs go into a holder whose "value" is a byte[] and whose int
 * "size" tells how many bytes are valid.
 */
public final class OpenSSLUtil {
    static {
        System.loadLibrary("OpenSSLUtilJni");
    }

    private OpenSSLUtil() {}

    public static native void init();

    public static native void clean();

    /** Loads a key; out."value" gets its 8 bytes (all zero when it failed), "size" 8. */
    public static native void _jni_LoadPrvKey(String keySource, Object out);

    public static native void _jni_FreePrvKey(byte[] key);

    /** Signs data; out."value" gets the signature text, "size" its length. */
    public static native void _jni_FastSign(byte[] data, byte[] key, String text, int outLen, Object out);
}
