package com.velora.device.kdm.local;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.math.BigInteger;
import java.nio.charset.StandardCharsets;
import java.security.MessageDigest;
import java.security.NoSuchAlgorithmException;
import java.util.Arrays;
import java.util.List;
import java.util.function.UnaryOperator;
import java.util.stream.Stream;
import org.junit.jupiter.api.AfterAll;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;
import ztkdm.testsupport.CardSim;
import ztkdm.testsupport.OpenSsl;
import ztkdm.testsupport.RetVal;

/**
 * The whole-card image of backup and recovery, seen from Java: a card with
 * RSA pairs, SM2 pairs and KEKs at scattered indexes gives a long-form image
 * read here field by field; clearing the card and recovering brings every key
 * back, usable; a wrong password imports nothing; the short form (no digest)
 * restores; an empty card gives the bare header; damaged images end the
 * card's restore run with the reader's or the import's code.
 */
class DeviceBackupTest {
    private static final byte[] PASSWORD = "backup-pw-01".getBytes(StandardCharsets.US_ASCII);
    private static final int UNKNOWN_ERROR = 0x1000001;
    private static final int INVALID_ARGUMENT = 0x1010005;
    private static final int CARD_WRONG_PASSWORD = 0x1020000 + 0x0F0E;
    private static final int BACKUP_INIT = 0xA01, BACKUP_EXPORT = 0xA03, BACKUP_FINAL = 0xA04;
    private static final int RESTORE_INIT = 0xA05, RESTORE_IMPORT = 0xA07, RESTORE_FINAL = 0xA08;

    // Card key numbers: RSA 3 (key index 2, signing) and 80, SM2 1 (key
    // index 1, signing) and 57 (key index 29, signing), KEKs 2 and 99.
    private static final int RSA_FIRST = 3, RSA_SECOND = 80, ECC_FIRST = 1, ECC_SECOND = 57;
    private static final int KEK_FIRST = 2, KEK_SECOND = 99;
    private static final byte[] KEK_2 = RetVal.unhex("0f1e2d3c4b5a69788796a5b4c3d2e1f0");
    private static final byte[] KEK_99 = RetVal.unhex("63636363000000009c9c9c9c5a5a5a5a");

    private static final int HEADER = 52, RECORD_HEADER = 32;
    private static final int RSA_ITEM = 1408, ECC_ITEM = 96, KEK_ITEM = 32;
    private static final int FIRST_RECORD = HEADER;
    private static final int SECOND_RECORD = FIRST_RECORD + RECORD_HEADER + RSA_ITEM;
    private static final int FULL_IMAGE =
            HEADER + 2 * (RECORD_HEADER + RSA_ITEM) + 2 * (RECORD_HEADER + ECC_ITEM) + 2 * (RECORD_HEADER + KEK_ITEM);

    private static CardSim sim;
    private static final Device device = new Device();
    private static CardSim.RsaKey rsaFirst, rsaSecond;
    private static CardSim.EccKey eccFirst, eccSecond;

    @BeforeAll
    static void startCard() {
        sim = CardSim.start("[module]\nclass = 91\nrsa_keys = " + RSA_FIRST + " " + RSA_SECOND + "\nsm2_keys = "
                + ECC_FIRST + " " + ECC_SECOND + "\n");
        rsaFirst = sim.rsaKey(0, RSA_FIRST);
        rsaSecond = sim.rsaKey(0, RSA_SECOND);
        eccFirst = sim.eccKey(0, ECC_FIRST);
        eccSecond = sim.eccKey(0, ECC_SECOND);
        assertEquals(0, device.openDevice());
    }

    @AfterAll
    static void stopCard() {
        try {
            assertEquals(0, device.coseDevice());
        } finally {
            if (sim != null) {
                sim.close();
            }
        }
    }

