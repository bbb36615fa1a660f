// JNI access shared by the bridges: Java arrays copied into native buffers
// that are wiped when done (arguments carry keys, PINs and plaintexts), and
// result arrays made without touching a pending exception.
//
// A byte[] is copied with GetByteArrayRegion rather than pinned or copied
// by the VM: nothing is written back into the caller's array, and the only
// native copy is ours, wiped before it is freed or goes out of scope.
#pragma once

#include <jni.h>

#include <cstddef>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "runtime/wipe.h"

namespace bridges {

class JavaBytes {
public:
    JavaBytes(JNIEnv* env, jbyteArray array) {
        if (array == nullptr) return;
        present_ = true;
        const jsize length = env->GetArrayLength(array);
        size_ = length > 0 ? static_cast<size_t>(length) : 0;
        data_ = size_ <= kInline ? inline_ : static_cast<uint8_t*>(std::calloc(size_, 1));
        if (data_ == nullptr) {
            ok_ = false;
            size_ = 0;
            return;
        }
        // The region is the whole array, which GetByteArrayRegion cannot
        // refuse: it raises no exception here, so none is checked for (a JNI
        // call fewer per argument).
        if (size_ > 0) env->GetByteArrayRegion(array, 0, length, reinterpret_cast<jbyte*>(data_));
    }
    ~JavaBytes() {
        if (data_ == nullptr) return;
        ztkdm::SecureWipe(data_, size_);
        if (data_ != inline_) std::free(data_);
    }
    JavaBytes(JavaBytes&& other) noexcept
        : size_(std::exchange(other.size_, 0)), present_(other.present_), ok_(other.ok_) {
        if (other.data_ == other.inline_) {
            std::memcpy(inline_, other.inline_, size_);
            ztkdm::SecureWipe(other.inline_, size_);
            data_ = inline_;
            other.data_ = nullptr;
        } else {
            data_ = std::exchange(other.data_, nullptr);
        }
    }
    JavaBytes(const JavaBytes&) = delete;
    JavaBytes& operator=(const JavaBytes&) = delete;
    JavaBytes& operator=(JavaBytes&&) = delete;

    // False when the copy could not be made (no memory): the native must not
    // use it.
    bool ok() const { return ok_; }
    bool present() const { return present_; }
    // An input array that must be there (it may be empty), copied whole.
    bool usable() const { return present_ && ok_; }
    const uint8_t* data() const { return data_; }
    size_t size() const { return size_; }

private:
    // Short arrays (handles, IVs, keys, digests) are copied into the object
    // itself, saving an allocation per argument.
    static constexpr size_t kInline = 64;

    uint8_t* data_ = nullptr;
    size_t size_ = 0;
    bool present_ = false;
    bool ok_ = true;
    uint8_t inline_[kInline];
};

// A new byte[] holding the bytes; null when the VM could not make it (its
// exception is then pending and the native must return at once).
inline jbyteArray NewJavaBytes(JNIEnv* env, const uint8_t* data, size_t size) {
    if (size > static_cast<size_t>(INT32_MAX)) return nullptr;
    jbyteArray array = env->NewByteArray(static_cast<jsize>(size));
    if (array == nullptr) return nullptr;
    if (size > 0)
        env->SetByteArrayRegion(array, 0, static_cast<jsize>(size),
                                reinterpret_cast<const jbyte*>(data));
    return array;
}

// A local reference deleted when it goes out of scope (DeleteLocalRef is
// allowed while an exception is pending, so every early return is clean).
template <typename T>
class LocalRef {
public:
    LocalRef(JNIEnv* env, T ref) : env_(env), ref_(ref) {}
    ~LocalRef() {
        if (ref_ != nullptr) env_->DeleteLocalRef(ref_);
    }
    LocalRef(const LocalRef&) = delete;
    LocalRef& operator=(const LocalRef&) = delete;
    T get() const { return ref_; }
    explicit operator bool() const { return ref_ != nullptr; }

private:
    JNIEnv* env_;
    T ref_;
};

// The modified UTF-8 bytes of a Java string, zero-terminated, in a native
// buffer of our own (GetStringUTFRegion: the VM keeps no copy of the text)
// that is wiped before it is freed: strings carry PEM keys and names of
// secrets. Makes no JNI call while an exception is pending.
class JavaUtf {
public:
    JavaUtf(JNIEnv* env, jstring text) {
        if (text == nullptr || env->ExceptionCheck()) return;
        present_ = true;
        const jsize units = env->GetStringLength(text);
        const jsize bytes = env->GetStringUTFLength(text);
        // Each UTF-16 unit takes 1 to 3 bytes; a string whose byte count a
        // jsize cannot hold (the VM's count would be wrong) is refused, so
        // the region copy can never run past the buffer.
        if (units < 0 || units > INT32_MAX / 3 || bytes < units ||
            static_cast<int64_t>(bytes) > 3 * static_cast<int64_t>(units)) {
            ok_ = false;
            return;
        }
        size_ = static_cast<size_t>(bytes);
        data_ = static_cast<char*>(std::calloc(size_ + 1, 1));
        if (data_ == nullptr) {
            ok_ = false;
            size_ = 0;
            return;
        }
        if (units > 0) env->GetStringUTFRegion(text, 0, units, data_);
        if (env->ExceptionCheck()) ok_ = false;
        data_[size_] = '\0';
    }
    ~JavaUtf() {
        if (data_ == nullptr) return;
        ztkdm::SecureWipe(data_, size_ + 1);
        std::free(data_);
    }
    JavaUtf(const JavaUtf&) = delete;
    JavaUtf& operator=(const JavaUtf&) = delete;

    // False when the string was null or its copy could not be made.
    bool ok() const { return present_ && ok_; }
    bool present() const { return present_; }
    const char* c_str() const { return data_ != nullptr ? data_ : ""; }
    size_t size() const { return size_; }

private:
    char* data_ = nullptr;
    size_t size_ = 0;
    bool present_ = false;
    bool ok_ = true;
};

}  // namespace bridges
