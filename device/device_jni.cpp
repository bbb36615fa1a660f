// The JNI glue of com.velora.device.kdm.local.Device: each native copies its
// arguments out of Java, hands them to its work in binding.h and answers with
// the RetVal. The declarations come from javac -h, so a native whose C
// signature differs from its Java declaration does not compile. Nothing runs
// at load time (no JNI_OnLoad), and no native throws a Java exception: when
// the VM cannot make the result array, the native returns null with the VM's
// exception pending and makes no further JNI call.
#include "com_velora_device_kdm_local_Device.h"

#include <climits>
#include <cstring>
#include <tuple>

#include "binding.h"
#include "jni_support.h"
#include "session_guard.h"

namespace {

using device::Reply;

// A native's argument as it arrives, for its conversion to be made in place.
template <typename J>
struct From {
    JNIEnv* env;
    J value;
};

// The IV of a cipher native: its bytes are copied only for a mode that reads
// them (device::CipherReadsIv); for the others only whether the array is
// there reaches the work, which reads no more of it.
struct IvArray {
    jbyteArray array;
    jint algId;
};

// One argument as the work takes it: ints as they are, byte[] as a wiped copy.
template <typename J>
struct Converted {
    explicit Converted(From<J> from) : value_(from.value) {}
    bool ok() const { return true; }
    J get() const { return value_; }
    J value_;
};

template <>
struct Converted<jbyteArray> {
    explicit Converted(From<jbyteArray> from) : bytes_(from.env, from.value) {}
    bool ok() const { return bytes_.ok(); }
    device::Arg get() const {
        return device::Arg{bytes_.data(), static_cast<uint32_t>(bytes_.size()), bytes_.present()};
    }
    bridges::JavaBytes bytes_;
};

template <>
struct Converted<IvArray> {
    explicit Converted(From<IvArray> from)
        : bytes_(from.env, device::CipherReadsIv(from.value.algId) ? from.value.array : nullptr),
          present_(from.value.array != nullptr) {}
    bool ok() const { return bytes_.ok(); }
    device::Arg get() const {
        return device::Arg{bytes_.data(), static_cast<uint32_t>(bytes_.size()), present_};
    }
    bridges::JavaBytes bytes_;
    bool present_;
};

// The RetVal written into the new Java array: a short one in one region
// copied from the stack (one JNI call fewer), a longer one as code then data.
jbyteArray Answer(JNIEnv* env, const Reply& reply) {
    constexpr size_t kShort = 256;
    const device::RetValParts retVal = device::RetValOf(reply);
    if (retVal.dataSize > static_cast<size_t>(INT32_MAX) - 4)
        return Answer(env, Reply::Code(SDR_UNKNOWERR));
    const size_t size = 4 + retVal.dataSize;
    jbyteArray array = env->NewByteArray(static_cast<jsize>(size));
    if (array == nullptr) return nullptr;
    if (size <= kShort) {
        uint8_t bytes[kShort];
        std::memcpy(bytes, retVal.code, 4);
        if (retVal.dataSize > 0) std::memcpy(bytes + 4, retVal.data, retVal.dataSize);
        env->SetByteArrayRegion(array, 0, static_cast<jsize>(size),
                                reinterpret_cast<const jbyte*>(bytes));
        ztkdm::SecureWipe(bytes, size);
        return array;
    }
    env->SetByteArrayRegion(array, 0, 4, reinterpret_cast<const jbyte*>(retVal.code));
    env->SetByteArrayRegion(array, 4, static_cast<jsize>(retVal.dataSize),
                            reinterpret_cast<const jbyte*>(retVal.data));
    return array;
}

// Copies the arguments into place and runs the work. No C++ exception
// leaves the library: a failed allocation answers SDR_UNKNOWERR. The Reply
// is built where the caller keeps it.
template <typename... P, typename... J>
Reply Run([[maybe_unused]] JNIEnv* env, Reply (*work)(P...), J... args) {
    try {
        const std::tuple<Converted<J>...> converted(From<J>{env, args}...);
        // The copies raise no Java exception (JavaBytes): a failed one is out of memory.
        if (!std::apply([](const auto&... c) { return (c.ok() && ...); }, converted))
            return Reply::Code(SDR_UNKNOWERR);
        return std::apply([&](const auto&... c) { return work(c.get()...); }, converted);
    } catch (...) {
        return Reply::Code(SDR_UNKNOWERR);
    }
}

// Runs the work and answers with its RetVal.
template <typename... P, typename... J>
jbyteArray Native(JNIEnv* env, Reply (*work)(P...), J... args) {
    const Reply reply = Run(env, work, args...);
    try {
        return Answer(env, reply);
    } catch (...) {
        return nullptr;
    }
}

}  // namespace

