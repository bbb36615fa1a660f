/*
 * Drives the BP provider (libXCV4470JniNativeImpl) end to end through its
 * exported service functions: logs the user and the security officer on to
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

int main(void) {
    const char* userPin = getenv("BP_DEMO_USER_PIN");
    const char* soPin = getenv("BP_DEMO_SO_PIN");
    uint32_t h = 0xFFFFFFFF;
    int ok;
    if (userPin == NULL || soPin == NULL) {
        fprintf(stderr, "set BP_DEMO_USER_PIN and BP_DEMO_SO_PIN\n");
        return 2;
    }
    printf("FPGA card, S channel:\n");
    if (!check("AMS_Open", AMS_Open(kSChannel, 0, &h))) return 1;
    ok = logons(h, userPin, soPin) && sm2_with_supplied_keys(h) && container() &&
         host_store_key();
    ok = check("AMS_Logoff", AMS_Logoff(h)) && ok;
    AMS_Close(h);
    printf(ok ? "BP provider: every step checked out\n" : "BP provider: a step FAILED\n");
    return ok ? 0 : 1;
}
