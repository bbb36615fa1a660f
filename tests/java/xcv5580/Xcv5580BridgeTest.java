package mardek.common.ciphrel.jni.xcv5580;

import static mardek.common.ciphrel.jni.xcv5580.XCV5580JniNativeImpl.*;
import static mardek.common.ciphrel.jni.xcv5580.Xcv5580Fixture.*;
import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.security.MessageDigest;
import java.util.Arrays;
import java.util.List;
import java.util.concurrent.atomic.AtomicInteger;
import java.util.concurrent.atomic.AtomicReference;
import java.util.function.IntSupplier;
import mardek.common.ciphrel.holder.ByteArrayHolder;
import mardek.common.ciphrel.holder.IntArrayHolder;
import mardek.common.ciphrel.holder.IntHolder;
import org.junit.jupiter.api.AfterAll;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import ztkdm.testsupport.CardSim;
import ztkdm.testsupport.OpenSsl;

/** The XCV5580 natives in a real JVM against the card stand-in, checked with OpenSSL and the JDK. */
class Xcv5580BridgeTest {
    static final int INVALID_ARG = SDR_LIB_INVALIDARG;

    private static CardSim sim;
    private Session opened;
    private byte[] device;
    private byte[] session;

    @BeforeAll
    static void startCard() {
        sim = startBridgeCard("");
    }

    @AfterAll
    static void stopCard() {
        stopBridgeCard(sim);
    }

    @BeforeEach
    void open() {
        opened = new Session();
        device = opened.device;
        session = opened.session;
    }

    @AfterEach
    void close() {
        opened.close();
    }

    @Test
    void holdersTooShortGetOnlyTheirSize() {
        // A two-byte device holder: only the size, the device open all the same.
        ByteArrayHolder shortDevice = new ByteArrayHolder(2);
        assertEquals(0, _jni_OpenDevice(shortDevice));
        assertEquals(POINTER, shortDevice.size);
        assertArrayEquals(new byte[2], shortDevice.value);

        // RSA pair: pub filled and pri too short; a short pub leaves pri alone.
        ByteArrayHolder pub = new ByteArrayHolder(516), pri = new ByteArrayHolder(100);
        assertEquals(0, _jni_GenerateKeyPairRSA(session, 1024, pub, pri));
        assertEquals(516, pub.size);
        assertEquals(1024, (pub.value[0] & 0xFF) | (pub.value[1] & 0xFF) << 8);
        assertEquals(1412, pri.size);
        assertArrayEquals(new byte[100], pri.value);
        ByteArrayHolder tinyPub = new ByteArrayHolder(10), untouched = new ByteArrayHolder(1412);
        untouched.size = -7;
        assertEquals(0, _jni_GenerateKeyPairRSA(session, 1024, tinyPub, untouched));
        assertEquals(516, tinyPub.size);
        assertEquals(-7, untouched.size);
        assertArrayEquals(new byte[1412], untouched.value);
    }

    @Test
    void symmetricCiphersMatchOpenSslAndHandTheIvBack() {
        byte[] key = pattern(16, 1), iv = pattern(16, 0x40), data = pattern(32, 0x70);
        ByteArrayHolder handle = new ByteArrayHolder(POINTER);
        assertEquals(0, _jni_ImportKey(session, key, handle));
        ByteArrayHolder out = new ByteArrayHolder(32), outIv = new ByteArrayHolder(16);
        assertEquals(0, _jni_SymmEncrypt(session, handle.valid(), SGD_SM4_CBC, iv, outIv, data, out));
        assertEquals(32, out.size);
        assertArrayEquals(OpenSsl.sm4CbcEncrypt(key, iv, data), out.value);
        assertEquals(16, outIv.size);
        assertArrayEquals(iv, outIv.value);

        ByteArrayHolder back = new ByteArrayHolder(32), backIv = new ByteArrayHolder(16);
        assertEquals(0, _jni_SymmDecrypt(session, handle.valid(), SGD_SM4_CBC, iv, backIv, out.value, back));
        assertArrayEquals(data, back.value);

        ByteArrayHolder ecb = new ByteArrayHolder(32);
        assertEquals(0, _jni_SymmEncrypt(session, handle.valid(), SGD_SM4_ECB, null, new ByteArrayHolder(0),
                data, ecb));
        assertArrayEquals(OpenSsl.sm4EcbEncrypt(key, data), ecb.value);
    }

