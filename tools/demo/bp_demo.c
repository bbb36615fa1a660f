/*
 * Drives the BP provider (libXCV4470JniNativeImpl) end to end. First through
 * the BP API as an engine does: loads the provider, acquires a context with a
 * connection string (the user's PIN and the container "Default10"), encrypts
 * and decrypts 1000 bytes with a P-channel key while each side feeds a SHA-1
 * hash with the plain text, backs a host-store key up as a 29-byte blob and
 * restores it, has the card MAC a message given in two pieces, signs a
 * SHA-1 value with a container's RSA pair and verifies it, encrypts to the
 * context's SM2 pair and decrypts, releases the context and unloads. Then through its exported service functions: logs the user and the security officer on to
 * the FPGA card, draws card random bytes, makes a free-standing SM2 key pair
 * on the card and signs and verifies with it (a changed hash refused),
 * creates a named key container, generates an SM2 pair in it, signs with
 * it and stores and reads back a certificate, then frees the container,
 * encrypts and decrypts with a host-store key whose cipher runs on the card
 * and restores that key from its blob, and logs off. Run against the driver
 * stand-in (LD_PRELOAD=libfpgasim.so, its PINs from FPGASIM_CONFIG) or a
 * card. Exit status 0 when every call succeeded and every result checked out.
 *
 * The prototypes are the provider's exported C functions (bool results).
 */
#include <stdbool.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

bool AMS_Open(int type, int index, uint32_t* handle);
bool AMS_Close(uint32_t handle);
bool AMS_GetAC(uint32_t handle, uint32_t* state);
bool AMS_ULogon(uint32_t handle, const char* pin);
bool AMS_SOLogon(uint32_t handle, const char* pin);
bool AMS_Logoff(uint32_t handle);
uint32_t DAS_GetError(void);
bool RGS_GenRandom(uint32_t h, uint8_t* buffer, uint32_t n);
bool AXS_GenKPEx(uint32_t h, uint32_t container, uint8_t* out, uint32_t* length);
bool AXS_SignHashEx(uint32_t h, uint32_t container, const uint8_t* blob, uint32_t n,
                    const uint8_t* hash, uint32_t hashLength, uint8_t* signature,
                    uint32_t* signatureLength);
bool AXS_VerifySignEx(uint32_t h, uint32_t container, const uint8_t* blob, uint32_t n,
                      const uint8_t* hash, uint32_t hashLength, const uint8_t* signature,
                      uint32_t signatureLength);
bool ACS_Open(int type, int index, uint32_t* h);
bool ACS_Close(uint32_t h);
bool ACS_ContainerAcquire(uint32_t h, const char* name, uint32_t* out, bool create,
                          uint32_t flags);
bool ACS_ContainerRelease(uint32_t h, uint32_t containerHandle, bool remove);
bool ACS_GenKey(uint32_t h, uint32_t containerHandle, uint32_t keyIndex, uint32_t* keyHandle);
bool ACS_SignHash(uint32_t h, uint32_t keyHandle, const uint8_t* hash, uint32_t hashLength,
                  uint8_t* signature, uint32_t* signatureLength);
bool ACS_VerifySign(uint32_t h, uint32_t keyHandle, const uint8_t* hash, uint32_t hashLength,
                    const uint8_t* signature, uint32_t signatureLength);
bool ACS_SetCertificate(uint32_t h, uint32_t keyHandle, const uint8_t* certificate,
                        uint32_t length);
bool ACS_GetCertificate(uint32_t h, uint32_t keyHandle, uint8_t* out, uint32_t* length);
bool BXS_Open(int type, int index, uint32_t* h);
bool BXS_Close(uint32_t h);
bool BXS_GenKey(uint32_t h, uint32_t alg, uint32_t* hKey);
bool BXS_DestroyKey(uint32_t h, uint32_t hKey);
bool BXS_BackupKey(uint32_t h, uint32_t hKey, uint8_t* out, uint32_t* length);
bool BXS_RestoreKey(uint32_t h, const uint8_t* blob, uint32_t length, uint32_t* hKey);
bool BXS_Encrypt(uint32_t h, uint32_t hKey, uint8_t* data, uint32_t length);
bool BXS_Decrypt(uint32_t h, uint32_t hKey, uint8_t* data, uint32_t length);

