/*
 * Calls per second on one shared session from N threads, through the shared
 * libztkdm.so as a C program calls it: the baseline of the Java bridges'
 * benchmarks (bench/run_sign_bench.sh). CALL names the SDF call the bridge
 * makes: "ex" an internal SM2 signature by SDF_InternalSign_ECC_Ex (the
 * Device binding's sm2InternalSign, DeviceSignBench.java; the default),
 * "plain" by SDF_InternalSign_ECC (the XCV5580 bridge, XCV5580SignBench.java),
 * and two cheap calls of the Device binding: "encrypt" SDF_Encrypt of 16
 * bytes in SM4-ECB with an imported key (encrypt), "random"
 * SDF_GenerateRandom of 16 bytes (generateRandom(16)).
 * Usage: sdf_sign_bench THREADS SECONDS [ex|plain|encrypt|random]  (the
 * stand-in's directory in ZTKDM_DEVICE_DIR, the SM2 signing pair of key
 * index 1 in the card).
 */
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "sdf_calls.h"

static SGD_HANDLE g_session;
static SGD_HANDLE g_key;
static volatile int g_stop;
static volatile int g_failed;
static enum SdfCall g_call = kSignEx;

static double Now(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

static void* Caller(void* arg) {
    unsigned long* calls = (unsigned long*)arg;
    while (!g_stop) {
        if (SdfCallOnce(g_call, g_session, g_key) != 0) {
            g_failed = 1;
            break;
        }
        ++*calls;
    }
    return NULL;
}

int main(int argc, char** argv) {
    int threads = argc > 1 ? atoi(argv[1]) : 1;
    double seconds = argc > 2 ? atof(argv[2]) : 2.0;
    SGD_HANDLE device = NULL;
    if (threads < 1 || threads > 64 || seconds <= 0) return 2;
    if (argc > 3) {
        const int call = SdfCallNamed(argv[3]);
        if (call < 0) return 2;
        g_call = (enum SdfCall)call;
    }
    if (SDF_OpenDevice(&device) != 0 || SDF_OpenSession(device, &g_session) != 0) {
        fprintf(stderr, "cannot open the device\n");
        return 1;
    }
    if (g_call == kEncrypt && SdfCallKey(g_session, &g_key) != 0) {
        fprintf(stderr, "cannot import the key\n");
        return 1;
    }
    pthread_t tid[64];
    unsigned long calls[64] = {0};
    /* A warm-up call, so that connections and locks are set up before timing. */
    if (SdfCallOnce(g_call, g_session, g_key) != 0) {
        fprintf(stderr, "the %s call failed (for a signature: no SM2 signing pair at key index 1)\n",
                kSdfCallNames[g_call]);
        return 1;
    }
    double start = Now();
    for (int i = 0; i < threads; ++i) pthread_create(&tid[i], NULL, Caller, &calls[i]);
    struct timespec pause = {(time_t)seconds, (long)((seconds - (double)(time_t)seconds) * 1e9)};
    nanosleep(&pause, NULL);
    g_stop = 1;
    unsigned long total = 0;
    for (int i = 0; i < threads; ++i) {
        pthread_join(tid[i], NULL);
        total += calls[i];
    }
    double elapsed = Now() - start;
    if (g_key != NULL) SDF_DestroyKey(g_session, g_key);
    SDF_CloseSession(g_session);
    SDF_CloseDevice(device);
    if (g_failed) {
        fprintf(stderr, "a %s call failed\n", kSdfCallNames[g_call]);
        return 1;
    }
    printf("%.0f\n", (double)total / elapsed);
    return 0;
}
