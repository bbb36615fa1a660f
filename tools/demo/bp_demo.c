/*
 * Drives the BP provider (libXCV4470JniNativeImpl) end to end through its
 * BP API (bp.h), as an engine does: loads the provider, acquires a context
 * with a connection string (the user's PIN and the container "Default10"),
 * encrypts and decrypts 1000 bytes with a P-channel key while each side
 * feeds a SHA-1 hash with the plain text, backs a host-store key (kept in
 * the process, its cipher on the card) up as a 29-byte blob and restores
 * it, has the card MAC a message given in two pieces, signs a SHA-1 value
 * with a container's RSA pair and verifies it, encrypts to the context's SM2
 * pair and decrypts; then logs the user and the security officer on to the
 * FPGA card, draws card random bytes, makes a free-standing SM2 key pair on
 * the card and signs and verifies with it (a changed hash refused), creates
 * a named key container, generates an SM2 pair in it, signs with it and
 * stores and reads back a certificate, then deletes the container; logs
 * off, releases the context and unloads. Run against the driver stand-in
 * (LD_PRELOAD=libfpgasim.so, its PINs from FPGASIM_CONFIG) or a card. Exit
 * status 0 when every call succeeded and every result checked out.
 */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "bp.h"

enum {
    kPChannelKey = 0x04000001, /* key tag 4, card algorithm 0 */
    kHostStoreKey = 0x06000001,
    kSha1 = 0x81000000,
    kPChannelMac = 0x84000000
};

static int check(const char* what, bool ok) {
    if (!ok) fprintf(stderr, "%s failed: 0x%08x\n", what, DAS_GetError());
    return ok;
}

static void print_hex(const char* label, const uint8_t* bytes, size_t n) {
    size_t i;
    printf("  %-18s ", label);
    for (i = 0; i < n; ++i) printf("%02x", bytes[i]);
    printf("\n");
}

/* The access service: its state, the user's logon and the security
 * officer's (challenge and response). */
static int logons(const char* userPin, const char* soPin) {
    uint32_t state = 9;
    if (!check("BP_AMS_GetAC", BP_AMS_GetAC(&state))) return 0;
    printf("  access state       %u\n", state);
    if (!check("BP_AMS_ULogon", BP_AMS_ULogon(userPin)) ||
        !check("BP_AMS_GetAC", BP_AMS_GetAC(&state)))
        return 0;
    printf("  user logged on     state %u\n", state);
    if (!check("BP_AMS_SOLogon", BP_AMS_SOLogon(soPin)) ||
        !check("BP_AMS_GetAC", BP_AMS_GetAC(&state)))
        return 0;
    printf("  officer logged on  state %u (challenge and response)\n", state);
    return state == 2;
}

/* A free-standing SM2 pair of the context's family (its container is an SM2
 * one): the card's 104-byte blob, public key (68) then private key (36); a
 * hash signed with the private part, verified with the public part, and a
 * changed hash refused. */
static int sm2_with_supplied_keys(uint32_t ctx) {
    uint8_t pair[1024], hash[32], signature[64];
    uint32_t length = sizeof pair, signatureLength = sizeof signature;
    if (!check("BP_GenRandom", BP_GenRandom(ctx, hash, sizeof hash))) return 0;
    print_hex("card random", hash, 16);
    if (!check("BP_GenKPEx", BP_GenKPEx(ctx, pair, &length))) return 0;
    printf("  SM2 pair blob      %u bytes\n", length);
    if (length != 104) return 0;
    if (!check("BP_SignEx",
               BP_SignEx(ctx, pair + 68, 36, hash, 32, signature, &signatureLength)))
        return 0;
    print_hex("SM2 signature r", signature, 32);
    if (!check("BP_Verify", BP_Verify(ctx, pair, 68, hash, 32, signature, 64))) return 0;
    hash[0] ^= 1;
    if (BP_Verify(ctx, pair, 68, hash, 32, signature, 64)) {
        fprintf(stderr, "a changed hash verified\n");
        return 0;
    }
    printf("  verified; a changed hash refused (0x%08x)\n", DAS_GetError());
    memset(pair, 0, sizeof pair);
    return 1;
}

