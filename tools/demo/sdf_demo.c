/*
 * Drives the ztkdm library end to end through its public header only: opens
 * the device (the modules under ZTKDM_DEVICE_DIR, or /dev), prints what it
 * learns, encrypts and decrypts with SM4 under an imported key, signs,
 * verifies, encrypts and decrypts with SM2 key pairs in the card, agrees an
 * SM2 key, generates an RSA pair and signs with the card's RSA key, writes a
 * small file into the card's user-data area, lists it and reads it back, and
 * closes it. Exit status 0 when every call succeeded and every result checked out.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "sdf.h"

static int check(const char *what, unsigned int rc) {
    if (rc != SDR_OK) {
        fprintf(stderr, "%s failed: 0x%08x\n", what, rc);
        return 0;
    }
    return 1;
}

static void print_text(const char *label, const unsigned char *field, size_t size) {
    size_t n = 0;
    while (n < size && field[n] != 0) ++n;
    printf("  %-16s %.*s\n", label, (int)n, (const char *)field);
}

static void print_hex(const char *label, const unsigned char *bytes, size_t n) {
    size_t i;
    printf("  %-16s ", label);
    for (i = 0; i < n; ++i) printf("%02x", bytes[i]);
    printf("\n");
}

/* SM2 in the card: a signing and an encryption key pair generated into the
 * card as key index 1 (card key numbers 1 and 2), a digest signed with the
 * internal key and verified with its exported public key (and a changed
 * digest refused), a short message encrypted with the exported encryption
 * key and decrypted by the card. */
static int sm2_in_the_card(SGD_HANDLE session) {
    unsigned char digest[32], message[] = "a short message for SM2", back[136];
    ECCrefPublicKey signKey, encKey;
    ECCSignature signature;
    ECCCipher cipher;
    unsigned int length = sizeof back, i;
    for (i = 0; i < sizeof digest; ++i) digest[i] = (unsigned char)(i * 11 + 3);

    printf("SM2 with key pairs in the card\n");
    if (!check("ZTCSM_GenerateECCKeyPair (signing)", ZTCSM_GenerateECCKeyPair(session, 1)) ||
        !check("ZTCSM_GenerateECCKeyPair (encryption)", ZTCSM_GenerateECCKeyPair(session, 2)) ||
        !check("SDF_ExportSignPublicKey_ECC", SDF_ExportSignPublicKey_ECC(session, 1, &signKey)) ||
        !check("SDF_ExportEncPublicKey_ECC", SDF_ExportEncPublicKey_ECC(session, 1, &encKey)))
        return 0;
    print_hex("signing key x", signKey.x, sizeof signKey.x);
    if (!check("SDF_InternalSign_ECC",
               SDF_InternalSign_ECC(session, 1, digest, sizeof digest, &signature)) ||
        !check("SDF_ExternalVerify_ECC", SDF_ExternalVerify_ECC(session, SGD_SM2_SIGN, &signKey,
                                                                digest, sizeof digest,
                                                                &signature)))
        return 0;
    print_hex("signature r", signature.r, sizeof signature.r);
    digest[0] ^= 1;
    if (SDF_ExternalVerify_ECC(session, SGD_SM2_SIGN, &signKey, digest, sizeof digest,
                               &signature) != SDR_VERIFYERR) {
        fprintf(stderr, "a changed digest verified\n");
        return 0;
    }
    printf("  %-16s verified; a changed digest is refused\n", "signature");
    if (!check("SDF_ExternalEncrypt_ECC",
               SDF_ExternalEncrypt_ECC(session, SGD_SM2_ENC, &encKey, message,
                                       (unsigned int)(sizeof message - 1), &cipher)) ||
        !check("SDF_InternalDecrypt_ECC",
               SDF_InternalDecrypt_ECC(session, 1, SGD_SM2_ENC, &cipher, back, &length)))
        return 0;
    if (length != sizeof message - 1 || memcmp(back, message, length) != 0) {
        fprintf(stderr, "SM2 decryption gave another message\n");
        return 0;
    }
    printf("  %-16s %u bytes, decrypted to the original\n", "SM2 round trip", length);

    /* Key index 2 was set up in the card before (the stand-in's profile). */
    if (!check("SDF_ExportSignPublicKey_ECC (index 2)",
               SDF_ExportSignPublicKey_ECC(session, 2, &signKey)) ||
        !check("SDF_InternalSign_ECC (index 2)",
               SDF_InternalSign_ECC(session, 2, digest, sizeof digest, &signature)) ||
        !check("SDF_ExternalVerify_ECC (index 2)",
               SDF_ExternalVerify_ECC(session, SGD_SM2_SIGN, &signKey, digest, sizeof digest,
                                      &signature)))
        return 0;
    printf("  %-16s signs, its signature verifies\n", "key index 2");
    return 1;
}