extern "C" {

JNIEXPORT jint JNICALL Java_com_velora_device_kdm_local_Device_openDevice(JNIEnv*, jobject) {
    return static_cast<jint>(device::OpenSharedDevice());
}

JNIEXPORT jint JNICALL Java_com_velora_device_kdm_local_Device_coseDevice(JNIEnv*, jobject) {
    return static_cast<jint>(device::CloseSharedDevice());
}

JNIEXPORT jbyteArray JNICALL Java_com_velora_device_kdm_local_Device_getVerision(JNIEnv* env, jobject) {
    return Native(env, device::GetVersion);
}

JNIEXPORT jbyteArray JNICALL Java_com_velora_device_kdm_local_Device_getDeviceInfo(JNIEnv* env, jobject) {
    return Native(env, device::GetDeviceInfo);
}

JNIEXPORT jbyteArray JNICALL Java_com_velora_device_kdm_local_Device_login(JNIEnv* env, jobject, jbyteArray a0) {
    return Native(env, device::Login, a0);
}

JNIEXPORT jbyteArray JNICALL Java_com_velora_device_kdm_local_Device_initDevice(JNIEnv* env, jobject, jint a0) {
    return Native(env, device::InitDevice, a0);
}

JNIEXPORT jbyteArray JNICALL Java_com_velora_device_kdm_local_Device_initPassword(JNIEnv* env, jobject, jbyteArray a0) {
    return Native(env, device::InitPassword, a0);
}

JNIEXPORT jbyteArray JNICALL Java_com_velora_device_kdm_local_Device_generateRandom(JNIEnv* env, jobject, jint a0) {
    return Native(env, device::GenerateRandom, a0);
}

JNIEXPORT jbyteArray JNICALL Java_com_velora_device_kdm_local_Device_getKeyStatus(JNIEnv* env, jobject, jint a0) {
    return Native(env, device::GetKeyStatus, a0);
}

JNIEXPORT jbyteArray JNICALL Java_com_velora_device_kdm_local_Device_getSymmKeyHandle(JNIEnv* env, jobject, jint a0) {
    return Native(env, device::GetSymmKeyHandle, a0);
}

JNIEXPORT jbyteArray JNICALL Java_com_velora_device_kdm_local_Device_importKey(JNIEnv* env, jobject, jbyteArray a0) {
    return Native(env, device::ImportKey, a0);
}

JNIEXPORT jbyteArray JNICALL Java_com_velora_device_kdm_local_Device_destroyKey(JNIEnv* env, jobject, jbyteArray a0) {
    return Native(env, device::DestroyKey, a0);
}

JNIEXPORT jbyteArray JNICALL Java_com_velora_device_kdm_local_Device_deleteKey(JNIEnv* env, jobject, jbyteArray a0) {
    return Native(env, device::DeleteKey, a0);
}

JNIEXPORT jbyteArray JNICALL Java_com_velora_device_kdm_local_Device_encrypt(JNIEnv* env, jobject, jbyteArray a0, jint a1, jbyteArray a2, jbyteArray a3) {
    return Native(env, device::Encrypt, a0, a1, IvArray{a2, a1}, a3);
}

JNIEXPORT jbyteArray JNICALL Java_com_velora_device_kdm_local_Device_decrypt(JNIEnv* env, jobject, jbyteArray a0, jint a1, jbyteArray a2, jbyteArray a3) {
    return Native(env, device::Decrypt, a0, a1, IvArray{a2, a1}, a3);
}

JNIEXPORT jbyteArray JNICALL Java_com_velora_device_kdm_local_Device_externalEncrypt(JNIEnv* env, jobject, jbyteArray a0, jint a1, jbyteArray a2, jbyteArray a3) {
    return Native(env, device::ExternalEncrypt, a0, a1, IvArray{a2, a1}, a3);
}

JNIEXPORT jbyteArray JNICALL Java_com_velora_device_kdm_local_Device_externalDecrypt(JNIEnv* env, jobject, jbyteArray a0, jint a1, jbyteArray a2, jbyteArray a3) {
    return Native(env, device::ExternalDecrypt, a0, a1, IvArray{a2, a1}, a3);
}

JNIEXPORT jbyteArray JNICALL Java_com_velora_device_kdm_local_Device_internalEncrypt(JNIEnv* env, jobject, jint a0, jint a1, jbyteArray a2, jbyteArray a3) {
    return Native(env, device::InternalEncrypt, a0, a1, IvArray{a2, a1}, a3);
}

JNIEXPORT jbyteArray JNICALL Java_com_velora_device_kdm_local_Device_internalDecrypt(JNIEnv* env, jobject, jint a0, jint a1, jbyteArray a2, jbyteArray a3) {
    return Native(env, device::InternalDecrypt, a0, a1, IvArray{a2, a1}, a3);
}

JNIEXPORT jbyteArray JNICALL Java_com_velora_device_kdm_local_Device_rsaGenerateKeyPair(JNIEnv* env, jobject, jint a0) {
    return Native(env, device::RsaGenerateKeyPair, a0);
}

JNIEXPORT jbyteArray JNICALL Java_com_velora_device_kdm_local_Device_rsaExportPublicKey(JNIEnv* env, jobject, jint a0, jint a1) {
    return Native(env, device::RsaExportPublicKey, a0, a1);
}

JNIEXPORT jbyteArray JNICALL Java_com_velora_device_kdm_local_Device_rsaExternalPublicKeyOperation(JNIEnv* env, jobject, jbyteArray a0, jbyteArray a1) {
    return Native(env, device::RsaExternalPublicKeyOperation, a0, a1);
}

JNIEXPORT jbyteArray JNICALL Java_com_velora_device_kdm_local_Device_rsaExternalPrivateKeyOperation(JNIEnv* env, jobject, jbyteArray a0, jbyteArray a1) {
    return Native(env, device::RsaExternalPrivateKeyOperation, a0, a1);
}

JNIEXPORT jbyteArray JNICALL Java_com_velora_device_kdm_local_Device_rsaInternalPublicKeyOperation(JNIEnv* env, jobject, jint a0, jint a1, jbyteArray a2) {
    return Native(env, device::RsaInternalPublicKeyOperation, a0, a1, a2);
}

JNIEXPORT jbyteArray JNICALL Java_com_velora_device_kdm_local_Device_rsaInternalPrivateKeyOperation(JNIEnv* env, jobject, jint a0, jint a1, jbyteArray a2) {
    return Native(env, device::RsaInternalPrivateKeyOperation, a0, a1, a2);
}

JNIEXPORT jbyteArray JNICALL Java_com_velora_device_kdm_local_Device_generateRsaKeyPair(JNIEnv* env, jobject, jint a0, jint a1, jint a2) {
    return Native(env, device::GenerateRsaKeyPair, a0, a1, a2);
}

JNIEXPORT jbyteArray JNICALL Java_com_velora_device_kdm_local_Device_sm2GenerateKeyPair(JNIEnv* env, jobject, jint a0) {
    return Native(env, device::Sm2GenerateKeyPair, a0);
}

JNIEXPORT jbyteArray JNICALL Java_com_velora_device_kdm_local_Device_sm2ExportPublicKey(JNIEnv* env, jobject, jint a0, jint a1) {
    return Native(env, device::Sm2ExportPublicKey, a0, a1);
}

JNIEXPORT jbyteArray JNICALL Java_com_velora_device_kdm_local_Device_sm2InternalEncrypt(JNIEnv* env, jobject, jint a0, jint a1, jbyteArray a2) {
    return Native(env, device::Sm2InternalEncrypt, a0, a1, a2);
}

JNIEXPORT jbyteArray JNICALL Java_com_velora_device_kdm_local_Device_sm2InternalDecrypt(JNIEnv* env, jobject, jint a0, jint a1, jbyteArray a2) {
    return Native(env, device::Sm2InternalDecrypt, a0, a1, a2);
}

JNIEXPORT jbyteArray JNICALL Java_com_velora_device_kdm_local_Device_sm2InternalSign(JNIEnv* env, jobject, jint a0, jint a1, jbyteArray a2) {
    return Native(env, device::Sm2InternalSign, a0, a1, a2);
}

JNIEXPORT jbyteArray JNICALL Java_com_velora_device_kdm_local_Device_sm2InternalVerify(JNIEnv* env, jobject, jint a0, jint a1, jbyteArray a2, jbyteArray a3) {
    return Native(env, device::Sm2InternalVerify, a0, a1, a2, a3);
}

JNIEXPORT jbyteArray JNICALL Java_com_velora_device_kdm_local_Device_sm2ExternalEncrypt(JNIEnv* env, jobject, jbyteArray a0, jbyteArray a1) {
    return Native(env, device::Sm2ExternalEncrypt, a0, a1);
}

JNIEXPORT jbyteArray JNICALL Java_com_velora_device_kdm_local_Device_sm2ExternalDecrypt(JNIEnv* env, jobject, jbyteArray a0, jbyteArray a1) {
    return Native(env, device::Sm2ExternalDecrypt, a0, a1);
}

JNIEXPORT jbyteArray JNICALL Java_com_velora_device_kdm_local_Device_sm2ExternalSign(JNIEnv* env, jobject, jbyteArray a0, jbyteArray a1) {
    return Native(env, device::Sm2ExternalSign, a0, a1);
}

JNIEXPORT jbyteArray JNICALL Java_com_velora_device_kdm_local_Device_sm2ExternalVerify(JNIEnv* env, jobject, jbyteArray a0, jbyteArray a1, jbyteArray a2) {
    return Native(env, device::Sm2ExternalVerify, a0, a1, a2);
}

JNIEXPORT jbyteArray JNICALL Java_com_velora_device_kdm_local_Device_generateSm2KeyPair(JNIEnv* env, jobject, jint a0, jint a1) {
    return Native(env, device::GenerateSm2KeyPair, a0, a1);
}

JNIEXPORT jbyteArray JNICALL Java_com_velora_device_kdm_local_Device_importKeyPair(JNIEnv* env, jobject, jint a0, jint a1, jbyteArray a2, jbyteArray a3) {
    return Native(env, device::ImportKeyPair, a0, a1, a2, a3);
}

JNIEXPORT jbyteArray JNICALL Java_com_velora_device_kdm_local_Device_keyAgreement_1ECC(JNIEnv* env, jobject, jint a0, jint a1, jbyteArray a2, jbyteArray a3, jbyteArray a4, jbyteArray a5, jint a6, jbyteArray a7, jbyteArray a8) {
    return Native(env, device::KeyAgreementEcc, a0, a1, a2, a3, a4, a5, a6, a7, a8);
}

JNIEXPORT jbyteArray JNICALL Java_com_velora_device_kdm_local_Device_backup(JNIEnv* env, jobject, jbyteArray a0) {
    return Native(env, device::Backup, a0);
}

JNIEXPORT jbyteArray JNICALL Java_com_velora_device_kdm_local_Device_recovery(JNIEnv* env, jobject, jbyteArray a0, jbyteArray a1) {
    return Native(env, device::Recovery, a0, a1);
}

#ifdef _WIN32
// Windows only (device.dll): libdevice.so keeps its 41 natives.
JNIEXPORT jbyteArray JNICALL Java_com_velora_device_kdm_local_Device_inputKEK(JNIEnv* env, jobject, jint a0, jbyteArray a1) {
    return Native(env, device::InputKek, a0, a1);
}
#endif

}  // extern "C"
