// Container service (ACS): the card's twenty key containers, their names,
// their two key pairs each, the raw key operations and SM2 signatures with
// them, a certificate per key pair and the numbered trust lists. Every
// operation is one or more short frames (CommandFrame) on the service
// handle; the service keeps nothing of its own.
//
// Containers 0-9 hold RSA key pairs, 10-19 SM2 key pairs (ContainerFamily.h);
// a card may have fewer (it refuses a number past its last container with
// status 0x6A82, and a scan of the names ends there as at 19); a container
// handle is its number + 1. A container is free while its name
// is empty. A key pair's handle (AcsKeyHandle) is (container handle << 16) +
// key-pair index + 1; kNoKeyPair means none.
//
// Every function returns true, or false with the reason in the error store
// (ServiceError.h). Every check is made before anything is sent: a key
// handle or container handle that names no key pair (container 20 or more,
// key-pair index other than 0 and 1, the "none" values) fails with
// 0x28040008. Functions that make a handle leave the caller's variable
// unchanged when they fail. Readers (GetKP, GetPK, GetCertificate, GetCTL):
// with no output the needed length is reported and the call succeeds; with
// too small a capacity the length is reported and the call fails with
// 0x28040001; otherwise the bytes and their length. A card refusal, or a
// reply of another length than the command's, fails with 0x28000000 | status.
#pragma once

#include <cstdint>

#include "platform/BPExport.h"

namespace bp {

constexpr uint32_t kNoKeyPair = 0xFFFFFFFF;
constexpr uint32_t kAcsKeyPairs = 2;

constexpr uint32_t AcsKeyHandle(uint32_t containerHandle, uint32_t keyIndex) {
    return (containerHandle << 16) + keyIndex + 1;
}
// The container number and key-pair index of a key handle (not checked).
constexpr uint32_t AcsContainerOf(uint32_t keyHandle) { return (keyHandle >> 16) - 1; }
constexpr uint32_t AcsKeyIndexOf(uint32_t keyHandle) { return (keyHandle & 0xFFFF) - 1; }

// A container name: at most 255 bytes; a caller's name buffer holds 256.
constexpr uint32_t kAcsNameMax = 255;
constexpr uint32_t kAcsNameBuffer = kAcsNameMax + 1;
// ContainerAcquire's flag for the SM2 containers: the scans start at 10.
constexpr uint32_t kAcsEccFlag = 0x08;

// The raw operations' values: RSA 128 bytes in and out; SM2 encryption of
// 32 bytes into 128, decryption of 128 into 32.
constexpr uint32_t kAcsRsaValue = 128;
constexpr uint32_t kAcsEccPlain = 32;
constexpr uint32_t kAcsEccCipher = 128;
constexpr uint32_t kAcsHashLength = 32;
constexpr uint32_t kAcsSignatureLength = 64;

// Certificates and trust lists are moved in pieces of at most 512 bytes,
// each stored after a 2-byte little-endian length. A key pair's certificate
// area on the card holds 4096 bytes, so a certificate has at most 4094; a
// trust list has at most 4094 bytes.
constexpr uint32_t kAcsPieceMax = 512;
constexpr uint32_t kAcsCertificateArea = 4096;
constexpr uint32_t kAcsCertificateMax = kAcsCertificateArea - 2;
constexpr uint32_t kAcsTrustListMax = 4094;
// Trust list n is the card file 2327 + n, which must fit 16 bits.
constexpr uint32_t kAcsTrustListFileBase = 2327;

}  // namespace bp