/* SM2 key agreement between two sessions of the card: the sponsor (key
 * index 1, generated above) and the responder (key index 2, set up at start)
 * exchange identifiers, public keys and temporary public keys, and each ends
 * with a key handle; one SM4 block under each handle must agree. */
static int sm2_agreement(SGD_HANDLE device, SGD_HANDLE sponsor) {
    unsigned char sponsorId[] = "sponsor@example", responderId[] = "responder@example";
    unsigned char block[16] = "one SM4 block..", outA[16], outB[16];
    ECCrefPublicKey sponsorKey, sponsorTmp, responderKey, responderTmp;
    SGD_HANDLE responder = NULL, agreement = NULL, keyA = NULL, keyB = NULL;
    unsigned int length = 0;
    int ok;

    printf("SM2 key agreement between two sessions\n");
    ok = check("SDF_OpenSession (responder)", SDF_OpenSession(device, &responder)) &&
         check("SDF_GenerateAgreementDataWithECC",
               SDF_GenerateAgreementDataWithECC(sponsor, 1, 128, sponsorId,
                                                sizeof sponsorId - 1, &sponsorKey, &sponsorTmp,
                                                &agreement)) &&
         check("SDF_GenerateAgreementDataAndKeyWithECC",
               SDF_GenerateAgreementDataAndKeyWithECC(
                   responder, 2, 128, responderId, sizeof responderId - 1, sponsorId,
                   sizeof sponsorId - 1, &sponsorKey, &sponsorTmp, &responderKey, &responderTmp,
                   &keyB)) &&
         check("SDF_GenerateKeyWithECC",
               SDF_GenerateKeyWithECC(sponsor, responderId, sizeof responderId - 1, &responderKey,
                                      &responderTmp, agreement, &keyA)) &&
         check("SDF_Encrypt (sponsor's key)",
               SDF_Encrypt(sponsor, keyA, SGD_SM4_ECB, NULL, block, 16, outA, &length)) &&
         check("SDF_Encrypt (responder's key)",
               SDF_Encrypt(responder, keyB, SGD_SM4_ECB, NULL, block, 16, outB, &length));
    if (ok) {
        ok = memcmp(outA, outB, 16) == 0;
        print_hex("SM4(agreed, block)", outA, 16);
        printf("  %-16s %s\n", "both sides", ok ? "hold the same 128-bit key" : "DIFFER");
    }
    if (keyA != NULL) ok &= check("SDF_DestroyKey", SDF_DestroyKey(sponsor, keyA));
    if (keyB != NULL) ok &= check("SDF_DestroyKey", SDF_DestroyKey(responder, keyB));
    if (responder != NULL) ok &= check("SDF_CloseSession", SDF_CloseSession(responder));
    return ok;
}

/* RSA-2048: a pair generated by the card for the caller; then the card's
 * own signing pair of key index 1 (set up at start) signs a PKCS #1 type 1
 * block with its private key inside the card, and the public operation with
 * the exported public key gives the block back. */