    @Test
    void onlyModesThatReadAnIvCheckIt() {
        byte[] key = pattern(16, 1), data = pattern(32, 0x70);
        byte[] handle = keyHandle(out -> _jni_ImportKey(session, key, out));
        // ECB reads none: a short, an empty or a null IV will do; outIV gets
        // the IV array's bytes back, and nothing without one.
        for (byte[] iv : Arrays.asList(pattern(3, 0x40), new byte[0], null)) {
            ByteArrayHolder out = new ByteArrayHolder(32), outIv = new ByteArrayHolder(16);
            outIv.size = -7;
            assertEquals(0, _jni_SymmEncrypt(session, handle, SGD_SM4_ECB, iv, outIv, data, out));
            assertArrayEquals(OpenSsl.sm4EcbEncrypt(key, data), out.value);
            assertEquals(iv == null ? -7 : iv.length, outIv.size);
            assertArrayEquals(iv == null ? new byte[16] : Arrays.copyOf(iv, 16), outIv.value);
        }
        // CBC and counter mode read a block of the family (8 bytes for 0x800
        // and 0x4000): a null or shorter IV is refused, nothing sent.
        record Row(int alg, byte[] iv) {}
        sim.clearTranscript();
        for (Row row : List.of(new Row(SGD_SM4_CBC, null), new Row(SGD_SM4_CBC, new byte[15]),
                new Row(0x420, new byte[15]), new Row(0x420, null), new Row(0x802, new byte[7]),
                new Row(0x4020, new byte[7]))) {
            String name = Integer.toHexString(row.alg()) + " IV " + (row.iv() == null ? "null" : row.iv().length);
            assertEquals(INVALID_ARG, _jni_SymmEncrypt(session, handle, row.alg(), row.iv(),
                    new ByteArrayHolder(16), data, new ByteArrayHolder(32)), name);
            assertEquals(INVALID_ARG, _jni_SymmDecrypt(session, handle, row.alg(), row.iv(),
                    new ByteArrayHolder(16), data, new ByteArrayHolder(32)), name);
        }
        assertTrue(sim.transcript(0).isEmpty(), "a refused call reached the card");
    }

    @Test
    void theOutputIvIsWrittenOnlyWhenOutTookTheResult() {
        byte[] key = pattern(16, 1), iv = pattern(16, 0x40), data = pattern(32, 0x70);
        byte[] handle = keyHandle(out -> _jni_ImportKey(session, key, out));
        ByteArrayHolder shortOut = new ByteArrayHolder(31), outIv = new ByteArrayHolder(16);
        outIv.size = -7;
        assertEquals(0, _jni_SymmEncrypt(session, handle, SGD_SM4_CBC, iv, outIv, data, shortOut));
        assertEquals(32, shortOut.size);
        assertArrayEquals(new byte[31], shortOut.value);
        assertEquals(-7, outIv.size);
        assertArrayEquals(new byte[16], outIv.value);
        assertEquals(0, _jni_SymmDecrypt(session, handle, SGD_SM4_CBC, iv, outIv, data, shortOut));
        assertEquals(-7, outIv.size);
        assertArrayEquals(new byte[16], outIv.value);

        ByteArrayHolder out = new ByteArrayHolder(32);
        assertEquals(0, _jni_SymmDecrypt(session, handle, SGD_SM4_CBC, iv, outIv, data, out));
        assertEquals(16, outIv.size);
        assertArrayEquals(iv, outIv.value);
    }

