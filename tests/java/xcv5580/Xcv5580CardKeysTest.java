package mardek.common.ciphrel.jni.xcv5580;

import static mardek.common.ciphrel.jni.xcv5580.XCV5580JniNativeImpl.*;
import static mardek.common.ciphrel.jni.xcv5580.Xcv5580Fixture.*;
import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.Map;
import java.util.TreeMap;
import java.util.function.IntSupplier;
import mardek.common.ciphrel.holder.ByteArrayHolder;
import mardek.common.ciphrel.holder.IntArrayHolder;
import mardek.common.ciphrel.holder.IntHolder;
import org.junit.jupiter.api.AfterAll;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.ValueSource;
import ztkdm.testsupport.CardSim;
import ztkdm.testsupport.OpenSsl;

/**
 * The card's key pairs as the bridge reports them and as the stand-in's
 * back door holds them: counts and status lists, pairs made by the
 * card-management natives, and the backup steps: every pair exported, the
 * card cleared and every pair imported again gives the card as it was; a
 * wrong password, or another algorithm, brings nothing back. Key indexes
 * without a card key number are refused with nothing sent.
 */
class Xcv5580CardKeysTest {
    private static final byte[] PASSWORD = "xcv-backup-7".getBytes(StandardCharsets.US_ASCII);
    private static final int TYPE_KEK = 1, TYPE_BYTES = 2, TYPE_ECC = 3, TYPE_RSA = 4;

    // Card key numbers of the profile's pairs, some beyond a key index's two.
    private static final List<Integer> RSA = List.of(1, 4, 9), ECC = List.of(2, 3, 57);

    private static CardSim sim;
    private static final Map<Integer, CardSim.RsaKey> rsaKeys = new TreeMap<>();
    private static final Map<Integer, CardSim.EccKey> eccKeys = new TreeMap<>();
    private Session card;

    @BeforeAll
    static void startCard() {
        sim = startBridgeCard("rsa_keys = 1 4 9\nsm2_keys = 2 3 57\n");
        for (int k : RSA) {
            rsaKeys.put(k, sim.rsaKey(0, k));
        }
        for (int k : ECC) {
            eccKeys.put(k, sim.eccKey(0, k));
        }
    }

    @AfterAll
    static void stopCard() {
        stopBridgeCard(sim);
    }

    // Every test starts from the profile's pairs.
    @BeforeEach
    void open() {
        sim.clearKeys();
        rsaKeys.forEach((k, key) -> sim.setRsaKey(0, k, key));
        eccKeys.forEach((k, key) -> sim.setEccKey(0, k, key.d(), key.x(), key.y()));
        card = new Session();
    }

    @AfterEach
    void close() {
        // Leave no run open on the card for the next test.
        _jni_ZTCSMBackupFinal(card.session);
        _jni_ZTCSMRestoreFinal(card.session);
        card.close();
    }

    // ---- counts and status

    private int[] status(int type) {
        IntHolder max = new IntHolder();
        assertEquals(0, _jni_SDFGetMaxKeyNumber(card.session, type, max));
        IntArrayHolder list = new IntArrayHolder(200);
        IntHolder count = new IntHolder();
        assertEquals(0, _jni_SDFGetKeyStatus(card.session, type, list, count));
        assertEquals(max.value, count.value, "type " + type);
        assertEquals(count.value, list.size, "type " + type);
        return Arrays.copyOf(list.value, count.value);
    }

    // Element k - 1 holds the bits of card key k.
    private static List<Integer> keyNumbers(int[] status, int bits) {
        List<Integer> out = new ArrayList<>();
        for (int i = 0; i < status.length; ++i) {
            if (status[i] != 0) {
                assertEquals(bits, status[i], "bits of card key " + (i + 1));
                out.add(i + 1);
            }
        }
        return out;
    }

    @Test
    void countsAndStatusListsAgreeWithTheBackDoor() {
        int[] rsa = status(TYPE_RSA);
        assertEquals(100, rsa.length);
        assertEquals(sim.rsaKeys(0), keyNumbers(rsa, 2048));
        int[] ecc = status(TYPE_ECC);
        assertEquals(100, ecc.length);
        assertEquals(sim.eccKeys(0), keyNumbers(ecc, 256));

        // KEK status is one byte per index, the bytes packed into the ints in
        // native (little-endian) order.
        sim.setKek(0, 5, pattern(16, 1));
        sim.setKek(0, 100, pattern(16, 2));
        int[] kek = status(TYPE_KEK);
        assertEquals(100, kek.length);
        List<Integer> stored = new ArrayList<>();
        for (int i = 0; i < 100; ++i) {
            if (((kek[i / 4] >>> (8 * (i % 4))) & 0xFF) != 0) {
                stored.add(i + 1);
            }
        }
        assertEquals(sim.keks(0), stored);
        assertEquals(List.of(5, 100), stored);
        for (int i = 25; i < 100; ++i) {
            assertEquals(0, kek[i], "int " + i + " beyond the 100 bytes");
        }

        assertEquals(0, status(TYPE_BYTES).length);
        assertEquals(SDR_NOTSUPPORT, _jni_SDFGetMaxKeyNumber(card.session, 5, new IntHolder()));
    }

