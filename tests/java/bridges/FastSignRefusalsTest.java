package ztkdm.bridges;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;

import java.util.Arrays;
import java.util.List;
import java.util.stream.Stream;
import mardek.common.ciphrel.holder.ByteArrayHolder;
import mardek.common.ciphrel.util.OpenSSLUtil;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.DynamicTest;
import org.junit.jupiter.api.TestFactory;
import ztkdm.testsupport.QrnClient;

/**
 * What the bridge refuses before the client sees it: a negative outLen,
 * null arguments, key arrays shorter than 8 bytes, all-zero, forged and
 * freed keys, a second free. A refused signature sets "size" 0 and leaves
 * "value" alone; nothing reaches the client, and the client never counts a
 * key pointer it did not hand out.
 */
class FastSignRefusalsTest {
    private static final byte OLD = 0x7F;
    private static final byte[] DATA = {1, 2, 3, 4};

    private static byte[] live;
    private static byte[] freed;

    @BeforeAll
    static void keys() {
        String pem = QrnClient.newKey("P-256");
        live = FastSignTest.load(pem);
        freed = FastSignTest.load(pem);
        OpenSSLUtil._jni_FreePrvKey(freed);
    }

    private static byte[] forged(byte[] key, int delta) {
        byte[] out = key.clone();
        out[0] += (byte) delta;
        return out;
    }

    private record Sign(String name, byte[] data, byte[] key, String text, int outLen) {}

    @TestFactory
    Stream<DynamicTest> refusedSignatures() {
        Sign[] rows = {
            new Sign("outLen -1", DATA, live, "SHA256", -1),
            new Sign("outLen Integer.MIN_VALUE", DATA, live, "SHA256", Integer.MIN_VALUE),
            new Sign("null data", null, live, "SHA256", 256),
            new Sign("null key", DATA, null, "SHA256", 256),
            new Sign("null text", DATA, live, null, 256),
            new Sign("a 7-byte key array", DATA, Arrays.copyOf(live, 7), "SHA256", 256),
            new Sign("an empty key array", DATA, new byte[0], "SHA256", 256),
            new Sign("an all-zero key", DATA, new byte[8], "SHA256", 256),
            new Sign("a forged key (+1)", DATA, forged(live, 1), "SHA256", 256),
            new Sign("a forged key (+100)", DATA, forged(live, 100), "SHA256", 256),
            new Sign("all ones", DATA, FastSignTest.filled(8, 0xFF), "SHA256", 256),
            new Sign("a freed key", DATA, freed, "SHA256", 256),
        };
        return Arrays.stream(rows).map(r -> DynamicTest.dynamicTest(r.name(), () -> {
            QrnClient.reset();
            ByteArrayHolder out = new ByteArrayHolder(FastSignTest.filled(16, OLD));
            out.size = 99;
            OpenSSLUtil._jni_FastSign(r.data(), r.key(), r.text(), r.outLen(), out);
            assertEquals(0, out.size);
            assertArrayEquals(FastSignTest.filled(16, OLD), out.value);
            assertEquals(List.of(), List.of(QrnClient.calls()), "nothing reached the client");
            // And a null holder: nothing to report, nothing done.
            OpenSSLUtil._jni_FastSign(r.data(), r.key(), r.text(), r.outLen(), null);
            assertEquals(List.of(), List.of(QrnClient.calls()));
        }));
    }

    @TestFactory
    Stream<DynamicTest> refusedFrees() {
        record Free(String name, Runnable call) {}
        Free[] rows = {
            new Free("null", () -> OpenSSLUtil._jni_FreePrvKey(null)),
            new Free("7 bytes", () -> OpenSSLUtil._jni_FreePrvKey(Arrays.copyOf(live, 7))),
            new Free("all zero", () -> OpenSSLUtil._jni_FreePrvKey(new byte[8])),
            new Free("forged", () -> OpenSSLUtil._jni_FreePrvKey(forged(live, 3))),
            new Free("a second free", () -> OpenSSLUtil._jni_FreePrvKey(freed)),
        };
        return Arrays.stream(rows).map(r -> DynamicTest.dynamicTest(r.name(), () -> {
            QrnClient.reset();
            int before = QrnClient.liveKeys();
            r.call().run();
            assertEquals(List.of(), List.of(QrnClient.calls()));
            assertEquals(before, QrnClient.liveKeys());
            // The live key still signs.
            ByteArrayHolder out = new ByteArrayHolder(256);
            OpenSSLUtil._jni_FastSign(DATA, live, "SHA256", 256, out);
            assertEquals(true, out.size > 0);
            assertEquals(0, QrnClient.badKeys());
        }));
    }
}
