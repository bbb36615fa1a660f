// CJNIObjectEx (see JNIObjectEx.h). Strings: modified UTF-8 on Linux, the
// ANSI code page on Windows.
#include "JNIObjectEx.h"

#include <cassert>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "jni_support.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

using bridges::LocalRef;

// The field's identifier in the object's own class; null (and no JNI call)
// when the object is null or an exception is pending, null with
// NoSuchFieldError pending when the class has no such field.
jfieldID FieldOf(JNIEnv* env, jobject object, const char* name, const char* signature) {
    // JNI forbids GetObjectClass and GetFieldID while an exception is pending. Since the accessors
    // below all come through here, the first failure turns later calls into no-ops and stays
    // pending for Java to see, until it is cleared.
    if (object == nullptr || name == nullptr || env->ExceptionCheck()) return nullptr;
    // The class reference is released on return, but the field identifier stays usable: it is not
    // a reference, and the object itself keeps its class loaded.
    LocalRef<jclass> cls(env, env->GetObjectClass(object));
    if (!cls) return nullptr;
    return env->GetFieldID(cls.get(), name, signature);
}

// The holder's "value" array of the signature and its length (-1 when the
// field holds null); false when the field could not be found.
template <typename A>
bool ValueArray(JNIEnv* env, jobject holder, const char* signature, A& array, jsize& length) {
    // Both outputs are set before the lookup, so a caller may wrap the array in a LocalRef even
    // when the result is false.
    array = nullptr;
    length = -1;
    const jfieldID id = FieldOf(env, holder, "value", signature);
    if (id == nullptr) return false;
    // The cast is sound as long as A matches the signature, because GetFieldID only finds a field
    // of exactly that type. The local reference passes to the caller, who has to release it.
    array = static_cast<A>(env->GetObjectField(holder, id));
    if (array != nullptr) length = env->GetArrayLength(array);
    // A field that holds null still counts as found: the result is true with a null array and
    // length -1.
    return !env->ExceptionCheck();
}

// Copies count elements into the holder's "value" array when it has room and
// sets "size" to count. Both fields are found before anything is written.
template <typename A, typename E, typename SetRegion>
bool SetArrayValue(JNIEnv* env, jobject holder, const char* signature, const E* data, int count,
                   SetRegion setRegion) {
    // Null data is accepted together with a count of 0, which empties the holder by setting its
    // size to 0.
    if (count < 0 || (data == nullptr && count > 0)) return false;
    const jfieldID sizeId = FieldOf(env, holder, "size", "I");
    if (sizeId == nullptr) return false;
    A array = nullptr;
    jsize length = -1;
    const bool found = ValueArray(env, holder, signature, array, length);
    // Ownership is taken before the result is tested, so every return below releases the
    // reference.
    LocalRef<A> arrayRef(env, array);
    if (!found) return false;
    bool copied = false;
    // When the array is too short, nothing is copied but the size is still set. With length 8 and
    // count 10, "size" becomes 10 and the result is false, so the Java side can read how much room
    // is needed. A null array ends the same way, even for a count of 0.
    if (array != nullptr && length >= count) {
        if (count > 0) (env->*setRegion)(array, 0, static_cast<jsize>(count), data);
        copied = !env->ExceptionCheck();
    }
    // SetIntField must not run with an exception pending, so a failed copy leaves "size" as it
    // was.
    if (env->ExceptionCheck()) return false;
    env->SetIntField(holder, sizeId, static_cast<jint>(count));
    return copied && !env->ExceptionCheck();
}

}  // namespace

// A JNIEnv belongs to one thread, so the object may only be used on the thread whose environment
// it was given.
CJNIObjectEx::CJNIObjectEx(JNIEnv* jniEnv) : env(jniEnv) {}

CJNIObjectEx::~CJNIObjectEx() = default;