/* A key container: created under a name (an SM2 one, from container 10
 * up), an SM2 pair generated into it as key pair 0, a hash signed and
 * verified, a 1000-byte certificate stored and read back; then the
 * container deleted (its pairs destroyed). */
static int container(const char* userPin) {
    char connection[64];
    uint32_t ctx = 0, gone = 0, signatureLength = 64, length = 0;
    uint8_t hash[32], signature[64], certificate[1000], back[1000];
    int ok = 0;
    size_t i;
    for (i = 0; i < sizeof certificate; ++i) certificate[i] = (uint8_t)(i * 7);
    memset(hash, 0x33, sizeof hash);
    snprintf(connection, sizeof connection, "UPIN=%s;CONT=bp-demo", userPin);
    if (!check("BP_AcquireContext",
               BP_AcquireContext(&ctx, connection, BP_ACQ_CREATE | BP_ACQ_ECC))) {
        memset(connection, 0, sizeof connection);
        return 0;
    }
    length = sizeof back;
    ok = check("BP_GenKP", BP_GenKP(ctx, 0)) &&
         check("BP_Sign", BP_Sign(ctx, 0, hash, 32, signature, &signatureLength)) &&
         check("BP_VerifyEx", BP_VerifyEx(ctx, 0, hash, 32, signature, 64)) &&
         check("BP_SetCertificate", BP_SetCertificate(ctx, 0, certificate, sizeof certificate)) &&
         check("BP_GetCertificate", BP_GetCertificate(ctx, 0, back, &length)) &&
         length == sizeof certificate && memcmp(back, certificate, length) == 0;
    printf("  container \"bp-demo\": its SM2 pair signs and verifies, a certificate of %u "
           "bytes reads back: %s\n", length, ok ? "yes" : "NO");
    ok = check("BP_ReleaseContext", BP_ReleaseContext(ctx)) && ok;
    /* A delete's context holds no container. */
    ok = check("BP_AcquireContext",
               BP_AcquireContext(&gone, connection, BP_ACQ_DELETE | BP_ACQ_ECC)) &&
         check("BP_ReleaseContext", BP_ReleaseContext(gone)) && ok;
    memset(connection, 0, sizeof connection);
    return ok;
}

/* SHA-1 of the data through a fresh software hash: what the cipher calls fed. */
static int sha1_of(uint32_t ctx, const uint8_t* data, uint32_t n, uint8_t out[20]) {
    uint32_t hash = 0, length = 20;
    int ok = check("BP_CreateHash", BP_CreateHash(ctx, kSha1, 0, &hash)) &&
             check("BP_HashData", BP_HashData(ctx, hash, data, n)) &&
             check("BP_GetHashValue", BP_GetHashValue(ctx, hash, out, &length)) && length == 20;
    BP_DestroyHash(ctx, hash);
    return ok;
}

/* The card MAC of the data, fed in pieces at the given split points. */
static int card_mac(uint32_t ctx, const uint8_t* data, uint32_t n, uint32_t split, uint8_t out[16]) {
    uint32_t mac = 0, length = 16;
    int ok = check("BP_CreateHash", BP_CreateHash(ctx, kPChannelMac, 0, &mac)) &&
             check("BP_HashData", BP_HashData(ctx, mac, data, split)) &&
             check("BP_HashData", BP_HashData(ctx, mac, data + split, n - split)) &&
             check("BP_GetHashValue", BP_GetHashValue(ctx, mac, out, &length)) && length == 16;
    BP_DestroyHash(ctx, mac);
    return ok;
}

/* The container key pairs through the BP API: an RSA pair generated into
 * container 0 (a context of its own, by number) signs the SHA-1 value of
 * the data and verifies it, a changed value refused; an SM2 pair generated
 * into the context's container 10 encrypts 28 bytes into 128 and decrypts
 * them back. */
