import java.security.MessageDigest;
import java.util.Arrays;
import mardek.common.ciphrel.holder.ByteArrayHolder;
import mardek.common.ciphrel.jni.xcv5580.XCV5580JniNativeImpl;

/**
 * Drives the card through libXCV5580JniNativeImpl: opens it, signs a digest
 * with an SM2 pair the card makes and verifies the signature, runs SM4-CBC
 * both ways with the output IV, and hashes with the SM2 Z value.
 */
public final class Xcv5580Demo {
    static final int SGD_SM3 = 0x1, SGD_SM4_CBC = 0x402, SGD_SM2_1 = 0x20100;
    static final int POINTER = System.getProperty("os.arch").contains("64") ? 8 : 4;

    static void check(boolean ok, String what) {
        if (!ok) {
            throw new IllegalStateException(what);
        }
    }

    static void call(int rc, String what) {
        check(rc == 0, what + " failed: 0x" + Integer.toHexString(rc));
    }

    // The first n bytes in lower-case hexadecimal (Java 8 has no HexFormat).
    static String hex(byte[] bytes, int n) {
        StringBuilder text = new StringBuilder(2 * n);
        for (int i = 0; i < n; i++) text.append(String.format("%02x", bytes[i] & 0xFF));
        return text.toString();
    }

    public static void main(String[] args) throws Exception {
        System.loadLibrary("XCV5580JniNativeImpl");
        ByteArrayHolder d = new ByteArrayHolder(POINTER), s = new ByteArrayHolder(POINTER);
        call(XCV5580JniNativeImpl._jni_OpenDevice(d), "open device (no card answers? for the"
                + " development card, start cardsim --dir DIR and set ZTKDM_DEVICE_DIR=DIR;"
                + " ZTKDM_DEVICE_DIR: "
                + System.getenv().getOrDefault("ZTKDM_DEVICE_DIR", "not set") + ")");
        byte[] device = d.valid();
        call(XCV5580JniNativeImpl._jni_OpenSession(device, s), "open session");
        byte[] session = s.valid();
        System.out.println("  version            " + XCV5580JniNativeImpl._jni_GetVersion(new byte[0]));

        call(XCV5580JniNativeImpl._jni_ZTCSMGenerateECCKeyPair(session, 1), "SM2 pair");
        ByteArrayHolder pub = new ByteArrayHolder(68);
        call(XCV5580JniNativeImpl._jni_ExportSignPublicKeyECC(session, 1, pub), "public key");
        byte[] digest = MessageDigest.getInstance("SHA-256").digest("XCV5580 demo".getBytes());
        ByteArrayHolder signature = new ByteArrayHolder(64);
        call(XCV5580JniNativeImpl._jni_InternalSignECC(session, 1, digest, signature), "sign");
        call(XCV5580JniNativeImpl._jni_ExternalVerifyECC(session, SGD_SM2_1, pub.value, digest,
                signature.value), "verify");
        digest[0] ^= 1;
        check(XCV5580JniNativeImpl._jni_ExternalVerifyECC(session, SGD_SM2_1, pub.value, digest,
                signature.value) != 0, "a changed digest verified");
        System.out.println("  SM2 signature r    " + hex(signature.value, 32));
        System.out.println("  made in the card, verified; a changed digest refused: yes");

        byte[] key = new byte[16], iv = new byte[16], data = new byte[48];
        for (int i = 0; i < 16; ++i) {
            key[i] = (byte) (i + 1);
            iv[i] = (byte) (0xA0 + i);
        }
        Arrays.fill(data, (byte) 0x3C);
        ByteArrayHolder handle = new ByteArrayHolder(POINTER);
        call(XCV5580JniNativeImpl._jni_ImportKey(session, key, handle), "import key");
        ByteArrayHolder cipher = new ByteArrayHolder(48), outIv = new ByteArrayHolder(16);
        call(XCV5580JniNativeImpl._jni_SymmEncrypt(session, handle.valid(), SGD_SM4_CBC, iv, outIv,
                data, cipher), "SM4-CBC encrypt");
        check(outIv.size == 16 && Arrays.equals(outIv.value, iv), "output IV");
        ByteArrayHolder plain = new ByteArrayHolder(48), backIv = new ByteArrayHolder(16);
        call(XCV5580JniNativeImpl._jni_SymmDecrypt(session, handle.valid(), SGD_SM4_CBC, iv, backIv,
                cipher.value, plain), "SM4-CBC decrypt");
        check(Arrays.equals(plain.value, data), "SM4-CBC round trip");
        System.out.println("  SM4-CBC            " + hex(cipher.value, 16) + "...");
        System.out.println("  48 bytes back with the output IV: yes");

        byte[] id = "1234567812345678".getBytes();
        call(XCV5580JniNativeImpl._jni_HashInit(session, SGD_SM3, pub.value, id), "hash init");
        call(XCV5580JniNativeImpl._jni_HashUpdate(session, data), "hash update");
        ByteArrayHolder z1 = new ByteArrayHolder(32);
        call(XCV5580JniNativeImpl._jni_HashFinal(session, z1), "hash final");
        call(XCV5580JniNativeImpl._jni_HashInit(session, SGD_SM3, pub.value, null), "hash init");
        call(XCV5580JniNativeImpl._jni_HashUpdate(session, data), "hash update");
        ByteArrayHolder z2 = new ByteArrayHolder(32);
        call(XCV5580JniNativeImpl._jni_HashFinal(session, z2), "hash final");
        check(z1.size == 32 && Arrays.equals(z1.value, z2.value), "SM3 with Z (default ID)");
        System.out.println("  SM3 with Z         " + hex(z1.value, z1.value.length));

        call(XCV5580JniNativeImpl._jni_CloseSession(session), "close session");
        call(XCV5580JniNativeImpl._jni_CloseDevice(device), "close device");
        System.out.println("XCV5580 bridge: every step checked out");
    }
}