extern "C" {

// The service handle: the node of the device type and index (DAS_Open);
// a null h is refused with 0x28040002.
BP_API bool ACS_Open(int type, int index, uint32_t* h);
BP_API bool ACS_Close(uint32_t h);

// Finds a container by name, looking from 0 or, with kAcsEccFlag in
// `flags`, from 10 up to the card's last container (a look-up from 0 passes
// through the SM2 containers too); *out is its handle. With `create`, when
// no container bears the name, the lowest free container of the range is
// named: 0-9, or 10-19 with the flag, its key pairs destroyed first (a free
// container may still hold some) as a freeing destroys them, a failure
// failing the call with nothing named. Not found without `create`, and no
// free container of the range with it: 0x28040008. A name read that fails
// fails the call with its error (nothing created), unless the card refuses
// it as past its last container.
// A creator's scans and naming run under the named lock "ACSMutex"; a lock
// not taken within 1000 ms fails the call (no error code). An absent or
// empty name asks whether the first container of the range is named; the
// caller's string is only read; a card without that container has none
// named (0x28040008).
BP_API bool ACS_ContainerAcquire(uint32_t h, const char* name, uint32_t* out, bool create,
                                 uint32_t flags);
// With `remove`, frees the container (both key pairs destroyed, name
// cleared, under the lock); without, nothing is sent. A key-pair destroy
// the card refuses is judged by asking for the pair (as ACS_GetKey does):
// when the card refuses that too there is no pair and the destroy counts as
// done; a pair there fails the call with the destroy's error. Any other
// failure (a lost reply, the driver's), of the destroy or of the question,
// fails the call with its error. A failed destroy leaves the container its
// name (the same for every freeing below).
BP_API bool ACS_ContainerRelease(uint32_t h, uint32_t containerHandle, bool remove);
// Names container `number` (under the lock). An absent or empty name frees
// it, destroying both its key pairs first; over 255 bytes: 0x28040002. A name
// another container of its family (0-9, or 10-19) bears is refused with
// 0x28040002 (the family's names are read first, up to the card's last
// container; a failed read fails the call with its error); one the other
// family's container bears is not. The container's own name may always be
// given again.
BP_API bool ACS_ContainerSetName(uint32_t h, const char* name, uint32_t number);
// The name of container `number` into name[256], terminated. A card that
// answers more than 255 bytes fails with 0x28000000.
BP_API bool ACS_ContainerGetName(uint32_t h, char* name, uint32_t number);
// Frees containers 0 to 19 under the lock, stopping after the card's last
// container; a failure does not stop the others, and the first one is the
// result (false, its error kept). False, no error code, when the lock was
// not taken.
BP_API bool ACS_ContainerInit(uint32_t h);

// Key pairs. GenKey, SetKP and SetPK give *keyHandle the new key pair's
// handle. A blob that would make the frame exceed 1024 bytes: 0x28040002.
// The card has no command that writes an SM2 public key alone: SetPK on an
// SM2 container fails with 0x28040002, nothing sent.
BP_API bool ACS_GenKey(uint32_t h, uint32_t containerHandle, uint32_t keyIndex,
                       uint32_t* keyHandle);
// The handle of an existing key pair (its public key is asked for).
BP_API bool ACS_GetKey(uint32_t h, uint32_t containerHandle, uint32_t keyIndex,
                       uint32_t* keyHandle);
BP_API bool ACS_DestroyKey(uint32_t h, uint32_t keyHandle);
BP_API bool ACS_SetKP(uint32_t h, uint32_t containerHandle, uint32_t keyIndex, const uint8_t* blob,
                      uint32_t length, uint32_t* keyHandle);
BP_API bool ACS_GetKP(uint32_t h, uint32_t keyHandle, uint8_t* out, uint32_t* length);
BP_API bool ACS_SetPK(uint32_t h, uint32_t containerHandle, uint32_t keyIndex, const uint8_t* blob,
                      uint32_t length, uint32_t* keyHandle);
BP_API bool ACS_GetPK(uint32_t h, uint32_t keyHandle, uint8_t* out, uint32_t* length);

// Raw operations in place. RSA: 128 big-endian bytes in and out. SM2:
// ACS_PK encrypts the first 32 bytes into 128; ACS_SK decrypts 128 bytes,
// clears them and leaves the 32 result bytes at the start.
BP_API bool ACS_SK(uint32_t h, uint32_t keyHandle, uint8_t* data);
BP_API bool ACS_PK(uint32_t h, uint32_t keyHandle, uint8_t* data);

// SM2 signature of a 32-byte value into signature[64], and its
// verification; other lengths: 0x28040002. A signature that does not verify
// is a card refusal (0x28000000 | status).
BP_API bool ACS_SignHash(uint32_t h, uint32_t keyHandle, const uint8_t* hash, uint32_t hashLength,
                         uint8_t* signature, uint32_t* signatureLength);
BP_API bool ACS_VerifySign(uint32_t h, uint32_t keyHandle, const uint8_t* hash, uint32_t hashLength,
                           const uint8_t* signature, uint32_t signatureLength);

// Certificates (at most 4094 bytes, else 0x28040002; a stored length above
// that: 0x28040004) and trust lists (at most 4094 bytes, else 0x28040002; a
// stored length above that: 0x28040004; a list number whose file number
// does not fit 16 bits: 0x28040002). A piece the card answers with another
// length than asked fails the whole transfer with 0x28040003; a read writes
// nothing to `out` unless all of it arrived. A write that fails part way
// leaves the earlier pieces and the new length on the card.
BP_API bool ACS_SetCertificate(uint32_t h, uint32_t keyHandle, const uint8_t* certificate,
                               uint32_t length);
BP_API bool ACS_GetCertificate(uint32_t h, uint32_t keyHandle, uint8_t* out, uint32_t* length);
BP_API bool ACS_SetCTL(uint32_t h, uint32_t list, const uint8_t* data, uint32_t length);
BP_API bool ACS_GetCTL(uint32_t h, uint32_t list, uint8_t* out, uint32_t* length);

}  // extern "C"

namespace bp {

// The container of an acquisition's create, under the lock: the name is
// looked up as an open looks it up (from 0, or with kAcsEccFlag from 10, to
// the card's last container); the container to name is the lowest of the
// range (0-9, or 10-19 with the flag) that is free or is the one found. Only
// then is the container found, if any, freed (both key pairs destroyed, the
// name cleared) and the chosen one named; *out is its handle. Another
// container bearing the name (a later one, or one of the other family) is
// left as it is. A chosen container other than the one found may still hold
// key pairs: they are destroyed first, as a freeing destroys them, and a
// failure fails the call with nothing freed or named. It never hands back
// a container or key pair it did not free or name.
// No container of the range to name: 0x28040008, nothing freed. An empty or
// absent name, or one over 255 bytes: 0x28040002. A failed name read (other
// than the card's end) or a failed freeing fails the call with its error.
bool RecreateContainer(uint32_t h, const char* name, uint32_t flags, uint32_t* out);

// The delete of an acquisition: under the lock, the name is looked up as an
// open looks it up and the container found is freed (both key pairs
// destroyed, the name cleared), so no create of the name in between has its
// fresh container freed. Not found: 0x28040008. An empty or absent name, or
// one over 255 bytes: 0x28040002. A failed name read (other than the card's
// end) or a failed freeing fails the call with its error.
bool DeleteContainer(uint32_t h, const char* name, uint32_t flags);

}  // namespace bp