    @Test
    void pairsMadeByTheCardManagementNativesAreInTheCard() {
        // Card key 11 is the signing pair of key index 6, 10 the encryption pair of index 5.
        assertEquals(0, _jni_ZTCSMGenerateRSAKeyPair(card.session, 11, 1024));
        assertEquals(0, _jni_ZTCSMGenerateECCKeyPair(card.session, 10));
        CardSim.RsaKey rsa = sim.rsaKey(0, 11);
        CardSim.EccKey ecc = sim.eccKey(0, 10);
        assertNotNull(rsa);
        assertNotNull(ecc);
        assertEquals(1024, rsa.bits());
        assertArrayEquals(OpenSsl.sm2PublicKey(eccPrivateRecord(ecc)), eccPublicRecord(ecc));

        ByteArrayHolder rsaPub = new ByteArrayHolder(516), eccPub = new ByteArrayHolder(68);
        assertEquals(0, _jni_ExportSignPublicKeyRSA(card.session, 6, rsaPub));
        assertArrayEquals(rsaPublicRecord(rsa), rsaPub.value);
        assertEquals(0, _jni_ExportEncPublicKeyECC(card.session, 5, eccPub));
        assertArrayEquals(eccPublicRecord(ecc), eccPub.value);

        int[] rsaStatus = status(TYPE_RSA);
        assertEquals(1024, rsaStatus[10]);
        assertEquals(List.of(1, 4, 9, 11), keyNumbers(Arrays.stream(rsaStatus).map(b -> b == 0 ? 0 : 1).toArray(), 1));
        assertEquals(List.of(2, 3, 10, 57), keyNumbers(status(TYPE_ECC), 256));
    }

    // ---- key indexes that name no pair

    /**
     * Index 0 names no pair, and an index whose 2i does not fit 32 bits would
     * wrap onto the pairs of another: 0x80000001 onto card keys 1 and 2,
     * 0x80000002 onto 3 and 4, all held here. Every native whose key index
     * the library turns into a card key number refuses them before anything
     * reaches the card (the SM2 session-key natives carry the index itself).
     */
    @ParameterizedTest(name = "index {0}")
    @ValueSource(ints = {0, 0x80000001, 0x80000002})
    void indexesWithoutACardKeyNumberAreRefusedWithNothingSent(int index) {
        byte[] s = card.session, hash = random(32), rsaBlock = rsaInput(256);
        byte[] cipher = OpenSsl.sm2Encrypt(eccPublicRecord(eccKeys.get(2)), random(16));
        byte[] signature = OpenSsl.sm2Sign(eccPrivateRecord(eccKeys.get(2)), hash);
        List<IntSupplier> calls = new ArrayList<>(List.of(
                () -> _jni_ExportSignPublicKeyRSA(s, index, new ByteArrayHolder(516)),
                () -> _jni_ExportEncPublicKeyRSA(s, index, new ByteArrayHolder(516)),
                () -> _jni_ExportSignPublicKeyECC(s, index, new ByteArrayHolder(68)),
                () -> _jni_ExportEncPublicKeyECC(s, index, new ByteArrayHolder(68)),
                () -> _jni_ImportKeyWithISKRSA(s, index, rsaBlock, new ByteArrayHolder(POINTER)),
                () -> _jni_GenerateKeyWithIPKRSA(s, index, 128, new ByteArrayHolder(POINTER)),
                () -> _jni_InternalSignECC(s, index, hash, new ByteArrayHolder(64)),
                () -> _jni_InternalVerifyECC(s, index, hash, signature)));
        for (int use : new int[] {SGD_RSA_SIGN, SGD_RSA_ENC}) {
            calls.add(() -> _jni_InternalPublicKeyOperationRSA(s, index, use, rsaBlock, new ByteArrayHolder(256)));
            calls.add(() -> _jni_InternalPrivateKeyOperationRSA(s, index, use, rsaBlock, new ByteArrayHolder(256)));
        }
        for (int alg : new int[] {SGD_SM2_1, SGD_SM2_3}) {
            calls.add(() -> _jni_InternalEncryptECC(s, index, alg, hash, new ByteArrayHolder(236)));
            calls.add(() -> _jni_InternalDecryptECC(s, index, alg, cipher, new ByteArrayHolder(136)));
        }
        sim.clearTranscript();
        for (int row = 0; row < calls.size(); ++row) {
            assertEquals(SDR_LIB_INVALIDARG, calls.get(row).getAsInt(), "row " + row);
        }
        assertEquals(List.of(), sim.transcript(0));
    }

