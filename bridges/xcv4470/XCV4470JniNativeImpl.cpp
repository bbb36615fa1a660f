// The natives of mardek.common.ciphrel.jni.xcv4470.XCV4470JniNativeImpl over
// the BP provider. A native that touches a key acquires a context of its own
// (by container number, or the container "Default10" for the key and random
// natives), runs its BP calls in order, writes the holder, cleans up (key,
// hash, context) on every path and returns an MK_* code; nothing survives the
// call. Every argument is checked before the context is taken: a null array,
// string or holder, or a length the work buffers cannot hold, gives the code
// of the row's first BP call (false for the boolean natives). Arrays and the
// PIN are copied in (GetByteArrayRegion, GetStringUTFRegion) into buffers of
// our own that are wiped, as are the work buffers; nothing is copied back
// into a Java array. A holder that cannot take the output (too short, no
// field, "value" null or of another type) gives MK_ERR_Return_SIZE_LACK. No
// JNI call follows a pending exception, and none is cleared.
#include "XCV4470JniNativeImpl.h"

#if __has_include("mardek_common_ciphrel_jni_xcv4470_XCV4470JniNativeImpl.h")
// javac -h's declarations: a signature that differs fails the build.
#include "mardek_common_ciphrel_jni_xcv4470_XCV4470JniNativeImpl.h"
#endif

#include <jni.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "JNIObjectEx.h"
#include "api/BP.h"
#include "api/BPAsym.h"
#include "api/BPHash.h"
#include "api/BPKeys.h"
#include "api/BPMaintenance.h"
#include "jni_support.h"
#include "runtime/wipe.h"

#define XCV4470_NATIVE(name) Java_mardek_common_ciphrel_jni_xcv4470_XCV4470JniNativeImpl__1jni_1##name

