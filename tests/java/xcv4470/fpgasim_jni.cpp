// The natives of ztkdm.testsupport.FpgaSim: the FPGA stand-in's test
// interface (libfpgasim.so, preloaded in front of the JVM) for Java tests,
// a count of the BP provider's free contexts, and a context held outside
// the bridge. Test only.
#include "ztkdm_testsupport_FpgaSim.h"

#include <dlfcn.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fpgasim.h"

namespace {

// Copies the bytes, so the caller may free or reuse its buffer afterwards. Null means the array
// could not be made and an OutOfMemoryError is pending.
jbyteArray ToJava(JNIEnv* env, const uint8_t* data, size_t size) {
    jbyteArray array = env->NewByteArray(static_cast<jsize>(size));
    if (array != nullptr && size > 0)
        env->SetByteArrayRegion(array, 0, static_cast<jsize>(size),
                                reinterpret_cast<const jbyte*>(data));
    return array;
}

// Null and an empty array give the same empty vector; setContainerKey therefore tests the Java
// reference as well.
std::vector<uint8_t> FromJava(JNIEnv* env, jbyteArray array) {
    std::vector<uint8_t> out;
    if (array == nullptr) return out;
    out.resize(static_cast<size_t>(env->GetArrayLength(array)));
    if (!out.empty())
        env->GetByteArrayRegion(array, 0, static_cast<jsize>(out.size()),
                                reinterpret_cast<jbyte*>(out.data()));
    return out;
}

// The key's SubjectPublicKeyInfo (DER), freed here; null for no key.
jbyteArray PublicDer(JNIEnv* env, EVP_PKEY* key) {
    if (key == nullptr) return nullptr;
    unsigned char* der = nullptr;
    // With der null on entry, i2d_PUBKEY allocates the buffer itself, and it has to be given back
    // with OPENSSL_free.
    const int n = i2d_PUBKEY(key, &der);
    // Freed before the length is checked, so the early return for a failed encoding doesn't leak
    // the key. The DER bytes don't depend on it any more.
    EVP_PKEY_free(key);
    if (n <= 0) return nullptr;
    jbyteArray out = ToJava(env, der, static_cast<size_t>(n));
    OPENSSL_free(der);
    return out;
}

}  // namespace

