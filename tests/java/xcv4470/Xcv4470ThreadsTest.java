package mardek.common.ciphrel.jni.xcv4470;

import static mardek.common.ciphrel.jni.xcv4470.XCV4470JniNativeImpl.*;
import static mardek.common.ciphrel.jni.xcv4470.Xcv4470Card.*;
import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.security.MessageDigest;
import java.security.Signature;
import java.security.interfaces.RSAPublicKey;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.Future;
import java.util.concurrent.TimeUnit;
import javax.crypto.Cipher;
import javax.crypto.spec.SecretKeySpec;
import mardek.common.ciphrel.holder.ByteArrayHolder;
import org.junit.jupiter.api.Test;

/** Eight threads sign, encrypt and draw random bytes at once: every result right, nothing left. */
class Xcv4470ThreadsTest {
    private static final int THREADS = 8;
    private static final int ROUNDS = 25;

    @Test
    void eightThreadsSignEncryptAndDrawRandomBytes() throws Exception {
        fresh();
        RSAPublicKey rsa = rsaKey(0, 0);
        ExecutorService pool = Executors.newFixedThreadPool(THREADS);
        try {
            List<Future<Integer>> results = new ArrayList<>();
            for (int t = 0; t < THREADS; t++) {
                final int id = t;
                results.add(pool.submit(() -> work(id, rsa)));
            }
            for (Future<Integer> f : results) assertEquals(ROUNDS, (int) f.get(60, TimeUnit.SECONDS));
        } finally {
            pool.shutdownNow();
        }
        nothingLeft();
    }

    private static int work(int id, RSAPublicKey rsa) throws Exception {
        int done = 0;
        for (int round = 0; round < ROUNDS; round++) {
            byte[] message = Xcv4470OraclesTest.random(40 + id);
            byte[] digest = MessageDigest.getInstance("SHA-1").digest(message);
            ByteArrayHolder sig = holder(1024);
            assertEquals(0, _jni_Sign(RSA, id % 2, digest, sig), "sign");
            if (id % 2 == 0) {
                Signature jdk = Signature.getInstance("SHA1withRSA");
                jdk.initVerify(rsa);
                jdk.update(message);
                assertTrue(jdk.verify(sig.valid()));
            } else {
                assertEquals(0, _jni_VerifyEx(RSA, 1, digest, sig.valid()));
            }

            ByteArrayHolder blob = holder(64);
            assertEquals(0, _jni_GenKey(CARD_KEY, blob), "key");
            byte[] plain = Xcv4470OraclesTest.random(16 * (1 + round % 8));
            ByteArrayHolder cipher = holder(plain.length);
            assertEquals(0, _jni_Encrypt(0, blob.valid(), plain, cipher), "encrypt");
            Cipher aes = Cipher.getInstance("AES/ECB/NoPadding");
            aes.init(Cipher.ENCRYPT_MODE, new SecretKeySpec(Arrays.copyOfRange(blob.value, 8, 24), "AES"));
            assertArrayEquals(aes.doFinal(plain), cipher.value);

            ByteArrayHolder random = holder(64);
            assertEquals(0, _jni_GenRandom(64, random), "random");
            assertEquals(64, random.size);
            done++;
        }
        return done;
    }
}