namespace {

using bridges::JavaBytes;
using bridges::JavaUtf;

constexpr char kDefaultContainer[] = "Default10";
constexpr uint32_t kByNumber = BP_ACQ_BYNUMBER;
constexpr uint32_t kWorkBytes = 1024;       // signatures, decryptions, key pairs, random bytes
constexpr uint32_t kPublicKeyBytes = 512;   // a public-key blob
constexpr uint32_t kKeyBlobBytes = 64;      // a key blob
constexpr uint32_t kVersionBytes = 1024;    // the provider's version text
constexpr uint32_t kEncryptCapacity = 2048; // BP_Encrypt's room, at most
constexpr size_t kRawBlockCopy = 224;       // what _jni_SK/_jni_PK hand over
constexpr jint kMaxRandom = static_cast<jint>(kWorkBytes);  // all the work buffer holds

// A stack work buffer, zeroed when made and wiped when it goes.
template <uint32_t N>
struct Work {
    uint8_t bytes[N] = {};
    ~Work() { ztkdm::SecureWipeObject(bytes); }
    static constexpr uint32_t size = N;
};

uint32_t Length(const JavaBytes& bytes) { return static_cast<uint32_t>(bytes.size()); }

// The context of one call: acquired by the constructor, released by Finish,
// which folds the release's failure into the code (only an MK_OK changes).
class Context {
public:
    Context(const char* name, uint32_t flags) { acquired_ = BP_AcquireContext(&handle_, name, flags); }
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;
    ~Context() {
        if (acquired_) BP_ReleaseContext(handle_);
    }
    bool acquired() const { return acquired_; }
    uint32_t handle() const { return handle_; }
    jint Finish(jint code) {
        if (!acquired_) return code;
        acquired_ = false;
        if (!BP_ReleaseContext(handle_) && code == MK_OK) return MK_ERR_ReleaseContext;
        return code;
    }

private:
    uint32_t handle_ = 0;
    bool acquired_ = false;
};

// The holder takes count bytes; any other outcome (too short: "size" still
// tells the length; no field; "value" null or not a byte[]) is the too-short
// code. CJNIObjectEx makes no JNI call while an exception is pending.
jint PutBytes(JNIEnv* env, jobject holder, const uint8_t* data, uint32_t count) {
    CJNIObjectEx fields(env);
    if (!fields.SetByteArrayFieldValue(holder, data, static_cast<int>(count)))
        return MK_ERR_Return_SIZE_LACK;
    return MK_OK;
}

// A key clean-up that failed turns MK_OK into MK_ERR_BP_DestroyKey.
jint AfterDestroy(jint code, bool destroyed) {
    return code == MK_OK && !destroyed ? MK_ERR_BP_DestroyKey : code;
}

// _jni_Sign, _jni_SKD, _jni_PKE: one BP call from an input array into the
// 1024-byte work buffer, whose output goes into the holder.
using BufferCall = bool (*)(uint32_t context, uint32_t keyPair, const uint8_t* in, uint32_t n,
                            uint8_t* out, uint32_t* length);

jint BufferToHolder(JNIEnv* env, jstring containerName, jint dwKeyId, jbyteArray input,
                    jobject holder, BufferCall call, jint failure) {
    if (containerName == nullptr || input == nullptr || holder == nullptr) return failure;
    JavaUtf name(env, containerName);
    JavaBytes in(env, input);
    if (!name.ok() || !in.usable()) return failure;
    Context context(name.c_str(), kByNumber);
    if (!context.acquired()) return MK_ERR_AcquireContext;
    Work<kWorkBytes> out;
    uint32_t length = out.size;
    jint code = MK_OK;
    if (!call(context.handle(), static_cast<uint32_t>(dwKeyId), in.data(), Length(in), out.bytes,
              &length)) {
        code = failure;
    } else {
        code = PutBytes(env, holder, out.bytes, std::min(length, out.size));
    }
    return context.Finish(code);
}

// _jni_SK, _jni_PK: the raw operation in place on the first 128 bytes of
// the native copy, of which the first 224 bytes go into the holder.
using RawCall = bool (*)(uint32_t context, uint32_t keyPair, uint8_t* data);

jint RawToHolder(JNIEnv* env, jstring containerName, jint dwKeyId, jbyteArray input,
                 jobject holder, RawCall call, jint failure) {
    if (containerName == nullptr || input == nullptr || holder == nullptr) return failure;
    JavaUtf name(env, containerName);
    JavaBytes data(env, input);
    if (!name.ok() || !data.usable() || data.size() < kRawBlockCopy) return failure;
    Context context(name.c_str(), kByNumber);
    if (!context.acquired()) return MK_ERR_AcquireContext;
    // JavaBytes hands out its buffer read-only; the copy is ours to work on.
    auto* block = const_cast<uint8_t*>(data.data());
    jint code = MK_OK;
    if (!call(context.handle(), static_cast<uint32_t>(dwKeyId), block)) {
        code = failure;
    } else {
        code = PutBytes(env, holder, block, static_cast<uint32_t>(kRawBlockCopy));
    }
    return context.Finish(code);
}

// _jni_SignHash and _jni_VerifySignature: a software or card hash over the
// data, destroyed on every path once made.
class Hash {
public:
    explicit Hash(uint32_t context) : context_(context) {}
    Hash(const Hash&) = delete;
    Hash& operator=(const Hash&) = delete;
    ~Hash() {
        if (made_) BP_DestroyHash(context_, handle_);
    }
    bool Create(uint32_t algorithm) {
        made_ = BP_CreateHash(context_, algorithm, 0, &handle_);
        return made_;
    }
    bool Data(const uint8_t* data, uint32_t length) {
        return BP_HashData(context_, handle_, data, length);
    }
    uint32_t handle() const { return handle_; }

private:
    uint32_t context_;
    uint32_t handle_ = 0;
    bool made_ = false;
};

// _jni_Encrypt, _jni_Decrypt: a key restored from the blob, the cipher in
// place on the native copy of the data, the key destroyed once the context
// is there (also after a failed restore, whose code then stands).
template <typename Cipher>
jint SymmetricCall(JNIEnv* env, jbyteArray key, jbyteArray text, jobject holder, Cipher cipher,
                   jint failure) {
    if (key == nullptr || text == nullptr || holder == nullptr) return MK_ERR_RestoreKeyEx;
    JavaBytes blob(env, key);
    JavaBytes data(env, text);
    if (!blob.usable() || !data.usable()) return MK_ERR_RestoreKeyEx;
    Context context(kDefaultContainer, 0);
    if (!context.acquired()) return MK_ERR_AcquireContext;
    uint32_t hKey = 0;
    jint code = MK_OK;
    if (!BP_RestoreKeyEx(context.handle(), blob.data(), Length(blob), &hKey)) {
        code = MK_ERR_RestoreKeyEx;
    } else {
        auto* buffer = const_cast<uint8_t*>(data.data());
        uint32_t length = Length(data);
        if (!cipher(context.handle(), hKey, buffer, &length, Length(data))) {
            code = failure;
        } else {
            // The cipher never reports more than the copy holds; capped anyway.
            code = PutBytes(env, holder, buffer, std::min(length, Length(data)));
        }
    }
    code = AfterDestroy(code, BP_DestroyKey(context.handle(), hKey));
    return context.Finish(code);
}

}  // namespace

