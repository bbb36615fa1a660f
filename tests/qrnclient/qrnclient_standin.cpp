// The test-only signing client libqrnclient.so: the five functions of
// bridges/qrnclient.h over OpenSSL, with records and faults, and the natives
// of ztkdm.testsupport.QrnClient through which the Java tests drive it.
//
// Keys: the string of tqe_pkcs8_load_key is a PKCS #8 PEM private key. A key
// object is never deallocated (only its EVP_PKEY is), so a freed pointer
// stays distinct from every later one and is recognised as freed. Pointers
// it did not hand out, or freed, are counted and never dereferenced.
// Signature: the base64 of the DER (ECDSA, SM2) or raw (RSA PKCS #1 v1.5)
// signature over the data with the digest the text names, with its zero,
// written only when it fits outLen.
#include "qrnclient.h"
#include "ztkdm_testsupport_QrnClient.h"

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#define QRN_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr uint64_t kMagic = 0x514b4559u;  // "QKEY"
constexpr size_t kSlack = 10;
constexpr size_t kDataRecord = 1u << 20;  // data bytes kept of the last signature
constexpr size_t kZeroCheck = 4096;

struct Key {
    uint64_t magic;
    EVP_PKEY* pkey;
};

struct State {
    std::mutex mutex;
    std::condition_variable signing;
    std::set<const void*> live;
    std::set<const void*> freed;
    std::map<const void*, int> inFlight;
    int running = 0;
    std::vector<std::string> calls;
    long initArgs[3] = {-1, -1, -1};
    int failLoads = 0;
    int fault = 0;
    int delayMillis = 0;
    int badKeys = 0;
    int freesDuringSign = 0;
    std::string lastSource;
    long lastReserved = -1;
    std::vector<unsigned char> lastData;
    std::string lastText;
    long long lastOutLen = -1;
    std::vector<unsigned char> lastTail;
    bool lastBufferZero = false;

    void ForgetSource() {
        OPENSSL_cleanse(lastSource.data(), lastSource.size());
        lastSource.clear();
    }
};

State& S() {
    static State* const state = new State();
    return *state;
}

// A copy of one field of the state, taken under its lock.
template <typename T>
T Read(T State::*field) {
    std::lock_guard<std::mutex> lock(S().mutex);
    return S().*field;
}

// The base64 signature, empty when OpenSSL refuses (unknown digest, bad key).
std::string Sign(EVP_PKEY* pkey, const char* digest, const unsigned char* data, size_t length) {
    std::string text;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    size_t sigLength = 0;
    if (ctx != nullptr && EVP_DigestSignInit_ex(ctx, nullptr, digest, nullptr, nullptr, pkey, nullptr) == 1 &&
        EVP_DigestSign(ctx, nullptr, &sigLength, data, length) == 1) {
        std::vector<unsigned char> sig(sigLength);
        if (EVP_DigestSign(ctx, sig.data(), &sigLength, data, length) == 1) {
            std::vector<unsigned char> b64(4 * ((sigLength + 2) / 3) + 1);
            const int n = EVP_EncodeBlock(b64.data(), sig.data(), static_cast<int>(sigLength));
            if (n > 0) text.assign(reinterpret_cast<char*>(b64.data()), static_cast<size_t>(n));
        }
    }
    EVP_MD_CTX_free(ctx);
    return text;
}

EVP_PKEY* ReadPem(const char* pem) {
    BIO* bio = BIO_new_mem_buf(pem, -1);
    if (bio == nullptr) return nullptr;
    EVP_PKEY* pkey = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    return pkey;
}

// --- JNI helpers of the control natives (test-only; a bad argument throws)

void Throw(JNIEnv* env, const char* message) {
    jclass c = env->FindClass("java/lang/IllegalArgumentException");
    if (c != nullptr) env->ThrowNew(c, message);
}

std::string Utf(JNIEnv* env, jstring s) {
    if (s == nullptr) return std::string();
    const char* chars = env->GetStringUTFChars(s, nullptr);
    if (chars == nullptr) return std::string();
    std::string out(chars);
    env->ReleaseStringUTFChars(s, chars);
    return out;
}