static int rsa_in_the_card(SGD_HANDLE session) {
    RSArefPublicKey generated, exported;
    RSArefPrivateKey pair;
    unsigned char block[256], signature[256], back[256];
    unsigned int length = 0, i;
    int ok;

    printf("RSA-2048\n");
    ok = check("SDF_GenerateKeyPair_RSA", SDF_GenerateKeyPair_RSA(session, 2048, &generated, &pair));
    memset(&pair, 0, sizeof pair);
    if (!ok) return 0;
    print_hex("generated n", generated.m, 16);
    /* 00 01 FF .. FF 00, then a 32-byte digest. */
    memset(block, 0xFF, sizeof block);
    block[0] = 0x00;
    block[1] = 0x01;
    block[sizeof block - 33] = 0x00;
    for (i = 0; i < 32; ++i) block[sizeof block - 32 + i] = (unsigned char)(i * 13 + 5);
    ok = check("SDF_ExportSignPublicKey_RSA", SDF_ExportSignPublicKey_RSA(session, 1, &exported)) &&
         check("SDF_InternalPrivateKeyOperation_RSA",
               SDF_InternalPrivateKeyOperation_RSA(session, 1, SGD_RSA_SIGN, block, sizeof block,
                                                   signature, &length)) &&
         length == sizeof signature &&
         check("SDF_ExternalPublicKeyOperation_RSA",
               SDF_ExternalPublicKeyOperation_RSA(session, &exported, signature, length, back,
                                                  &length));
    if (ok) {
        ok = length == sizeof block && memcmp(back, block, sizeof block) == 0;
        print_hex("signature", signature, 16);
        printf("  %-16s %s\n", "public operation", ok ? "gives the signed block back" : "DIFFERS");
    }
    return ok;
}

/* A small file in the card's user-data area: created (a copy left by an
 * earlier run is deleted first), written, listed and read back. */
static int user_file(SGD_HANDLE session) {
    static unsigned char name[] = "demo.txt";
    static unsigned char text[] = "written by sdf_demo";
    const unsigned int nameLength = sizeof name - 1, size = sizeof text - 1;
    UserFileEntry entries[64];
    unsigned char back[sizeof text];
    unsigned int count = 64, length = sizeof back, i;
    int ok, listed = 0;

    printf("User file\n");
    SDF_DeleteFile(session, name, nameLength);
    ok = check("SDF_CreateFile", SDF_CreateFile(session, name, nameLength, size)) &&
         check("SDF_WriteFile", SDF_WriteFile(session, name, nameLength, 0, size, text)) &&
         check("ZTCSM_GetFileStatus", ZTCSM_GetFileStatus(session, entries, &count));
    for (i = 0; ok && i < count; ++i) {
        if (entries[i].nameLength != nameLength || memcmp(entries[i].name, name, nameLength) != 0)
            continue;
        listed = entries[i].size == size;
        printf("  %-16s %.*s, %u bytes at offset %u (%u file(s) on the card)\n", "listed",
               (int)nameLength, (const char *)entries[i].name, entries[i].size,
               entries[i].offset, count);
    }
    ok = ok && listed &&
         check("SDF_ReadFile", SDF_ReadFile(session, name, nameLength, 0, &length, back));
    if (ok) {
        ok = length == size && memcmp(back, text, size) == 0;
        printf("  %-16s %s\n", "read back", ok ? "the bytes written" : "DIFFERENT bytes");
    }
    return ok;
}

/* SM4 under an imported key: the known answer of GB/T 32907 in ECB, then a
 * CBC round trip of a buffer long enough to take several card requests. */
