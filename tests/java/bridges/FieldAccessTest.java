package ztkdm.bridges;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.ByteArrayOutputStream;
import java.io.DataOutputStream;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.util.Arrays;
import java.util.stream.Stream;
import mardek.common.ciphrel.holder.ByteArrayHolder;
import mardek.common.ciphrel.holder.IntArrayHolder;
import mardek.common.ciphrel.holder.IntHolder;
import org.junit.jupiter.api.DynamicTest;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.TestFactory;
import org.junit.jupiter.api.function.Executable;
import ztkdm.testsupport.FieldProbe;

/**
 * CJNIObjectEx through test-only natives: the copying setters write all or
 * nothing and always publish the full count; the byte getter copies only
 * into a buffer that holds the whole array; longs keep their low bits where
 * a C long is 32 bits wide; strings come back as their bytes. Missing fields
 * and fields of another type copy nothing and leave the VM's
 * NoSuchFieldError to the caller, with no JNI call while it is pending (the
 * run fails on any -Xcheck:jni warning).
 */
class FieldAccessTest {
    private static final byte OLD = 0x7F;

    /** Scalars of every type CJNIObjectEx reads and writes. */
    static final class Scalars {
        int number;
        long wide;
        boolean flag;
        String text;
    }

    static final class LongHolder {
        long value;
    }

    /** Holders that are not what the byte setter expects. */
    static final class NoFields {}

    static final class IntValue {
        int value;
        int size;
    }

    static final class ObjectValue {
        Object value = new byte[8];
        int size;
    }

    static final class NoSize {
        byte[] value = new byte[8];
    }

    private static byte[] filled(int n, int b) {
        byte[] out = new byte[n];
        Arrays.fill(out, (byte) b);
        return out;
    }

    private static byte[] counting(int n) {
        byte[] out = new byte[n];
        for (int i = 0; i < n; i++) {
            out[i] = (byte) (i + 1);
        }
        return out;
    }

    /** One row: a holder of `capacity` (-1: null "value") and `count` bytes of data. */
    private record Copy(String name, int capacity, int count, boolean copied, int size) {}

    private static final Copy[] COPIES = {
        new Copy("size 0: nothing copied, size 0", 4, 0, true, 0),
        new Copy("a longer holder keeps its tail", 8, 5, true, 5),
        new Copy("an exact holder", 5, 5, true, 5),
        new Copy("one element short: untouched, full count in size", 4, 5, false, 5),
        new Copy("a null value: nothing copied, full count in size", -1, 3, false, 3),
        new Copy("a negative count: nothing written", 4, -1, false, 99),
    };

    @TestFactory
    Stream<DynamicTest> byteArraySetter() {
        return Arrays.stream(COPIES).map(c -> DynamicTest.dynamicTest(c.name(), () -> {
            ByteArrayHolder holder = new ByteArrayHolder(c.capacity() < 0 ? null : filled(c.capacity(), OLD));
            holder.size = 99;
            byte[] data = counting(Math.max(c.count(), 0) + 2);  // longer than count: only count is read
            assertEquals(c.copied(), FieldProbe.setBytes(holder, data, c.count()));
            assertEquals(c.size(), holder.size);
            if (c.capacity() < 0) {
                assertEquals(null, holder.value);
                return;
            }
            byte[] expected = filled(c.capacity(), OLD);
            if (c.copied()) {
                System.arraycopy(data, 0, expected, 0, c.count());
            }
            assertArrayEquals(expected, holder.value);
        }));
    }

    @TestFactory
    Stream<DynamicTest> intArraySetter() {
        return Arrays.stream(COPIES).map(c -> DynamicTest.dynamicTest(c.name(), () -> {
            int[] old = null;
            if (c.capacity() >= 0) {
                old = new int[c.capacity()];
                Arrays.fill(old, -7);
            }
            IntArrayHolder holder = new IntArrayHolder(old == null ? null : old.clone());
            holder.size = 99;
            int[] data = new int[Math.max(c.count(), 0) + 2];
            for (int i = 0; i < data.length; i++) {
                data[i] = 0x10000 * (i + 1) + i;  // beyond 16 bits: every byte counts
            }
            assertEquals(c.copied(), FieldProbe.setInts(holder, data, c.count()));
            assertEquals(c.size(), holder.size);
            if (old == null) {
                assertEquals(null, holder.value);
                return;
            }
            if (c.copied()) {
                System.arraycopy(data, 0, old, 0, c.count());
            }
            assertArrayEquals(old, holder.value);
        }));
    }

