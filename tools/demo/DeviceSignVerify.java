import com.velora.device.kdm.local.Device;

import java.security.MessageDigest;
import java.util.Arrays;

/**
 * The smallest use of the Device binding: opens the card, signs a digest
 * with the card's SM2 signing key of key index 2, checks the signature with
 * the exported public key and with the card, and sees a changed digest
 * refused. Every byte[] result is the 4-byte result code (little-endian),
 * then the data. Exits with 1 on the first failure.
 */
public final class DeviceSignVerify {
    private static final int KEY_INDEX = 2;
    private static final int SIGNING_KEY = 0;

    private static int code(byte[] r) {
        return (r[0] & 0xFF) | (r[1] & 0xFF) << 8 | (r[2] & 0xFF) << 16 | (r[3] & 0xFF) << 24;
    }

    private static byte[] ok(String what, byte[] r) {
        if (code(r) != 0) {
            System.out.printf("%s failed: 0x%08x%n", what, code(r));
            System.exit(1);
        }
        return Arrays.copyOfRange(r, 4, r.length);
    }

    public static void main(String[] args) throws Exception {
        Device device = new Device();
        if (device.openDevice() != 0) {
            System.out.println("openDevice failed: no card answers; for the development card, start"
                    + " cardsim --dir DIR and set ZTKDM_DEVICE_DIR=DIR (ZTKDM_DEVICE_DIR: "
                    + System.getenv().getOrDefault("ZTKDM_DEVICE_DIR", "not set") + ")");
            System.exit(1);
        }
        byte[] digest = MessageDigest.getInstance("SHA-256").digest("hello, card".getBytes("UTF-8"));
        byte[] signature = ok("sm2InternalSign", device.sm2InternalSign(KEY_INDEX, SIGNING_KEY, digest));
        byte[] publicKey = ok("sm2ExportPublicKey", device.sm2ExportPublicKey(KEY_INDEX, SIGNING_KEY));
        ok("sm2ExternalVerify", device.sm2ExternalVerify(publicKey, digest, signature));
        ok("sm2InternalVerify", device.sm2InternalVerify(KEY_INDEX, SIGNING_KEY, digest, signature));
        digest[0] ^= 1;
        if (code(device.sm2ExternalVerify(publicKey, digest, signature)) == 0) {
            System.out.println("a changed digest was not refused");
            System.exit(1);
        }
        device.coseDevice();
        System.out.println("signed with key index " + KEY_INDEX + " and verified: OK");
    }
}