std::vector<unsigned char> Bytes(JNIEnv* env, jbyteArray a) {
    std::vector<unsigned char> out;
    if (a == nullptr) return out;
    const jsize n = env->GetArrayLength(a);
    out.resize(static_cast<size_t>(n));
    if (n > 0) env->GetByteArrayRegion(a, 0, n, reinterpret_cast<jbyte*>(out.data()));
    return out;
}

jbyteArray NewBytes(JNIEnv* env, const unsigned char* data, size_t n) {
    jbyteArray a = env->NewByteArray(static_cast<jsize>(n));
    if (a != nullptr && n > 0)
        env->SetByteArrayRegion(a, 0, static_cast<jsize>(n), reinterpret_cast<const jbyte*>(data));
    return a;
}

}  // namespace

// --- the client

QRN_EXPORT int tqe_init(const void* arg1, const void* arg2, const void* arg3) {
    State& s = S();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.calls.emplace_back("init");
    s.initArgs[0] = reinterpret_cast<long>(arg1);
    s.initArgs[1] = reinterpret_cast<long>(arg2);
    s.initArgs[2] = reinterpret_cast<long>(arg3);
    return 0;
}

QRN_EXPORT int tqe_clean(void) {
    State& s = S();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.calls.emplace_back("clean");
    return 0;
}

QRN_EXPORT void* tqe_pkcs8_load_key(const char* source, const void* reserved) {
    State& s = S();
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        s.calls.emplace_back("load");
        s.ForgetSource();
        s.lastSource = source != nullptr ? source : "";
        s.lastReserved = reinterpret_cast<long>(reserved);
        if (s.failLoads > 0) {
            --s.failLoads;
            return nullptr;
        }
    }
    if (source == nullptr) return nullptr;
    EVP_PKEY* pkey = ReadPem(source);
    if (pkey == nullptr) return nullptr;
    Key* key = new Key{kMagic, pkey};
    std::lock_guard<std::mutex> lock(s.mutex);
    s.live.insert(key);
    return key;
}

QRN_EXPORT void tqe_pkcs8_free_key(void* key) {
    State& s = S();
    EVP_PKEY* pkey = nullptr;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        s.calls.emplace_back("free");
        if (s.live.count(key) == 0) {
            ++s.badKeys;
            return;
        }
        if (s.inFlight[key] > 0) ++s.freesDuringSign;
        s.live.erase(key);
        s.freed.insert(key);
        pkey = static_cast<Key*>(key)->pkey;
        static_cast<Key*>(key)->pkey = nullptr;
    }
    EVP_PKEY_free(pkey);  // a running signature holds its own reference
}

QRN_EXPORT int tqe_fast_sign(const unsigned char* data, size_t dataLength, void* key,
                             const char* text, char* out, size_t outLen) {
    State& s = S();
    EVP_PKEY* pkey = nullptr;
    int fault = 0;
    int delay = 0;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        s.calls.emplace_back("sign");
        s.lastData.assign(data, data + std::min(dataLength, kDataRecord));
        s.lastText = text != nullptr ? text : "";
        s.lastOutLen = static_cast<long long>(outLen);
        // The slack the bridge promises behind outLen.
        s.lastTail.assign(out + outLen, out + outLen + kSlack);
        const size_t head = std::min(outLen, kZeroCheck);
        s.lastBufferZero = std::all_of(out, out + head, [](char c) { return c == 0; });
        if (s.live.count(key) == 0) {
            ++s.badKeys;
            return -1;
        }
        pkey = static_cast<Key*>(key)->pkey;
        EVP_PKEY_up_ref(pkey);
        ++s.inFlight[key];
        ++s.running;
        fault = s.fault;
        delay = s.delayMillis;
    }
    s.signing.notify_all();
    if (delay > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    int result = 0;
    if (fault == ztkdm_testsupport_QrnClient_FAULT_NO_ZERO) {
        std::memset(out, 'A', outLen + kSlack);
    } else if (fault == ztkdm_testsupport_QrnClient_FAULT_NONE) {
        const std::string signature = Sign(pkey, text, data, dataLength);
        if (!signature.empty() && signature.size() + 1 <= outLen) {
            std::memcpy(out, signature.c_str(), signature.size() + 1);
        } else {
            result = -1;
        }
    }
    EVP_PKEY_free(pkey);
    std::lock_guard<std::mutex> lock(s.mutex);
    --s.inFlight[key];
    --s.running;
    return result;
}

