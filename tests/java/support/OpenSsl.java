package ztkdm.testsupport;

import java.math.BigInteger;
import java.security.SecureRandom;
import java.util.Arrays;

/**
 * OpenSSL as the oracle of the Java tests, apart from the libraries under
 * test and from the card stand-in: SM4 in ECB and CBC without padding, SM3
 * with and without the SM2 user digest Z, and SM2 on the records the bridges exchange (big-endian numbers, u32 words
 * little-endian):
 * <ul>
 * <li>ECCrefPublicKey, 68 bytes: u32 bits = 256, x, y of 32 bytes;</li>
 * <li>ECCrefPrivateKey, 36 bytes: u32 bits = 256, D of 32 bytes;</li>
 * <li>ECCCipher, 236 bytes: u32 clength (at most 136), x, y of 32 bytes,
 * C of 136 bytes (zero beyond clength), M of 32 bytes;</li>
 * <li>ECCSignature, 64 bytes: r, s.</li>
 * </ul>
 * Signatures are over the caller's 32-byte digest as it stands (no Z, no
 * hashing), as the card signs it. A malformed argument throws
 * IllegalArgumentException; an OpenSSL failure IllegalStateException. The
 * natives live in libztkdm_java_oracle.so, found on java.library.path.
 */
public final class OpenSsl {
    static {
        System.loadLibrary("ztkdm_java_oracle");
    }

    public static final int ECC_PUBLIC_KEY_SIZE = 68;
    public static final int ECC_PRIVATE_KEY_SIZE = 36;
    public static final int ECC_CIPHER_SIZE = 236;
    public static final int ECC_CIPHER_MAX = 136;
    public static final int ECC_SIGNATURE_SIZE = 64;

    /** The order n of the SM2 group. */
    public static final BigInteger SM2_N =
            new BigInteger("FFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFF7203DF6B21C6052B53BBF40939D54123", 16);

    private static final SecureRandom RANDOM = new SecureRandom();

    private OpenSsl() {}

    // ---- SM4 (16-byte key, whole 16-byte blocks)

    public static byte[] sm4EcbEncrypt(byte[] key, byte[] data) {
        return sm4(true, false, key, null, data);
    }

    public static byte[] sm4EcbDecrypt(byte[] key, byte[] data) {
        return sm4(false, false, key, null, data);
    }

    public static byte[] sm4CbcEncrypt(byte[] key, byte[] iv, byte[] data) {
        return sm4(true, true, key, iv, data);
    }

    public static byte[] sm4CbcDecrypt(byte[] key, byte[] iv, byte[] data) {
        return sm4(false, true, key, iv, data);
    }

    // ---- SM2 on records

    /** The ECCrefPublicKey of the point (x, y). */
    public static byte[] sm2PublicKeyRecord(byte[] x, byte[] y) {
        return RetVal.concat(RetVal.le32(256), fixed(x, 32, "x"), fixed(y, 32, "y"));
    }

    /** The ECCrefPrivateKey of D. */
    public static byte[] sm2PrivateKeyRecord(byte[] d) {
        return RetVal.concat(RetVal.le32(256), fixed(d, 32, "D"));
    }

    /** A fresh random ECCrefPrivateKey, D in 1..n − 2. */
    public static byte[] sm2NewPrivateKey() {
        BigInteger d;
        do {
            d = new BigInteger(256, RANDOM);
        } while (d.signum() == 0 || d.compareTo(SM2_N.subtract(BigInteger.ONE)) >= 0);
        return sm2PrivateKeyRecord(fixed(d, 32));
    }

    /** The ECCrefPublicKey D·G of an ECCrefPrivateKey. */
    public static byte[] sm2PublicKey(byte[] privateKey) {
        byte[] xy = sm2PublicOf(privateD(privateKey));
        return sm2PublicKeyRecord(Arrays.copyOfRange(xy, 0, 32), Arrays.copyOfRange(xy, 32, 64));
    }

    /** The ECCSignature (r ‖ s) of a 32-byte digest. */
    public static byte[] sm2Sign(byte[] privateKey, byte[] digest) {
        return sm2SignDigest(privateD(privateKey), fixed(digest, 32, "digest"));
    }

    /** Whether the ECCSignature is one of the digest by the key; false for any bad signature. */
    public static boolean sm2Verify(byte[] publicKey, byte[] digest, byte[] signature) {
        return sm2VerifyDigest(publicX(publicKey), publicY(publicKey), fixed(digest, 32, "digest"),
                fixed(signature, ECC_SIGNATURE_SIZE, "signature"));
    }

    /** The ECCCipher of 1 to 136 plain bytes under the key. */
    public static byte[] sm2Encrypt(byte[] publicKey, byte[] plain) {
        if (plain == null || plain.length == 0 || plain.length > ECC_CIPHER_MAX) {
            throw new IllegalArgumentException("SM2 plain text of 1 to 136 bytes");
        }
        return sm2EncryptRecord(publicX(publicKey), publicY(publicKey), plain);
    }

