// The fast-signing bridge: the natives of mardek.common.ciphrel.util.OpenSSLUtil
// over the outside signing client libqrnclient.so (linked at load time). The
// declarations come from javac -h, so a native whose C signature differs
// from its Java declaration does not compile. No load hook; no native
// throws a Java exception of its own.
//
// Java holds 8 token bytes from the key registry, never the client's key
// pointer (SigningKeys.h). Null arguments, key arrays shorter than 8 bytes,
// unknown tokens and a negative outLen are refused before anything is
// allocated or the client is called: a load answers eight zero bytes and
// size 8, a signature size 0, a free does nothing.
#include "mardek_common_ciphrel_util_OpenSSLUtil.h"

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "JNIObjectEx.h"
#include "SigningKeys.h"
#include "jni_support.h"
#include "qrnclient.h"

namespace {

constexpr jsize kKeyBytes = 8;
// Zero bytes kept behind the size the client is told about.
constexpr size_t kSignatureSlack = 10;

using bridges::SigningKeys;

// The token in the first 8 bytes of a key array, in native byte order; 0
// for a null or shorter array. Reads into a local: nothing is allocated.
uint64_t TokenOf(JNIEnv* env, jbyteArray keyBytes) {
    if (keyBytes == nullptr || env->ExceptionCheck()) return 0;
    if (env->GetArrayLength(keyBytes) < kKeyBytes) return 0;
    jbyte bytes[kKeyBytes] = {};
    env->GetByteArrayRegion(keyBytes, 0, kKeyBytes, bytes);
    if (env->ExceptionCheck()) return 0;
    uint64_t token = 0;
    std::memcpy(&token, bytes, sizeof token);
    return token;
}

void FreeInClient(uint64_t token) {
    if (void* key = SigningKeys::Process().Remove(token)) tqe_pkcs8_free_key(key);
}

}  // namespace

extern "C" {

JNIEXPORT void JNICALL Java_mardek_common_ciphrel_util_OpenSSLUtil_init(JNIEnv*, jclass) {
    tqe_init(nullptr, nullptr, nullptr);
}

JNIEXPORT void JNICALL Java_mardek_common_ciphrel_util_OpenSSLUtil_clean(JNIEnv*, jclass) {
    tqe_clean();
}

JNIEXPORT void JNICALL Java_mardek_common_ciphrel_util_OpenSSLUtil__1jni_1LoadPrvKey(
    JNIEnv* env, jclass, jstring source, jobject out) {
    if (out == nullptr) return;  // nowhere to put a key: none is loaded
    CJNIObjectEx holder(env);
    unsigned char bytes[kKeyBytes] = {};
    // A holder that cannot take the 8 bytes gets only its size, and no key
    // is loaded that Java could never free.
    const int room = holder.GetByteArrayFieldValue(out, nullptr, 0);
    if (env->ExceptionCheck()) return;
    if (room < kKeyBytes) {
        holder.SetByteArraySizeFieldValue(out, kKeyBytes);
        return;
    }
    uint64_t token = 0;
    if (source != nullptr) {
        const bridges::JavaUtf text(env, source);  // the PEM, wiped when done
        if (text.ok()) {
            if (void* key = tqe_pkcs8_load_key(text.c_str(), nullptr)) {
                token = SigningKeys::Process().Add(key);
                if (token == 0) tqe_pkcs8_free_key(key);
            }
        }
    }
    std::memcpy(bytes, &token, sizeof token);
    if (!holder.SetByteArrayFieldValue(out, bytes, kKeyBytes) && token != 0) FreeInClient(token);
}

JNIEXPORT void JNICALL Java_mardek_common_ciphrel_util_OpenSSLUtil__1jni_1FreePrvKey(
    JNIEnv* env, jclass, jbyteArray keyBytes) {
    const uint64_t token = TokenOf(env, keyBytes);
    if (token != 0) FreeInClient(token);
}

JNIEXPORT void JNICALL Java_mardek_common_ciphrel_util_OpenSSLUtil__1jni_1FastSign(
    JNIEnv* env, jclass, jbyteArray data, jbyteArray keyBytes, jstring text, jint outLen,
    jobject out) {
    if (out == nullptr) return;
    CJNIObjectEx holder(env);
    if (data == nullptr || text == nullptr || outLen < 0) {
        holder.SetByteArraySizeFieldValue(out, 0);
        return;
    }
    // A holder without the fields has NoSuchFieldError pending now; the
    // client is then not called.
    holder.GetByteArrayFieldValue(out, nullptr, 0);
    if (env->ExceptionCheck()) return;
    SigningKeys::Lease lease = SigningKeys::Process().Acquire(TokenOf(env, keyBytes));
    if (!lease) {
        holder.SetByteArraySizeFieldValue(out, 0);
        return;
    }
    const bridges::JavaBytes message(env, data);
    const bridges::JavaUtf name(env, text);
    if (!message.ok() || !name.ok() || env->ExceptionCheck()) {
        lease.Release();
        holder.SetByteArraySizeFieldValue(out, 0);
        return;
    }
    // outLen + 10 in size_t: no int overflow at INT_MAX.
    const size_t capacity = static_cast<size_t>(outLen) + kSignatureSlack;
    char* buffer = static_cast<char*>(std::calloc(capacity, 1));
    if (buffer == nullptr) {
        lease.Release();
        holder.SetByteArraySizeFieldValue(out, 0);
        return;
    }
    tqe_fast_sign(message.data(), message.size(), lease.key(), name.c_str(), buffer,
                  static_cast<size_t>(outLen));
    lease.Release();
    // The text ends at its zero, sought only within the buffer.
    const size_t length = strnlen(buffer, capacity);
    if (length <= static_cast<size_t>(INT_MAX)) {
        holder.SetByteArrayFieldValue(out, reinterpret_cast<const unsigned char*>(buffer),
                                      static_cast<int>(length));
    } else {
        holder.SetByteArraySizeFieldValue(out, 0);  // no Java array holds it
    }
    std::free(buffer);
}

}  // extern "C"
