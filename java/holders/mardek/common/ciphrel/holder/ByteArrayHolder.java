package mardek.common.ciphrel.holder;

/** An output holder: the native writes "value" from index 0 and the count in "size". */
public final class ByteArrayHolder {
    public byte[] value;
    public int size;

    public ByteArrayHolder(int capacity) {
        value = new byte[capacity];
    }

    public ByteArrayHolder(byte[] value) {
        this.value = value;
    }

    /** The first "size" bytes of "value" (the whole output, when it fit). */
    public byte[] valid() {
        return java.util.Arrays.copyOf(value, Math.min(size, value.length));
    }
}