    /** The plain text of an ECCCipher, or null when OpenSSL refuses it (C1 off the curve, C3 wrong). */
    public static byte[] sm2Decrypt(byte[] privateKey, byte[] cipher) {
        fixed(cipher, ECC_CIPHER_SIZE, "ECCCipher");
        int clength = RetVal.le32(cipher, 0);
        if (clength <= 0 || clength > ECC_CIPHER_MAX) {
            throw new IllegalArgumentException("ECCCipher clength " + Integer.toUnsignedString(clength)
                    + " outside 1..136");
        }
        return sm2DecryptRecord(privateD(privateKey), cipher);
    }

    /** The x of an ECCrefPublicKey (bits must be 256). */
    public static byte[] publicX(byte[] publicKey) {
        record(publicKey, ECC_PUBLIC_KEY_SIZE, "ECCrefPublicKey");
        return Arrays.copyOfRange(publicKey, 4, 36);
    }

    /** The y of an ECCrefPublicKey (bits must be 256). */
    public static byte[] publicY(byte[] publicKey) {
        record(publicKey, ECC_PUBLIC_KEY_SIZE, "ECCrefPublicKey");
        return Arrays.copyOfRange(publicKey, 36, 68);
    }

    /** The D of an ECCrefPrivateKey (bits must be 256). */
    public static byte[] privateD(byte[] privateKey) {
        record(privateKey, ECC_PRIVATE_KEY_SIZE, "ECCrefPrivateKey");
        return Arrays.copyOfRange(privateKey, 4, 36);
    }

    private static void record(byte[] r, int size, String name) {
        fixed(r, size, name);
        int bits = RetVal.le32(r, 0);
        if (bits != 256) {
            throw new IllegalArgumentException(name + " with bits " + Integer.toUnsignedString(bits) + ", not 256");
        }
    }

    private static byte[] fixed(byte[] b, int size, String name) {
        if (b == null || b.length != size) {
            throw new IllegalArgumentException(name + " of " + (b == null ? "no" : b.length) + " bytes, not " + size);
        }
        return b;
    }

    /** A non-negative number as `size` big-endian bytes. */
    public static byte[] fixed(BigInteger v, int size) {
        byte[] b = v.toByteArray();
        if (b.length > size + 1 || (b.length == size + 1 && b[0] != 0) || v.signum() < 0) {
            throw new IllegalArgumentException(v + " does not fit " + size + " bytes");
        }
        byte[] out = new byte[size];
        int n = Math.min(b.length, size);
        System.arraycopy(b, b.length - n, out, size - n, n);
        return out;
    }

    // ---- SM3 and the SM2 user digest Z

    /** SM3 of the data. */
    public static byte[] sm3(byte[] data) {
        if (data == null) {
            throw new IllegalArgumentException("SM3 data is null");
        }
        return sm3Digest(null, null, null, data);
    }

    /**
     * SM3(Z ‖ data), Z = SM3(ENTL ‖ ID ‖ a ‖ b ‖ xG ‖ yG ‖ xA ‖ yA) of the ID
     * (fewer than 8192 bytes) and the ECCrefPublicKey.
     */
    public static byte[] sm3WithZ(byte[] publicKey, byte[] id, byte[] data) {
        if (id == null || id.length >= 8192 || data == null) {
            throw new IllegalArgumentException("SM2 ID of 0 to 8191 bytes and data must be present");
        }
        return sm3Digest(publicX(publicKey), publicY(publicKey), id, data);
    }

    /**
     * The ECCSignature of the message as OpenSSL's SM2 with SM3 signs it:
     * OpenSSL computes Z of the ID itself and signs SM3(Z ‖ message).
     */
    public static byte[] sm2SignMessage(byte[] privateKey, byte[] id, byte[] message) {
        if (id == null || message == null) {
            throw new IllegalArgumentException("SM2 ID and message must be present");
        }
        return sm2SignWithId(privateD(privateKey), id, message);
    }

    // ---- natives: raw values, checked again on the native side

    private static native byte[] sm3Digest(byte[] x, byte[] y, byte[] id, byte[] data);

    private static native byte[] sm2SignWithId(byte[] d, byte[] id, byte[] message);

    private static native byte[] sm4(boolean encrypt, boolean cbc, byte[] key, byte[] iv, byte[] data);

    private static native byte[] sm2PublicOf(byte[] d);

    private static native byte[] sm2SignDigest(byte[] d, byte[] digest);

    private static native boolean sm2VerifyDigest(byte[] x, byte[] y, byte[] digest, byte[] signature);

    private static native byte[] sm2EncryptRecord(byte[] x, byte[] y, byte[] plain);

    private static native byte[] sm2DecryptRecord(byte[] d, byte[] cipher);
}
