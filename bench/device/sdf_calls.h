/*
 * The SDF calls the bridges' benchmarks put next to a Java native, each as
 * the native makes it, with its own output buffers: shared by the C program
 * (sign_bench.c) and the in-process C side of DeviceSignBench
 * (call_bench_jni.c).
 */
#ifndef ZTKDM_BENCH_SDF_CALLS_H
#define ZTKDM_BENCH_SDF_CALLS_H

#include <string.h>

#include "sdf.h"

/* "ex": SDF_InternalSign_ECC_Ex (Device.sm2InternalSign); "plain":
 * SDF_InternalSign_ECC (_jni_InternalSignECC), both of a 32-byte digest with
 * key index 1; "encrypt": SDF_Encrypt of 16 bytes in SM4-ECB (Device.encrypt);
 * "random": SDF_GenerateRandom of 16 bytes (Device.generateRandom(16)). */
enum SdfCall { kSignEx, kSignPlain, kEncrypt, kRandom, kSdfCalls };

static const char* const kSdfCallNames[kSdfCalls] = {"ex", "plain", "encrypt", "random"};

/* The call of the name, or -1. */
static inline int SdfCallNamed(const char* name) {
    for (int i = 0; i < kSdfCalls; ++i)
        if (strcmp(name, kSdfCallNames[i]) == 0) return i;
    return -1;
}

/* key: a key handle of the session (encrypt only). */
static inline unsigned int SdfCallOnce(enum SdfCall call, SGD_HANDLE session, SGD_HANDLE key) {
    unsigned char input[32];
    memset(input, 0x5A, sizeof input);
    switch (call) {
    case kSignPlain: {
        ECCSignature signature;
        return SDF_InternalSign_ECC(session, 1, input, 32, &signature);
    }
    case kEncrypt: {
        unsigned char iv[16] = {0}, out[16];
        unsigned int length = 0;
        return SDF_Encrypt(session, key, SGD_SM4_ECB, iv, input, 16, out, &length);
    }
    case kRandom: {
        unsigned char out[16];
        return SDF_GenerateRandom(session, 16, out);
    }
    default: {
        ECCSignature signature;
        return SDF_InternalSign_ECC_Ex(session, 1, SGD_SM2_SIGN, input, 32, &signature);
    }
    }
}

/* The key handle the encrypt call uses: 16 bytes of 0x42, as the Java side imports. */
static inline unsigned int SdfCallKey(SGD_HANDLE session, SGD_HANDLE* key) {
    unsigned char bytes[16];
    memset(bytes, 0x42, sizeof bytes);
    return SDF_ImportKey(session, bytes, sizeof bytes, key);
}

#endif