    // Every test starts from the same card: the profile's pairs and the two KEKs.
    @BeforeEach
    void putKeysBack() {
        sim.clearKeys();
        sim.setRsaKey(0, RSA_FIRST, rsaFirst);
        sim.setRsaKey(0, RSA_SECOND, rsaSecond);
        sim.setEccKey(0, ECC_FIRST, eccFirst.d(), eccFirst.x(), eccFirst.y());
        sim.setEccKey(0, ECC_SECOND, eccSecond.d(), eccSecond.x(), eccSecond.y());
        sim.setKek(0, KEK_FIRST, KEK_2);
        sim.setKek(0, KEK_SECOND, KEK_99);
        sim.clearTranscript();
    }

    @Test
    void imageHoldsTheHeaderTheDigestAndEveryRecordInOrder() {
        long before = System.currentTimeMillis() / 1000;
        byte[] image = RetVal.ok(device.backup(PASSWORD));
        long after = System.currentTimeMillis() / 1000;
        assertEquals(FULL_IMAGE, image.length);

        assertEquals(FULL_IMAGE, RetVal.le32(image, 0), "nTotalLength");
        assertEquals("ZTKACBAK", new String(image, 4, 8, StandardCharsets.US_ASCII));
        assertEquals(1, RetVal.le32(image, 12), "version");
        long time = Integer.toUnsignedLong(RetVal.le32(image, 16));
        assertTrue(time >= (before & 0xFFFFFFFFL) && time <= (after & 0xFFFFFFFFL),
                "backup time " + time + " outside " + before + ".." + after);
        assertEquals(0x101, RetVal.le32(image, 20), "algorithm");
        assertEquals(0, RetVal.le32(image, 24), "first reserved word");
        assertEquals(1, RetVal.le32(image, 28), "second reserved word: the digest follows");
        assertArrayEquals(digest("SHA-1", PASSWORD), Arrays.copyOfRange(image, 32, HEADER), "password digest");

        // {type, flag, index, bits, item size}: RSA, SM2, KEK, indexes ascending.
        int[][] rows = {
            {4, 0, RSA_FIRST, 2048, RSA_ITEM}, {4, 0, RSA_SECOND, 2048, RSA_ITEM},
            {3, 0, ECC_FIRST, 256, ECC_ITEM}, {3, 0, ECC_SECOND, 256, ECC_ITEM},
            {1, 1, KEK_FIRST, 1, KEK_ITEM}, {1, 1, KEK_SECOND, 1, KEK_ITEM},
        };
        int at = HEADER;
        for (int[] row : rows) {
            String name = "record of type " + row[0] + " index " + row[2] + " at " + at;
            assertEquals(RECORD_HEADER + row[4], RetVal.le32(image, at), name + ": nLength");
            assertEquals(row[0], RetVal.le32(image, at + 4), name + ": type");
            assertEquals(row[1], RetVal.le32(image, at + 8), name + ": flag");
            assertEquals(row[2], RetVal.le32(image, at + 12), name + ": index");
            assertEquals(row[3], RetVal.le32(image, at + 16), name + ": bits");
            assertEquals(xorWords(image, at + RECORD_HEADER, row[4]), RetVal.le32(image, at + 20), name + ": checksum");
            assertEquals(0, RetVal.le32(image, at + 24), name + ": reserved");
            assertEquals(0, RetVal.le32(image, at + 28), name + ": reserved");
            at += RECORD_HEADER + row[4];
        }
        assertEquals(image.length, at);

        // The items are the card's protected form: no key in clear.
        for (byte[] secret : List.of(KEK_2, KEK_99, eccFirst.d(), eccSecond.d(), rsaFirst.p())) {
            assertFalse(contains(image, secret), "a key in clear in the image: " + RetVal.hex(secret));
        }
        // One backup run of six exports; its init carries the password's MD5.
        assertEquals(List.of(BACKUP_INIT, BACKUP_EXPORT, BACKUP_EXPORT, BACKUP_EXPORT, BACKUP_EXPORT,
                BACKUP_EXPORT, BACKUP_EXPORT, BACKUP_FINAL), runCommands());
        assertInitCarries(BACKUP_INIT, PASSWORD);
    }

