/* The machine-dependent part of jni.h for the Windows cross builds: there is
   no Windows JDK here, so the host JDK's jni.h is used with these types and
   calling conventions of the Windows JVM (jint and jlong are 32 and 64 bits
   wide; JNICALL is __stdcall, which x86-64 ignores). */
#ifndef ZTKDM_WIN32_JNI_MD_H
#define ZTKDM_WIN32_JNI_MD_H

#define JNIEXPORT __declspec(dllexport)
#define JNIIMPORT __declspec(dllimport)
#define JNICALL __stdcall

typedef long jint;
typedef long long jlong;
typedef signed char jbyte;

#endif
