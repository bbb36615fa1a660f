// Hash routing: one row per tag names the family's table and, for the card
// families, the channel node a call opens; every BP hash function is one
// routine over the rows.
#include "api/BPHash.h"

#include <cstring>

#include "api/BPKeys.h"
#include "api/HSLayers.h"
#include "api/KeyedHash.h"
#include "platform/Arguments.h"
#include "platform/DAS.h"
#include "platform/ServiceError.h"
#include "runtime/wipe.h"
#include "services/ProvTables.h"
#include "soft/SoftHashes.h"

namespace bp {
namespace {

// Sends each hash call to a software or card table chosen by the tag in the top byte of an
// algorithm or hash handle. Creation puts that tag into the new handle, so later data, value,
// duplicate and destroy calls find the same table from the handle alone. Card rows get a channel
// handle opened and closed around the single call, while software rows run without one. A creation
// that names a key also feeds the new hash one encrypted block before the handle is given out. The
// tables see only the low 24 bits of a hash handle.
constexpr uint32_t kLow24 = 0x00FFFFFF;

// The software tables seen as provider tables (no service handle).
bool NoOpen(int, int, uint32_t*) { return false; }
bool NoClose(uint32_t) { return true; }

// The wrapped function is a template argument, so each instantiation is an ordinary function whose
// address fits a table slot. The arguments dropped here are the channel handle and the algorithm.
template <bool (*Create)(uint32_t*)>
bool SoftCreate(uint32_t, uint32_t, uint32_t* hash) {
    return Create(hash);
}
// Mode and IV are dropped, so for tags 0x81 and 0x87 the IV form of creation makes the same hash
// as the plain form.
template <bool (*Create)(uint32_t*)>
bool SoftCreateIv(uint32_t, uint32_t, uint32_t, const uint8_t*, uint32_t, uint32_t* hash) {
    return Create(hash);
}
template <bool (*Duplicate)(uint32_t, uint32_t*)>
bool SoftDuplicate(uint32_t, uint32_t hash, uint32_t* newHash) {
    return Duplicate(hash, newHash);
}
template <bool (*Destroy)(uint32_t)>
bool SoftDestroy(uint32_t, uint32_t hash) {
    return Destroy(hash);
}
template <bool (*Data)(uint32_t, const uint8_t*, uint32_t)>
bool SoftData(uint32_t, uint32_t hash, const uint8_t* data, uint32_t length) {
    return Data(hash, data, length);
}
template <bool (*Value)(uint32_t, uint8_t*, uint32_t*)>
bool SoftValue(uint32_t, uint32_t hash, uint8_t* out, uint32_t* length) {
    return Value(hash, out, length);
}

// The entries are positional: their order must follow the fields of HSProvTable.
constexpr HSProvTable kSha1Table = {
    NoOpen,
    NoClose,
    SoftCreate<SHA1_CreateHash>,
    SoftCreateIv<SHA1_CreateHash>,
    SoftDuplicate<SHA1_DuplicateHash>,
    SoftDestroy<SHA1_DestroyHash>,
    SoftData<SHA1_HashData>,
    SoftValue<SHA1_GetHashValue>,
};
constexpr HSProvTable kSm3Table = {
    NoOpen,
    NoClose,
    SoftCreate<SM3_CreateHash>,
    SoftCreateIv<SM3_CreateHash>,
    SoftDuplicate<SM3_DuplicateHash>,
    SoftDestroy<SM3_DestroyHash>,
    SoftData<SM3_HashData>,
    SoftValue<SM3_GetHashValue>,
};
constexpr HSProvTable kSLayer = {BSHS_Open,          BSHS_Close,       BSHS_CreateHash,
                                 BSHS_CreateHashIV,  BSHS_DuplicateHash, BSHS_DestroyHash,
                                 BSHS_HashData,      BSHS_GetHashValue};
constexpr HSProvTable kPLayer = {BPHS_Open,          BPHS_Close,       BPHS_CreateHash,
                                 BPHS_CreateHashIV,  BPHS_DuplicateHash, BPHS_DestroyHash,
                                 BPHS_HashData,      BPHS_GetHashValue};

// readsIv only decides whether the IV pointer is checked before the channel is opened; the IV form
// hands mode and IV to the table in either case.
struct HashRoute {
    uint8_t tag;
    const HSProvTable* table;
    int nodeType;  // the channel node a call opens (index 0); 0 for none
    bool readsIv;  // CreateHashIV chains from the caller's IV (the card MAC)
};
constexpr int kSChannelNode = 7, kPChannelNode = 1024;
// Rows 0x82 and 0x83 share a table and node and differ here only in readsIv, as do 0x84 and 0x85.
// There is no row for 0x86, so that tag is refused as unknown.
constexpr HashRoute kRoutes[] = {
    {0x81, &kSha1Table, 0, false},          {0x82, &kSLayer, kSChannelNode, true},
    {0x83, &kSLayer, kSChannelNode, false}, {0x84, &kPLayer, kPChannelNode, true},
    {0x85, &kPLayer, kPChannelNode, false}, {0x87, &kSm3Table, 0, false},
};

const HashRoute* RouteOf(uint32_t tag) {
    for (const HashRoute& r : kRoutes)
        if (r.tag == tag) return &r;
    return nullptr;
}

// Runs call(table, h) on the route of a tag, with a fresh channel handle
// for the card families; an unknown tag fails with `unknown`, a node that
// does not open without a code of its own.
template <typename Call>
bool Route(uint32_t tag, uint32_t unknown, Call&& call) {
    const HashRoute* r = RouteOf(tag);
    if (r == nullptr) {
        DAS_SetError(unknown);
        return false;
    }
    // Software rows end here: nothing is opened, and their adapters ignore the handle they are
    // given.
    if (r->nodeType == 0) return call(*r->table, kNoHandle);
    uint32_t h = kNoHandle;
    // The channel handle lasts for one call, so a hash used over several calls is reached through
    // a different opening each time and only its identifier links them.
    if (!r->table->Open(r->nodeType, 0, &h)) return false;
    const bool ok = call(*r->table, h);
    r->table->Close(h);
    return ok;
}

constexpr uint32_t TagOf(uint32_t value) { return value >> 24; }
// Both 0 and kNoKey mean that no key was given.
constexpr bool HasKey(uint32_t hKey) { return hKey != 0 && hKey != kNoKey; }

}  // namespace

// The cast keeps the low byte of each sum: byte 0 is 0x17, byte 1 is 0x22, byte 21 is 0xFE, and
// byte 22 wraps from 0x109 to 0x09.
void HashKeyBlock(uint8_t out[64]) {
    for (uint32_t i = 0; i < 64; ++i) out[i] = static_cast<uint8_t>(0x17 + 0x0B * i);
}

// Creates the hash through the route, tags its handle and, if a key is given, encrypts the fixed
// block with it and hashes the result, so the key affects the value before the caller's first
// data. The cipher comes in as a parameter with the signature of BP_Encrypt. The caller's *hHash
// changes only on success.
bool CreateHashWith(KeyEncrypt encrypt, uint32_t context, uint32_t algorithm, uint32_t hKey,
                    bool withIv, uint32_t mode, const uint8_t* iv, uint32_t ivLength,
                    uint32_t* hHash) {
    const uint32_t tag = TagOf(algorithm);
    const HashRoute* route = RouteOf(tag);
    // The IV only where it is read, before the channel is opened.
    const bool readsIv = withIv && route != nullptr && route->readsIv;
    // This has to come before *hHash is read below. For a tag without a row readsIv is false, so
    // the IV is not what gets refused and Route reports the tag.
    if (!PointersGiven(kApiBadLength, {Needed(hHash), SizedWhereRead(readsIv, iv, ivLength)}))
        return false;
    const uint32_t saved = *hHash;
    uint32_t made = 0;
    if (!Route(tag, kApiUnknownAlgorithmTag, [&](const HSProvTable& t, uint32_t h) {
            return withIv ? t.CreateHashIV(h, algorithm, mode, iv, ivLength, &made)
                          : t.CreateHash(h, algorithm, &made);
        })) {
        *hHash = saved;
        return false;
    }
    // A table's 0x000012 under tag 0x81 becomes 0x81000012, and the other hash calls split it
    // again the same way.
    const uint32_t hash = (made & kLow24) | tag << 24;
    if (HasKey(hKey)) {
        uint8_t block[64];
        uint32_t length = sizeof block;
        HashKeyBlock(block);
        // The hash argument is 0, so the encryption does not feed a hash itself, and final is
        // false. The data hashed is the whole 64-byte block, whatever length the cipher reports.
        const bool ok = encrypt(context, hKey, 0, false, block, &length, sizeof block) &&
                        BP_HashData(context, hash, block, sizeof block);
        // Wiped before the result is looked at, so that success and failure both pass through it.
        ztkdm::SecureWipe(block, sizeof block);
        if (!ok) {
            // Taken before the destroy, which goes through the route again and may set an error of
            // its own; the caller should see why the keying failed.
            const uint32_t error = DAS_GetError();
            BP_DestroyHash(context, hash);
            DAS_SetError(error);
            *hHash = saved;
            return false;
        }
    }
    *hHash = hash;
    return true;
}

}  // namespace bp

