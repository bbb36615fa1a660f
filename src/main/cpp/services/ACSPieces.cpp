// The container service's certificates and trust lists: byte strings the
// card keeps after a 2-byte little-endian length, in a key pair's
// certificate area or in a card file, moved in pieces of at most 512 bytes.
#include <cstring>

#include "services/ACS.h"
#include "services/ACSKeyPair.h"
#include "platform/Arguments.h"
#include "platform/CommandFrame.h"
#include "platform/DAS.h"
#include "platform/ServiceError.h"
#include "runtime/bytes.h"

namespace {

constexpr uint32_t kLengthPrefix = 2;
constexpr uint32_t kLargestStored = 4094;
static_assert(bp::kAcsCertificateMax <= kLargestStored && bp::kAcsTrustListMax <= kLargestStored);

// Where the pieces go, and the commands and headers that take them there:
//   certificate: 0xA9 read, 0xAA write; c, k, offset (BE16), n (BE16)
//   file:        'a' read, 'b' write;  file (BE16), offset (BE16), n (BE32)
struct PieceTarget {
    bool certificate;
    bp::KeyPairAddress keyPair;  // a certificate's
    uint16_t file;               // a file's
    uint32_t largest;            // the longest string kept there
};

// Certificates and trust lists are public.
constexpr bp::Command kReadCertificatePiece{0xA9, bp::Secrets::kNone};
constexpr bp::Command kWriteCertificatePiece{0xAA, bp::Secrets::kNone};
constexpr bp::Command kReadFilePiece{'a', bp::Secrets::kNone};
constexpr bp::Command kWriteFilePiece{'b', bp::Secrets::kNone};

bool Fail(uint32_t error) {
    DAS_SetError(error);
    return false;
}

// One piece of n bytes (at most kAcsPieceMax) at offset: written from `in`,
// or read into `out`. A good status with another reply length than the
// piece's means the card moved another number of bytes than asked.
bool MovePiece(uint32_t h, const PieceTarget& t, uint32_t offset, uint32_t n, const uint8_t* in,
               uint8_t* out) {
    const bool write = in != nullptr;
    const bp::Command code = t.certificate ? (write ? kWriteCertificatePiece : kReadCertificatePiece)
                                       : (write ? kWriteFilePiece : kReadFilePiece);
    bp::CommandFrame frame(code, write ? 0 : n);
    ztkdm::ByteWriter& data = frame.data();
    if (t.certificate) {
        data.U8(t.keyPair.container).U8(t.keyPair.key).U16Be(offset).U16Be(n);
    } else {
        data.U16Be(t.file).U16Be(offset).U32Be(n);
    }
    if (write) data.Bytes(in, n);
    ztkdm::ByteReader reply;
    if (!frame.Exchange(h, &reply)) {
        if (DAS_GetError() == bp::CardStatusError(0)) DAS_SetError(bp::kAcsShortTransfer);
        return false;
    }
    if (!write && !reply.Copy(out, n)) return Fail(bp::kAcsShortTransfer);
    return true;
}

// n bytes from offset in pieces; *moved counts the bytes of the pieces that
// went through. The first piece that fails ends the transfer.
bool MovePieces(uint32_t h, const PieceTarget& t, uint32_t offset, uint32_t n, const uint8_t* in,
                uint8_t* out, uint32_t* moved) {
    *moved = 0;
    while (*moved < n) {
        const uint32_t piece = n - *moved < bp::kAcsPieceMax ? n - *moved : bp::kAcsPieceMax;
        if (!MovePiece(h, t, offset + *moved, piece, in == nullptr ? nullptr : in + *moved,
                       out == nullptr ? nullptr : out + *moved))
            return false;
        *moved += piece;
    }
    return true;
}

// The length at offset 0, then the bytes from offset 2. Refused before
// anything moves: a string longer than the target keeps.
bool SetPrefixed(uint32_t h, const PieceTarget& t, const uint8_t* data, uint32_t n) {
    if (n > t.largest || (data == nullptr && n != 0)) return Fail(bp::kAcsBadLength);
    uint8_t prefix[kLengthPrefix];
    ztkdm::StoreLe16(prefix, static_cast<uint16_t>(n));
    uint32_t moved = 0;
    return MovePieces(h, t, 0, kLengthPrefix, prefix, nullptr, &moved) &&
           MovePieces(h, t, kLengthPrefix, n, data, nullptr, &moved);
}

// The readers' rule over the stored length L; the L bytes are read into a
// buffer of the service and copied out only when all of them came. A
// stored length beyond the target is refused before they are read.
bool GetPrefixed(uint32_t h, const PieceTarget& t, uint8_t* out, uint32_t* length) {
    if (length == nullptr) return Fail(bp::kAcsBadLength);
    uint8_t prefix[kLengthPrefix];
    uint32_t moved = 0;
    if (!MovePieces(h, t, 0, kLengthPrefix, nullptr, prefix, &moved)) return false;
    const uint32_t stored = ztkdm::LoadLe16(prefix);
    if (stored > t.largest) return Fail(bp::kAcsStoredLengthOutOfRange);
    if (out == nullptr) {
        *length = stored;
        return true;
    }
    const bool fits = *length >= stored;
    *length = stored;
    if (!fits) return Fail(bp::kAcsBufferTooSmall);
    uint8_t buffer[kLargestStored];
    if (!MovePieces(h, t, kLengthPrefix, stored, nullptr, buffer, &moved)) return false;
    std::memcpy(out, buffer, stored);
    return true;
}

bool CertificateOf(uint32_t keyHandle, PieceTarget* t) {
    *t = {true, {}, 0, bp::kAcsCertificateMax};
    return bp::KeyPairOfHandle(keyHandle, &t->keyPair);
}

bool TrustListOf(uint32_t list, PieceTarget* t) {
    if (list > 0xFFFF - bp::kAcsTrustListFileBase) return Fail(bp::kAcsBadLength);
    *t = {false, {}, static_cast<uint16_t>(bp::kAcsTrustListFileBase + list), bp::kAcsTrustListMax};
    return true;
}

}  // namespace

extern "C" {

bool ACS_SetCertificate(uint32_t h, uint32_t keyHandle, const uint8_t* certificate,
                        uint32_t length) {
    PieceTarget t;
    return bp::PointersGiven(bp::kAcsBadLength, {bp::Sized(certificate, length)}) &&
           CertificateOf(keyHandle, &t) && SetPrefixed(h, t, certificate, length);
}

bool ACS_GetCertificate(uint32_t h, uint32_t keyHandle, uint8_t* out, uint32_t* length) {
    PieceTarget t;
    return bp::PointersGiven(bp::kAcsBadLength, {bp::Needed(length)}) &&
           CertificateOf(keyHandle, &t) && GetPrefixed(h, t, out, length);
}

bool ACS_SetCTL(uint32_t h, uint32_t list, const uint8_t* data, uint32_t length) {
    PieceTarget t;
    return TrustListOf(list, &t) && SetPrefixed(h, t, data, length);
}

bool ACS_GetCTL(uint32_t h, uint32_t list, uint8_t* out, uint32_t* length) {
    PieceTarget t;
    return TrustListOf(list, &t) && GetPrefixed(h, t, out, length);
}

}  // extern "C"
