package ztkdm.testsupport;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.math.BigInteger;
import java.util.Arrays;
import java.util.List;
import org.junit.jupiter.api.AfterAll;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Nested;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.TestInstance;

/**
 * The Java test support on its own: the OpenSSL oracle against published
 * answers and against the stand-in's keys, and the stand-in client's typed
 * calls against the daemon.
 */
class SupportSelfTest {
    // GB/T 32907 example 1: key = plain text.
    private static final byte[] SM4_KEY = RetVal.unhex("0123456789abcdeffedcba9876543210");
    private static final byte[] SM4_ANSWER = RetVal.unhex("681edf34d206965e86b3e94f536e4246");

    @Nested
    class Sm4 {
        @Test
        void ecbGivesTheStandardsAnswer() {
            assertArrayEquals(SM4_ANSWER, OpenSsl.sm4EcbEncrypt(SM4_KEY, SM4_KEY));
            assertArrayEquals(SM4_KEY, OpenSsl.sm4EcbDecrypt(SM4_KEY, SM4_ANSWER));
        }

        @Test
        void cbcChainsTheBlocksFromTheIv() {
            byte[] iv = RetVal.unhex("00112233445566778899aabbccddeeff");
            byte[] plain = new byte[48];
            for (int i = 0; i < plain.length; ++i) {
                plain[i] = (byte) (i * 7);
            }
            byte[] expected = new byte[48];
            byte[] chain = iv;
            for (int b = 0; b < 3; ++b) {
                byte[] block = Arrays.copyOfRange(plain, 16 * b, 16 * b + 16);
                for (int i = 0; i < 16; ++i) {
                    block[i] ^= chain[i];
                }
                chain = OpenSsl.sm4EcbEncrypt(SM4_KEY, block);
                System.arraycopy(chain, 0, expected, 16 * b, 16);
            }
            assertArrayEquals(expected, OpenSsl.sm4CbcEncrypt(SM4_KEY, iv, plain));
            assertArrayEquals(plain, OpenSsl.sm4CbcDecrypt(SM4_KEY, iv, expected));
            assertArrayEquals(new byte[0], OpenSsl.sm4CbcEncrypt(SM4_KEY, iv, new byte[0]));
        }

        @Test
        void refusesWhatIsNoSm4Input() {
            assertThrows(IllegalArgumentException.class, () -> OpenSsl.sm4EcbEncrypt(SM4_KEY, new byte[15]));
            assertThrows(IllegalArgumentException.class, () -> OpenSsl.sm4EcbEncrypt(new byte[32], new byte[16]));
            assertThrows(IllegalArgumentException.class, () -> OpenSsl.sm4CbcEncrypt(SM4_KEY, null, new byte[16]));
            assertThrows(IllegalArgumentException.class, () -> OpenSsl.sm4EcbEncrypt(SM4_KEY, null));
        }
    }

    @Nested
    class Sm2 {
        private final byte[] privateKey = OpenSsl.sm2NewPrivateKey();
        private final byte[] publicKey = OpenSsl.sm2PublicKey(privateKey);
        private final byte[] digest = RetVal.unhex("b524f552cd82b8b028476e005c377fb19a87e6fc682d48bb5d42e3d9b9effe76");

        @Test
        void recordsHaveTheirLayout() {
            assertEquals(OpenSsl.ECC_PRIVATE_KEY_SIZE, privateKey.length);
            assertEquals(OpenSsl.ECC_PUBLIC_KEY_SIZE, publicKey.length);
            assertEquals(256, RetVal.le32(publicKey, 0));
            assertEquals(256, RetVal.le32(privateKey, 0));
            BigInteger d = new BigInteger(1, OpenSsl.privateD(privateKey));
            assertTrue(d.signum() > 0 && d.compareTo(OpenSsl.SM2_N.subtract(BigInteger.ONE)) < 0);
        }