extern "C" {

JNIEXPORT void JNICALL Java_ztkdm_testsupport_FpgaSim_reset(JNIEnv*, jclass) { fpgasim_reset(); }

// Java has no unsigned int, so value and count keep their 32 bits and change only in meaning: -1
// from Java arrives as 0xFFFFFFFF.
JNIEXPORT jint JNICALL Java_ztkdm_testsupport_FpgaSim_inject(JNIEnv*, jclass, jint command,
                                                             jint kind, jint value, jint count) {
    return fpgasim_inject(command, kind, static_cast<uint32_t>(value), static_cast<unsigned>(count));
}

JNIEXPORT jint JNICALL Java_ztkdm_testsupport_FpgaSim_injectNth(JNIEnv*, jclass, jint command,
                                                                jint nth, jint kind, jint value) {
    return fpgasim_inject_nth(command, static_cast<unsigned>(nth), kind,
                              static_cast<uint32_t>(value));
}

// A code with its top bit set is a negative int in Java, and the cast restores it: -2147483647
// becomes 0x80000001.
JNIEXPORT jint JNICALL Java_ztkdm_testsupport_FpgaSim_injectControl(JNIEnv*, jclass, jint code,
                                                                    jint error, jint count) {
    return fpgasim_inject_control(static_cast<uint32_t>(code), error,
                                  static_cast<unsigned>(count));
}

JNIEXPORT void JNICALL Java_ztkdm_testsupport_FpgaSim_clearFaults(JNIEnv*, jclass) {
    fpgasim_clear_faults();
}

JNIEXPORT jint JNICALL Java_ztkdm_testsupport_FpgaSim_waitHeld(JNIEnv*, jclass, jint ms) {
    // A negative time is taken as 0, because the plain cast would turn -1 into 4294967295
    // milliseconds, a wait of about 49 days.
    return fpgasim_wait_held(ms < 0 ? 0u : static_cast<unsigned>(ms));
}

JNIEXPORT jint JNICALL Java_ztkdm_testsupport_FpgaSim_release(JNIEnv*, jclass) {
    return fpgasim_release();
}

JNIEXPORT jstring JNICALL Java_ztkdm_testsupport_FpgaSim_log(JNIEnv* env, jclass) {
    // The temporary string lives until the end of this statement, which is long enough because
    // NewStringUTF makes its own copy.
    return env->NewStringUTF(fpgasim_log_text().c_str());
}

JNIEXPORT void JNICALL Java_ztkdm_testsupport_FpgaSim_clearLog(JNIEnv*, jclass) {
    fpgasim_clear_log();
}

JNIEXPORT jint JNICALL Java_ztkdm_testsupport_FpgaSim_accessState(JNIEnv*, jclass) {
    return static_cast<jint>(fpgasim_access_state());
}

JNIEXPORT void JNICALL Java_ztkdm_testsupport_FpgaSim_setAccessState(JNIEnv*, jclass, jint state) {
    fpgasim_set_access_state(static_cast<uint32_t>(state));
}

JNIEXPORT jint JNICALL Java_ztkdm_testsupport_FpgaSim_keyObjectCount(JNIEnv*, jclass) {
    return fpgasim_key_object_count();
}

JNIEXPORT jint JNICALL Java_ztkdm_testsupport_FpgaSim_openNodeCount(JNIEnv*, jclass) {
    return fpgasim_open_node_count();
}

JNIEXPORT jbyteArray JNICALL Java_ztkdm_testsupport_FpgaSim_containerKey(JNIEnv* env, jclass,
                                                                         jint container, jint key) {
    uint8_t blob[1024];
    const int n = fpgasim_container_key(static_cast<unsigned>(container), static_cast<unsigned>(key),
                                        blob, sizeof blob);
    // Zero and negative results both become null with no exception, so the Java side can't tell
    // the two apart.
    if (n <= 0) return nullptr;
    return ToJava(env, blob, static_cast<size_t>(n));
}

JNIEXPORT jint JNICALL Java_ztkdm_testsupport_FpgaSim_setContainerKey(JNIEnv* env, jclass,
                                                                      jint container, jint key,
                                                                      jbyteArray blob) {
    const std::vector<uint8_t> bytes = FromJava(env, blob);
    // A null blob is passed as a null pointer with size 0. It is tested explicitly because data()
    // of an empty vector need not be null.
    return fpgasim_set_container_key(static_cast<unsigned>(container), static_cast<unsigned>(key),
                                     blob == nullptr ? nullptr : bytes.data(), bytes.size());
}

JNIEXPORT jbyteArray JNICALL Java_ztkdm_testsupport_FpgaSim_containerPublicKey(JNIEnv* env, jclass,
                                                                               jint container,
                                                                               jint key) {
    // The key returned here is handed over to PublicDer, which frees it.
    return PublicDer(env, fpgasim_container_pkey(static_cast<unsigned>(container),
                                                 static_cast<unsigned>(key)));
}

JNIEXPORT jbyteArray JNICALL Java_ztkdm_testsupport_FpgaSim_blobPublicKey(JNIEnv* env, jclass,
                                                                          jbyteArray blob) {
    const std::vector<uint8_t> bytes = FromJava(env, blob);
    // Unlike in setContainerKey, a null blob is not set apart here: it goes on as an empty one
    // with size 0.
    return PublicDer(env, fpgasim_blob_pkey(bytes.data(), bytes.size()));
}

// The provider loaded from `path` (already loaded: RTLD_NOLOAD), its
// context functions looked up; ok() false when any is missing.
class Provider {
public:
    // Each early return leaves the function pointers null, so ok() is the one check a user needs
    // before calling through them.
    Provider(JNIEnv* env, jstring path) {
        const char* file = env->GetStringUTFChars(path, nullptr);
        if (file == nullptr) return;
        // RTLD_NOLOAD gives a handle only if the library is already in the process and never loads
        // a second one. A path that isn't loaded ends in ok() being false.
        library_ = ::dlopen(file, RTLD_NOW | RTLD_NOLOAD);
        // Released before the handle is checked, so the string is given back on both paths.
        env->ReleaseStringUTFChars(path, file);
        if (library_ == nullptr) return;
        acquire = reinterpret_cast<Acquire>(::dlsym(library_, "BP_AcquireContext"));
        release = reinterpret_cast<Release>(::dlsym(library_, "BP_ReleaseContext"));
    }
    ~Provider() {
        // A successful dlopen adds a reference even with RTLD_NOLOAD, and this gives it back. The
        // function pointers should not be used beyond the object's life.
        if (library_ != nullptr) ::dlclose(library_);
    }
    // A copy would close the same reference a second time.
    Provider(const Provider&) = delete;
    Provider& operator=(const Provider&) = delete;
    bool ok() const { return acquire != nullptr && release != nullptr; }

    using Acquire = bool (*)(uint32_t*, const char*, uint32_t);
    using Release = bool (*)(uint32_t);
    Acquire acquire = nullptr;
    Release release = nullptr;

private:
    void* library_ = nullptr;
};

// How many contexts the provider hands out now, up to its 19: each is
// acquired on "Default10" and released again.
JNIEXPORT jint JNICALL Java_ztkdm_testsupport_FpgaSim_freeContexts(JNIEnv* env, jclass,
                                                                   jstring path) {
    const Provider provider(env, path);
    // -1 means the provider could not be used, as distinct from 0, which means it had no context
    // left.
    if (!provider.ok()) return -1;
    // Contexts are collected and kept until the count is complete; releasing each one at once
    // would let the same context be counted again. The limit of 20 is one above the expected 19,
    // so a provider that hands out too many shows up and the loop still ends.
    std::vector<uint32_t> held;
    uint32_t context = 0;
    while (held.size() < 20 && provider.acquire(&context, "Default10", 0)) held.push_back(context);
    for (uint32_t c : held) provider.release(c);
    return static_cast<jint>(held.size());
}

// A context of the provider on a container by number (BP_ACQ_BYNUMBER), kept
// until releaseContext: its handle, or -1.
JNIEXPORT jlong JNICALL Java_ztkdm_testsupport_FpgaSim_acquireContext(JNIEnv* env, jclass,
                                                                      jstring path,
                                                                      jint container) {
    // This object drops its library reference on return while the context stays held. The library
    // remains loaded through the reference that let RTLD_NOLOAD succeed.
    const Provider provider(env, path);
    uint32_t context = 0;
    // The container number is passed as decimal text in place of a name, so 3 becomes "3".
    const std::string number = std::to_string(container);
    if (!provider.ok() || !provider.acquire(&context, number.c_str(), 0x10)) return -1;
    // Widening from unsigned keeps each handle at zero or above, so even 0xFFFFFFFF comes back as
    // 4294967295 and can't be mistaken for -1.
    return static_cast<jlong>(context);
}

// No handle is recorded on this side, so the caller must pass the value from acquireContext
// together with the same path. False covers both an unusable provider and a release that it
// refused.
JNIEXPORT jboolean JNICALL Java_ztkdm_testsupport_FpgaSim_releaseContext(JNIEnv* env, jclass,
                                                                        jstring path,
                                                                        jlong context) {
    const Provider provider(env, path);
    return provider.ok() && provider.release(static_cast<uint32_t>(context)) ? JNI_TRUE
                                                                              : JNI_FALSE;
}

}  // extern "C"