    @Test
    void byteArrayGetterCopiesOnlyIntoARoomyBuffer() {
        ByteArrayHolder holder = new ByteArrayHolder(counting(6));
        byte[] buffer = filled(10, OLD);
        assertEquals(6, FieldProbe.getBytes(holder, buffer, 10, true), "null buffer: the length");
        assertArrayEquals(filled(10, OLD), buffer);
        assertEquals(6, FieldProbe.getBytes(holder, buffer, 5, false), "one byte short: the length");
        assertArrayEquals(filled(10, OLD), buffer, "one byte short: nothing copied");
        assertEquals(6, FieldProbe.getBytes(holder, buffer, -1, false));
        assertArrayEquals(filled(10, OLD), buffer, "a negative size: nothing copied");
        assertEquals(6, FieldProbe.getBytes(holder, buffer, 6, false));
        byte[] expected = filled(10, OLD);
        System.arraycopy(counting(6), 0, expected, 0, 6);
        assertArrayEquals(expected, buffer, "the whole array, nothing behind it");

        assertEquals(0, FieldProbe.getBytes(new ByteArrayHolder((byte[]) null), buffer, 10, false));
        assertEquals(0, FieldProbe.getBytes(new ByteArrayHolder(0), buffer, 10, false));
    }

    @Test
    void sizeAndInts() {
        ByteArrayHolder holder = new ByteArrayHolder(2);
        assertTrue(FieldProbe.setSize(holder, 1412));
        assertEquals(1412, holder.size);
        assertArrayEquals(new byte[2], holder.value, "size alone leaves value");

        IntHolder count = new IntHolder();
        FieldProbe.setInt(count, "value", -123456789);
        assertEquals(-123456789, count.value);
        assertEquals(-123456789, FieldProbe.getInt(count, "value"));
        assertEquals(0, count.size);
    }

    @Test
    void longsKeepTheirLowBitsWhereALongIsNarrow() {
        final boolean wide = FieldProbe.longBits() == 64;
        Scalars s = new Scalars();
        for (long v : new long[] {(1L << 31) + 5, (1L << 32) + 7, -(1L << 40) - 3, -1L, Long.MAX_VALUE}) {
            s.wide = v;
            assertEquals(wide ? v : (long) (int) v, FieldProbe.getLong(s, "wide"), Long.toHexString(v));
        }
        // Stored sign-extended: a negative C long stays negative in Java.
        FieldProbe.setLong(s, "wide", -5);
        assertEquals(-5L, s.wide);
        FieldProbe.setLong(s, "wide", (1L << 33) + 9);
        assertEquals(wide ? (1L << 33) + 9 : 9L, s.wide);
        LongHolder h = new LongHolder();
        FieldProbe.setLongValue(h, -(1L << 31));
        assertEquals(-(1L << 31), h.value);
    }

    @Test
    void boolsAndStrings() throws IOException {
        Scalars s = new Scalars();
        assertFalse(FieldProbe.getBool(s, "flag"));
        s.flag = true;
        assertTrue(FieldProbe.getBool(s, "flag"));

        assertArrayEquals(new byte[0], FieldProbe.getString(s, "text"), "a null String: empty");
        s.text = "";
        assertArrayEquals(new byte[0], FieldProbe.getString(s, "text"));
        for (String text : new String[] {"-----BEGIN PRIVATE KEY-----\nAB==\n", "é€ 中文 \uD83D\uDE00"}) {
            s.text = text;
            assertArrayEquals(modifiedUtf8(text), FieldProbe.getString(s, "text"), text);
        }

        FieldProbe.setString(s, "text", "héllo €".getBytes(StandardCharsets.UTF_8));
        assertEquals("héllo €", s.text);
        FieldProbe.setString(s, "text", new byte[0]);
        assertEquals("", s.text);
    }

