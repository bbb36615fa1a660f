package mardek.common.ciphrel.jni.xcv5580;

/**
 * The Java side of the XCV5580 card engine's natives: every handle travels as
 * the bytes of its value, every native returns the SDF code, and outputs go
 * into holders ("value" and "size").
 */
public final class XCV5580JniNativeImpl {
    private XCV5580JniNativeImpl() {}

    public static native int _jni_HashInit(byte[] session, int alg, byte[] publicKey, byte[] id);
    public static native int _jni_HashUpdate(byte[] session, byte[] data);
    public static native int _jni_HashFinal(byte[] session, Object out);
    public static native int _jni_OpenDevice(Object out);
    public static native int _jni_OpenSession(byte[] device, Object out);
    public static native int _jni_CloseSession(byte[] session);
    public static native int _jni_CloseDevice(byte[] device);
    public static native int _jni_GenerateKeyPairRSA(byte[] session, int bits, Object pub, Object pri);
    public static native int _jni_GenerateKeyPairECC(byte[] session, int alg, int bits, Object pub,
                                                     Object pri);
    public static native int _jni_ExportSignPublicKeyRSA(byte[] session, int index, Object out);
    public static native int _jni_ExportEncPublicKeyRSA(byte[] session, int index, Object out);
    public static native int _jni_ExportSignPublicKeyECC(byte[] session, int index, Object out);
    public static native int _jni_ExportEncPublicKeyECC(byte[] session, int index, Object out);
    public static native int _jni_GenerateRandom(byte[] session, int length, Object out);
    public static native int _jni_ImportKey(byte[] session, byte[] key, Object out);
    public static native int _jni_ImportKeyWithISKRSA(byte[] session, int index, byte[] wrapped,
                                                      Object out);
    public static native int _jni_ImportKeyWithISKECC(byte[] session, int index, byte[] wrapped,
                                                      Object out);
    public static native int _jni_GenerateKeyWithIPKRSA(byte[] session, int index, int bits,
                                                        Object out);
    public static native int _jni_GenerateKeyWithIPKECC(byte[] session, int index, int bits,
                                                        Object out);
    public static native int _jni_GenerateKeyWithEPKRSA(byte[] session, int bits, byte[] publicKey,
                                                        Object out);
    public static native int _jni_GenerateKeyWithEPKECC(byte[] session, int bits, int alg,
                                                        byte[] publicKey, Object out);
    public static native int _jni_GenerateKeyWithKEK(byte[] session, int bits, int alg, int kekIndex,
                                                     Object out);
    public static native int _jni_ImportKeyWithKEK(byte[] session, int alg, int kekIndex,
                                                   byte[] wrapped, Object out);
    public static native int _jni_SymmEncrypt(byte[] session, byte[] key, int alg, byte[] iv,
                                              Object outIv, byte[] data, Object out);
    public static native int _jni_SymmDecrypt(byte[] session, byte[] key, int alg, byte[] iv,
                                              Object outIv, byte[] data, Object out);
    public static native String _jni_GetVersion(byte[] unused);
    public static native int _jni_ExternalPublicKeyOperationRSA(byte[] session, byte[] publicKey,
                                                                byte[] data, Object out);
    public static native int _jni_InternalPublicKeyOperationRSA(byte[] session, int index, int usage,
                                                                byte[] data, Object out);
    public static native int _jni_ExternalPrivateKeyOperationRSA(byte[] session, byte[] privateKey,
                                                                 byte[] data, Object out);
    public static native int _jni_InternalPrivateKeyOperationRSA(byte[] session, int index,
                                                                 int usage, byte[] data, Object out);
    public static native int _jni_ExternalSignECC(byte[] session, int alg, byte[] privateKey,
                                                  byte[] hash, Object out);
    public static native int _jni_InternalSignECC(byte[] session, int index, byte[] hash, Object out);
    public static native int _jni_ExternalVerifyECC(byte[] session, int alg, byte[] publicKey,
                                                    byte[] hash, byte[] signature);
    public static native int _jni_InternalVerifyECC(byte[] session, int index, byte[] hash,
                                                    byte[] signature);
    public static native int _jni_ExternalEncryptECC(byte[] session, int alg, byte[] publicKey,
                                                     byte[] data, Object out);
    public static native int _jni_ExternalDecryptECC(byte[] session, int alg, byte[] privateKey,
                                                     byte[] cipher, Object out);
    public static native int _jni_InternalEncryptECC(byte[] session, int index, int alg, byte[] data,
                                                     Object out);
    public static native int _jni_InternalDecryptECC(byte[] session, int index, int alg,
                                                     byte[] cipher, Object out);
    public static native int _jni_ZTCSMGenerateRSAKeyPair(byte[] session, int keyNumber, int bits);
    public static native int _jni_ZTCSMGenerateECCKeyPair(byte[] session, int keyNumber);
    public static native int _jni_SDFGetMaxKeyNumber(byte[] session, int keyType, Object out);
    public static native int _jni_SDFGetKeyStatus(byte[] session, int keyType, Object list,
                                                  Object count);
    public static native int _jni_ZTCSMBackupInit(byte[] session, int alg, byte[] password);
    public static native int _jni_ZTCSMBackupExportRSAKey(byte[] session, int index, Object bits,
                                                          Object data);
    public static native int _jni_ZTCSMBackupExportECCKey(byte[] session, int index, Object bits,
                                                          Object data);
    public static native int _jni_ZTCSMBackupFinal(byte[] session);
    public static native int _jni_ZTCSMRestoreInit(byte[] session, int alg, byte[] password);
    public static native int _jni_ZTCSMRestoreImportRSAKey(byte[] session, int index, int bits,
                                                           byte[] data);
    public static native int _jni_ZTCSMRestoreImportECCKey(byte[] session, int index, int bits,
                                                           byte[] data);
    public static native int _jni_ZTCSMRestoreFinal(byte[] session);
}
