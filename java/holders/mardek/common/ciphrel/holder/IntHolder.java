package mardek.common.ciphrel.holder;

/** An output holder of one int. */
public final class IntHolder {
    public int value;
    public int size;
}