    @Test
    void sm2SignaturesAndCiphersAgreeWithOpenSsl() throws Exception {
        assertEquals(0, _jni_ZTCSMGenerateECCKeyPair(session, 1));
        ByteArrayHolder pub = new ByteArrayHolder(68);
        assertEquals(0, _jni_ExportSignPublicKeyECC(session, 1, pub));
        byte[] digest = MessageDigest.getInstance("SHA-256").digest(pattern(40, 3));
        ByteArrayHolder signature = new ByteArrayHolder(64);
        assertEquals(0, _jni_InternalSignECC(session, 1, digest, signature));
        assertTrue(OpenSsl.sm2Verify(pub.value, digest, signature.value));
        assertEquals(0, _jni_InternalVerifyECC(session, 1, digest, signature.value));
        assertEquals(0, _jni_ExternalVerifyECC(session, SGD_SM2_1, pub.value, digest, signature.value));
        byte[] changed = digest.clone();
        changed[0] ^= 1;
        assertNotEquals(0, _jni_ExternalVerifyECC(session, SGD_SM2_1, pub.value, changed, signature.value));

        // An external key made by OpenSSL signs through the bridge and decrypts its cipher.
        byte[] record = OpenSsl.sm2NewPrivateKey();
        byte[] publicRecord = OpenSsl.sm2PublicKey(record);
        ByteArrayHolder external = new ByteArrayHolder(64);
        assertEquals(0, _jni_ExternalSignECC(session, SGD_SM2_1, record, digest, external));
        assertTrue(OpenSsl.sm2Verify(publicRecord, digest, external.value));
        byte[] plain = pattern(20, 9);
        ByteArrayHolder cipher = new ByteArrayHolder(236);
        assertEquals(0, _jni_ExternalEncryptECC(session, SGD_SM2_1, publicRecord, plain, cipher));
        assertArrayEquals(plain, OpenSsl.sm2Decrypt(record, cipher.value));
        ByteArrayHolder opened = new ByteArrayHolder(64);
        assertEquals(0, _jni_ExternalDecryptECC(session, SGD_SM2_1, record, cipher.value, opened));
        assertArrayEquals(plain, opened.valid());
    }

    @Test
    void hashesMatchTheJdk() throws Exception {
        byte[] data = pattern(100, 5);
        assertEquals(0, _jni_HashInit(session, SGD_SHA256, null, null));
        assertEquals(0, _jni_HashUpdate(session, data));
        ByteArrayHolder out = new ByteArrayHolder(64);
        assertEquals(0, _jni_HashFinal(session, out));
        assertEquals(32, out.size);
        assertArrayEquals(MessageDigest.getInstance("SHA-256").digest(data), out.valid());
    }

    @Test
    void keyStatusListsAndCounts() {
        assertEquals(0, _jni_ZTCSMGenerateECCKeyPair(session, 3));
        IntHolder max = new IntHolder();
        assertEquals(0, _jni_SDFGetMaxKeyNumber(session, 3, max));
        IntArrayHolder list = new IntArrayHolder(100);
        IntHolder count = new IntHolder();
        assertEquals(0, _jni_SDFGetKeyStatus(session, 3, list, count));
        assertEquals(100, list.size);
        assertEquals(100, count.value);
        assertEquals(max.value, count.value);
        assertTrue(Arrays.stream(list.value).anyMatch(v -> v != 0), "the made pair is not listed");
    }

    @Test
    void handleArraysAreReadByTheirFirstPointerWidthBytes() {
        byte[] longer = Arrays.copyOf(session, POINTER + 1);
        longer[POINTER] = 0x5A;
        ByteArrayHolder random = new ByteArrayHolder(16);
        assertEquals(0, _jni_GenerateRandom(longer, 16, random));
        assertEquals(16, random.size);
        byte[] forged = session.clone();
        forged[0] ^= 0x40;
        assertEquals(INVALID_ARG, _jni_GenerateRandom(forged, 16, new ByteArrayHolder(16)));
    }