// --- the control natives

#define CONTROL(name) Java_ztkdm_testsupport_QrnClient_##name

extern "C" {

JNIEXPORT void JNICALL CONTROL(reset)(JNIEnv*, jclass) {
    State& s = S();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.calls.clear();
    for (long& a : s.initArgs) a = -1;
    s.failLoads = 0;
    s.fault = 0;
    s.delayMillis = 0;
    s.badKeys = 0;
    s.freesDuringSign = 0;
    s.ForgetSource();
    s.lastReserved = -1;
    s.lastData.clear();
    s.lastText.clear();
    s.lastOutLen = -1;
    s.lastTail.clear();
    s.lastBufferZero = false;
}

JNIEXPORT void JNICALL CONTROL(failLoads)(JNIEnv*, jclass, jint count) {
    std::lock_guard<std::mutex> lock(S().mutex);
    S().failLoads = count;
}

JNIEXPORT void JNICALL CONTROL(signFault)(JNIEnv*, jclass, jint fault) {
    std::lock_guard<std::mutex> lock(S().mutex);
    S().fault = fault;
}

JNIEXPORT void JNICALL CONTROL(signDelayMillis)(JNIEnv* env, jclass, jint millis) {
    if (millis < 0 || millis > 5000) return Throw(env, "a delay of 0 to 5000 ms");
    std::lock_guard<std::mutex> lock(S().mutex);
    S().delayMillis = millis;
}

JNIEXPORT jobjectArray JNICALL CONTROL(calls)(JNIEnv* env, jclass) {
    std::vector<std::string> calls;
    {
        std::lock_guard<std::mutex> lock(S().mutex);
        calls = S().calls;
    }
    jclass stringClass = env->FindClass("java/lang/String");
    if (stringClass == nullptr) return nullptr;
    jobjectArray out = env->NewObjectArray(static_cast<jsize>(calls.size()), stringClass, nullptr);
    for (size_t i = 0; out != nullptr && i < calls.size(); ++i) {
        jstring name = env->NewStringUTF(calls[i].c_str());
        if (name == nullptr) return nullptr;
        env->SetObjectArrayElement(out, static_cast<jsize>(i), name);
        env->DeleteLocalRef(name);
    }
    return out;
}

JNIEXPORT jlongArray JNICALL CONTROL(initArgs)(JNIEnv* env, jclass) {
    jlong args[3];
    {
        std::lock_guard<std::mutex> lock(S().mutex);
        for (int i = 0; i < 3; ++i) args[i] = S().initArgs[i];
    }
    jlongArray out = env->NewLongArray(3);
    if (out != nullptr) env->SetLongArrayRegion(out, 0, 3, args);
    return out;
}

JNIEXPORT jint JNICALL CONTROL(badKeys)(JNIEnv*, jclass) { return Read(&State::badKeys); }

JNIEXPORT jint JNICALL CONTROL(freesDuringSign)(JNIEnv*, jclass) {
    return Read(&State::freesDuringSign);
}

JNIEXPORT jint JNICALL CONTROL(liveKeys)(JNIEnv*, jclass) {
    std::lock_guard<std::mutex> lock(S().mutex);
    return static_cast<jint>(S().live.size());
}

JNIEXPORT jboolean JNICALL CONTROL(awaitSignInFlight)(JNIEnv*, jclass, jint timeoutMillis) {
    State& s = S();
    std::unique_lock<std::mutex> lock(s.mutex);
    const bool running = s.signing.wait_for(lock, std::chrono::milliseconds(std::clamp(timeoutMillis, 0, 10000)),
                                            [&s] { return s.running > 0; });
    return running ? JNI_TRUE : JNI_FALSE;
}

JNIEXPORT jstring JNICALL CONTROL(lastSource)(JNIEnv* env, jclass) {
    std::string source = Read(&State::lastSource);
    jstring out = env->NewStringUTF(source.c_str());
    OPENSSL_cleanse(source.data(), source.size());
    return out;
}

JNIEXPORT jlong JNICALL CONTROL(lastLoadReserved)(JNIEnv*, jclass) {
    return Read(&State::lastReserved);
}

JNIEXPORT jbyteArray JNICALL CONTROL(lastData)(JNIEnv* env, jclass) {
    const auto data = Read(&State::lastData);
    return NewBytes(env, data.data(), data.size());
}

JNIEXPORT jstring JNICALL CONTROL(lastText)(JNIEnv* env, jclass) {
    return env->NewStringUTF(Read(&State::lastText).c_str());
}

JNIEXPORT jlong JNICALL CONTROL(lastOutLen)(JNIEnv*, jclass) {
    return Read(&State::lastOutLen);
}

JNIEXPORT jbyteArray JNICALL CONTROL(lastTail)(JNIEnv* env, jclass) {
    const auto tail = Read(&State::lastTail);
    return NewBytes(env, tail.data(), tail.size());
}

JNIEXPORT jboolean JNICALL CONTROL(lastBufferZero)(JNIEnv*, jclass) {
    return Read(&State::lastBufferZero) ? JNI_TRUE : JNI_FALSE;
}

JNIEXPORT jstring JNICALL CONTROL(newKey)(JNIEnv* env, jclass, jstring kind) {
    const std::string k = Utf(env, kind);
    EVP_PKEY* pkey = nullptr;
    if (k == "RSA-2048") {
        pkey = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(2048));
    } else if (k == "P-256") {
        pkey = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
    } else if (k == "SM2") {
        pkey = EVP_PKEY_Q_keygen(nullptr, nullptr, "SM2");
    } else {
        Throw(env, "a key kind of RSA-2048, P-256 or SM2");
        return nullptr;
    }
    std::string pem;
    BIO* bio = BIO_new(BIO_s_mem());
    if (pkey != nullptr && bio != nullptr &&
        PEM_write_bio_PKCS8PrivateKey(bio, pkey, nullptr, nullptr, 0, nullptr, nullptr) == 1) {
        char* data = nullptr;
        const long n = BIO_get_mem_data(bio, &data);
        if (n > 0) pem.assign(data, static_cast<size_t>(n));
    }
    BIO_free(bio);
    EVP_PKEY_free(pkey);
    if (pem.empty()) {
        Throw(env, "OpenSSL could not make the key");
        return nullptr;
    }
    jstring out = env->NewStringUTF(pem.c_str());
    OPENSSL_cleanse(pem.data(), pem.size());
    return out;
}