/* The BP API. */
bool BP_OnLoad(void);
bool BP_OnUnload(void);
bool BP_AcquireContext(uint32_t* context, const char* str, uint32_t flags);
bool BP_ReleaseContext(uint32_t context);
bool BP_GenKey(uint32_t context, uint32_t alg, uint32_t* hKey);
bool BP_DestroyKey(uint32_t context, uint32_t hKey);
bool BP_BackupKey(uint32_t context, uint32_t hKey, uint8_t* out, uint32_t* length);
bool BP_RestoreKey(uint32_t context, const uint8_t* blob, uint32_t length, uint32_t* hKey);
bool BP_Encrypt(uint32_t context, uint32_t hKey, uint32_t hHash, bool final, uint8_t* data,
                uint32_t* length, uint32_t capacity);
bool BP_Decrypt(uint32_t context, uint32_t hKey, uint32_t hHash, bool final, uint8_t* data,
                uint32_t* length);
bool BP_CreateHash(uint32_t context, uint32_t algorithm, uint32_t hKey, uint32_t* hHash);
bool BP_HashData(uint32_t context, uint32_t hHash, const uint8_t* data, uint32_t length);
bool BP_GetHashValue(uint32_t context, uint32_t hHash, uint8_t* out, uint32_t* length);
bool BP_DestroyHash(uint32_t context, uint32_t hHash);
bool BP_GenKP(uint32_t context, uint32_t keyPair);
bool BP_Sign(uint32_t context, uint32_t keyPair, const uint8_t* data, uint32_t n, uint8_t* sig,
             uint32_t* length);
bool BP_VerifyEx(uint32_t context, uint32_t keyPair, const uint8_t* data, uint32_t n,
                 const uint8_t* sig, uint32_t sigLength);
bool BP_PKE(uint32_t context, uint32_t keyPair, const uint8_t* in, uint32_t n, uint8_t* out,
            uint32_t* length);
bool BP_SKD(uint32_t context, uint32_t keyPair, const uint8_t* in, uint32_t n, uint8_t* out,
            uint32_t* length);

enum {
    kPChannelKey = 0x04000001, /* key tag 4, card algorithm 0 */
    kHostStoreKey = 0x06000001,
    kSha1 = 0x81000000,
    kPChannelMac = 0x84000000
};

enum { kSChannel = 7, kSm2Container = 11 /* container 10, the first SM2 one, + 1 */ };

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

static int logons(uint32_t h, const char* userPin, const char* soPin) {
    uint32_t state = 9;
    if (!check("AMS_GetAC", AMS_GetAC(h, &state))) return 0;
    printf("  access state       %u\n", state);
    if (!check("AMS_ULogon", AMS_ULogon(h, userPin)) || !check("AMS_GetAC", AMS_GetAC(h, &state)))
        return 0;
    printf("  user logged on     state %u\n", state);
    if (!check("AMS_SOLogon", AMS_SOLogon(h, soPin)) || !check("AMS_GetAC", AMS_GetAC(h, &state)))
        return 0;
    printf("  officer logged on  state %u (challenge and response)\n", state);
    return state == 2;
}

/* A free-standing SM2 pair: the card's 104-byte blob, public key (68) then
 * private key (36); a hash signed with the private part, verified with the
 * public part, and a changed hash refused. */