static int sm4_round_trip(SGD_HANDLE session) {
    static const unsigned char key[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef,
                                          0xfe, 0xdc, 0xba, 0x98, 0x76, 0x54, 0x32, 0x10};
    static const unsigned char answer[16] = {0x68, 0x1e, 0xdf, 0x34, 0xd2, 0x06, 0x96, 0x5e,
                                             0x86, 0xb3, 0xe9, 0x4f, 0x53, 0x6e, 0x42, 0x46};
    unsigned char block[16], iv[16], plain[4096], cipher[4096], back[4096];
    unsigned int length = 0, i;
    SGD_HANDLE hkey = NULL;
    int ok;

    if (!check("SDF_ImportKey", SDF_ImportKey(session, (unsigned char *)key, 16, &hkey)))
        return 0;
    printf("SM4 with an imported key\n");
    ok = check("SDF_Encrypt SM4-ECB",
               SDF_Encrypt(session, hkey, SGD_SM4_ECB, NULL, (unsigned char *)key, 16, block,
                           &length));
    if (ok) {
        print_hex("ECB(key, key)", block, sizeof block);
        ok = length == 16 && memcmp(block, answer, 16) == 0;
        printf("  %-16s %s\n", "known answer", ok ? "matches" : "DIFFERS");
    }
    for (i = 0; i < sizeof plain; ++i) plain[i] = (unsigned char)(i * 31 + 7);
    for (i = 0; i < sizeof iv; ++i) iv[i] = (unsigned char)(0xA0 + i);
    if (ok)
        ok = check("SDF_Encrypt SM4-CBC",
                   SDF_Encrypt(session, hkey, SGD_SM4_CBC, iv, plain, sizeof plain, cipher,
                               &length)) &&
             length == sizeof plain;
    if (ok)
        ok = check("SDF_Decrypt SM4-CBC",
                   SDF_Decrypt(session, hkey, SGD_SM4_CBC, iv, cipher, sizeof cipher, back,
                               &length)) &&
             length == sizeof back;
    if (ok) {
        ok = memcmp(back, plain, sizeof plain) == 0 && memcmp(cipher, plain, 16) != 0;
        printf("  %-16s %u bytes, %s\n", "CBC round trip", (unsigned)sizeof plain,
               ok ? "decrypted to the original" : "DIFFERS");
    }
    ok &= check("SDF_DestroyKey", SDF_DestroyKey(session, hkey));
    return ok;
}

int main(void) {
    SGD_HANDLE device = NULL, session = NULL;
    DEVICEINFO infos[4];
    unsigned int count = 4, i, length;
    char text[64];
    DeviceStatus status;
    int ok = 1;

    if (!check("SDF_OpenDevice", SDF_OpenDevice(&device))) {
        const char *dir = getenv("ZTKDM_DEVICE_DIR");
        fprintf(stderr,
                "no card answers: for the development card, start cardsim --dir DIR and set "
                "ZTKDM_DEVICE_DIR=DIR (ZTKDM_DEVICE_DIR: %s)\n",
                dir != NULL ? dir : "not set");
        return 1;
    }
    ok = check("SDF_OpenSession", SDF_OpenSession(device, &session));
    if (ok) ok = check("SDF_GetDeviceInfoEx", SDF_GetDeviceInfoEx(session, infos, &count));
    if (ok) {
        printf("device with %u module(s)\n", count);
        for (i = 0; i < count; ++i) {
            printf(" module %u%s\n", i, i == 0 ? " (primary)" : "");
            print_text("issuer", infos[i].IssuerName, sizeof infos[i].IssuerName);
            print_text("device name", infos[i].DeviceName, sizeof infos[i].DeviceName);
            print_text("serial", infos[i].DeviceSerial, sizeof infos[i].DeviceSerial);
            printf("  %-16s 0x%08x 0x%08x\n", "asym abilities", infos[i].AsymAlgAbility[0],
                   infos[i].AsymAlgAbility[1]);
            printf("  %-16s 0x%08x\n", "sym abilities", infos[i].SymAlgAbility);
            printf("  %-16s 0x%08x\n", "hash abilities", infos[i].HashAlgAbility);
        }
    }
    length = sizeof text;
    memset(text, 0, sizeof text);
    if (ok) ok = check("SDF_GetFirmwareVersion", SDF_GetFirmwareVersion(session, text, &length));
    if (ok) printf("firmware          %s\n", text);
    length = sizeof text;
    if (ok) ok = check("SDF_GetLibraryVersion", SDF_GetLibraryVersion(session, text, &length));
    if (ok) printf("library version   %s\n", text);
    if (ok) ok = check("ZTCSM_GetCurrentStatus", ZTCSM_GetCurrentStatus(session, &status));
    if (ok) printf("status word 0     0x%08x\n", status.words[0]);
    if (ok) ok = sm4_round_trip(session);
    if (ok) ok = sm2_in_the_card(session);
    if (ok) ok = sm2_agreement(device, session);
    if (ok) ok = rsa_in_the_card(session);
    if (ok) ok = user_file(session);

    if (session != NULL) ok &= check("SDF_CloseSession", SDF_CloseSession(session));
    ok &= check("SDF_CloseDevice", SDF_CloseDevice(device));
    printf(ok ? "all calls succeeded\n" : "a call failed\n");
    return ok ? 0 : 1;
}