    /** The JVM's modified UTF-8 of a string (DataOutput.writeUTF without its length). */
    private static byte[] modifiedUtf8(String s) throws IOException {
        ByteArrayOutputStream bytes = new ByteArrayOutputStream();
        new DataOutputStream(bytes).writeUTF(s);
        return Arrays.copyOfRange(bytes.toByteArray(), 2, bytes.size());
    }

    @TestFactory
    Stream<DynamicTest> missingOrMistypedFieldsCopyNothing() {
        byte[] data = counting(4);
        ByteArrayHolder bytes = new ByteArrayHolder(filled(8, OLD));
        IntArrayHolder ints = new IntArrayHolder(new int[8]);
        IntValue intValue = new IntValue();
        ObjectValue objectValue = new ObjectValue();
        NoSize noSize = new NoSize();
        Scalars scalars = new Scalars();
        scalars.number = 5;
        Object[][] rows = {
            {"no fields at all", (Executable) () -> FieldProbe.setBytes(new NoFields(), data, 4)},
            {"value is an int", (Executable) () -> FieldProbe.setBytes(intValue, data, 4)},
            {"value is an Object", (Executable) () -> FieldProbe.setBytes(objectValue, data, 4)},
            {"no size field", (Executable) () -> FieldProbe.setBytes(noSize, data, 4)},
            {"an int[] setter on a byte[] holder", (Executable) () -> FieldProbe.setInts(bytes, new int[] {1}, 1)},
            {"a byte[] getter on an int[] holder", (Executable) () -> FieldProbe.getBytes(ints, new byte[8], 8, false)},
            {"size on an object without it", (Executable) () -> FieldProbe.setSize(new NoFields(), 3)},
            {"a missing int", (Executable) () -> FieldProbe.getInt(scalars, "absent")},
            {"a long read from an int", (Executable) () -> FieldProbe.getLong(scalars, "number")},
            {"a String read from an int", (Executable) () -> FieldProbe.getString(scalars, "number")},
            {"a bool read from an int", (Executable) () -> FieldProbe.getBool(scalars, "number")},
            {"an int written to a long", (Executable) () -> FieldProbe.setInt(scalars, "wide", 9)},
        };
        return Arrays.stream(rows).map(r -> DynamicTest.dynamicTest((String) r[0], () -> {
            assertThrows(NoSuchFieldError.class, (Executable) r[1]);
            assertArrayEquals(filled(8, OLD), bytes.value);
            assertEquals(0, bytes.size);
            assertArrayEquals(new int[8], ints.value);
            assertEquals(0, intValue.value);
            assertArrayEquals(new byte[8], (byte[]) objectValue.value);
            assertArrayEquals(new byte[8], noSize.value, "value untouched when size is missing");
            assertEquals(5, scalars.number);
            assertEquals(0L, scalars.wide);
        }));
    }

    @Test
    void nothingMoreHappensWhileTheErrorIsPending() {
        IntHolder other = new IntHolder();
        assertThrows(NoSuchFieldError.class,
                () -> FieldProbe.setBytesThenInt(new NoFields(), counting(3), other, "size", 7));
        assertEquals(0, other.size, "the second call did nothing");
        // The same pair with a good holder does both.
        ByteArrayHolder holder = new ByteArrayHolder(3);
        assertTrue(FieldProbe.setBytesThenInt(holder, counting(3), other, "size", 7));
        assertEquals(7, other.size);
        assertArrayEquals(counting(3), holder.value);
    }

    @Test
    void aNullObjectIsRefusedQuietly() {
        assertFalse(FieldProbe.setBytes(null, counting(2), 2));
        assertFalse(FieldProbe.setInts(null, new int[] {1}, 1));
        assertFalse(FieldProbe.setSize(null, 1));
        assertEquals(0, FieldProbe.getBytes(null, new byte[4], 4, false));
        assertEquals(0, FieldProbe.getInt(null, "value"));
        assertEquals(0L, FieldProbe.getLong(null, "value"));
        assertArrayEquals(new byte[0], FieldProbe.getString(null, "text"));
        FieldProbe.setString(null, "text", new byte[] {'a'});
        FieldProbe.setLongValue(null, 1);
    }
}