JNIEXPORT jbyteArray JNICALL CONTROL(publicKey)(JNIEnv* env, jclass, jstring pem) {
    std::string text = Utf(env, pem);
    EVP_PKEY* pkey = ReadPem(text.c_str());
    OPENSSL_cleanse(text.data(), text.size());
    unsigned char* der = nullptr;
    const int n = pkey != nullptr ? i2d_PUBKEY(pkey, &der) : -1;
    EVP_PKEY_free(pkey);
    if (n <= 0) {
        Throw(env, "not a PEM private key");
        return nullptr;
    }
    jbyteArray out = NewBytes(env, der, static_cast<size_t>(n));
    OPENSSL_free(der);
    return out;
}

JNIEXPORT jboolean JNICALL CONTROL(verify)(JNIEnv* env, jclass, jstring pem, jstring digest,
                                           jbyteArray data, jbyteArray signature) {
    std::string text = Utf(env, pem);
    const std::string md = Utf(env, digest);
    const std::vector<unsigned char> message = Bytes(env, data);
    const std::vector<unsigned char> sig = Bytes(env, signature);
    EVP_PKEY* pkey = ReadPem(text.c_str());
    OPENSSL_cleanse(text.data(), text.size());
    if (pkey == nullptr) {
        Throw(env, "not a PEM private key");
        return JNI_FALSE;
    }
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    const bool ok = ctx != nullptr &&
                    EVP_DigestVerifyInit_ex(ctx, nullptr, md.c_str(), nullptr, nullptr, pkey, nullptr) == 1 &&
                    EVP_DigestVerify(ctx, sig.data(), sig.size(), message.data(), message.size()) == 1;
    EVP_MD_CTX_free(ctx);
    EVP_PKEY_free(pkey);
    return ok ? JNI_TRUE : JNI_FALSE;
}

}  // extern "C"
