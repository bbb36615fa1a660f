// The natives of ztkdm.testsupport.FieldProbe: one CJNIObjectEx call each on
// what the Java test passes in. Arguments are copied out with the bridges'
// own helpers; a count beyond the data is a fault of the test and throws
// IllegalArgumentException before CJNIObjectEx is called.
#include "ztkdm_testsupport_FieldProbe.h"

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "JNIObjectEx.h"
#include "jni_support.h"

namespace {

// Only marks the exception as pending; C++ execution goes on, so a caller has to return by itself
// straight afterwards. If the class can't be found, the error that FindClass raised stays pending
// instead.
void BadArgument(JNIEnv* env, const char* message) {
    jclass c = env->FindClass("java/lang/IllegalArgumentException");
    if (c != nullptr) env->ThrowNew(c, message);
}

// A null array and an array of length 0 both come back as an empty vector, so a caller that must
// tell them apart has to look at the array reference itself, as setInts does.
std::vector<jint> Ints(JNIEnv* env, jintArray array) {
    std::vector<jint> out;
    if (array == nullptr) return out;
    const jsize n = env->GetArrayLength(array);
    out.resize(static_cast<size_t>(n));
    if (n > 0) env->GetIntArrayRegion(array, 0, n, out.data());
    return out;
}

}  // namespace