    @Test
    void callsOnASessionClosedUnderThemEndRightOrWithACleanCode() throws Exception {
        ByteArrayHolder s = new ByteArrayHolder(POINTER);
        assertEquals(0, _jni_OpenSession(device, s));
        byte[] shared = s.valid();
        byte[] key = pattern(16, 7), data = pattern(64, 1);
        ByteArrayHolder handle = new ByteArrayHolder(POINTER);
        assertEquals(0, _jni_ImportKey(shared, key, handle));
        byte[] expected = OpenSsl.sm4EcbEncrypt(key, data);
        AtomicInteger wrong = new AtomicInteger();
        AtomicReference<Throwable> thrown = new AtomicReference<>();
        Thread[] threads = new Thread[8];
        for (int t = 0; t < threads.length; ++t) {
            threads[t] = new Thread(() -> {
                for (int i = 0; i < 200; ++i) {
                    ByteArrayHolder out = new ByteArrayHolder(64);
                    int rc = _jni_SymmEncrypt(shared, handle.valid(), SGD_SM4_ECB, null,
                            new ByteArrayHolder(0), data, out);
                    if (rc == 0 ? !Arrays.equals(expected, out.value) : rc != INVALID_ARG) {
                        wrong.incrementAndGet();
                    }
                }
            });
            threads[t].setDaemon(true);  // one that hangs does not hold the JVM
            threads[t].setUncaughtExceptionHandler((th, e) -> thrown.compareAndSet(null, e));
            threads[t].start();
        }
        Thread.sleep(20);
        assertEquals(0, _jni_CloseSession(shared));
        // Every caller returns: one the close left blocked fails the test here.
        long deadline = System.nanoTime() + 30_000_000_000L;
        for (Thread t : threads) {
            t.join(Math.max(1, (deadline - System.nanoTime()) / 1_000_000));
            assertFalse(t.isAlive(), t.getName() + " still runs 30 s after the close");
        }
        assertNull(thrown.get(), "a caller threw");
        assertEquals(0, wrong.get());
    }

    @Test
    void badInputIsRefusedWithNothingSent() {
        byte[] shortHandle = Arrays.copyOf(session, POINTER - 1);
        byte[] data = new byte[16];
        List<IntSupplier> calls = List.of(
                () -> _jni_HashUpdate(shortHandle, data),
                () -> _jni_HashUpdate(session, null),
                () -> _jni_HashInit(session, SGD_SM3, new byte[67], null),
                () -> _jni_OpenSession(null, new ByteArrayHolder(POINTER)),
                () -> _jni_GenerateRandom(session, -1, new ByteArrayHolder(16)),
                () -> _jni_GenerateRandom(session, 16385, new ByteArrayHolder(16385)),
                () -> _jni_GenerateRandom(session, 16, null),
                () -> _jni_ExternalSignECC(session, SGD_SM2_1, new byte[35], new byte[32],
                        new ByteArrayHolder(64)),
                () -> _jni_ExternalVerifyECC(session, SGD_SM2_1, new byte[68], new byte[32], new byte[63]),
                () -> _jni_ExternalEncryptECC(session, SGD_SM2_1, new byte[67], data,
                        new ByteArrayHolder(236)),
                () -> _jni_ExternalDecryptECC(session, SGD_SM2_1, new byte[36], new byte[235],
                        new ByteArrayHolder(136)),
                () -> _jni_ExternalPublicKeyOperationRSA(session, new byte[515], data,
                        new ByteArrayHolder(256)),
                () -> _jni_ExternalPrivateKeyOperationRSA(session, new byte[1411], data,
                        new ByteArrayHolder(256)),
                () -> _jni_SymmEncrypt(session, session, SGD_SM4_CBC, new byte[15], new ByteArrayHolder(16),
                        data, new ByteArrayHolder(16)),
                () -> _jni_SymmEncrypt(session, session, SGD_SM4_ECB, null, new ByteArrayHolder(0),
                        new byte[16400], new ByteArrayHolder(16400)),
                () -> _jni_ImportKeyWithISKECC(session, 1, new byte[235], new ByteArrayHolder(POINTER)),
                () -> _jni_ZTCSMBackupInit(session, SGD_SM4_ECB, null),
                () -> _jni_ZTCSMRestoreImportECCKey(session, 1, 256, null));
        sim.clearTranscript();
        AtomicInteger row = new AtomicInteger();
        for (IntSupplier call : calls) {
            assertEquals(INVALID_ARG, call.getAsInt(), "row " + row.getAndIncrement());
        }
        assertTrue(sim.transcript(0).isEmpty(), "a refused call reached the card");
    }
}
