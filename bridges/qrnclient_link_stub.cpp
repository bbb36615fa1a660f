// The signing client's names for the link of libOpenSSLUtilJni.so only: a
// library with the client's soname (libqrnclient.so) that defines the five
// functions of qrnclient.h, so the bridge records its need of the client
// and --no-undefined holds. It is never installed and no RUNPATH leads to
// it; at run time the loader finds the real client. Should it be loaded all
// the same, every call fails: no key loads and nothing is signed.
#include "qrnclient.h"

#define QRNCLIENT_STUB extern "C" __attribute__((visibility("default")))

QRNCLIENT_STUB int tqe_init(const void*, const void*, const void*) { return -1; }

QRNCLIENT_STUB int tqe_clean(void) { return -1; }

QRNCLIENT_STUB void* tqe_pkcs8_load_key(const char*, const void*) { return nullptr; }

QRNCLIENT_STUB void tqe_pkcs8_free_key(void*) {}

QRNCLIENT_STUB int tqe_fast_sign(const unsigned char*, size_t, void*, const char*, char* out,
                                 size_t outLen) {
    if (out != nullptr && outLen > 0) {
        out[0] = '\0';
    }
    return -1;
}