extern "C" {

JNIEXPORT jboolean JNICALL Java_ztkdm_testsupport_FieldProbe_setBytes(JNIEnv* env, jclass, jobject holder,
                                                                       jbyteArray data, jint count) {
    const bridges::JavaBytes bytes(env, data);
    if (!bytes.ok()) return JNI_FALSE;
    // The sign is tested first because a negative count cast to size_t would become huge and be
    // refused here. Zero and negative counts therefore reach CJNIObjectEx unchanged, while a count
    // of 5 with 3 bytes of data throws.
    if (count > 0 && static_cast<size_t>(count) > bytes.size()) {
        BadArgument(env, "count beyond the data");
        return JNI_FALSE;
    }
    CJNIObjectEx object(env);
    return object.SetByteArrayFieldValue(holder, bytes.present() ? bytes.data() : nullptr, count) ? JNI_TRUE
                                                                                                   : JNI_FALSE;
}

JNIEXPORT jboolean JNICALL Java_ztkdm_testsupport_FieldProbe_setInts(JNIEnv* env, jclass, jobject holder,
                                                                      jintArray data, jint count) {
    const std::vector<jint> ints = Ints(env, data);
    if (count > 0 && static_cast<size_t>(count) > ints.size()) {
        BadArgument(env, "count beyond the data");
        return JNI_FALSE;
    }
    // A writable copy with element type int, since ints is const and holds jint, which is a JNI
    // typedef and need not be the same type on each platform.
    std::vector<int> copy(ints.begin(), ints.end());
    CJNIObjectEx object(env);
    // The choice rests on the Java reference and not on the vector, because data() of an empty
    // vector may or may not be null. As a null array has size 0 above, a null pointer gets this
    // far only with a count of zero or less.
    return object.SetIntArrayFieldValue(holder, data != nullptr ? copy.data() : nullptr, count) ? JNI_TRUE
                                                                                                 : JNI_FALSE;
}

// The buffer travels both ways: its content is copied in, offered to GetByteArrayFieldValue, and
// copied back over its whole length. Bytes the call leaves alone keep their old values, so with a
// 10 byte buffer and bufferSize 4 the test can also see whether bytes 4 to 9 were touched.
JNIEXPORT jint JNICALL Java_ztkdm_testsupport_FieldProbe_getBytes(JNIEnv* env, jclass, jobject holder,
                                                                   jbyteArray buffer, jint bufferSize,
                                                                   jboolean nullBuffer) {
    // A null buffer counts as length 0, so a positive bufferSize with it throws even when
    // nullBuffer is set.
    const jsize n = buffer != nullptr ? env->GetArrayLength(buffer) : 0;
    if (bufferSize > n) {
        BadArgument(env, "bufferSize beyond the buffer");
        return 0;
    }
    // The spare byte keeps copy.data() non-null for an empty buffer, so a null pointer is passed
    // only when nullBuffer asks for it.
    std::vector<unsigned char> copy(static_cast<size_t>(n) + 1);
    if (n > 0) env->GetByteArrayRegion(buffer, 0, n, reinterpret_cast<jbyte*>(copy.data()));
    CJNIObjectEx object(env);
    const int length = object.GetByteArrayFieldValue(holder, nullBuffer ? nullptr : copy.data(), bufferSize);
    // SetByteArrayRegion may not be called with an exception pending; in that case the Java buffer
    // keeps its old content.
    if (!env->ExceptionCheck() && n > 0)
        env->SetByteArrayRegion(buffer, 0, n, reinterpret_cast<const jbyte*>(copy.data()));
    return length;
}

// The size is handed on without a range check, so a test can pass zero or a negative size through.
JNIEXPORT jboolean JNICALL Java_ztkdm_testsupport_FieldProbe_setSize(JNIEnv* env, jclass, jobject holder,
                                                                      jint size) {
    CJNIObjectEx object(env);
    return object.SetByteArraySizeFieldValue(holder, size) ? JNI_TRUE : JNI_FALSE;
}

JNIEXPORT jint JNICALL Java_ztkdm_testsupport_FieldProbe_getInt(JNIEnv* env, jclass, jobject o, jstring name) {
    // The converted name is a local of the whole function, so the pointer from c_str() stays valid
    // during the call below.
    const bridges::JavaUtf n(env, name);
    CJNIObjectEx object(env);
    return object.GetIntFieldValue(o, n.c_str());
}

JNIEXPORT void JNICALL Java_ztkdm_testsupport_FieldProbe_setInt(JNIEnv* env, jclass, jobject o, jstring name,
                                                                jint value) {
    const bridges::JavaUtf n(env, name);
    CJNIObjectEx object(env);
    object.SetIntFieldValue(o, n.c_str(), value);
}

JNIEXPORT jlong JNICALL Java_ztkdm_testsupport_FieldProbe_getLong(JNIEnv* env, jclass, jobject o, jstring name) {
    const bridges::JavaUtf n(env, name);
    CJNIObjectEx object(env);
    return static_cast<jlong>(object.GetLongFieldValue(o, n.c_str()));
}

JNIEXPORT void JNICALL Java_ztkdm_testsupport_FieldProbe_setLong(JNIEnv* env, jclass, jobject o, jstring name,
                                                                 jlong value) {
    const bridges::JavaUtf n(env, name);
    CJNIObjectEx object(env);
    // Where long has 32 bits the upper half of the value is lost here: 4294967297 arrives as 1. A
    // test can ask longBits which width applies.
    object.SetLongFieldValue(o, n.c_str(), static_cast<long>(value));
}

JNIEXPORT void JNICALL Java_ztkdm_testsupport_FieldProbe_setLongValue(JNIEnv* env, jclass, jobject o,
                                                                      jlong value) {
    CJNIObjectEx object(env);
    object.SetLongObjValue(o, static_cast<long>(value));
}

JNIEXPORT jboolean JNICALL Java_ztkdm_testsupport_FieldProbe_getBool(JNIEnv* env, jclass, jobject o,
                                                                      jstring name) {
    const bridges::JavaUtf n(env, name);
    CJNIObjectEx object(env);
    return object.GetBoolFieldValue(o, n.c_str()) ? JNI_TRUE : JNI_FALSE;
}

// The text goes back as raw bytes and not as a jstring, so no character conversion in this
// function can hide what was read.
JNIEXPORT jbyteArray JNICALL Java_ztkdm_testsupport_FieldProbe_getString(JNIEnv* env, jclass, jobject o,
                                                                          jstring name) {
    const bridges::JavaUtf n(env, name);
    CJNIObjectEx object(env);
    const std::string text = object.GetStringFieldValue(o, n.c_str());
    // The new array must not be created while an exception is pending, so this check comes before
    // NewJavaBytes.
    if (env->ExceptionCheck()) return nullptr;
    return bridges::NewJavaBytes(env, reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

JNIEXPORT void JNICALL Java_ztkdm_testsupport_FieldProbe_setString(JNIEnv* env, jclass, jobject o,
                                                                   jstring name, jbyteArray text) {
    const bridges::JavaUtf n(env, name);
    const bridges::JavaBytes bytes(env, text);
    if (!bytes.ok() || !bytes.present()) return;
    // The string adds the terminating zero that a Java byte array lacks. Since c_str() is what
    // gets passed, the text ends at its first zero byte: 65, 0, 66 is taken as "A".
    std::string value(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    CJNIObjectEx object(env);
    object.SetStringFieldValue(o, n.c_str(), value.c_str());
}

// Both setters run on one CJNIObjectEx, the second whatever the first returned, so a test can see
// how a failed first call affects the next. The result tells of the byte array alone.
JNIEXPORT jboolean JNICALL Java_ztkdm_testsupport_FieldProbe_setBytesThenInt(JNIEnv* env, jclass, jobject holder,
                                                                              jbyteArray data, jobject other,
                                                                              jstring name, jint value) {
    const bridges::JavaUtf n(env, name);
    const bridges::JavaBytes bytes(env, data);
    if (!bytes.ok()) return JNI_FALSE;
    CJNIObjectEx object(env);
    const bool copied =
        object.SetByteArrayFieldValue(holder, bytes.data(), static_cast<int>(bytes.size()));
    object.SetIntFieldValue(other, n.c_str(), value);  // does nothing while an exception is pending
    return copied ? JNI_TRUE : JNI_FALSE;
}

// Gives 64 where long has 8 bytes, as on 64-bit Linux, and 32 where it has 4.
JNIEXPORT jint JNICALL Java_ztkdm_testsupport_FieldProbe_longBits(JNIEnv*, jclass) {
    return static_cast<jint>(sizeof(long) * CHAR_BIT);
}

}  // extern "C"