    // ---- backup and restore

    /** The exported items of one backup run: card key number to bits and protected bytes. */
    private record Item(int bits, byte[] data) {}

    private record Backup(Map<Integer, Item> rsa, Map<Integer, Item> ecc) {}

    private Backup backUp(int alg, byte[] password) {
        assertEquals(0, _jni_ZTCSMBackupInit(card.session, alg, password));
        Map<Integer, Item> rsa = new TreeMap<>(), ecc = new TreeMap<>();
        for (int k : sim.rsaKeys(0)) {
            IntHolder bits = new IntHolder();
            ByteArrayHolder data = new ByteArrayHolder(1408);
            assertEquals(0, _jni_ZTCSMBackupExportRSAKey(card.session, k, bits, data), "RSA " + k);
            assertEquals(1408, data.size);
            rsa.put(k, new Item(bits.value, data.value));
        }
        for (int k : sim.eccKeys(0)) {
            IntHolder bits = new IntHolder();
            ByteArrayHolder data = new ByteArrayHolder(96);
            assertEquals(0, _jni_ZTCSMBackupExportECCKey(card.session, k, bits, data), "SM2 " + k);
            assertEquals(96, data.size);
            ecc.put(k, new Item(bits.value, data.value));
        }
        assertEquals(0, _jni_ZTCSMBackupFinal(card.session));
        return new Backup(rsa, ecc);
    }

    @ParameterizedTest(name = "algorithm {0}")
    @ValueSource(ints = {SGD_SM1_ECB, SGD_SSF33_ECB})
    void backupOfEveryPairRestoresTheCardAsItWas(int alg) {
        Backup backup = backUp(alg, PASSWORD);
        assertEquals(RSA, List.copyOf(backup.rsa().keySet()));
        assertEquals(ECC, List.copyOf(backup.ecc().keySet()));
        backup.rsa().values().forEach(item -> assertEquals(2048, item.bits()));
        backup.ecc().values().forEach(item -> assertEquals(256, item.bits()));
        // The items are the card's protected form: no private value in clear.
        for (int k : RSA) {
            assertFalse(contains(backup.rsa().get(k).data(), Arrays.copyOf(rsaKeys.get(k).p(), 16)), "RSA " + k);
        }
        for (int k : ECC) {
            assertFalse(contains(backup.ecc().get(k).data(), Arrays.copyOf(eccKeys.get(k).d(), 16)), "SM2 " + k);
        }

        sim.clearKeys();
        assertEquals(List.of(), sim.rsaKeys(0));
        assertEquals(0, _jni_ZTCSMRestoreInit(card.session, alg, PASSWORD));
        backup.rsa().forEach((k, item) ->
                assertEquals(0, _jni_ZTCSMRestoreImportRSAKey(card.session, k, item.bits(), item.data()), "RSA " + k));
        backup.ecc().forEach((k, item) ->
                assertEquals(0, _jni_ZTCSMRestoreImportECCKey(card.session, k, item.bits(), item.data()), "SM2 " + k));
        assertEquals(0, _jni_ZTCSMRestoreFinal(card.session));

        assertEquals(RSA, sim.rsaKeys(0));
        assertEquals(ECC, sim.eccKeys(0));
        for (int k : RSA) {
            CardSim.RsaKey was = rsaKeys.get(k), now = sim.rsaKey(0, k);
            assertArrayEquals(rsaPrivateRecord(was), rsaPrivateRecord(now), "RSA " + k);
        }
        for (int k : ECC) {
            CardSim.EccKey was = eccKeys.get(k), now = sim.eccKey(0, k);
            assertArrayEquals(was.d(), now.d(), "SM2 " + k);
            assertArrayEquals(eccPublicRecord(was), eccPublicRecord(now), "SM2 " + k);
        }

        // The restored pairs work: card key 3 signs for key index 2, card key
        // 1 is the RSA signing pair of key index 1.
        byte[] digest = random(32);
        ByteArrayHolder signature = new ByteArrayHolder(64);
        assertEquals(0, _jni_InternalSignECC(card.session, 2, digest, signature));
        assertTrue(OpenSsl.sm2Verify(eccPublicRecord(eccKeys.get(3)), digest, signature.value));
        byte[] input = rsaInput(256);
        ByteArrayHolder out = new ByteArrayHolder(256);
        assertEquals(0, _jni_InternalPrivateKeyOperationRSA(card.session, 1, SGD_RSA_SIGN, input, out));
        CardSim.RsaKey first = rsaKeys.get(1);
        assertArrayEquals(input, modPow(out.value, first.e(), first.n(), 256));
    }