// An empty result can mean a null object, a missing field, a null field, empty text or a failed
// conversion. Only a pending exception tells some of these apart.
std::string CJNIObjectEx::GetStringFieldValue(jobject jParamObj, const char* szName) {
    assert(szName != NULL);
    const jfieldID id = FieldOf(env, jParamObj, szName, "Ljava/lang/String;");
    if (id == nullptr) return std::string();
    LocalRef<jstring> text(env, static_cast<jstring>(env->GetObjectField(jParamObj, id)));
    if (!text || env->ExceptionCheck()) return std::string();
#ifdef _WIN32
    // The length counts UTF-16 units, so a character outside the basic plane counts as two. It is
    // passed on explicitly because the characters from GetStringChars need not end in a zero.
    const jsize units = env->GetStringLength(text.get());
    if (units <= 0 || env->ExceptionCheck()) return std::string();
    const jchar* chars = env->GetStringChars(text.get(), nullptr);
    if (chars == nullptr) return std::string();  // out of memory: no characters to release
    // The conversion is asked for its size first: a character may take more
    // than two bytes (three under a UTF-8 ANSI code page), so 2 x length + 1
    // can be short, and a short buffer converts nothing.
    const auto* wide = reinterpret_cast<LPCWCH>(chars);
    const int needed = WideCharToMultiByte(CP_ACP, 0, wide, static_cast<int>(units), nullptr, 0,
                                           nullptr, nullptr);
    std::string result;
    if (needed > 0) {
        const size_t capacity = static_cast<size_t>(needed);
        char* converted = static_cast<char*>(std::calloc(capacity, 1));
        if (converted != nullptr) {
            const int n = WideCharToMultiByte(CP_ACP, 0, wide, static_cast<int>(units), converted,
                                              needed, nullptr, nullptr);
            // Given an explicit input length, the conversion adds no terminator, so n is exactly
            // the number of text bytes.
            if (n > 0) result.assign(converted, static_cast<size_t>(n));
            ztkdm::SecureWipe(converted, capacity);
            std::free(converted);
        }
    }
    // Reached whether or not the conversion worked, so the characters are released exactly once.
    env->ReleaseStringChars(text.get(), chars);
    return result;
#else
    const bridges::JavaUtf utf(env, text.get());
    if (!utf.ok()) return std::string();
    return std::string(utf.c_str(), utf.size());
#endif
}

void CJNIObjectEx::SetStringFieldValue(jobject jParamObj, const char* szName, const char* szValue) {
    assert(szName != NULL && szValue != NULL);
    // Covers builds where assert is compiled out. A null value leaves the field unchanged rather
    // than setting it to null.
    if (szValue == nullptr) return;
    const jfieldID id = FieldOf(env, jParamObj, szName, "Ljava/lang/String;");
    if (id == nullptr) return;
#ifdef _WIN32
    const size_t length = std::strlen(szValue);
    if (length > static_cast<size_t>(INT_MAX)) return;
    int units = 0;
    // MultiByteToWideChar reports a zero length as an error, so empty text skips it and reaches
    // NewString as 0 units with a valid pointer to the local variable.
    if (length > 0) {
        units = MultiByteToWideChar(CP_ACP, 0, szValue, static_cast<int>(length), nullptr, 0);
        if (units <= 0) return;
    }
    jchar empty = 0;
    jchar* wide = &empty;
    if (units > 0) {
        wide = static_cast<jchar*>(std::calloc(static_cast<size_t>(units), sizeof(jchar)));
        if (wide == nullptr) return;
        units = MultiByteToWideChar(CP_ACP, 0, szValue, static_cast<int>(length),
                                    reinterpret_cast<LPWSTR>(wide), units);
    }
    if (units >= 0) {
        LocalRef<jstring> text(env, env->NewString(wide, static_cast<jsize>(units)));
        if (text) env->SetObjectField(jParamObj, id, text.get());
    }
    // NewString has copied the units by now. Only a heap buffer is freed, never the local
    // variable.
    if (wide != &empty) std::free(wide);
#else
    LocalRef<jstring> text(env, env->NewStringUTF(szValue));
    // If the string could not be created, the field keeps its old value and the exception stays
    // pending.
    if (text) env->SetObjectField(jParamObj, id, text.get());
#endif
}