    @Test
    void recoveryOfAClearedCardRestoresEveryKeyUsable() {
        byte[] image = RetVal.ok(device.backup(PASSWORD), FULL_IMAGE);
        sim.clearKeys();
        assertEquals(List.of(), sim.rsaKeys(0));
        sim.clearTranscript();

        assertArrayEquals(new byte[4], device.recovery(image, PASSWORD));
        assertEquals(List.of(RESTORE_INIT, RESTORE_IMPORT, RESTORE_IMPORT, RESTORE_IMPORT, RESTORE_IMPORT,
                RESTORE_IMPORT, RESTORE_IMPORT, RESTORE_FINAL), runCommands());
        assertInitCarries(RESTORE_INIT, PASSWORD);
        assertEveryKeyBack();

        // The restored pairs work in the card: an SM2 signature of card key 57
        // and an RSA private operation of card key 3, checked outside it.
        byte[] hash = new byte[32];
        Arrays.fill(hash, (byte) 0x5D);
        byte[] signature = RetVal.ok(device.sm2InternalSign((ECC_SECOND + 1) / 2, 0, hash), 64);
        assertTrue(OpenSsl.sm2Verify(OpenSsl.sm2PublicKeyRecord(eccSecond.x(), eccSecond.y()), hash, signature));
        byte[] block = new byte[256];
        Arrays.fill(block, 1, 256, (byte) 0x37);
        byte[] out = RetVal.ok(device.rsaInternalPrivateKeyOperation((RSA_FIRST + 1) / 2, 0, block), 256);
        assertEquals(new BigInteger(1, block),
                new BigInteger(1, out).modPow(rsaFirst.publicExponent(), rsaFirst.modulus()));
    }

    @Test
    void wrongPasswordImportsNothing() {
        byte[] image = RetVal.ok(device.backup(PASSWORD), FULL_IMAGE);
        byte[] lastByteFlipped = PASSWORD.clone();
        lastByteFlipped[lastByteFlipped.length - 1] ^= 1;
        for (byte[] wrong : List.of(lastByteFlipped, Arrays.copyOf(PASSWORD, PASSWORD.length - 1), new byte[0])) {
            sim.clearKeys();
            sim.clearTranscript();
            RetVal.assertFails(UNKNOWN_ERROR, device.recovery(image, wrong));
            assertEquals(List.of(RESTORE_INIT, RESTORE_FINAL), runCommands(), "password " + RetVal.hex(wrong));
            assertEquals(List.of(), sim.rsaKeys(0));
            assertEquals(List.of(), sim.eccKeys(0));
            assertEquals(List.of(), sim.keks(0));
        }
    }

    // The short form has no digest: the card alone judges the password, which
    // still reaches it with the restore init.
    @Test
    void shortFormImageRestoresWithoutADigestTest() {
        byte[] image = RetVal.ok(device.backup(PASSWORD), FULL_IMAGE);
        byte[] shortForm = RetVal.concat(Arrays.copyOf(image, 32), Arrays.copyOfRange(image, HEADER, image.length));
        System.arraycopy(RetVal.le32(image.length - 20), 0, shortForm, 0, 4);
        System.arraycopy(RetVal.le32(0), 0, shortForm, 28, 4);
        sim.clearKeys();

        byte[] wrong = "another-password".getBytes(StandardCharsets.US_ASCII);
        sim.clearTranscript();
        RetVal.assertFails(CARD_WRONG_PASSWORD, device.recovery(shortForm, wrong));
        assertEquals(List.of(RESTORE_INIT, RESTORE_IMPORT, RESTORE_FINAL), runCommands(),
                "the first import reached the card and was refused there");
        assertInitCarries(RESTORE_INIT, wrong);
        assertEquals(List.of(), sim.rsaKeys(0));

        sim.clearTranscript();
        assertArrayEquals(new byte[4], device.recovery(shortForm, PASSWORD));
        assertEquals(8, runCommands().size());
        assertInitCarries(RESTORE_INIT, PASSWORD);
        assertEveryKeyBack();
    }

