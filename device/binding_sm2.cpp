// SM2: key pairs for the caller or in the card, public-key export, the
// operations with the card's or the caller's keys, key-pair import and the
// card's key agreement.
#include <new>

#include "binding_common.h"

namespace device {
namespace {

// Upper bound on the plain text a decryption can return; BoundedOutput cuts a longer reported
// length to it.
constexpr uint32_t kSm2PlainMax = 136;

// Sends the whole fixed-size record whatever the length of the plain text, which is the size the
// decrypt natives demand of their cipher argument. After a nonzero code the record is dropped.
Reply CipherReply(uint32_t rc, const ECCCipher& cipher) {
    return rc != SDR_OK ? Reply::Code(rc) : Reply::Data(&cipher, sizeof cipher);
}

Reply SignatureReply(uint32_t rc, const ECCSignature& signature) {
    return rc != SDR_OK ? Reply::Code(rc) : Reply::Data(&signature, sizeof signature);
}

// decrypt(session, out, &length) → code; the plain text is wiped here.
template <typename Decrypt>
Reply PlainReply(SGD_HANDLE s, Decrypt decrypt) {
    // The session comes from a caller already inside OnSession, so the guard is not taken a second
    // time. The length starts at the buffer's 136 bytes and is then read as the plain text's
    // length.
    uint8_t plain[kSm2PlainMax] = {};
    unsigned int length = sizeof plain;
    const uint32_t rc = decrypt(s, plain, &length);
    return BoundedOutput(rc, plain, sizeof plain, length);
}

}  // namespace

// This native has no key type argument, so the usage passed is fixed to SGD_SM2_SIGN. The answer
// is the public record directly followed by the private one; a reader splits it at
// sizeof(ECCrefPublicKey).
Reply Sm2GenerateKeyPair(int32_t keyBits) {
    return OnSession([&](SGD_HANDLE s) {
        Record<ECCrefPublicKey> pub;
        Record<ECCrefPrivateKey> pri;
        const uint32_t rc = SDF_GenerateKeyPair_ECC(s, SGD_SM2_SIGN, static_cast<uint32_t>(keyBits),
                                                    pub.get(), pri.get());
        if (rc != SDR_OK) return Reply::Code(rc);
        Reply r = Reply::Data(pub.get(), sizeof(ECCrefPublicKey));
        const auto* p = reinterpret_cast<const uint8_t*>(pri.get());
        r.data.append(p, sizeof(ECCrefPrivateKey));
        return r;
    });
}

// Key type 1 exports the encryption key, any other value the signing key; the index reaches the
// library as given, without the card key numbering of GenerateSm2KeyPair.
Reply Sm2ExportPublicKey(int32_t keyIndex, int32_t keyType) {
    return OnSession([&](SGD_HANDLE s) {
        ECCrefPublicKey pub{};
        const uint32_t index = static_cast<uint32_t>(keyIndex);
        const uint32_t rc = keyType == 1 ? SDF_ExportEncPublicKey_ECC(s, index, &pub)
                                         : SDF_ExportSignPublicKey_ECC(s, index, &pub);
        return rc != SDR_OK ? Reply::Code(rc) : Reply::Data(&pub, sizeof pub);
    });
}

Reply Sm2InternalEncrypt(int32_t keyIndex, int32_t keyType, Arg plain) {
    if (!plain.present) return Reply::Code(kInvalidArgument);
    return OnSession([&](SGD_HANDLE s) {
        // Zeroed first because the whole record is sent: bytes the library leaves unwritten go out
        // as zeros, not as old stack contents.
        ECCCipher cipher{};
        const uint32_t rc = SDF_InternalEncrypt_ECC(s, static_cast<uint32_t>(keyIndex),
                                                    Sm2Usage(keyType), Bytes(plain), plain.size,
                                                    &cipher);
        return CipherReply(rc, cipher);
    });
}

Reply Sm2InternalDecrypt(int32_t keyIndex, int32_t keyType, Arg cipherArg) {
    // Checked before the session is used. An array longer than the record is accepted and its tail
    // ignored, so a shorter plain text does not allow a shorter array.
    Record<ECCCipher> cipher(cipherArg);
    if (!cipher.ok()) return Reply::Code(kInvalidArgument);
    return OnSession([&](SGD_HANDLE s) {
        return PlainReply(s, [&](SGD_HANDLE session, uint8_t* out, unsigned int* length) {
            return SDF_InternalDecrypt_ECC(session, static_cast<uint32_t>(keyIndex),
                                           Sm2Usage(keyType), cipher.get(), out, length);
        });
    });
}

Reply Sm2InternalSign(int32_t keyIndex, int32_t keyType, Arg hash) {
    if (!hash.present) return Reply::Code(kInvalidArgument);
    return OnSession([&](SGD_HANDLE s) {
        ECCSignature signature{};
        // The usage value lets the key type choose between the signing and the encryption pair of
        // the index. The hash's length is not checked here but passed on as given.
        const uint32_t rc = SDF_InternalSign_ECC_Ex(s, static_cast<uint32_t>(keyIndex),
                                                    Sm2Usage(keyType), Bytes(hash), hash.size,
                                                    &signature);
        return SignatureReply(rc, signature);
    });
}

Reply Sm2InternalVerify(int32_t keyIndex, int32_t keyType, Arg hash, Arg signatureArg) {
    Record<ECCSignature> signature(signatureArg);
    if (!hash.present || !signature.ok()) return Reply::Code(kInvalidArgument);
    return OnSession([&](SGD_HANDLE s) {
        // The verdict is the library's code alone, with no data: zero means the signature holds,
        // and a mismatch reaches Java as a nonzero code like any other failure.
        return Reply::Code(SDF_InternalVerify_ECC_Ex(s, static_cast<uint32_t>(keyIndex),
                                                     Sm2Usage(keyType), Bytes(hash), hash.size,
                                                     signature.get()));
    });
}

// The caller's own key needs no index or key type, so the usage is the constant SGD_SM2_SIGN, as
// in the other external operations here.
Reply Sm2ExternalEncrypt(Arg publicKey, Arg plain) {
    Record<ECCrefPublicKey> pub(publicKey);
    if (!pub.ok() || !plain.present) return Reply::Code(kInvalidArgument);
    return OnSession([&](SGD_HANDLE s) {
        ECCCipher cipher{};
        const uint32_t rc =
            SDF_ExternalEncrypt_ECC(s, SGD_SM2_SIGN, pub.get(), Bytes(plain), plain.size, &cipher);
        return CipherReply(rc, cipher);
    });
}

Reply Sm2ExternalDecrypt(Arg privateKey, Arg cipherArg) {
    // Both records live in the outer function because the nested lambdas refer to them; they are
    // wiped once the decryption has returned, or at once when either is refused.
    Record<ECCrefPrivateKey> pri(privateKey);
    Record<ECCCipher> cipher(cipherArg);
    if (!pri.ok() || !cipher.ok()) return Reply::Code(kInvalidArgument);
    return OnSession([&](SGD_HANDLE s) {
        return PlainReply(s, [&](SGD_HANDLE session, uint8_t* out, unsigned int* length) {
            return SDF_ExternalDecrypt_ECC(session, SGD_SM2_SIGN, pri.get(), cipher.get(), out,
                                           length);
        });
    });
}

Reply Sm2ExternalSign(Arg privateKey, Arg hash) {
    Record<ECCrefPrivateKey> pri(privateKey);
    if (!pri.ok() || !hash.present) return Reply::Code(kInvalidArgument);
    return OnSession([&](SGD_HANDLE s) {
        ECCSignature signature{};
        const uint32_t rc =
            SDF_ExternalSign_ECC(s, SGD_SM2_SIGN, pri.get(), Bytes(hash), hash.size, &signature);
        return SignatureReply(rc, signature);
    });
}

Reply Sm2ExternalVerify(Arg publicKey, Arg hash, Arg signatureArg) {
    Record<ECCrefPublicKey> pub(publicKey);
    Record<ECCSignature> signature(signatureArg);
    if (!pub.ok() || !hash.present || !signature.ok()) return Reply::Code(kInvalidArgument);
    return OnSession([&](SGD_HANDLE s) {
        return Reply::Code(SDF_ExternalVerify_ECC(s, SGD_SM2_SIGN, pub.get(), Bytes(hash),
                                                  hash.size, signature.get()));
    });
}

Reply GenerateSm2KeyPair(int32_t keyIndex, int32_t keyType) {
    uint32_t number = 0;
    // Index 2 gives card key number 4 for key type 1 and 3 for any other type; an index of 0 or
    // below is refused.
    if (!CardKeyNumber(keyIndex, keyType, &number)) return Reply::Code(kInvalidArgument);
    return OnSession([&](SGD_HANDLE s) { return Reply::Code(ZTMF_GenerateECCKeyPair(s, number)); });
}

Reply ImportKeyPair(int32_t keyIndex, int32_t keyType, Arg publicKey, Arg privateKey) {
    uint32_t number = 0;
    if (!CardKeyNumber(keyIndex, keyType, &number) || !publicKey.present || !privateKey.present)
        return Reply::Code(kInvalidArgument);
    // A private key of exactly the SM2 record's size is an SM2 pair; any
    // other size an RSA pair.
    if (privateKey.size == sizeof(ECCrefPrivateKey)) {
        // The size test above already proves that the private record is complete, so just the
        // public one needs its ok() check. A public key array longer than its record is accepted.
        Record<ECCrefPublicKey> pub(publicKey);
        Record<ECCrefPrivateKey> pri(privateKey);
        if (!pub.ok()) return Reply::Code(kInvalidArgument);
        return OnSession([&](SGD_HANDLE s) {
            return Reply::Code(ZTMF_InputECCKeyPair(s, number, pub.get(), pri.get()));
        });
    }
    // An SM2 private record with one byte too many or too few also lands here, and is refused
    // unless it is at least as long as the RSA private record.
    Record<RSArefPublicKey> pub(publicKey);
    Record<RSArefPrivateKey> pri(privateKey);
    if (!pub.ok() || !pri.ok()) return Reply::Code(kInvalidArgument);
    return OnSession([&](SGD_HANDLE s) {
        return Reply::Code(ZTMF_InputRSAKeyPair(s, number, pub.get(), pri.get()));
    });
}

Reply KeyAgreementEcc(int32_t flag, int32_t keyIndex, Arg ownTmpPublic, Arg ownTmpPrivate,
                      Arg peerPublic, Arg peerTmpPublic, int32_t keyBits, Arg ownId,
                      Arg peerId) {
    Record<ECCrefPublicKey> ownPub(ownTmpPublic);
    Record<ECCrefPrivateKey> ownPri(ownTmpPrivate);
    Record<ECCrefPublicKey> peerPub(peerPublic);
    Record<ECCrefPublicKey> peerTmp(peerTmpPublic);
    // Tested before the key length, so a missing record or identity gives kInvalidArgument even
    // when keyBits is out of range as well. The identities need only be present; empty ones are
    // passed on with size 0.
    if (!ownPub.ok() || !ownPri.ok() || !peerPub.ok() || !peerTmp.ok() || !ownId.present ||
        !peerId.present)
        return Reply::Code(kInvalidArgument);
    // Compared as signed values, before the casts below, so a negative length is refused instead
    // of turning into a huge unsigned one. This refusal has its own code, unlike the argument
    // checks above.
    if (keyBits < 1 || keyBits > static_cast<int32_t>(kMaxAgreedKeyBits))
        return Reply::Code(SDR_FILESIZEERR);
    // Rounded up to whole bytes: 128 bits take 16 bytes, 129 take 17 and the limit of 1600 takes
    // 200.
    const size_t keyBytes = (static_cast<size_t>(keyBits) + 7) / 8;
    return OnSession([&](SGD_HANDLE s) {
        Reply r;
        try {
            // Sized before the call because the library writes the agreed key straight into the
            // reply, which spares a separate buffer that would need its own wipe.
            r.data.resize(keyBytes);
        } catch (const std::bad_alloc&) {
            return Reply::Code(SDR_UNKNOWERR);
        }
        const uint32_t rc = SDIF_KeyAgreement_ECC(
            s, static_cast<uint32_t>(flag), static_cast<uint32_t>(keyIndex), ownPub.get(),
            ownPri.get(), peerPub.get(), peerTmp.get(), static_cast<uint32_t>(keyBits), ownId.size,
            Bytes(ownId), peerId.size, Bytes(peerId), r.data.data());
        // On success r is copied into the answer, and its own bytes are wiped as it goes out of
        // scope. On failure the same wipe removes whatever part of a key was written.
        return rc != SDR_OK ? Reply::Code(rc) : r;
    });
}

}  // namespace device