int CJNIObjectEx::GetIntFieldValue(jobject jParamObj, const char* szName) {
    assert(szName != NULL);
    const jfieldID id = FieldOf(env, jParamObj, szName, "I");
    // A field that really holds 0 looks the same to the caller.
    if (id == nullptr) return 0;
    return static_cast<int>(env->GetIntField(jParamObj, id));
}

long CJNIObjectEx::GetLongFieldValue(jobject jParamObj, const char* szName) {
    assert(szName != NULL);
    const jfieldID id = FieldOf(env, jParamObj, szName, "J");
    if (id == nullptr) return 0;
    const jlong value = env->GetLongField(jParamObj, id);
    // Where long is 32 bits wide this keeps the low bits (modulo 2^32).
    return static_cast<long>(value);
}

bool CJNIObjectEx::GetBoolFieldValue(jobject jParamObj, const char* szName) {
    assert(szName != NULL);
    const jfieldID id = FieldOf(env, jParamObj, szName, "Z");
    if (id == nullptr) return false;
    return env->GetBooleanField(jParamObj, id) == 1;
}

int CJNIObjectEx::GetByteArrayFieldValue(jobject jParamObj, unsigned char* buffBytes,
                                         int bufferSize) {
    jbyteArray array = nullptr;
    jsize length = -1;
    const bool found = ValueArray(env, jParamObj, "[B", array, length);
    LocalRef<jbyteArray> arrayRef(env, array);
    if (!found || array == nullptr) return 0;
    // The copy is all or nothing, yet the full length is returned either way. An array of 20 with
    // a buffer of 16 copies nothing and returns 20, so the caller must compare the result with its
    // buffer size. A null buffer just asks for the length.
    if (buffBytes != nullptr && length > 0 && bufferSize >= length)
        env->GetByteArrayRegion(array, 0, length, reinterpret_cast<jbyte*>(buffBytes));
    return static_cast<int>(length);
}

// Changes only "size"; the "value" array is neither read nor checked against it.
bool CJNIObjectEx::SetByteArraySizeFieldValue(jobject jParamObj, int size) {
    const jfieldID id = FieldOf(env, jParamObj, "size", "I");
    if (id == nullptr) return false;
    env->SetIntField(jParamObj, id, static_cast<jint>(size));
    return true;
}

bool CJNIObjectEx::SetIntArrayFieldValue(jobject jParamObj, const int* data, int count) {
    static_assert(sizeof(int) == sizeof(jint), "a Java int is a C int");
    // The cast is needed where jint is a distinct type of the same width, such as long on Windows.
    return SetArrayValue<jintArray>(env, jParamObj, "[I", reinterpret_cast<const jint*>(data),
                                    count, &JNIEnv::SetIntArrayRegion);
}

bool CJNIObjectEx::SetByteArrayFieldValue(jobject jParamObj, const unsigned char* dataBytes,
                                          int dataSize) {
    return SetArrayValue<jbyteArray>(env, jParamObj, "[B", reinterpret_cast<const jbyte*>(dataBytes),
                                     dataSize, &JNIEnv::SetByteArrayRegion);
}

void CJNIObjectEx::SetLongObjValue(jobject jParamObj, long lValue) {
    // Here "value" must be a plain long field, not an array as in the setters above.
    SetLongFieldValue(jParamObj, "value", lValue);
}

void CJNIObjectEx::SetLongFieldValue(jobject jParamObj, const char* szName, long lValue) {
    assert(szName != NULL);
    const jfieldID id = FieldOf(env, jParamObj, szName, "J");
    if (id == nullptr) return;
    // Widening keeps the sign where long has 32 bits: -1 stays -1.
    env->SetLongField(jParamObj, id, static_cast<jlong>(lValue));
}

void CJNIObjectEx::SetIntFieldValue(jobject jParamObj, const char* szName, int value) {
    assert(szName != NULL);
    const jfieldID id = FieldOf(env, jParamObj, szName, "I");
    // With no return value, a missing field shows only as the pending NoSuchFieldError, and a null
    // object not at all.
    if (id == nullptr) return;
    env->SetIntField(jParamObj, id, static_cast<jint>(value));
}
