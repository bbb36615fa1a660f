// RSA: key pairs generated for the caller or into the card, public-key
// export, and the raw operations with the caller's or the card's keys.
#include "binding_common.h"

namespace device {
namespace {

constexpr uint32_t kRsaOutput = 256;

// op(session, out, &outLength) → code; the reported length decides what
// reaches the RetVal, bounded by the buffer.
template <typename Op>
Reply RsaOperation(Op op) {
    return OnSession([&](SGD_HANDLE s) {
        uint8_t out[kRsaOutput] = {};
        // Starts as the buffer's capacity and is then read as the result's length: a reported 128
        // sends 128 bytes, a reported 300 is cut to 256.
        unsigned int length = sizeof out;
        const uint32_t rc = op(s, out, &length);
        return BoundedOutput(rc, out, sizeof out, length);
    });
}

}  // namespace

// The answer is the public record directly followed by the private one, with no length between
// them, so a reader splits it at sizeof(RSArefPublicKey). Both local records are wiped when the
// lambda ends, after a failure too.
Reply RsaGenerateKeyPair(int32_t keyBits) {
    return OnSession([&](SGD_HANDLE s) {
        Record<RSArefPublicKey> pub;
        Record<RSArefPrivateKey> pri;
        const uint32_t rc =
            SDF_GenerateKeyPair_RSA(s, static_cast<uint32_t>(keyBits), pub.get(), pri.get());
        if (rc != SDR_OK) return Reply::Code(rc);
        Reply r = Reply::Data(pub.get(), sizeof(RSArefPublicKey));
        const auto* p = reinterpret_cast<const uint8_t*>(pri.get());
        // The append may outgrow the reply's inline space; Reserve then moves the public part to
        // the heap and wipes the old copy.
        r.data.append(p, sizeof(RSArefPrivateKey));
        return r;
    });
}

// Key type 1 selects the encryption key, any other value the signing key. The index goes to the
// library as given, not turned into a card key number as in GenerateRsaKeyPair, and its range is
// left for the library to judge.
Reply RsaExportPublicKey(int32_t keyIndex, int32_t keyType) {
    return OnSession([&](SGD_HANDLE s) {
        RSArefPublicKey pub{};
        const uint32_t index = static_cast<uint32_t>(keyIndex);
        const uint32_t rc = keyType == 1 ? SDF_ExportEncPublicKey_RSA(s, index, &pub)
                                         : SDF_ExportSignPublicKey_RSA(s, index, &pub);
        return rc != SDR_OK ? Reply::Code(rc) : Reply::Data(&pub, sizeof pub);
    });
}

Reply RsaExternalPublicKeyOperation(Arg publicKey, Arg input) {
    // The key is copied from the front of the array: bytes after the record are ignored, and a
    // short array is refused before the session is used.
    Record<RSArefPublicKey> pub(publicKey);
    if (!pub.ok() || !input.present) return Reply::Code(kInvalidArgument);
    return RsaOperation([&](SGD_HANDLE s, uint8_t* out, unsigned int* length) {
        return SDF_ExternalPublicKeyOperation_RSA(s, pub.get(), Bytes(input), input.size, out,
                                                  length);
    });
}

Reply RsaExternalPrivateKeyOperation(Arg privateKey, Arg input) {
    Record<RSArefPrivateKey> pri(privateKey);
    if (!pri.ok() || !input.present) return Reply::Code(kInvalidArgument);
    return RsaOperation([&](SGD_HANDLE s, uint8_t* out, unsigned int* length) {
        return SDF_ExternalPrivateKeyOperation_RSA(s, pri.get(), Bytes(input), input.size, out,
                                                   length);
    });
}

// Of the input only its presence is checked here; an empty array is passed on with size 0, and its
// code comes from the library.
Reply RsaInternalPublicKeyOperation(int32_t keyIndex, int32_t keyType, Arg input) {
    if (!input.present) return Reply::Code(kInvalidArgument);
    return RsaOperation([&](SGD_HANDLE s, uint8_t* out, unsigned int* length) {
        return SDF_InternalPublicKeyOperation_RSA(s, static_cast<uint32_t>(keyIndex),
                                                  RsaUsage(keyType), Bytes(input), input.size,
                                                  out, length);
    });
}

Reply RsaInternalPrivateKeyOperation(int32_t keyIndex, int32_t keyType, Arg input) {
    if (!input.present) return Reply::Code(kInvalidArgument);
    return RsaOperation([&](SGD_HANDLE s, uint8_t* out, unsigned int* length) {
        return SDF_InternalPrivateKeyOperation_RSA(s, static_cast<uint32_t>(keyIndex),
                                                   RsaUsage(keyType), Bytes(input), input.size,
                                                   out, length);
    });
}

Reply GenerateRsaKeyPair(int32_t keyIndex, int32_t keyType, int32_t keyBits) {
    uint32_t number = 0;
    // Index 3 gives card key number 6 for key type 1 and 5 for any other type; an index of 0 or
    // below is refused before the session is used.
    if (!CardKeyNumber(keyIndex, keyType, &number)) return Reply::Code(kInvalidArgument);
    return OnSession([&](SGD_HANDLE s) {
        return Reply::Code(ZTMF_GenerateRSAKeyPair(s, number, static_cast<uint32_t>(keyBits)));
    });
}

}  // namespace device
