package ztkdm.testsupport;

/**
 * Test-only natives that call CJNIObjectEx once each (twice for
 * setBytesThenInt) on the objects the tests pass in, so its field access can
 * be checked from Java. Field names arrive as Java strings, texts as their
 * bytes. libztkdm_java_fields.so holds them.
 */
public final class FieldProbe {
    static {
        System.loadLibrary("ztkdm_java_fields");
    }

    private FieldProbe() {}

    /** SetByteArrayFieldValue with the first count bytes of data (count may be negative). */
    public static native boolean setBytes(Object holder, byte[] data, int count);

    /** SetIntArrayFieldValue with the first count ints of data. */
    public static native boolean setInts(Object holder, int[] data, int count);

    /**
     * GetByteArrayFieldValue into a native copy of buffer (or a null
     * pointer), told bufferSize; what the call left in the copy is written
     * back into buffer.
     */
    public static native int getBytes(Object holder, byte[] buffer, int bufferSize, boolean nullBuffer);

    public static native boolean setSize(Object holder, int size);

    public static native int getInt(Object object, String name);

    public static native void setInt(Object object, String name, int value);

    /** GetLongFieldValue; its C long result widened back to a Java long. */
    public static native long getLong(Object object, String name);

    /** SetLongFieldValue with the value narrowed to a C long. */
    public static native void setLong(Object object, String name, long value);

    public static native void setLongValue(Object object, long value);

    public static native boolean getBool(Object object, String name);

    /** The bytes of GetStringFieldValue. */
    public static native byte[] getString(Object object, String name);

    /** SetStringFieldValue with the bytes (and a terminating zero). */
    public static native void setString(Object object, String name, byte[] text);

    /** SetByteArrayFieldValue on holder, then SetIntFieldValue on other, in one native. */
    public static native boolean setBytesThenInt(Object holder, byte[] data, Object other, String name, int value);

    /** The width of a C long in this build. */
    public static native int longBits();
}