        @Test
        void signsTheDigestAsItStands() {
            byte[] signature = OpenSsl.sm2Sign(privateKey, digest);
            assertEquals(64, signature.length);
            assertTrue(OpenSsl.sm2Verify(publicKey, digest, signature));
            byte[] other = digest.clone();
            other[31] ^= 1;
            assertFalse(OpenSsl.sm2Verify(publicKey, other, signature));
            byte[] bad = signature.clone();
            bad[0] ^= (byte) 0x80;
            assertFalse(OpenSsl.sm2Verify(publicKey, digest, bad));
            assertFalse(OpenSsl.sm2Verify(publicKey, digest, new byte[64]), "r = s = 0");
            byte[] otherKey = OpenSsl.sm2PublicKey(OpenSsl.sm2NewPrivateKey());
            assertFalse(OpenSsl.sm2Verify(otherKey, digest, signature));
        }

        @Test
        void encryptsIntoTheCipherRecordAndBack() {
            for (int n : new int[] {1, 32, 135, 136}) {
                byte[] plain = new byte[n];
                Arrays.fill(plain, (byte) n);
                byte[] cipher = OpenSsl.sm2Encrypt(publicKey, plain);
                assertEquals(OpenSsl.ECC_CIPHER_SIZE, cipher.length);
                assertEquals(n, RetVal.le32(cipher, 0));
                assertArrayEquals(new byte[136 - n], Arrays.copyOfRange(cipher, 68 + n, 204), "C beyond clength");
                assertArrayEquals(plain, OpenSsl.sm2Decrypt(privateKey, cipher));
                byte[] wrongM = cipher.clone();
                wrongM[235] ^= 1;
                assertNull(OpenSsl.sm2Decrypt(privateKey, wrongM));
                assertNull(OpenSsl.sm2Decrypt(OpenSsl.sm2NewPrivateKey(), cipher));
            }
        }

        @Test
        void refusesMalformedRecords() {
            byte[] bits = publicKey.clone();
            bits[1] = 0;  // bits 0
            assertThrows(IllegalArgumentException.class, () -> OpenSsl.sm2Verify(bits, digest, new byte[64]));
            assertThrows(IllegalArgumentException.class, () -> OpenSsl.sm2Sign(new byte[35], digest));
            assertThrows(IllegalArgumentException.class, () -> OpenSsl.sm2Encrypt(publicKey, new byte[137]));
            byte[] cipher = OpenSsl.sm2Encrypt(publicKey, new byte[4]);
            cipher[0] = (byte) 137;
            assertThrows(IllegalArgumentException.class, () -> OpenSsl.sm2Decrypt(privateKey, cipher));
            // (1, 1) is not on the curve: OpenSSL's refusal reaches Java.
            byte[] offCurve = OpenSsl.sm2PublicKeyRecord(one(), one());
            assertThrows(IllegalStateException.class, () -> OpenSsl.sm2Encrypt(offCurve, new byte[4]));
            assertThrows(IllegalStateException.class,
                    () -> OpenSsl.sm2PublicKey(OpenSsl.sm2PrivateKeyRecord(new byte[32])));
        }

        private byte[] one() {
            byte[] b = new byte[32];
            b[31] = 1;
            return b;
        }
    }

    /** The client's calls against a daemon of two modules of different families. */
    @Nested
    @TestInstance(TestInstance.Lifecycle.PER_CLASS)
    class StandIn {
        private CardSim sim;

        @BeforeAll
        void start() {
            sim = CardSim.start("[module]\nclass = 91\nsm2_keys = 3\nrsa_keys = 1\n"
                    + "[module]\nclass = 50\nsm2_keys = 3\nname = KV15-X\n");
        }

        @AfterAll
        void stop() {
            if (sim != null) {
                assertEquals(0, sim.stop());
            }
        }

