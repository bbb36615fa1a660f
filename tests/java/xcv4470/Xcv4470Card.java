package mardek.common.ciphrel.jni.xcv4470;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotNull;

import java.io.File;
import java.math.BigInteger;
import java.security.KeyFactory;
import java.security.interfaces.RSAPublicKey;
import java.security.spec.RSAPublicKeySpec;
import java.security.spec.X509EncodedKeySpec;
import java.util.Arrays;
import mardek.common.ciphrel.holder.ByteArrayHolder;
import ztkdm.testsupport.FpgaSim;

/**
 * The card of the XCV4470 Java runs: the provider started once per JVM
 * (_jni_OnLoad), every container's two key pairs made through _jni_GenKP
 * (RSA in 0-9, SM2 in 10-19) and kept, so that a test that resets the
 * stand-in can put them back. {@link #fresh()} gives each test a logged-on
 * card without faults; {@link #nothingLeft()} checks that no key object and
 * no context survived.
 */
final class Xcv4470Card {
    static final String PIN = "31415926";
    static final String RSA = "0";
    static final String SM2 = "10";
    static final int SHA1 = 0x81000000;
    static final int SM3 = 0x87000000;
    static final int CARD_MAC = 0x84000000;
    /** A key of the P channel: the driver's key object, AES-128 in the stand-in. */
    static final int CARD_KEY = 0x04000001;
    static final int AES_SOFT = 0x02000001;

    private static final byte[][][] PAIRS = new byte[20][2][];
    private static String library;

    private Xcv4470Card() {}

    static synchronized void start() {
        if (library != null) return;
        System.loadLibrary("XCV4470JniNativeImpl");
        library = find(System.mapLibraryName("XCV4470JniNativeImpl"));
        assertEquals(0, XCV4470JniNativeImpl._jni_OnLoad());
        assertEquals(0, FpgaSim.accessState(), "the profile starts logged off");
        FpgaSim.setAccessState(1);
        for (int c = 0; c < 20; c++) {
            for (int k = 0; k < 2; k++) {
                assertEquals(0, XCV4470JniNativeImpl._jni_GenKP(Integer.toString(c), k), "GenKP " + c + "/" + k);
                PAIRS[c][k] = FpgaSim.containerKey(c, k);
                assertNotNull(PAIRS[c][k]);
            }
        }
    }

    /** Logged on, no faults, no held write, an empty log. */
    static void fresh() {
        start();
        FpgaSim.clearFaults();
        FpgaSim.release();
        FpgaSim.setAccessState(1);
        FpgaSim.clearLog();
    }

    /** The stand-in back at load, the key pairs put back. */
    static void resetCard() {
        FpgaSim.reset();
        for (int c = 0; c < 20; c++) {
            for (int k = 0; k < 2; k++) assertEquals(0, FpgaSim.setContainerKey(c, k, PAIRS[c][k]));
        }
        FpgaSim.setAccessState(1);
    }

    static byte[] pair(int container, int key) {
        return PAIRS[container][key].clone();
    }

    /** No key object in the driver, every context of the provider free. */
    static void nothingLeft() {
        FpgaSim.clearFaults();
        FpgaSim.release();
        assertEquals(0, FpgaSim.keyObjectCount(), "key objects left");
        int state = FpgaSim.accessState();
        FpgaSim.setAccessState(1);
        assertEquals(19, FpgaSim.freeContexts(library), "contexts left");
        FpgaSim.setAccessState(state);
    }

    static String library() {
        start();
        return library;
    }

    static RSAPublicKey rsaKey(int container, int key) throws Exception {
        byte[] der = FpgaSim.containerPublicKey(container, key);
        assertNotNull(der);
        return (RSAPublicKey) KeyFactory.getInstance("RSA").generatePublic(new X509EncodedKeySpec(der));
    }

    /** The RSA key of a public-key blob as _jni_GetPK hands it over (bits, n, e, as the card has it). */
    static RSAPublicKey rsaKeyOfBlob(byte[] blob) throws Exception {
        assertEquals(140, blob.length, "an RSA-1024 public-key blob");
        BigInteger n = new BigInteger(1, Arrays.copyOfRange(blob, 4, 132));
        BigInteger e = new BigInteger(1, Arrays.copyOfRange(blob, 132, 136));
        return (RSAPublicKey) KeyFactory.getInstance("RSA").generatePublic(new RSAPublicKeySpec(n, e));
    }

    static ByteArrayHolder holder(int capacity) {
        return new ByteArrayHolder(capacity);
    }

    private static String find(String file) {
        for (String dir : System.getProperty("java.library.path").split(File.pathSeparator)) {
            File f = new File(dir, file);
            if (f.isFile()) return f.getAbsolutePath();
        }
        throw new AssertionError(file + " not on java.library.path");
    }
}