static int sm2_with_supplied_keys(uint32_t h) {
    uint8_t pair[1024], hash[32], signature[64];
    uint32_t length = sizeof pair, signatureLength = 0;
    if (!check("RGS_GenRandom", RGS_GenRandom(h, hash, sizeof hash))) return 0;
    print_hex("card random", hash, 16);
    if (!check("AXS_GenKPEx", AXS_GenKPEx(h, kSm2Container, pair, &length))) return 0;
    printf("  SM2 pair blob      %u bytes\n", length);
    if (length != 104) return 0;
    if (!check("AXS_SignHashEx", AXS_SignHashEx(h, kSm2Container, pair + 68, 36, hash, 32,
                                                signature, &signatureLength)))
        return 0;
    print_hex("SM2 signature r", signature, 32);
    if (!check("AXS_VerifySignEx",
               AXS_VerifySignEx(h, kSm2Container, pair, 68, hash, 32, signature, 64)))
        return 0;
    hash[0] ^= 1;
    if (AXS_VerifySignEx(h, kSm2Container, pair, 68, hash, 32, signature, 64)) {
        fprintf(stderr, "a changed hash verified\n");
        return 0;
    }
    printf("  verified; a changed hash refused (0x%08x)\n", DAS_GetError());
    memset(pair, 0, sizeof pair);
    return 1;
}

/* A key container: created under a name (from container 10 up, the SM2
 * ones), an SM2 pair generated into it as key pair 0, a hash signed and
 * verified, a 1000-byte certificate stored in pieces and read back; then
 * the container freed (its pairs destroyed). */
static int container(void) {
    uint32_t h = 0xFFFFFFFF, handle = 0, key = 0, signatureLength = 0, length = 0;
    uint8_t hash[32], signature[64], certificate[1000], back[1000];
    int ok = 0;
    size_t i;
    for (i = 0; i < sizeof certificate; ++i) certificate[i] = (uint8_t)(i * 7);
    memset(hash, 0x33, sizeof hash);
    if (!check("ACS_Open", ACS_Open(kSChannel, 0, &h))) return 0;
    if (check("ACS_ContainerAcquire", ACS_ContainerAcquire(h, "bp-demo", &handle, true, 0x08))) {
        printf("  container          \"bp-demo\" is number %u\n", handle - 1);
        length = sizeof back;
        ok = check("ACS_GenKey", ACS_GenKey(h, handle, 0, &key)) &&
             check("ACS_SignHash",
                   ACS_SignHash(h, key, hash, 32, signature, &signatureLength)) &&
             check("ACS_VerifySign", ACS_VerifySign(h, key, hash, 32, signature, 64)) &&
             check("ACS_SetCertificate",
                   ACS_SetCertificate(h, key, certificate, sizeof certificate)) &&
             check("ACS_GetCertificate", ACS_GetCertificate(h, key, back, &length)) &&
             length == sizeof certificate && memcmp(back, certificate, length) == 0;
        printf("  its SM2 pair signs and verifies, certificate of %u bytes read back: %s\n",
               length, ok ? "yes" : "NO");
        ok = check("ACS_ContainerRelease", ACS_ContainerRelease(h, handle, true)) && ok;
    }
    ACS_Close(h);
    return ok;
}

/* A host-store key: the cipher of each block on the card, the key kept in
 * the process; backed up as a 29-byte blob and restored, it encrypts alike. */
