// External-key service: SM2 signatures and verifications with a supplied
// key blob. The blob's lengths fix the family, so the container handle is
// not looked at: a context without a container signs with a supplied key
// as well as one on an SM2 container.
#include "services/AXS.h"
#include "platform/CommandFrame.h"
#include "platform/DAS.h"
#include "platform/ServiceError.h"

using namespace bp;

namespace {

constexpr Command kSignCommand{0xC3, Secrets::kRequest};  // the private key
constexpr Command kVerifyCommand{0xC4, Secrets::kNone};

}  // namespace

bool AXS_SignHashEx(uint32_t h, uint32_t /*container*/, const uint8_t* blob, uint32_t n,
                    const uint8_t* hash, uint32_t hashLength, uint8_t* signature,
                    uint32_t* signatureLength) {
    if (n != kAxsSm2PrivateBlob || hashLength != kAxsHashLength || blob == nullptr ||
        hash == nullptr || signature == nullptr || signatureLength == nullptr) {
        DAS_SetError(kAxsBadLength);
        return false;
    }
    CommandFrame frame(kSignCommand, kAxsSignatureLength);
    frame.data().Bytes(blob, n).Bytes(hash, hashLength);
    ztkdm::ByteReader reply;
    if (!frame.Exchange(h, &reply)) return false;
    if (!reply.Copy(signature, kAxsSignatureLength)) {
        DAS_SetError(CardStatusError(0));
        return false;
    }
    *signatureLength = kAxsSignatureLength;
    return true;
}

bool AXS_VerifySignEx(uint32_t h, uint32_t /*container*/, const uint8_t* blob, uint32_t n,
                      const uint8_t* hash, uint32_t hashLength, const uint8_t* signature,
                      uint32_t signatureLength) {
    if (n != kAxsSm2PublicBlob || hashLength != kAxsHashLength ||
        signatureLength != kAxsSignatureLength || blob == nullptr || hash == nullptr ||
        signature == nullptr) {
        DAS_SetError(kAxsBadLength);
        return false;
    }
    CommandFrame frame(kVerifyCommand, 0);
    frame.data().Bytes(blob, n).Bytes(hash, hashLength).Bytes(signature, signatureLength);
    ztkdm::ByteReader reply;
    return frame.Exchange(h, &reply);
}
