package mardek.common.ciphrel.holder;

/** An output holder of ints: "value" written from index 0, the count in "size". */
public final class IntArrayHolder {
    public int[] value;
    public int size;

    public IntArrayHolder(int capacity) {
        value = new int[capacity];
    }

    public IntArrayHolder(int[] value) {
        this.value = value;
    }
}
