/*
 * The C side of DeviceSignBench's interleaved runs, inside the JVM's own
 * process: blocks of the same SDF call the binding's native makes
 * (sdf_calls.h), on a device and session of its own, so that C and Java
 * blocks take turns within one process and a drift of the machine or the
 * stand-in hits both alike.
 */
#include <jni.h>

#include "sdf_calls.h"

static SGD_HANDLE g_device;
static SGD_HANDLE g_session;
static SGD_HANDLE g_key;

/* Opens the device and session (and the key of the encrypt call); the first nonzero code. */
JNIEXPORT jint JNICALL Java_DeviceSignBench_cOpen(JNIEnv* env, jclass cls) {
    (void)env;
    (void)cls;
    unsigned int rc = SDF_OpenDevice(&g_device);
    if (rc == 0) rc = SDF_OpenSession(g_device, &g_session);
    if (rc == 0) rc = SdfCallKey(g_session, &g_key);
    return (jint)rc;
}

/* `count` calls of the named kind; the first nonzero code ends them. */
JNIEXPORT jint JNICALL Java_DeviceSignBench_cCalls(JNIEnv* env, jclass cls, jint call, jint count) {
    (void)env;
    (void)cls;
    if (call < 0 || call >= kSdfCalls) return -1;
    for (jint i = 0; i < count; ++i) {
        const unsigned int rc = SdfCallOnce((enum SdfCall)call, g_session, g_key);
        if (rc != 0) return (jint)rc;
    }
    return 0;
}

JNIEXPORT void JNICALL Java_DeviceSignBench_cClose(JNIEnv* env, jclass cls) {
    (void)env;
    (void)cls;
    SDF_DestroyKey(g_session, g_key);
    SDF_CloseSession(g_session);
    SDF_CloseDevice(g_device);
}