static int host_store_key(void) {
    uint32_t h = 0xFFFFFFFF, key = 0, restored = 0, length = 29;
    uint8_t data[32], copy[32], again[32], blob[29];
    int ok = 0;
    memset(data, 0x5A, sizeof data);
    if (!check("BXS_Open", BXS_Open(kSChannel, 0, &h))) return 0;
    if (check("BXS_GenKey", BXS_GenKey(h, 0x06000000, &key)) &&
        check("BXS_BackupKey", BXS_BackupKey(h, key, blob, &length)) &&
        check("BXS_RestoreKey", BXS_RestoreKey(h, blob, length, &restored))) {
        memcpy(copy, data, sizeof data);
        memcpy(again, data, sizeof data);
        if (check("BXS_Encrypt", BXS_Encrypt(h, key, copy, sizeof copy)) &&
            check("BXS_Encrypt", BXS_Encrypt(h, restored, again, sizeof again))) {
            print_hex("host-store cipher", copy, 16);
            ok = memcmp(copy, again, sizeof copy) == 0 && memcmp(copy, data, 16) != 0 &&
                 memcmp(copy, copy + 16, 16) == 0 /* ECB: equal blocks */ &&
                 check("BXS_Decrypt", BXS_Decrypt(h, key, copy, sizeof copy)) &&
                 memcmp(copy, data, sizeof data) == 0;
            printf("  restored key encrypts alike, decrypts back: %s\n", ok ? "yes" : "NO");
        }
    }
    BXS_DestroyKey(h, key);
    BXS_DestroyKey(h, restored);
    memset(blob, 0, sizeof blob);
    BXS_Close(h);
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

static int bp_api(const char* userPin) {
    char connection[64];
    uint8_t plain[1000], data[1024], expected[20], fedEncrypt[20], fedDecrypt[20];
    uint8_t blob[29], block[16], again[16], mac[16], macWhole[16];
    uint32_t ctx = 0, key = 0, hashE = 0, hashD = 0, host = 0, restored = 0;
    uint32_t length, blobLength = sizeof blob, i, digestLength;
    int ok = 1;
    for (i = 0; i < sizeof plain; ++i) plain[i] = (uint8_t)(i * 13 + 1);
    snprintf(connection, sizeof connection, "UPIN=%s;CONT=Default10", userPin);
    if (!check("BP_OnLoad", BP_OnLoad())) return 0;
    if (!check("BP_AcquireContext", BP_AcquireContext(&ctx, connection, 0))) {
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

    /* A host-store key backed up as a blob and restored: it encrypts alike. */
    if (ok) {
        memset(block, 0x42, sizeof block);
        memcpy(again, block, sizeof block);
        length = 16;
        ok = check("BP_GenKey", BP_GenKey(ctx, kHostStoreKey, &host)) &&
             check("BP_BackupKey", BP_BackupKey(ctx, host, blob, &blobLength)) &&
             blobLength == 29 &&
             check("BP_RestoreKey", BP_RestoreKey(ctx, blob, blobLength, &restored)) &&
             (restored >> 24) == 6 &&
             check("BP_Encrypt", BP_Encrypt(ctx, host, 0, false, block, &length, 16)) &&
             check("BP_Encrypt", BP_Encrypt(ctx, restored, 0, false, again, &length, 16)) &&
             memcmp(block, again, 16) == 0;
        printf("  host-store blob    29 bytes, the restored key encrypts alike: %s\n",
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

    ok = check("BP_ReleaseContext", BP_ReleaseContext(ctx)) && ok;
    ok = check("BP_OnUnload", BP_OnUnload()) && ok;
    return ok;
}

int main(void) {
    const char* userPin = getenv("BP_DEMO_USER_PIN");
    const char* soPin = getenv("BP_DEMO_SO_PIN");
    uint32_t h = 0xFFFFFFFF;
    int ok;
    if (userPin == NULL || soPin == NULL) {
        fprintf(stderr, "set BP_DEMO_USER_PIN and BP_DEMO_SO_PIN\n");
        return 2;
    }
    printf("FPGA card, BP API:\n");
    if (!bp_api(userPin)) {
        printf("BP provider: a step FAILED\n");
        return 1;
    }
    printf("FPGA card, S channel services:\n");
    if (!check("AMS_Open", AMS_Open(kSChannel, 0, &h))) return 1;
    ok = logons(h, userPin, soPin) && sm2_with_supplied_keys(h) && container() &&
         host_store_key();
    ok = check("AMS_Logoff", AMS_Logoff(h)) && ok;
    AMS_Close(h);
    printf(ok ? "BP provider: every step checked out\n" : "BP provider: a step FAILED\n");
    return ok ? 0 : 1;
}