        @Test
        void servesTheProfilesModules() {
            assertEquals(List.of(new CardSim.Module(91, 0, 32, 1113), new CardSim.Module(50, 0, 16, 15)),
                    sim.modules());
            assertThrows(IllegalStateException.class, CardSim::start, "a second daemon in the same directory");
            assertThrows(CardSim.CardSimException.class, () -> sim.ok("no-such-request"));
            assertEquals("ok", sim.request("ping"));
        }

        @Test
        void preloadedPairIsTheOraclesPublicKeyOfItsD() {
            CardSim.EccKey key = sim.eccKey(0, 3);
            assertNotNull(key);
            assertEquals(256, key.bits());
            byte[] pub = OpenSsl.sm2PublicKey(OpenSsl.sm2PrivateKeyRecord(key.d()));
            assertArrayEquals(OpenSsl.sm2PublicKeyRecord(key.x(), key.y()), pub);
            assertArrayEquals(key.d(), sim.eccKey(1, 3).d(), "the same pair on every module");
            assertNull(sim.eccKey(0, 4));
        }

        @Test
        void readsTheCardStateAnswers() {
            byte[] info = sim.info(1);
            assertEquals(100, info.length);
            assertArrayEquals("KV15-X".getBytes(java.nio.charset.StandardCharsets.US_ASCII),
                    Arrays.copyOfRange(info, 40, 46), "device name after the 40-byte issuer");
            CardSim.RsaKey rsa = sim.rsaKey(0, 1);
            assertEquals(2048, rsa.bits());
            assertEquals(rsa.modulus(), new BigInteger(1, rsa.p()).multiply(new BigInteger(1, rsa.q())));
            BigInteger m = BigInteger.valueOf(0x1234567);
            assertEquals(m, m.modPow(rsa.publicExponent(), rsa.modulus()).modPow(rsa.privateExponent(), rsa.modulus()));
            assertEquals(List.of(1), sim.rsaKeys(0));
            sim.setRsaKey(0, 5, rsa);
            assertEquals(List.of(1, 5), sim.rsaKeys(0));
            assertThrows(CardSim.CardSimException.class, () -> sim.setRsaKey(0, 6,
                    new CardSim.RsaKey(2048, rsa.n(), rsa.e(), rsa.d(), rsa.q(), rsa.q(), rsa.dp(), rsa.dq(),
                            rsa.qinv())));
            assertNull(sim.passwords(0).login());
            assertTrue(sim.passwords(0).access().isEmpty());
            assertEquals(List.of(), sim.logins(0));
            sim.setKeyStatus(1, 2, 3, 256, 0, 256);
            assertEquals(0, sim.overlaps(0));
        }

        @Test
        void keyStoreBackDoorRoundTrips() {
            // The profile's pairs, put back at the end for the other tests.
            CardSim.EccKey preloaded = sim.eccKey(0, 3);
            CardSim.RsaKey preloadedRsa = sim.rsaKey(0, 1);
            byte[] kek = RetVal.unhex("00112233445566778899aabbccddeeff");
            sim.setKek(7, kek);
            assertArrayEquals(RetVal.concat(kek, new byte[16]), sim.kek(1, 7), "zero-filled to 32 bytes");
            assertEquals(List.of(7), sim.keks(0));
            byte[] d = OpenSsl.privateD(OpenSsl.sm2NewPrivateKey());
            sim.setEccKey(0, 9, d);
            assertEquals(List.of(3, 9), sim.eccKeys(0));
            sim.clearKeys(0);
            assertNull(sim.kek(0, 7));
            assertEquals(List.of(), sim.eccKeys(0));
            assertEquals(List.of(7), sim.keks(1), "the other module keeps its keys");
            sim.clearKeys();
            assertEquals(List.of(), sim.keks(1));
            for (int m = 0; m < 2; ++m) {
                sim.setEccKey(m, 3, preloaded.d(), preloaded.x(), preloaded.y());
            }
            sim.setRsaKey(0, 1, preloadedRsa);
        }
    }
}