    @Test
    void emptyCardGivesTheBareHeaderThatRestoresNothing() {
        sim.clearKeys();
        byte[] image = RetVal.ok(device.backup(PASSWORD), HEADER);
        assertEquals(HEADER, RetVal.le32(image, 0));
        assertEquals(1, RetVal.le32(image, 28));
        assertArrayEquals(digest("SHA-1", PASSWORD), Arrays.copyOfRange(image, 32, HEADER));

        sim.clearTranscript();
        assertArrayEquals(new byte[4], device.recovery(image, PASSWORD));
        assertEquals(List.of(RESTORE_INIT, RESTORE_FINAL), runCommands());
        assertEquals(List.of(), sim.rsaKeys(0));
        assertEquals(List.of(), sim.eccKeys(0));
        assertEquals(List.of(), sim.keks(0));
    }

    /** Damaged images of the full card: the code and the imports that reached the card before it. */
    static Stream<Arguments> damagedImages() {
        return Stream.of(
                Arguments.of("5000 data bytes claimed", (UnaryOperator<byte[]>) m -> {
                    byte[] grown = Arrays.copyOf(m, FIRST_RECORD + RECORD_HEADER + 5000);
                    Arrays.fill(grown, FIRST_RECORD + RECORD_HEADER + RSA_ITEM, grown.length, (byte) 0x3C);
                    putLe32(grown, 0, grown.length);
                    return withItemSize(grown, FIRST_RECORD, 5000);
                }, UNKNOWN_ERROR, 0),
                Arguments.of("record length 0", (UnaryOperator<byte[]>) m -> putLe32(m, SECOND_RECORD, 0),
                        UNKNOWN_ERROR, 1),
                Arguments.of("record length 31", (UnaryOperator<byte[]>) m -> putLe32(m, SECOND_RECORD, 31),
                        UNKNOWN_ERROR, 1),
                Arguments.of("record past the end of the image", (UnaryOperator<byte[]>) m -> {
                    byte[] cut = Arrays.copyOf(m, SECOND_RECORD + 100);
                    return putLe32(cut, 0, cut.length);
                }, UNKNOWN_ERROR, 1),
                // The header claims more than the array passed: nothing of it is read.
                Arguments.of("image cut, nTotalLength beyond it",
                        (UnaryOperator<byte[]>) m -> Arrays.copyOf(m, SECOND_RECORD + 100), UNKNOWN_ERROR, 0),
                Arguments.of("31-byte image", (UnaryOperator<byte[]>) m -> Arrays.copyOf(m, 31), UNKNOWN_ERROR, 0),
                Arguments.of("51-byte image", (UnaryOperator<byte[]>) m -> Arrays.copyOf(m, 51), UNKNOWN_ERROR, 0),
                Arguments.of("1407-byte item, checksum matching",
                        (UnaryOperator<byte[]>) m -> withItemSize(m, FIRST_RECORD, RSA_ITEM - 1), INVALID_ARGUMENT, 0),
                // Key indexes no backup writes: beyond 16 bits they would have reached key 80 again.
                Arguments.of("key index 0x10000 + 80",
                        (UnaryOperator<byte[]>) m -> putLe32(m, SECOND_RECORD + 12, 0x10000 + RSA_SECOND),
                        UNKNOWN_ERROR, 1),
                Arguments.of("key index 101", (UnaryOperator<byte[]>) m -> putLe32(m, SECOND_RECORD + 12, 101),
                        UNKNOWN_ERROR, 1));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("damagedImages")
    void damagedImageEndsTheRestoreRun(String name, UnaryOperator<byte[]> damage, int code, int imports) {
        byte[] image = damage.apply(RetVal.ok(device.backup(PASSWORD), FULL_IMAGE));
        sim.clearKeys();
        sim.clearTranscript();
        RetVal.assertFails(code, device.recovery(image, PASSWORD));
        List<Integer> run = runCommands();
        assertFalse(run.isEmpty());
        assertEquals(RESTORE_INIT, run.get(0));
        assertEquals(RESTORE_FINAL, run.get(run.size() - 1), "the run is ended: " + run);
        assertEquals(imports, run.stream().filter(c -> c == RESTORE_IMPORT).count(), "imports: " + run);
        // What was imported before the bad record stays: the first RSA pair.
        assertEquals(imports == 0 ? List.of() : List.of(RSA_FIRST), sim.rsaKeys(0));
    }

    // ---- helpers

    private static void assertEveryKeyBack() {
        assertEquals(List.of(RSA_FIRST, RSA_SECOND), sim.rsaKeys(0));
        assertEquals(List.of(ECC_FIRST, ECC_SECOND), sim.eccKeys(0));
        assertEquals(List.of(KEK_FIRST, KEK_SECOND), sim.keks(0));
        for (CardSim.RsaKey[] pair : new CardSim.RsaKey[][] {
                {rsaFirst, sim.rsaKey(0, RSA_FIRST)}, {rsaSecond, sim.rsaKey(0, RSA_SECOND)}}) {
            assertNotNull(pair[1]);
            assertArrayEquals(pair[0].n(), pair[1].n());
            assertArrayEquals(pair[0].d(), pair[1].d());
        }
        for (CardSim.EccKey[] pair : new CardSim.EccKey[][] {
                {eccFirst, sim.eccKey(0, ECC_FIRST)}, {eccSecond, sim.eccKey(0, ECC_SECOND)}}) {
            assertNotNull(pair[1]);
            assertArrayEquals(pair[0].d(), pair[1].d());
            assertArrayEquals(pair[0].x(), pair[1].x());
        }
        assertArrayEquals(RetVal.concat(KEK_2, new byte[16]), sim.kek(0, KEK_FIRST));
        assertArrayEquals(RetVal.concat(KEK_99, new byte[16]), sim.kek(0, KEK_SECOND));
    }

    // The backup and restore commands (0xA01..0xA08) the card received since the last clear.
    private static List<Integer> runCommands() {
        return sim.commands(0).stream().filter(c -> c >= BACKUP_INIT && c <= RESTORE_FINAL).toList();
    }

    // The init of the last run is the password form: {8, 2, cmd, 0} + MD5 of the password.
    private static void assertInitCarries(int init, byte[] password) {
        List<CardSim.Frame> inits = sim.transcript(0).stream().filter(f -> f.command() == init).toList();
        assertFalse(inits.isEmpty(), "no init sent");
        CardSim.Frame frame = inits.get(inits.size() - 1);
        assertEquals(32, frame.bytes().length, frame.toString());
        assertArrayEquals(digest("MD5", password), Arrays.copyOfRange(frame.bytes(), 16, 32), frame.toString());
    }

    private static byte[] digest(String algorithm, byte[] data) {
        try {
            return MessageDigest.getInstance(algorithm).digest(data);
        } catch (NoSuchAlgorithmException e) {
            throw new AssertionError(algorithm + " missing from the JDK", e);
        }
    }

    // XOR of the whole little-endian words of length bytes from offset.
    private static int xorWords(byte[] b, int offset, int length) {
        int x = 0;
        for (int i = 0; i + 4 <= length; i += 4) {
            x ^= RetVal.le32(b, offset + i);
        }
        return x;
    }

    private static byte[] putLe32(byte[] b, int offset, int v) {
        System.arraycopy(RetVal.le32(v), 0, b, offset, 4);
        return b;
    }

    // The record at offset claims `size` item bytes, with the checksum of those bytes.
    private static byte[] withItemSize(byte[] b, int record, int size) {
        putLe32(b, record, RECORD_HEADER + size);
        return putLe32(b, record + 20, xorWords(b, record + RECORD_HEADER, size));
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