static int public_keys(uint32_t ctx, const char* userPin, const uint8_t* data, uint32_t n) {
    char connection[64];
    uint8_t digest[20], sig[128], secret[28], cipher[128], back[128];
    uint32_t rsa = 0, length = sizeof sig, i;
    int ok;
    snprintf(connection, sizeof connection, "UPIN=%s;CONT=0", userPin);
    ok = check("BP_AcquireContext", BP_AcquireContext(&rsa, connection, 0x10 /* by number */));
    memset(connection, 0, sizeof connection);
    if (!ok) return 0;
    ok = sha1_of(ctx, data, n, digest) && check("BP_GenKP", BP_GenKP(rsa, 0)) &&
         check("BP_Sign", BP_Sign(rsa, 0, digest, 20, sig, &length)) && length == 128 &&
         check("BP_VerifyEx", BP_VerifyEx(rsa, 0, digest, 20, sig, length));
    if (ok) {
        print_hex("RSA signature", sig, 16);
        digest[0] ^= 1;
        ok = !BP_VerifyEx(rsa, 0, digest, 20, sig, length);
        printf("  RSA pair of container 0 signs SHA-1, verifies, a changed value refused: %s\n",
               ok ? "yes" : "NO");
    }
    ok = check("BP_ReleaseContext", BP_ReleaseContext(rsa)) && ok;
    if (!ok) return 0;

    for (i = 0; i < sizeof secret; ++i) secret[i] = (uint8_t)(0xA0 + i);
    length = sizeof cipher;
    ok = check("BP_GenKP", BP_GenKP(ctx, 0)) &&
         check("BP_PKE", BP_PKE(ctx, 0, secret, sizeof secret, cipher, &length)) &&
         length == 128 && memcmp(cipher, secret, sizeof secret) != 0;
    if (ok) {
        print_hex("SM2 ciphertext", cipher, 16);
        length = sizeof back;
        ok = check("BP_SKD", BP_SKD(ctx, 0, cipher, 128, back, &length)) &&
             length == sizeof secret && memcmp(back, secret, sizeof secret) == 0;
        printf("  SM2 pair of container 10: 28 bytes encrypted to 128 and back: %s\n",
               ok ? "yes" : "NO");
    }
    memset(back, 0, sizeof back);
    memset(secret, 0, sizeof secret);
    return ok;
}

/* Why the first context was refused: no card answers (without the card, no
 * stand-in preloaded), or the card refused the PIN or has no "Default10". */
static void why_no_context(void) {
    uint32_t state;
    if (!BP_AMS_GetAC(&state)) {
        fprintf(stderr,
                "no FPGA card answers: without the card, preload its stand-in "
                "(LD_PRELOAD=<prefix>/lib/libfpgasim.so, its settings file in FPGASIM_CONFIG)\n");
    } else {
        fprintf(stderr,
                "the card refused BP_DEMO_USER_PIN, or has no container named \"Default10\" (the "
                "stand-in's settings file, named in FPGASIM_CONFIG, gives both: user_pin = ..., "
                "container = 10 Default10)\n");
    }
}

