package mardek.common.ciphrel.jni.xcv4470;

/**
 * The XCV4470 engine's natives over the BP provider (libXCV4470JniNativeImpl).
 * Results are the bridge's MK_* codes (0 success) or booleans; outputs go into
 * holders: a "value" field (byte[], or int for the access state) and an int
 * "size". The class loads no library: the caller does.
 */
public final class XCV4470JniNativeImpl {
    private XCV4470JniNativeImpl() {}

    public static native String _jni_getVersion();

    public static native int _jni_SetKP(String containerName, int dwKeyId, byte[] pkData);

    public static native int _jni_VerifyEx(String containerName, int dwKeyId, byte[] data,
                                           byte[] sigData);

    public static native int _jni_Sign(String containerName, int dwKeyId, byte[] data,
                                       Object out_bytesSignature);

    public static native int _jni_GetPK(String containerName, int dwKeyId, Object out_bytesPK);

    public static native int _jni_VerifySignature(String containerName, int dwKeyId, int dwAlgId,
                                                  byte[] data, byte[] sigData);

    public static native int _jni_SignHash(String containerName, int dwKeyId, int dwAlgId,
                                           byte[] data, Object out_bytesSignature);

    public static native int _jni_SK(String containerName, int dwKeyId, byte[] encryptedtxt,
                                     Object out_bytesPlain);

    public static native int _jni_PK(String containerName, int dwKeyId, byte[] plaintxt,
                                     Object out_bytesEncrypted);

    public static native int _jni_SKD(String containerName, int dwKeyId, byte[] encryptedtxt,
                                      Object out_bytesPlain);

    public static native int _jni_PKE(String containerName, int dwKeyId, byte[] plaintxt,
                                      Object out_bytesEncrypted);

    public static native int _jni_Decrypt(int dwKeyId, byte[] key, byte[] encryptedtxt,
                                          Object out_bytesPlain);

    public static native int _jni_Encrypt(int dwKeyId, byte[] key, byte[] plaintxt,
                                          Object out_bytesEncrypted);

    public static native int _jni_GenKey(int dwKeyId, Object out_bytesKey);

    public static native int _jni_GenKP(String containerName, int dwKeyId);

    public static native int _jni_GenKPEx(String containerName, Object out_bytesKey);

    public static native int _jni_GenRandom(int in_iLen, Object out_bytesRandom);

    public static native int _jni_GetLibVer(Object strbuffer);

    public static native boolean _jni_AMS_Logoff();

    public static native boolean _jni_AMS_GetAC(Object out_iState);

    public static native boolean _jni_AMS_ULogon(String strPin);

    public static native int _jni_OnLoad();

    public static native int _jni_UnOnLoad();
}