extern "C" {

JNIEXPORT jstring JNICALL XCV4470_NATIVE(getVersion)(JNIEnv* env, jclass) {
    return env->NewStringUTF(_JNI_VER_);
}

JNIEXPORT jint JNICALL XCV4470_NATIVE(SetKP)(JNIEnv* env, jclass, jstring containerName,
                                              jint dwKeyId, jbyteArray pkData) {
    if (containerName == nullptr || pkData == nullptr) return MK_ERR_SetKP;
    JavaUtf name(env, containerName);
    JavaBytes pair(env, pkData);
    if (!name.ok() || !pair.usable()) return MK_ERR_SetKP;
    Context context(name.c_str(), kByNumber);
    if (!context.acquired()) return MK_ERR_AcquireContext;
    const bool ok =
        BP_SetKP(context.handle(), static_cast<uint32_t>(dwKeyId), pair.data(), Length(pair));
    return context.Finish(ok ? MK_OK : MK_ERR_SetKP);
}

JNIEXPORT jint JNICALL XCV4470_NATIVE(VerifyEx)(JNIEnv* env, jclass, jstring containerName,
                                                 jint dwKeyId, jbyteArray data,
                                                 jbyteArray sigData) {
    if (containerName == nullptr || data == nullptr || sigData == nullptr) return MK_ERR_VerifyEx;
    JavaUtf name(env, containerName);
    JavaBytes in(env, data);
    JavaBytes sig(env, sigData);
    if (!name.ok() || !in.usable() || !sig.usable()) return MK_ERR_VerifyEx;
    Context context(name.c_str(), kByNumber);
    if (!context.acquired()) return MK_ERR_AcquireContext;
    const bool ok = BP_VerifyEx(context.handle(), static_cast<uint32_t>(dwKeyId), in.data(),
                                Length(in), sig.data(), Length(sig));
    return context.Finish(ok ? MK_OK : MK_ERR_VerifyEx);
}

JNIEXPORT jint JNICALL XCV4470_NATIVE(Sign)(JNIEnv* env, jclass, jstring containerName,
                                             jint dwKeyId, jbyteArray data,
                                             jobject out_bytesSignature) {
    return BufferToHolder(env, containerName, dwKeyId, data, out_bytesSignature, BP_Sign,
                          MK_ERR_Sign);
}

JNIEXPORT jint JNICALL XCV4470_NATIVE(GetPK)(JNIEnv* env, jclass, jstring containerName,
                                              jint dwKeyId, jobject out_bytesPK) {
    if (containerName == nullptr || out_bytesPK == nullptr) return MK_ERR_GetPK;
    JavaUtf name(env, containerName);
    if (!name.ok()) return MK_ERR_GetPK;
    Context context(name.c_str(), kByNumber);
    if (!context.acquired()) return MK_ERR_AcquireContext;
    Work<kPublicKeyBytes> out;
    uint32_t length = out.size;
    jint code = MK_ERR_GetPK;
    if (BP_GetPK(context.handle(), static_cast<uint32_t>(dwKeyId), out.bytes, &length))
        code = PutBytes(env, out_bytesPK, out.bytes, std::min(length, out.size));
    return context.Finish(code);
}

JNIEXPORT jint JNICALL XCV4470_NATIVE(VerifySignature)(JNIEnv* env, jclass,
                                                        jstring containerName, jint dwKeyId,
                                                        jint dwAlgId, jbyteArray data,
                                                        jbyteArray sigData) {
    if (containerName == nullptr || data == nullptr || sigData == nullptr)
        return MK_ERR_HashCreate;
    JavaUtf name(env, containerName);
    JavaBytes in(env, data);
    JavaBytes sig(env, sigData);
    if (!name.ok() || !in.usable() || !sig.usable()) return MK_ERR_HashCreate;
    Context context(name.c_str(), kByNumber);
    if (!context.acquired()) return MK_ERR_AcquireContext;
    jint code = MK_OK;
    {
        Hash hash(context.handle());
        Work<kPublicKeyBytes> pk;
        uint32_t pkLength = pk.size;
        if (!hash.Create(static_cast<uint32_t>(dwAlgId))) {
            code = MK_ERR_HashCreate;
        } else if (!hash.Data(in.data(), Length(in))) {
            code = MK_ERR_HashData;
        } else if (!BP_GetPK(context.handle(), static_cast<uint32_t>(dwKeyId), pk.bytes,
                             &pkLength)) {
            code = MK_ERR_GetPK;
        } else if (!BP_VerifySignature(context.handle(), pk.bytes, std::min(pkLength, pk.size),
                                       hash.handle(), sig.data(), Length(sig))) {
            code = MK_ERR_VerifyEx;
        }
    }  // the hash goes before the context
    return context.Finish(code);
}

JNIEXPORT jint JNICALL XCV4470_NATIVE(SignHash)(JNIEnv* env, jclass, jstring containerName,
                                                 jint dwKeyId, jint dwAlgId, jbyteArray data,
                                                 jobject out_bytesSignature) {
    if (containerName == nullptr || data == nullptr || out_bytesSignature == nullptr)
        return MK_ERR_HashCreate;
    JavaUtf name(env, containerName);
    JavaBytes in(env, data);
    if (!name.ok() || !in.usable()) return MK_ERR_HashCreate;
    Context context(name.c_str(), kByNumber);
    if (!context.acquired()) return MK_ERR_AcquireContext;
    jint code = MK_OK;
    {
        Hash hash(context.handle());
        Work<kWorkBytes> sig;
        uint32_t length = sig.size;
        if (!hash.Create(static_cast<uint32_t>(dwAlgId))) {
            code = MK_ERR_HashCreate;
        } else if (!hash.Data(in.data(), Length(in))) {
            code = MK_ERR_HashData;
        } else if (!BP_SignHash(context.handle(), static_cast<uint32_t>(dwKeyId), hash.handle(),
                                sig.bytes, &length)) {
            code = MK_ERR_Sign;
        } else {
            code = PutBytes(env, out_bytesSignature, sig.bytes, std::min(length, sig.size));
        }
    }
    return context.Finish(code);
}

JNIEXPORT jint JNICALL XCV4470_NATIVE(SK)(JNIEnv* env, jclass, jstring containerName,
                                           jint dwKeyId, jbyteArray encryptedtxt,
                                           jobject out_bytesPlain) {
    return RawToHolder(env, containerName, dwKeyId, encryptedtxt, out_bytesPlain, BP_SK,
                       MK_ERR_SKD);
}

JNIEXPORT jint JNICALL XCV4470_NATIVE(PK)(JNIEnv* env, jclass, jstring containerName,
                                           jint dwKeyId, jbyteArray plaintxt,
                                           jobject out_bytesEncrypted) {
    return RawToHolder(env, containerName, dwKeyId, plaintxt, out_bytesEncrypted, BP_PK,
                       MK_ERR_PKE);
}

JNIEXPORT jint JNICALL XCV4470_NATIVE(SKD)(JNIEnv* env, jclass, jstring containerName,
                                            jint dwKeyId, jbyteArray encryptedtxt,
                                            jobject out_bytesPlain) {
    return BufferToHolder(env, containerName, dwKeyId, encryptedtxt, out_bytesPlain, BP_SKD,
                          MK_ERR_SKD);
}

JNIEXPORT jint JNICALL XCV4470_NATIVE(PKE)(JNIEnv* env, jclass, jstring containerName,
                                            jint dwKeyId, jbyteArray plaintxt,
                                            jobject out_bytesEncrypted) {
    return BufferToHolder(env, containerName, dwKeyId, plaintxt, out_bytesEncrypted, BP_PKE,
                          MK_ERR_PKE);
}

JNIEXPORT jint JNICALL XCV4470_NATIVE(Decrypt)(JNIEnv* env, jclass, jint /*dwKeyId*/,
                                                jbyteArray key, jbyteArray encryptedtxt,
                                                jobject out_bytesPlain) {
    auto decrypt = [](uint32_t context, uint32_t hKey, uint8_t* data, uint32_t* length,
                      uint32_t) { return BP_Decrypt(context, hKey, 0, false, data, length); };
    return SymmetricCall(env, key, encryptedtxt, out_bytesPlain, decrypt, MK_ERR_Decrypt);
}

JNIEXPORT jint JNICALL XCV4470_NATIVE(Encrypt)(JNIEnv* env, jclass, jint /*dwKeyId*/,
                                                jbyteArray key, jbyteArray plaintxt,
                                                jobject out_bytesEncrypted) {
    // The room is the native copy itself, at most 2048 bytes: never more
    // than the copy has.
    auto encrypt = [](uint32_t context, uint32_t hKey, uint8_t* data, uint32_t* length,
                      uint32_t size) {
        return BP_Encrypt(context, hKey, 0, false, data, length,
                          std::min(size, kEncryptCapacity));
    };
    return SymmetricCall(env, key, plaintxt, out_bytesEncrypted, encrypt, MK_ERR_Encrypt);
}

JNIEXPORT jint JNICALL XCV4470_NATIVE(GenKey)(JNIEnv* env, jclass, jint dwKeyId,
                                               jobject out_bytesKey) {
    if (out_bytesKey == nullptr) return MK_ERR_GenKey;
    Context context(kDefaultContainer, 0);
    if (!context.acquired()) return MK_ERR_AcquireContext;
    uint32_t hKey = 0;
    jint code = MK_OK;
    if (!BP_GenKey(context.handle(), static_cast<uint32_t>(dwKeyId), &hKey)) {
        code = MK_ERR_GenKey;
    } else {
        Work<kKeyBlobBytes> blob;
        uint32_t length = blob.size;
        if (!BP_BackupKeyEx(context.handle(), hKey, blob.bytes, &length)) {
            code = MK_ERR_BackupKeyEx;
        } else {
            code = PutBytes(env, out_bytesKey, blob.bytes, std::min(length, blob.size));
        }
        code = AfterDestroy(code, BP_DestroyKey(context.handle(), hKey));
    }
    return context.Finish(code);
}

JNIEXPORT jint JNICALL XCV4470_NATIVE(GenKP)(JNIEnv* env, jclass, jstring containerName,
                                              jint dwKeyId) {
    if (containerName == nullptr) return MK_ERR_GenKP;
    JavaUtf name(env, containerName);
    if (!name.ok()) return MK_ERR_GenKP;
    Context context(name.c_str(), kByNumber);
    if (!context.acquired()) return MK_ERR_AcquireContext;
    const bool ok = BP_GenKP(context.handle(), static_cast<uint32_t>(dwKeyId));
    return context.Finish(ok ? MK_OK : MK_ERR_GenKP);
}

JNIEXPORT jint JNICALL XCV4470_NATIVE(GenKPEx)(JNIEnv* env, jclass, jstring containerName,
                                                jobject out_bytesKey) {
    if (containerName == nullptr || out_bytesKey == nullptr) return MK_ERR_GenKPEx;
    JavaUtf name(env, containerName);
    if (!name.ok()) return MK_ERR_GenKPEx;
    Context context(name.c_str(), kByNumber);
    if (!context.acquired()) return MK_ERR_AcquireContext;
    Work<kWorkBytes> pair;
    uint32_t length = pair.size;
    jint code = MK_ERR_GenKPEx;
    if (BP_GenKPEx(context.handle(), pair.bytes, &length))
        code = PutBytes(env, out_bytesKey, pair.bytes, std::min(length, pair.size));
    return context.Finish(code);
}

JNIEXPORT jint JNICALL XCV4470_NATIVE(GenRandom)(JNIEnv* env, jclass, jint in_iLen,
                                                  jobject out_bytesRandom) {
    // The card always gives 1024 bytes; more cannot be handed over, and a
    // negative count is no count.
    if (in_iLen < 0 || in_iLen > kMaxRandom || out_bytesRandom == nullptr) return MK_ERR_GenRandom;
    Context context(kDefaultContainer, 0);
    if (!context.acquired()) return MK_ERR_AcquireContext;
    Work<kWorkBytes> random;
    jint code = MK_ERR_GenRandom;
    if (BP_GenRandom(context.handle(), random.bytes, random.size))
        code = PutBytes(env, out_bytesRandom, random.bytes, static_cast<uint32_t>(in_iLen));
    return context.Finish(code);
}

JNIEXPORT jint JNICALL XCV4470_NATIVE(GetLibVer)(JNIEnv* env, jclass, jobject strbuffer) {
    if (strbuffer == nullptr) return MK_ERR_GetLibVer;
    char text[kVersionBytes] = {};
    if (!BP_GetLibVer(text)) return MK_ERR_GetLibVer;
    text[sizeof text - 1] = '\0';
    if (env->ExceptionCheck()) return MK_ERR_GetLibVer;
    bridges::LocalRef<jclass> cls(env, env->GetObjectClass(strbuffer));
    if (!cls) return MK_ERR_GetLibVer;
    // Not found: NoSuchMethodError stays pending for the caller.
    const jmethodID append =
        env->GetMethodID(cls.get(), "append", "(Ljava/lang/String;)Ljava/lang/StringBuffer;");
    if (append == nullptr) return MK_ERR_JMethod_NOT_FOUND;
    bridges::LocalRef<jstring> version(env, env->NewStringUTF(text));
    if (!version) return MK_ERR_GetLibVer;
    bridges::LocalRef<jobject> result(env,
                                      env->CallObjectMethod(strbuffer, append, version.get()));
    return env->ExceptionCheck() ? MK_ERR_GetLibVer : MK_OK;
}

JNIEXPORT jboolean JNICALL XCV4470_NATIVE(AMS_1Logoff)(JNIEnv*, jclass) {
    return BP_AMS_Logoff() ? JNI_TRUE : JNI_FALSE;
}

JNIEXPORT jboolean JNICALL XCV4470_NATIVE(AMS_1GetAC)(JNIEnv* env, jclass, jobject out_iState) {
    if (out_iState == nullptr) return JNI_FALSE;
    uint32_t state = 0;
    if (!BP_AMS_GetAC(&state)) return JNI_FALSE;
    CJNIObjectEx fields(env);
    fields.SetIntFieldValue(out_iState, "value", static_cast<int>(state));
    return env->ExceptionCheck() ? JNI_FALSE : JNI_TRUE;
}

// The PIN is always sent and the card's verdict returned, whatever the state
// says: a caller that claims a logon proves it with the PIN.
JNIEXPORT jboolean JNICALL XCV4470_NATIVE(AMS_1ULogon)(JNIEnv* env, jclass, jstring strPin) {
    if (strPin == nullptr) return JNI_FALSE;
    JavaUtf pin(env, strPin);
    if (!pin.ok()) return JNI_FALSE;
    uint32_t state = 0;
    if (!BP_AMS_GetAC(&state)) return JNI_FALSE;
    return BP_AMS_ULogon(pin.c_str()) ? JNI_TRUE : JNI_FALSE;
}

JNIEXPORT jint JNICALL XCV4470_NATIVE(OnLoad)(JNIEnv*, jclass) {
    return BP_OnLoad() ? MK_OK : MK_ERR_OnLoad;
}

JNIEXPORT jint JNICALL XCV4470_NATIVE(UnOnLoad)(JNIEnv*, jclass) {
    return BP_OnUnload() ? MK_OK : MK_ERR_UnOnLoad;
}

}  // extern "C"