using bp::HSProvTable;

extern "C" {

bool BP_CreateHash(uint32_t context, uint32_t algorithm, uint32_t hKey, uint32_t* hHash) {
    return bp::CreateHashWith(BP_Encrypt, context, algorithm, hKey, false, 0, nullptr, 0,
                              hHash);
}

bool BP_CreateHashIV(uint32_t context, uint32_t algorithm, uint32_t hKey, uint32_t mode,
                     const uint8_t* iv, uint32_t ivLength, uint32_t* hHash) {
    return bp::CreateHashWith(BP_Encrypt, context, algorithm, hKey, true, mode, iv, ivLength,
                              hHash);
}

bool BP_HashData(uint32_t, uint32_t hHash, const uint8_t* data, uint32_t length) {
    // Checked ahead of the routing, so a refused pointer is reported before an unknown tag and no
    // channel is opened for it.
    if (!bp::PointersGiven(bp::kApiBadLength, {bp::Sized(data, length)})) return false;
    return bp::Route(bp::TagOf(hHash), bp::kApiUnknownHashTag,
                     [&](const HSProvTable& t, uint32_t h) {
                         return t.HashData(h, hHash & bp::kLow24, data, length);
                     });
}

bool BP_GetHashValue(uint32_t, uint32_t hHash, uint8_t* out, uint32_t* length) {
    if (!bp::PointersGiven(bp::kApiBadLength, {bp::Needed(length)})) return false;
    return bp::Route(bp::TagOf(hHash), bp::kApiUnknownHashTag,
                     [&](const HSProvTable& t, uint32_t h) {
                         return t.GetHashValue(h, hHash & bp::kLow24, out, length);
                     });
}

bool BP_DuplicateHash(uint32_t, uint32_t hHash, uint32_t* newHash) {
    if (!bp::PointersGiven(bp::kApiBadLength, {bp::Needed(newHash)})) return false;
    const uint32_t tag = bp::TagOf(hHash);
    return bp::Route(tag, bp::kApiUnknownHashTag, [&](const HSProvTable& t, uint32_t h) {
        // The table writes its own identifier straight into *newHash; the source's tag is then put
        // over it, so the copy is routed to the same table as the original.
        if (!t.DuplicateHash(h, hHash & bp::kLow24, newHash)) return false;
        *newHash = (*newHash & bp::kLow24) | tag << 24;
        return true;
    });
}

bool BP_DestroyHash(uint32_t, uint32_t hHash) {
    return bp::Route(bp::TagOf(hHash), bp::kApiUnknownHashTag,
                     [&](const HSProvTable& t, uint32_t h) {
                         return t.DestroyHash(h, hHash & bp::kLow24);
                     });
}

// Finds out by creating an unkeyed hash and destroying it at once. On failure the error of the
// creation is left for the caller.
bool BP_CanHashWith(uint32_t context, uint32_t algorithm) {
    uint32_t hash = 0;
    if (!BP_CreateHash(context, algorithm, 0, &hash)) return false;
    BP_DestroyHash(context, hash);
    return true;
}

}  // extern "C"