    @Test
    void anotherPasswordOrAlgorithmRestoresNothing() {
        Backup backup = backUp(SGD_SM1_ECB, PASSWORD);
        byte[] lastFlipped = PASSWORD.clone();
        lastFlipped[lastFlipped.length - 1] ^= 1;
        record Run(String name, int alg, byte[] password) {}
        for (Run run : List.of(new Run("last byte flipped", SGD_SM1_ECB, lastFlipped),
                new Run("one byte short", SGD_SM1_ECB, Arrays.copyOf(PASSWORD, PASSWORD.length - 1)),
                new Run("empty", SGD_SM1_ECB, new byte[0]),
                new Run("right password, other algorithm", SGD_SSF33_ECB, PASSWORD))) {
            sim.clearKeys();
            // The init takes any password: the card judges it on each item.
            assertEquals(0, _jni_ZTCSMRestoreInit(card.session, run.alg(), run.password()), run.name());
            backup.rsa().forEach((k, item) -> assertEquals(CARD_WRONG_PASSWORD,
                    _jni_ZTCSMRestoreImportRSAKey(card.session, k, item.bits(), item.data()), run.name()));
            backup.ecc().forEach((k, item) -> assertEquals(CARD_WRONG_PASSWORD,
                    _jni_ZTCSMRestoreImportECCKey(card.session, k, item.bits(), item.data()), run.name()));
            assertEquals(0, _jni_ZTCSMRestoreFinal(card.session), run.name());
            assertEquals(List.of(), sim.rsaKeys(0), run.name());
            assertEquals(List.of(), sim.eccKeys(0), run.name());
        }
    }

    @Test
    void stepsOutOfOrderAndBadItemsAreRefused() {
        byte[] rsaItem = new byte[1408];
        assertEquals(SDR_STEPERR, _jni_ZTCSMBackupExportRSAKey(card.session, 1, new IntHolder(),
                new ByteArrayHolder(1408)), "export without a run");
        assertEquals(SDR_STEPERR, _jni_ZTCSMRestoreImportRSAKey(card.session, 1, 2048, rsaItem),
                "import without a run");
        assertEquals(SDR_STEPERR, _jni_ZTCSMBackupFinal(card.session), "final without a run");
        // SM4 runs exist on 16-bit cards only.
        assertEquals(SDR_ALGNOTSUPPORT, _jni_ZTCSMBackupInit(card.session, SGD_SM4_ECB, PASSWORD));

        assertEquals(0, _jni_ZTCSMBackupInit(card.session, SGD_SM1_ECB, PASSWORD));
        assertEquals(SDR_STEPERR, _jni_ZTCSMRestoreImportECCKey(card.session, 2, 256, new byte[96]),
                "import in a backup run");
        assertEquals(SDR_STEPERR, _jni_ZTCSMRestoreFinal(card.session), "restore final in a backup run");
        assertEquals(CARD_NO_KEY, _jni_ZTCSMBackupExportECCKey(card.session, 5, new IntHolder(),
                new ByteArrayHolder(96)), "no pair 5");
        // A data holder too short gets only the size; the bits are written all the same.
        ByteArrayHolder shortData = new ByteArrayHolder(100);
        IntHolder bits = new IntHolder();
        assertEquals(0, _jni_ZTCSMBackupExportRSAKey(card.session, 4, bits, shortData));
        assertEquals(1408, shortData.size);
        assertArrayEquals(new byte[100], shortData.value);
        assertEquals(2048, bits.value);
        assertEquals(0, _jni_ZTCSMBackupFinal(card.session));

        assertEquals(0, _jni_ZTCSMRestoreInit(card.session, SGD_SM1_ECB, PASSWORD));
        for (int length : new int[] {1407, 1409}) {
            assertEquals(SDR_LIB_INVALIDARG, _jni_ZTCSMRestoreImportRSAKey(card.session, 1, 2048, new byte[length]),
                    length + " bytes");
        }
        assertEquals(SDR_LIB_INVALIDARG, _jni_ZTCSMRestoreImportECCKey(card.session, 2, 256, new byte[95]));
        assertEquals(0, _jni_ZTCSMRestoreFinal(card.session));
        assertEquals(RSA, sim.rsaKeys(0));
    }

    private static boolean contains(byte[] haystack, byte[] needle) {
        for (int i = 0; i + needle.length <= haystack.length; ++i) {
            if (Arrays.equals(haystack, i, i + needle.length, needle, 0, needle.length)) {
                return true;
            }
        }
        return false;
    }
}
