// CJNIObjectEx: field access on Java objects by field name, for the bridges
// that answer through holder objects (a "value" field and an int "size").
//
// One instance per native call, on its stack, over that call's JNIEnv.
// Every method looks the class and the field up again (nothing is cached)
// and deletes every local reference it made.
//
// Faults: a null object, a field the class lacks, a "value" that is null and
// a negative count copy nothing; the method then returns false, 0 or an empty
// text. A missing field leaves the VM's NoSuchFieldError pending: it reaches
// the Java caller when the native returns. No method makes a JNI call while
// an exception is pending (it returns at once), so several calls in one
// native stay correct after the first one failed. Exceptions are never
// cleared here.
#pragma once

#include <jni.h>

#include <string>

class CJNIObjectEx {
public:
    explicit CJNIObjectEx(JNIEnv* env);
    virtual ~CJNIObjectEx();
    CJNIObjectEx(const CJNIObjectEx&) = delete;
    CJNIObjectEx& operator=(const CJNIObjectEx&) = delete;

    // The text of a String field; empty when the field holds null.
    std::string GetStringFieldValue(jobject jParamObj, const char* szName);
    // Stores a new Java string made from szValue.
    void SetStringFieldValue(jobject jParamObj, const char* szName, const char* szValue);
    int GetIntFieldValue(jobject jParamObj, const char* szName);
    // The Java long; where long has 32 bits, its low 32 bits.
    long GetLongFieldValue(jobject jParamObj, const char* szName);
    // True only when the field's byte is 1.
    bool GetBoolFieldValue(jobject jParamObj, const char* szName);
    // The length of the holder's "value" byte array; copies the whole array
    // into buffBytes only when buffBytes is not null and bufferSize is at
    // least that length.
    int GetByteArrayFieldValue(jobject jParamObj, unsigned char* buffBytes, int bufferSize);
    // Stores "size"; false only when the field could not be written.
    bool SetByteArraySizeFieldValue(jobject jParamObj, int size);
    // Copies count ints into the holder's "value" int array from index 0 when
    // it has room for them (true), else copies nothing (false); "size"
    // becomes count in both cases. A negative count, or data null with a
    // positive count, writes nothing.
    bool SetIntArrayFieldValue(jobject jParamObj, const int* data, int count);
    // As SetIntArrayFieldValue for a "value" byte array.
    bool SetByteArrayFieldValue(jobject jParamObj, const unsigned char* dataBytes, int dataSize);
    // SetLongFieldValue on the field "value".
    void SetLongObjValue(jobject jParamObj, long lValue);
    // Stores lValue sign-extended to 64 bits.
    void SetLongFieldValue(jobject jParamObj, const char* szName, long lValue);
    void SetIntFieldValue(jobject jParamObj, const char* szName, int value);

private:
    JNIEnv* env;
};
