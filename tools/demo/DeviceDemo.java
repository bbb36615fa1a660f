import com.velora.device.kdm.local.Device;

import java.security.SecureRandom;
import java.util.Arrays;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.Future;
import java.util.concurrent.TimeUnit;

/**
 * Drives libdevice.so the way a Java engine does: one Device shared by
 * every thread. Logs in, makes an SM2 pair in the card and has four threads
 * sign and verify with it, checks SM4 against its published vector and an
 * SM4-CBC round trip, then backs the card's keys up and restores them.
 * Every result is checked; the first failure ends the program with status 1.
 */
public final class DeviceDemo {
    private static final Device DEVICE = new Device();
    private static final SecureRandom RANDOM = new SecureRandom();

    private static int code(byte[] retVal) {
        return (retVal[0] & 0xFF) | (retVal[1] & 0xFF) << 8 | (retVal[2] & 0xFF) << 16
                | (retVal[3] & 0xFF) << 24;
    }

    private static byte[] data(byte[] retVal) {
        return Arrays.copyOfRange(retVal, 4, retVal.length);
    }

    // The data of a RetVal that must succeed.
    private static byte[] ok(String what, byte[] retVal) {
        if (retVal == null || retVal.length < 4 || code(retVal) != 0) {
            fail(what + ": code 0x" + (retVal == null ? "null" : Integer.toHexString(code(retVal))));
        }
        return data(retVal);
    }

    private static void check(String what, boolean condition) {
        if (!condition) fail(what);
    }

    private static void fail(String what) {
        System.out.println("FAILED: " + what);
        DEVICE.coseDevice();
        System.exit(1);
    }

    private static byte[] hex(String s) {
        byte[] b = new byte[s.length() / 2];
        for (int i = 0; i < b.length; i++) b[i] = (byte) Integer.parseInt(s.substring(2 * i, 2 * i + 2), 16);
        return b;
    }

    private static byte[] random(int n) {
        byte[] b = new byte[n];
        RANDOM.nextBytes(b);
        return b;
    }

    public static void main(String[] args) throws Exception {
        check("openDevice: no card answers; for the development card, start cardsim --dir DIR"
                + " and set ZTKDM_DEVICE_DIR=DIR (ZTKDM_DEVICE_DIR: "
                + System.getenv().getOrDefault("ZTKDM_DEVICE_DIR", "not set") + ")",
                DEVICE.openDevice() == 0);
        String version = new String(data(DEVICE.getVerision()), "US-ASCII").trim();
        System.out.println("Device binding: " + version.replace('\n', ' ').replaceAll(" +", " "));
        byte[] info = ok("getDeviceInfo", DEVICE.getDeviceInfo());
        System.out.println("  device " + new String(info, 40, 16, "US-ASCII").trim()
                + ", issuer " + new String(info, 0, 40, "US-ASCII").trim());

        // A login password of this run, set and then used.
        StringBuilder pin = new StringBuilder();
        for (int i = 0; i < 8; i++) pin.append((char) ('0' + RANDOM.nextInt(10)));
        byte[] password = pin.toString().getBytes("US-ASCII");
        ok("initPassword", DEVICE.initPassword(password));
        byte[] user = ok("login", DEVICE.login(password));
        System.out.println("  logged in as user " + (user[0] & 0xFF));

        // An SM2 signing pair made in the card (key index 1), its public key.
        ok("generateSm2KeyPair", DEVICE.generateSm2KeyPair(1, 0));
        final byte[] publicKey = ok("sm2ExportPublicKey", DEVICE.sm2ExportPublicKey(1, 0));
        check("public key record", publicKey.length == 68);
        ExecutorService pool = Executors.newFixedThreadPool(4);
        Future<?>[] signers = new Future<?>[4];
        for (int t = 0; t < 4; t++) {
            signers[t] = pool.submit(() -> {
                for (int i = 0; i < 25; i++) {
                    byte[] digest = random(32);
                    byte[] signature = ok("sm2InternalSign", DEVICE.sm2InternalSign(1, 0, digest));
                    ok("sm2ExternalVerify", DEVICE.sm2ExternalVerify(publicKey, digest, signature));
                    digest[0] ^= 1;
                    check("a changed digest is refused",
                            code(DEVICE.sm2ExternalVerify(publicKey, digest, signature)) != 0);
                }
                return null;
            });
        }
        for (Future<?> f : signers) f.get();
        pool.shutdown();
        check("signers done", pool.awaitTermination(10, TimeUnit.SECONDS));
        System.out.println("  100 SM2 signatures made in the card from 4 threads, each verified");

        // SM4: the published vector, then 4096 bytes of CBC both ways.
        byte[] vectorKey = hex("0123456789abcdeffedcba9876543210");
        byte[] vector = ok("externalEncrypt", DEVICE.externalEncrypt(vectorKey, 0x401, new byte[16], vectorKey));
        check("SM4 known answer", Arrays.equals(vector, hex("681edf34d206965e86b3e94f536e4246")));
        byte[] key = random(16), iv = random(16), plain = random(4096);
        byte[] handle = ok("importKey", DEVICE.importKey(key));
        byte[] cipher = ok("encrypt", DEVICE.encrypt(handle, 0x402, iv, plain));
        byte[] back = ok("decrypt", DEVICE.decrypt(handle, 0x402, iv, cipher));
        check("SM4-CBC round trip", Arrays.equals(back, plain) && !Arrays.equals(cipher, plain));
        ok("destroyKey", DEVICE.destroyKey(handle));
        System.out.println("  SM4 known answer checked; 4096 bytes SM4-CBC encrypted and decrypted");

        // Backup, a new pair over the old one, then the restore brings the old one back.
        byte[] backupPassword = random(12);
        byte[] image = ok("backup", DEVICE.backup(backupPassword));
        System.out.println("  backup image of " + image.length + " bytes");
        ok("generateSm2KeyPair", DEVICE.generateSm2KeyPair(1, 0));
        check("a new pair", !Arrays.equals(ok("export", DEVICE.sm2ExportPublicKey(1, 0)), publicKey));
        check("a wrong password is refused",
                code(DEVICE.recovery(image, random(12))) == 0x1000001);
        ok("recovery", DEVICE.recovery(image, backupPassword));
        check("the restored pair", Arrays.equals(ok("export", DEVICE.sm2ExportPublicKey(1, 0)), publicKey));
        System.out.println("  restored: the card's signing pair is the one backed up");

        check("coseDevice", DEVICE.coseDevice() == 0);
        System.out.println("Device binding: every check passed");
    }
}