static int bp_api(const char* userPin, const char* soPin) {
    char connection[64];
    uint8_t plain[1000], data[1024], expected[20], fedEncrypt[20], fedDecrypt[20];
    uint8_t blob[29], clear[16], block[16], again[16], mac[16], macWhole[16];
    uint32_t ctx = 0, key = 0, hashE = 0, hashD = 0, host = 0, restored = 0;
    uint32_t length, blobLength = sizeof blob, i, digestLength;
    int ok = 1;
    for (i = 0; i < sizeof plain; ++i) plain[i] = (uint8_t)(i * 13 + 1);
    snprintf(connection, sizeof connection, "UPIN=%s;CONT=Default10", userPin);
    if (!check("BP_OnLoad", BP_OnLoad())) return 0;
    if (!check("BP_AcquireContext", BP_AcquireContext(&ctx, connection, 0))) {
        why_no_context();
        BP_OnUnload();
        return 0;
    }
    memset(connection, 0, sizeof connection);
    printf("  context            %u, container \"Default10\"\n", ctx);

    /* 1000 bytes under a P-channel key, SHA-1 fed on each side. */
    memcpy(data, plain, sizeof plain);
    length = sizeof plain;
    ok = check("BP_GenKey", BP_GenKey(ctx, kPChannelKey, &key)) &&
         check("BP_CreateHash", BP_CreateHash(ctx, kSha1, 0, &hashE)) &&
         check("BP_CreateHash", BP_CreateHash(ctx, kSha1, 0, &hashD)) &&
         check("BP_Encrypt", BP_Encrypt(ctx, key, hashE, true, data, &length, sizeof data)) &&
         length == 1008 && memcmp(data, plain, 16) != 0 &&
         check("BP_Decrypt", BP_Decrypt(ctx, key, hashD, true, data, &length)) &&
         length == sizeof plain && memcmp(data, plain, sizeof plain) == 0;
    digestLength = 20;
    ok = ok && check("BP_GetHashValue", BP_GetHashValue(ctx, hashE, fedEncrypt, &digestLength));
    digestLength = 20;
    ok = ok && check("BP_GetHashValue", BP_GetHashValue(ctx, hashD, fedDecrypt, &digestLength)) &&
         sha1_of(ctx, plain, sizeof plain, expected) &&
         memcmp(fedEncrypt, expected, 20) == 0 && memcmp(fedDecrypt, expected, 20) == 0;
    printf("  P-channel key      %08x: 1000 bytes encrypted to 1008 and back: %s\n", key,
           ok ? "yes" : "NO");
    print_hex("SHA-1 fed alike", expected, 20);
    BP_DestroyHash(ctx, hashE);
    BP_DestroyHash(ctx, hashD);
    BP_DestroyKey(ctx, key);

    /* A host-store key backed up as a blob and restored: it encrypts alike,
     * and the restored key decrypts what the first one encrypted. */
    if (ok) {
        memset(clear, 0x42, sizeof clear);
        memcpy(block, clear, sizeof clear);
        memcpy(again, clear, sizeof clear);
        length = 16;
        ok = check("BP_GenKey", BP_GenKey(ctx, kHostStoreKey, &host)) &&
             check("BP_BackupKey", BP_BackupKey(ctx, host, blob, &blobLength)) &&
             blobLength == 29 &&
             check("BP_RestoreKey", BP_RestoreKey(ctx, blob, blobLength, &restored)) &&
             (restored >> 24) == 6 &&
             check("BP_Encrypt", BP_Encrypt(ctx, host, 0, false, block, &length, 16)) &&
             check("BP_Encrypt", BP_Encrypt(ctx, restored, 0, false, again, &length, 16)) &&
             memcmp(block, again, 16) == 0 && memcmp(block, clear, 16) != 0 &&
             check("BP_Decrypt", BP_Decrypt(ctx, restored, 0, false, block, &length)) &&
             length == 16 && memcmp(block, clear, 16) == 0;
        printf("  host-store blob    29 bytes, the restored key encrypts alike and decrypts: %s\n",
               ok ? "yes" : "NO");
        BP_DestroyKey(ctx, host);
        BP_DestroyKey(ctx, restored);
        memset(blob, 0, sizeof blob);
    }

    /* The card MAC of 32 bytes in two pieces equals the MAC in one. */
    ok = ok && card_mac(ctx, plain, 32, 5, mac) && card_mac(ctx, plain, 32, 32, macWhole) &&
         memcmp(mac, macWhole, 16) == 0;
    if (ok) print_hex("card MAC 5 + 27", mac, 16);

    ok = ok && public_keys(ctx, userPin, plain, sizeof plain);

    if (ok) {
        printf("FPGA card, access, free-standing key pairs, containers:\n");
        ok = logons(userPin, soPin) && sm2_with_supplied_keys(ctx) && container(userPin);
        ok = check("BP_AMS_Logoff", BP_AMS_Logoff()) && ok;
    }
    ok = check("BP_ReleaseContext", BP_ReleaseContext(ctx)) && ok;
    ok = check("BP_OnUnload", BP_OnUnload()) && ok;
    return ok;
}

int main(void) {
    const char* userPin = getenv("BP_DEMO_USER_PIN");
    const char* soPin = getenv("BP_DEMO_SO_PIN");
    int ok;
    if (userPin == NULL || soPin == NULL) {
        fprintf(stderr,
                "set BP_DEMO_USER_PIN and BP_DEMO_SO_PIN to the card's user and security-officer "
                "PINs (the stand-in's: user_pin and so_pin of the settings file FPGASIM_CONFIG "
                "names)\n");
        return 2;
    }
    printf("FPGA card, BP API:\n");
    ok = bp_api(userPin, soPin);
    printf(ok ? "BP provider: every step checked out\n" : "BP provider: a step FAILED\n");
    return ok ? 0 : 1;
}
