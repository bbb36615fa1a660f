/*
 * Internal SM2 signatures per second on one shared session from N threads,
 * through the shared libztkdm.so as a C program calls it: the baseline of
 * the Java bridges' benchmarks (bench/run_sign_bench.sh). CALL names the SDF
 * function the bridge calls: "ex" SDF_InternalSign_ECC_Ex (the Device
 * binding, DeviceSignBench.java; the default), "plain" SDF_InternalSign_ECC
 * (the XCV5580 bridge, XCV5580SignBench.java).
 * Usage: sdf_sign_bench THREADS SECONDS [ex|plain]  (the stand-in's directory
 * in ZTKDM_DEVICE_DIR, the SM2 signing pair of key index 1 in the card).
 */
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "sdf.h"

static SGD_HANDLE g_session;
static volatile int g_stop;
static volatile int g_failed;
static int g_plain;

static unsigned int Sign(const unsigned char* digest, ECCSignature* signature) {
    unsigned char* data = (unsigned char*)digest;
    return g_plain ? SDF_InternalSign_ECC(g_session, 1, data, 32, signature)
                   : SDF_InternalSign_ECC_Ex(g_session, 1, SGD_SM2_SIGN, data, 32, signature);
}

static double Now(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

static void* Signer(void* arg) {
    unsigned long* calls = (unsigned long*)arg;
    unsigned char digest[32];
    ECCSignature signature;
    memset(digest, 0x5A, sizeof digest);
    while (!g_stop) {
        if (Sign(digest, &signature) != 0) {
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
        if (strcmp(argv[3], "plain") == 0)
            g_plain = 1;
        else if (strcmp(argv[3], "ex") != 0)
            return 2;
    }
    if (SDF_OpenDevice(&device) != 0 || SDF_OpenSession(device, &g_session) != 0) {
        fprintf(stderr, "cannot open the device\n");
        return 1;
    }
    pthread_t tid[64];
    unsigned long calls[64] = {0};
    /* A warm-up call, so that connections and locks are set up before timing. */
    {
        unsigned char digest[32] = {0};
        ECCSignature signature;
        if (Sign(digest, &signature) != 0) {
            fprintf(stderr, "no SM2 signing pair at key index 1\n");
            return 1;
        }
    }
    double start = Now();
    for (int i = 0; i < threads; ++i) pthread_create(&tid[i], NULL, Signer, &calls[i]);
    struct timespec pause = {(time_t)seconds, (long)((seconds - (double)(time_t)seconds) * 1e9)};
    nanosleep(&pause, NULL);
    g_stop = 1;
    unsigned long total = 0;
    for (int i = 0; i < threads; ++i) {
        pthread_join(tid[i], NULL);
        total += calls[i];
    }
    double elapsed = Now() - start;
    SDF_CloseSession(g_session);
    SDF_CloseDevice(device);
    if (g_failed) {
        fprintf(stderr, "a signature failed\n");
        return 1;
    }
    printf("%.0f\n", (double)total / elapsed);
    return 0;
}
