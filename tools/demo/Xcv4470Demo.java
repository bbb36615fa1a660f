import java.math.BigInteger;
import java.security.KeyFactory;
import java.security.MessageDigest;
import java.security.PublicKey;
import java.security.Signature;
import java.security.spec.RSAPublicKeySpec;
import java.util.Arrays;
import mardek.common.ciphrel.holder.ByteArrayHolder;
import mardek.common.ciphrel.holder.IntHolder;
import mardek.common.ciphrel.jni.xcv4470.XCV4470JniNativeImpl;

/**
 * Drives the FPGA card through libXCV4470JniNativeImpl: starts the provider,
 * logs on with the PIN in the environment variable XCV4470_DEMO_PIN, reads
 * the access state, draws random bytes, round-trips data under a key the
 * card makes, signs a SHA-1 digest with an RSA container pair and checks the
 * signature with the JDK and the card, prints both versions and stops. Any
 * mismatch ends it with an exception. Without the card, the JVM runs with
 * its stand-in preloaded: LD_PRELOAD=libfpgasim.so, and FPGASIM_CONFIG naming
 * a settings file with the user's PIN and the container "Default10"
 * ("user_pin = 12345678", "container = 10 Default10").
 */
public final class Xcv4470Demo {
    static final int CARD_KEY = 0x04000001;  // a P-channel key (a key object of the driver)

    static void check(boolean ok, String what) {
        if (!ok) {
            throw new IllegalStateException(what);
        }
    }

    static void call(int rc, String what) {
        check(rc == 0, what + " failed: " + rc);
    }

    // The first n bytes in lower-case hexadecimal (Java 8 has no HexFormat).
    static String hex(byte[] bytes, int n) {
        StringBuilder text = new StringBuilder(2 * n);
        for (int i = 0; i < n; i++) text.append(String.format("%02x", bytes[i] & 0xFF));
        return text.toString();
    }

    public static void main(String[] args) throws Exception {
        String pin = System.getenv("XCV4470_DEMO_PIN");
        check(pin != null, "XCV4470_DEMO_PIN is not set: it gives the card's user PIN"
            + " (the stand-in's is user_pin of the settings file FPGASIM_CONFIG names)");
        System.loadLibrary("XCV4470JniNativeImpl");
        call(XCV4470JniNativeImpl._jni_OnLoad(), "start");
        // The provider starts without a card: the logon is the first call that needs one.
        if (!XCV4470JniNativeImpl._jni_AMS_ULogon(pin)) {
            check(XCV4470JniNativeImpl._jni_AMS_GetAC(new IntHolder()),
                "logon: no FPGA card answers; without the card, preload its stand-in"
                + " (LD_PRELOAD=<prefix>/lib/libfpgasim.so, its settings file in FPGASIM_CONFIG)");
            check(false, "logon: the card refused the PIN in XCV4470_DEMO_PIN"
                + " (the stand-in's is user_pin of the settings file FPGASIM_CONFIG names)");
        }
        IntHolder state = new IntHolder();
        check(XCV4470JniNativeImpl._jni_AMS_GetAC(state), "access state");
        check(state.value == 1, "logged on, state " + state.value);
        System.out.println("  access state       " + state.value + " (logged on)");

        ByteArrayHolder random = new ByteArrayHolder(32);
        int drawn = XCV4470JniNativeImpl._jni_GenRandom(32, random);
        check(drawn != -100105, "random failed: -100105, the container \"Default10\" could not"
            + " be opened (the stand-in's settings file names it: container = 10 Default10)");
        call(drawn, "random");
        check(random.size == 32, "32 random bytes");
        System.out.println("  random             " + hex(random.value, random.value.length));

        ByteArrayHolder blob = new ByteArrayHolder(64);
        call(XCV4470JniNativeImpl._jni_GenKey(CARD_KEY, blob), "key");
        byte[] plain = new byte[64];
        for (int i = 0; i < plain.length; i++) plain[i] = (byte) i;
        ByteArrayHolder cipher = new ByteArrayHolder(64), back = new ByteArrayHolder(64);
        call(XCV4470JniNativeImpl._jni_Encrypt(0, blob.valid(), plain, cipher), "encrypt");
        call(XCV4470JniNativeImpl._jni_Decrypt(0, blob.valid(), cipher.valid(), back), "decrypt");
        check(!Arrays.equals(plain, cipher.valid()), "encryption changed the data");
        check(Arrays.equals(plain, back.valid()), "64 bytes back after decryption");
        System.out.println("  64 bytes under a card key, encrypted and decrypted: same");

        call(XCV4470JniNativeImpl._jni_GenKP("0", 0), "RSA pair in container 0");
        byte[] message = "XCV4470 demo".getBytes();
        byte[] digest = MessageDigest.getInstance("SHA-1").digest(message);
        ByteArrayHolder sig = new ByteArrayHolder(1024), pk = new ByteArrayHolder(512);
        call(XCV4470JniNativeImpl._jni_Sign("0", 0, digest, sig), "sign");
        call(XCV4470JniNativeImpl._jni_GetPK("0", 0, pk), "public key");
        byte[] blobPk = pk.valid();
        check(blobPk.length == 140, "an RSA-1024 public-key blob");
        PublicKey key = KeyFactory.getInstance("RSA").generatePublic(new RSAPublicKeySpec(
            new BigInteger(1, Arrays.copyOfRange(blobPk, 4, 132)),
            new BigInteger(1, Arrays.copyOfRange(blobPk, 132, 136))));
        Signature jdk = Signature.getInstance("SHA1withRSA");
        jdk.initVerify(key);
        jdk.update(message);
        check(jdk.verify(sig.valid()), "the JDK verifies the signature");
        call(XCV4470JniNativeImpl._jni_VerifyEx("0", 0, digest, sig.valid()), "the card verifies");
        System.out.println("  RSA signature      " + hex(sig.value, 16) + "...");
        System.out.println("  verified by the JDK (SHA1withRSA) and by _jni_VerifyEx: yes");

        StringBuffer version = new StringBuffer();
        call(XCV4470JniNativeImpl._jni_GetLibVer(version), "provider version");
        System.out.println("  bridge version     " + XCV4470JniNativeImpl._jni_getVersion());
        System.out.println("  provider version   " + version);
        check(XCV4470JniNativeImpl._jni_AMS_Logoff(), "logoff");
        call(XCV4470JniNativeImpl._jni_UnOnLoad(), "stop");
        System.out.println("XCV4470 bridge: every step checked out");
    }
}
