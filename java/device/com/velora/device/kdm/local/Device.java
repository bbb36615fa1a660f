package com.velora.device.kdm.local;

/**
 * The Java side of the device binding: one card device and one session per
 * process, shared by every thread and every Device object. Every byte[]
 * result is a RetVal: the 4-byte result code, little-endian, then the data
 * (data only after a zero code).
 */
public class Device {
    static {
        System.loadLibrary("device");
    }

    // Lifecycle
    public native int openDevice();
    public native int coseDevice();
    public native byte[] getVerision();
    public native byte[] getDeviceInfo();
    public native byte[] login(byte[] jbPassword);
    public native byte[] initDevice(int nFlag);
    public native byte[] initPassword(byte[] jbPassword);

    // Keys
    public native byte[] generateRandom(int nLength);
    public native byte[] getKeyStatus(int nKeyType);
    public native byte[] getSymmKeyHandle(int nKeyIndex);
    public native byte[] importKey(byte[] jbKey);
    public native byte[] destroyKey(byte[] jbKeyHandle);
    public native byte[] deleteKey(byte[] jbHandle);

    // Symmetric ciphers
    public native byte[] encrypt(byte[] jbKeyHandle, int nAlgoId, byte[] jbIV, byte[] jbInput);
    public native byte[] decrypt(byte[] jbKeyHandle, int nAlgoId, byte[] jbIV, byte[] jbInput);
    public native byte[] externalEncrypt(byte[] jbKey, int nAlgoId, byte[] jbIV, byte[] jbInput);
    public native byte[] externalDecrypt(byte[] jbKey, int nAlgoId, byte[] jbIV, byte[] jbInput);
    public native byte[] internalEncrypt(int nKeyIndex, int nAlgoId, byte[] jbIV, byte[] jbInput);
    public native byte[] internalDecrypt(int nKeyIndex, int nAlgoId, byte[] jbIV, byte[] jbInput);

    // RSA
    public native byte[] rsaGenerateKeyPair(int nKeySize);
    public native byte[] rsaExportPublicKey(int nKeyIndex, int nKeyType);
    public native byte[] rsaExternalPublicKeyOperation(byte[] jbPubKey, byte[] jbInput);
    public native byte[] rsaExternalPrivateKeyOperation(byte[] jbPriKey, byte[] jbInput);
    public native byte[] rsaInternalPublicKeyOperation(int nKeyIndex, int nKeyType, byte[] jbInput);
    public native byte[] rsaInternalPrivateKeyOperation(int nKeyIndex, int nKeyType, byte[] jbInput);
    public native byte[] generateRsaKeyPair(int nKeyIndex, int nKeyType, int nKeySize);

    // SM2
    public native byte[] sm2GenerateKeyPair(int nKeySize);
    public native byte[] sm2ExportPublicKey(int nKeyIndex, int nKeyType);
    public native byte[] sm2InternalEncrypt(int nKeyIndex, int nKeyType, byte[] jbPlain);
    public native byte[] sm2InternalDecrypt(int nKeyIndex, int nKeyType, byte[] jbCipher);
    public native byte[] sm2InternalSign(int nKeyIndex, int nKeyType, byte[] jbHash);
    public native byte[] sm2InternalVerify(int nKeyIndex, int nKeyType, byte[] jbHash,
                                           byte[] jbSignedData);
    public native byte[] sm2ExternalEncrypt(byte[] jbPubKey, byte[] jbPlain);
    public native byte[] sm2ExternalDecrypt(byte[] jbPriKey, byte[] jbCipher);
    public native byte[] sm2ExternalSign(byte[] jbPriKey, byte[] jbHash);
    public native byte[] sm2ExternalVerify(byte[] jbPubKey, byte[] jbHash, byte[] jbSignedData);
    public native byte[] generateSm2KeyPair(int nKeyIndex, int nKeyType);
    public native byte[] importKeyPair(int nKeyIndex, int nKeyType, byte[] jbPubKey,
                                       byte[] jbPriKey);
    public native byte[] keyAgreement_ECC(int flag, int keyIndex, byte[] jbTmpPubKey,
                                          byte[] jbTmpPriKey, byte[] jbOpPubKey,
                                          byte[] jbOpTmpPubKey, int keyBits, byte[] jbOId,
                                          byte[] jbOpId);

    // Whole-card backup image
    public native byte[] backup(byte[] jbPassword);
    public native byte[] recovery(byte[] jbBakData, byte[] jbPassword);
}
