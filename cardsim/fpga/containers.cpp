// The container commands of the card: names, key pairs (generated,
// written, read, destroyed), the raw RSA and SM2 operations with them,
// certificate pieces and the trust-list file pieces (README.md,
// "Containers"), and the back door of the test interface.
#include <algorithm>
#include <cstring>
#include <span>

#include "card.h"
#include "driver.h"
#include "fpgasim.h"
#include "key_blobs.h"

namespace fpgasim {
namespace {

// The container commands' own refusals, beside the card's common ones.
constexpr uint16_t kNotVerified = 0x6300;    // an SM2 signature that does not verify
constexpr uint16_t kWrongFamily = 0x6981;    // an RSA command on an SM2 container or the reverse
constexpr uint16_t kNotFound = 0x6A82;       // no such container, a file that is not kept
constexpr uint16_t kBadParameters = 0x6A86;  // key-pair index not 0 or 1, reserved bytes not 0
constexpr uint16_t kNoKeyPair = 0x6A88;      // no key pair, or no private key where one is needed
constexpr uint16_t kOutsideArea = 0x6B00;    // beyond the certificate area or the file

// kAny is only what a command may ask for (destroying a pair, certificate pieces); a container's
// own family is kRsa or kSm2.
enum class Family { kRsa, kSm2, kAny };

uint16_t Be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

// The casts come before the shifts: a byte of 0x80 or more shifted by 24 as a plain int would run
// into the sign bit.
uint32_t Be32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
}

// RSA values travel as their 4-byte groups in reverse order (a length that
// is not a multiple of 4 keeps its last bytes as they are).
Blob ReverseGroups(std::span<const uint8_t> in) {
    // The copy supplies the tail the loop never touches: of 10 bytes, bytes 8 and 9 stay where
    // they are. Input shorter than 4 bytes gives groups = 0 and comes back unchanged.
    Blob out(in.begin(), in.end());
    const size_t groups = in.size() / 4;
    for (size_t g = 0; g < groups; ++g) {
        // The order inside a group is kept, only the groups change places: 01 02 03 04 05 06 07 08
        // becomes 05 06 07 08 01 02 03 04. Applying the function twice gives the input back, so it
        // serves both directions.
        std::memcpy(out.data() + 4 * (groups - 1 - g), in.data() + 4 * g, 4);
    }
    return out;
}

// The key pair that request bytes 0 (container) and 1 (index) address, for
// a command of `family`; with `reserved`, bytes 2 and 3 must be zero.
uint16_t Address(Card& card, const Request& rq, Family family, bool reserved, KeyPairSlot** slot) {
    // The caller must know that the request holds these 2 bytes, and 4 when `reserved` is set.
    // `*slot` is written only on success.
    const uint8_t c = rq.data[0];
    const uint8_t k = rq.data[1];
    // The existence test comes first because it also bounds the array index below. The order
    // decides the answer when several things are wrong: a missing container is reported before a
    // bad index, and that before a wrong family.
    if (!card.containers.Exists(c)) return kNotFound;
    if (k >= kKeyPairsPerContainer || (reserved && (rq.data[2] != 0 || rq.data[3] != 0)))
        return kBadParameters;
    // The number alone fixes the family, whether or not a key is present: 9 is RSA, 10 is SM2.
    const Family own = c < kFirstSm2Container ? Family::kRsa : Family::kSm2;
    if (family != Family::kAny && family != own) return kWrongFamily;
    *slot = &card.containers.containers[c].keys[k];
    return kOk;
}

// As Address, and the slot must hold a key (with `needPrivate`, a pair).
uint16_t KeyAt(Card& card, const Request& rq, Family family, bool needPrivate, KeyPairSlot** slot) {
    // Reserved bytes are always checked here, so a command that comes this way needs at least 4
    // data bytes.
    const uint16_t status = Address(card, rq, family, true, slot);
    if (status != kOk) return status;
    // A slot holding only an RSA public key passes without `needPrivate` and is refused with it,
    // by the same status as an empty slot.
    if ((*slot)->blob.empty() || (needPrivate && !(*slot)->hasPrivate)) return kNoKeyPair;
    return kOk;
}

// A blob write (c, k, 0, 0, blob): the write is the data and 4.
bool BlobWriteSized(const Request& rq) { return rq.n >= 4 && rq.write == rq.n + 4; }

// A view into the request, not a copy: a handler that keeps the blob assigns it to the slot.
std::span<const uint8_t> BlobOf(const Request& rq) { return {rq.data + 4, rq.n - 4}; }

// A piece of `n` bytes at `offset` of an area of `size` bytes; the write
// must be `write`.
uint16_t PieceFits(const Request& rq, size_t offset, size_t n, size_t write, size_t size) {
    // With n held to 512 here and offsets read from 16 bits, the sum below cannot overflow.
    if (n > kPieceMax || rq.write != write) return kWrongLength;
    // A piece may end exactly at the area's end: in 4096 bytes, offset 3584 with n = 512 fits and
    // offset 3585 does not. An empty piece at offset 4096 passes too.
    if (offset + n > size) return kOutsideArea;
    return kOk;
}

// The file's bytes; a file never written is made (zeros) when `create`, else
// its zeros are read from a shared empty file of the largest size.
const std::vector<uint8_t>* FileToRead(Card& card, uint16_t file) {
    // The size must be at least that of the largest file, since ReadFile checks a piece against
    // CardFileSize and not against this vector. Reading therefore never adds an entry to the map.
    static const std::vector<uint8_t> kEmpty(kFlashPageSize, 0);
    const auto& files = card.containers.files;
    const auto it = files.find(file);
    return it != files.end() ? &it->second : &kEmpty;
}

// The file is made at its full size at once, so a first piece may land at any offset inside it.
// Callers refuse numbers of size 0 beforehand; otherwise an empty file would be stored. The
// pointer stays good when other files are added, as map elements do not move.
std::vector<uint8_t>* FileToWrite(Card& card, uint16_t file) {
    auto& files = card.containers.files;
    const auto it = files.find(file);
    if (it != files.end()) return &it->second;
    return &files.emplace(file, std::vector<uint8_t>(CardFileSize(file), 0)).first->second;
}

}  // namespace

bool ContainerStore::SetCount(size_t n) {
    if (n < 1 || n > kContainers) return false;
    count = n;
    // Emptying takes names, key pairs and certificates but not the files. Going down to 12 leaves
    // the RSA containers 0-9 and the SM2 containers 10 and 11; going back up to 20 shows 12-19
    // empty.
    for (size_t c = n; c < kContainers; ++c) containers[c] = Container{};
    return true;
}

size_t CardFileSize(uint16_t file) {
    if (file >= 1 && file <= kFlashPages) return kFlashPageSize;
    // 0xFFFF is also above kFirstTrustListFile, so it has to be picked out before the trust-list
    // test. The two sizes are equal today, but the order matters as soon as one changes.
    if (file == kDataObjectFile || file == kLastFile) return kSmallFileSize;
    if (file >= kFirstTrustListFile) return kTrustListFileSize;
    // Numbers that end here include 0, 17 and 0x0912 to 0x0916; the file commands answer them with
    // kNotFound.
    return 0;
}

namespace {

// Each handler returns a status and fills the reply only when that status is kOk. Slots, names and
// files are changed after the last test, so a refused command leaves the card as it was; keep that
// order when adding a handler.
struct ContainerHandlers {
    using Reply = std::vector<uint8_t>;

    // Names.
    static uint16_t ReadName(Card& card, const Request& rq, Reply& r) {
        if (!card.containers.Exists(rq.data[0])) return kNotFound;
        const std::string& name = card.containers.containers[rq.data[0]].name;
        // A free container is no error: its empty name gives kOk with an empty reply.
        r.assign(name.begin(), name.end());
        return kOk;
    }
    static uint16_t WriteName(Card& card, const Request& rq, Reply&) {
        if (rq.n < 2 || rq.write != rq.n + 4) return kWrongLength;
        // Byte 1 repeats the name's length: a 5-byte name has n = 7, byte 1 = 5 and a write of 11.
        // Length 0 clears the name and leaves the key pairs alone.
        if (rq.data[1] != rq.n - 2) return kBadData;
        if (!card.containers.Exists(rq.data[0])) return kNotFound;
        card.containers.containers[rq.data[0]].name.assign(
            reinterpret_cast<const char*>(rq.data + 2), rq.n - 2);
        return kOk;
    }

    // Key pairs.
    static uint16_t GenerateRsa(Card& card, const Request& rq, Reply&) {
        KeyPairSlot* slot = nullptr;
        // The request is only the 2 address bytes, so the reserved bytes must not be looked at.
        if (const uint16_t s = Address(card, rq, Family::kRsa, false, &slot); s != kOk) return s;
        // The new pair goes into a local first: if generation fails, the slot keeps its old key.
        // On success an existing pair is replaced without a refusal, and its certificate area
        // stays.
        const auto pair = cardsim::rsaGenerate(1024);
        if (!pair) return kInternal;
        slot->blob = RsaPairBlob(*pair);
        slot->hasPrivate = true;
        return kOk;
    }
    static uint16_t GenerateSm2(Card& card, const Request& rq, Reply&) {
        KeyPairSlot* slot = nullptr;
        if (const uint16_t s = Address(card, rq, Family::kSm2, false, &slot); s != kOk) return s;
        const auto pair = cardsim::sm2Generate();
        if (!pair) return kInternal;
        slot->blob = Sm2PairBlob(*pair);
        slot->hasPrivate = true;
        return kOk;
    }
    // Destroying a key pair that is not there is no fault; its certificate
    // area is emptied with it.
    static uint16_t Destroy(Card& card, const Request& rq, Reply&) {
        KeyPairSlot* slot = nullptr;
        // Both families are served. The fresh slot assigned next brings its own 4096 zero bytes of
        // certificate area, which the certificate pieces rely on when they index it.
        if (const uint16_t s = Address(card, rq, Family::kAny, false, &slot); s != kOk) return s;
        *slot = KeyPairSlot{};
        return kOk;
    }
    static uint16_t WriteRsaPair(Card& card, const Request& rq, Reply&) {
        if (!BlobWriteSized(rq)) return kWrongLength;
        KeyPairSlot* slot = nullptr;
        if (const uint16_t s = Address(card, rq, Family::kRsa, true, &slot); s != kOk) return s;
        const auto blob = BlobOf(rq);
        const auto pair = RsaFromBlob(blob);
        // The size is tested beside the parse because RsaFromBlob accepts a public blob as well,
        // as WriteRsaPublic shows. The null test must stand before the dereference.
        if (blob.size() != kRsaPairBlob || !pair || !cardsim::rsaPairValid(*pair)) return kBadData;
        slot->blob.assign(blob.begin(), blob.end());
        slot->hasPrivate = true;
        return kOk;
    }
    static uint16_t WriteRsaPublic(Card& card, const Request& rq, Reply&) {
        if (!BlobWriteSized(rq)) return kWrongLength;
        KeyPairSlot* slot = nullptr;
        if (const uint16_t s = Address(card, rq, Family::kRsa, true, &slot); s != kOk) return s;
        const auto blob = BlobOf(rq);
        if (blob.size() != kRsaPublicBlob || !RsaFromBlob(blob)) return kBadData;
        slot->blob.assign(blob.begin(), blob.end());
        // Writing a public key over a full pair drops the private half: RsaPrivate and ReadRsaPair
        // then answer kNoKeyPair, while RsaPublic and ReadRsaPublic go on working.
        slot->hasPrivate = false;
        return kOk;
    }
    static uint16_t WriteSm2Pair(Card& card, const Request& rq, Reply&) {
        if (!BlobWriteSized(rq)) return kWrongLength;
        KeyPairSlot* slot = nullptr;
        if (const uint16_t s = Address(card, rq, Family::kSm2, true, &slot); s != kOk) return s;
        const auto blob = BlobOf(rq);
        const auto pair = Sm2FromBlob(blob);
        if (blob.size() != kSm2PairBlob || !pair) return kBadData;
        const auto q = cardsim::sm2PublicOf(pair->d);  // the halves must belong together
        // The public point is computed again from the private number d and must match the blob in
        // both coordinates, so a stored pair cannot sign with one key and verify with another.
        if (!q || q->x != pair->x || q->y != pair->y) return kBadData;
        slot->blob.assign(blob.begin(), blob.end());
        slot->hasPrivate = true;
        return kOk;
    }
    // Reads of a pair blob, or of the public key at its start.
    static uint16_t ReadBlob(Card& card, const Request& rq, Reply& r, Family family, bool pair) {
        KeyPairSlot* slot = nullptr;
        if (const uint16_t s = KeyAt(card, rq, family, pair, &slot); s != kOk) return s;
        // The public key is the front part of a pair blob, so one cut serves both kinds of slot:
        // the first 140 bytes of a 588-byte RSA pair, or the whole of a stored public blob.
        const size_t publicSize = family == Family::kRsa ? kRsaPublicBlob : kSm2PublicBlob;
        r.assign(slot->blob.begin(),
                 slot->blob.begin() +
                     static_cast<std::ptrdiff_t>(pair ? slot->blob.size() : publicSize));
        return kOk;
    }
    static uint16_t ReadRsaPair(Card& c, const Request& rq, Reply& r) {
        return ReadBlob(c, rq, r, Family::kRsa, true);
    }
    static uint16_t ReadRsaPublic(Card& c, const Request& rq, Reply& r) {
        return ReadBlob(c, rq, r, Family::kRsa, false);
    }
    static uint16_t ReadSm2Pair(Card& c, const Request& rq, Reply& r) {
        return ReadBlob(c, rq, r, Family::kSm2, true);
    }
    static uint16_t ReadSm2Public(Card& c, const Request& rq, Reply& r) {
        return ReadBlob(c, rq, r, Family::kSm2, false);
    }

    // Raw operations.
    static uint16_t Rsa(Card& card, const Request& rq, Reply& r, bool usePrivate) {
        KeyPairSlot* slot = nullptr;
        if (const uint16_t s = KeyAt(card, rq, Family::kRsa, usePrivate, &slot); s != kOk) return s;
        const auto key = RsaFromBlob(slot->blob);
        if (!key) return kInternal;
        // The row's 132 data bytes are the 4 address bytes and one RSA block. The block is turned
        // from the card's group order before the calculation, and the result is turned back below.
        const auto out = RsaRaw(*key, usePrivate, ReverseGroups({rq.data + 4, kRsaBytes}));
        if (!out) return kBadData;  // not below the modulus
        r = ReverseGroups(*out);
        return kOk;
    }
    static uint16_t RsaPrivate(Card& c, const Request& rq, Reply& r) { return Rsa(c, rq, r, true); }
    static uint16_t RsaPublic(Card& c, const Request& rq, Reply& r) { return Rsa(c, rq, r, false); }
    static uint16_t Sm2Encrypt(Card& card, const Request& rq, Reply& r) {
        KeyPairSlot* slot = nullptr;
        if (const uint16_t s = KeyAt(card, rq, Family::kSm2, false, &slot); s != kOk) return s;
        const auto key = Sm2FromBlob(slot->blob);
        // A blob that does not parse and an encryption that fails both end as an empty result,
        // hence the single test. The public half is enough here, so KeyAt is not asked for a
        // private key.
        const auto out = key ? Sm2Encrypt32(*key, {rq.data + 4, 32}) : std::nullopt;
        if (!out) return kInternal;
        r = *out;
        return kOk;
    }
    static uint16_t Sm2Decrypt(Card& card, const Request& rq, Reply& r) {
        KeyPairSlot* slot = nullptr;
        if (const uint16_t s = KeyAt(card, rq, Family::kSm2, true, &slot); s != kOk) return s;
        const auto key = Sm2FromBlob(slot->blob);
        const auto out = key ? Sm2Decrypt128(*key, {rq.data + 4, 128}) : std::nullopt;
        // Unlike in Sm2Encrypt and Sm2Sign, the failure is put down to the data, since the 128
        // bytes come from the caller and may not decrypt.
        if (!out) return kBadData;
        r = *out;
        return kOk;
    }
    static uint16_t Sm2Sign(Card& card, const Request& rq, Reply& r) {
        KeyPairSlot* slot = nullptr;
        if (const uint16_t s = KeyAt(card, rq, Family::kSm2, true, &slot); s != kOk) return s;
        const auto key = Sm2FromBlob(slot->blob);
        const auto out = key ? Sm2SignHash(*key, {rq.data + 4, 32}) : std::nullopt;
        if (!out) return kInternal;
        r = *out;
        return kOk;
    }
    static uint16_t Sm2Verify(Card& card, const Request& rq, Reply&) {
        KeyPairSlot* slot = nullptr;
        if (const uint16_t s = KeyAt(card, rq, Family::kSm2, false, &slot); s != kOk) return s;
        const auto key = Sm2FromBlob(slot->blob);
        if (!key) return kInternal;
        // The 100 data bytes are 4 of address, the 32-byte hash from 4 and the 64-byte signature
        // from 36.
        return Sm2VerifyHash(*key, {rq.data + 4, 32}, {rq.data + 36, 64}) ? uint16_t{kOk}
                                                                          : kNotVerified;
    }

    // Certificate pieces: c, k, offset (BE16), n (BE16) [, n bytes].
    static uint16_t ReadCertificate(Card& card, const Request& rq, Reply& r) {
        const size_t offset = Be16(rq.data + 2);
        const size_t n = Be16(rq.data + 4);
        // The write must have room for the request (4 + 6 bytes) and for the answer (4 + n),
        // whichever is longer: n = 2 needs 10, n = 512 needs 516. This runs before the address
        // check, so a bad length is reported even for a missing container.
        if (const uint16_t s =
                PieceFits(rq, offset, n, std::max<size_t>(n + 4, 10), kCertificateArea);
            s != kOk)
            return s;
        KeyPairSlot* slot = nullptr;
        if (const uint16_t s = Address(card, rq, Family::kAny, false, &slot); s != kOk) return s;
        const auto from = slot->certificate.begin() + static_cast<std::ptrdiff_t>(offset);
        r.assign(from, from + static_cast<std::ptrdiff_t>(n));
        return kOk;
    }
    static uint16_t WriteCertificate(Card& card, const Request& rq, Reply&) {
        // Offset and n are read from bytes 2 to 5, so the length must be tested first; the row
        // leaves it to the handler.
        if (rq.n < 6) return kWrongLength;
        const size_t offset = Be16(rq.data + 2);
        const size_t n = Be16(rq.data + 4);
        if (rq.n != n + 6) return kWrongLength;
        // The write is 4 bytes, the 6 bytes of address, offset and n, and then the piece: 512
        // bytes make 522.
        if (const uint16_t s = PieceFits(rq, offset, n, n + 10, kCertificateArea); s != kOk)
            return s;
        KeyPairSlot* slot = nullptr;
        if (const uint16_t s = Address(card, rq, Family::kAny, false, &slot); s != kOk) return s;
        std::copy_n(rq.data + 6, n,
                    slot->certificate.begin() + static_cast<std::ptrdiff_t>(offset));
        return kOk;
    }

    // File pieces: file (BE16), offset (BE16), n (BE32) [, n bytes].
    static uint16_t ReadFile(Card& card, const Request& rq, Reply& r) {
        const uint16_t file = Be16(rq.data);
        const size_t offset = Be16(rq.data + 2);
        const uint32_t n = Be32(rq.data + 4);
        // Tested ahead of the file number, so n = 600 gets kWrongLength even for a file that is
        // not kept.
        if (n > kPieceMax) return kWrongLength;
        if (CardFileSize(file) == 0) return kNotFound;
        if (const uint16_t s =
                PieceFits(rq, offset, n, std::max<size_t>(n + 4, 12), CardFileSize(file));
            s != kOk)
            return s;
        const std::vector<uint8_t>* f = FileToRead(card, file);
        r.assign(f->begin() + static_cast<std::ptrdiff_t>(offset),
                 f->begin() + static_cast<std::ptrdiff_t>(offset + n));
        return kOk;
    }
    static uint16_t WriteFile(Card& card, const Request& rq, Reply&) {
        if (rq.n < 8) return kWrongLength;
        const uint16_t file = Be16(rq.data);
        const size_t offset = Be16(rq.data + 2);
        const uint32_t n = Be32(rq.data + 4);
        // The bound on n comes first for a reason: n is a full 32-bit value from the request, and
        // n + 8 could wrap around for a huge one.
        if (n > kPieceMax || rq.n != n + 8) return kWrongLength;
        if (CardFileSize(file) == 0) return kNotFound;
        if (const uint16_t s = PieceFits(rq, offset, n, n + 12, CardFileSize(file)); s != kOk)
            return s;
        // The file is created only now, after every check. Ten bytes written at offset 100 of a
        // new data object leave a 4096-byte file with zeros around them.
        std::copy_n(rq.data + 8, n,
                    FileToWrite(card, file)->begin() + static_cast<std::ptrdiff_t>(offset));
        return kOk;
    }

    // Request data length and write length of each command (kByHandler:
    // the handler checks what depends on a name, a blob or a piece).
    static constexpr int kAny = kByHandler;
    // Handlers with a fixed data length here read rq.data without testing rq.n, so the number must
    // cover all they touch: Sm2Verify reads up to byte 99 and has 100. Those marked kAny in that
    // column test rq.n before reading.
    static constexpr CommandRow kRows[] = {
        {0xA3, 132, 1024, RsaPrivate},      {0xA4, 132, 1024, RsaPublic},
        {0xA5, 1, 1024, ReadName},          {0xA6, kAny, kAny, WriteName},
        {0xA7, 2, 6, GenerateRsa},          {0xA8, 2, 6, Destroy},
        {0xA9, 6, kAny, ReadCertificate},   {0xAA, kAny, kAny, WriteCertificate},
        {0xAB, kAny, kAny, WriteRsaPair},   {0xAC, 4, 1024, ReadRsaPair},
        {0xAD, kAny, kAny, WriteRsaPublic}, {0xAE, 4, 1024, ReadRsaPublic},
        {0xB0, 2, 6, GenerateSm2},          {0xB1, 36, 1024, Sm2Encrypt},
        {0xB2, 132, 1024, Sm2Decrypt},      {0xB3, 36, 1024, Sm2Sign},
        {0xB4, 100, 104, Sm2Verify},        {0xB9, 4, 1024, ReadSm2Public},
        {0xBB, 4, 1024, ReadSm2Pair},       {0xBC, kAny, kAny, WriteSm2Pair},
        {0x61, 8, kAny, ReadFile},          {0x62, kAny, kAny, WriteFile},
    };
};

// The key pair slot of the back door; null for a bad address.
KeyPairSlot* SlotOf(Card& card, unsigned container, unsigned key) {
    if (!card.containers.Exists(container) || key >= kKeyPairsPerContainer) return nullptr;
    return &card.containers.containers[container].keys[key];
}

}  // namespace

// The table is static, so the span stays valid for the whole run.
std::span<const CommandRow> ContainerCommands() { return ContainerHandlers::kRows; }

}  // namespace fpgasim

using fpgasim::Card;

extern "C" {

FPGASIM_API int fpgasim_container_name(unsigned container, char* out, size_t capacity) {
    int result = -1;
    // The lambda runs under the driver's lock, which is not recursive: calling another function
    // that takes it from inside would deadlock. The answer leaves through the captured `result`,
    // which stays -1 when the container does not exist.
    fpgasim::WithCard([&](Card& card) {
        if (!card.containers.Exists(container)) return;
        const std::string& name = card.containers.containers[container].name;
        if (out != nullptr && capacity != 0) {
            // A long name is cut, but the full length is still returned: a 10-character name with
            // capacity 4 yields 3 characters and the end mark, and the result 10.
            const size_t n = std::min(name.size(), capacity - 1);
            std::memcpy(out, name.data(), n);
            out[n] = '\0';
        }
        result = static_cast<int>(name.size());
    });
    return result;
}

FPGASIM_API int fpgasim_set_container_name(unsigned container, const char* name) {
    const size_t n = name == nullptr ? 0 : std::strlen(name);
    // This allows longer names than WriteName, whose one length byte stops at 255.
    if (n > 1020) return -1;
    int result = -1;
    fpgasim::WithCard([&](Card& card) {
        if (!card.containers.Exists(container)) return;
        card.containers.containers[container].name.assign(name, n);
        result = 0;
    });
    return result;
}

FPGASIM_API int fpgasim_set_container_count(unsigned count) {
    int result = -1;
    // Only the live card changes: fpgasim_reset copies back the card as loaded, and with it the
    // earlier count and containers.
    fpgasim::WithCard([&](Card& card) { result = card.containers.SetCount(count) ? 0 : -1; });
    return result;
}

FPGASIM_API int fpgasim_container_key(unsigned container, unsigned key, uint8_t* out,
                                      size_t capacity) {
    int result = -1;
    fpgasim::WithCard([&](Card& card) {
        const fpgasim::KeyPairSlot* slot = fpgasim::SlotOf(card, container, key);
        if (slot == nullptr) return;
        // All or nothing, unlike the name: with capacity 140 a 588-byte blob is not copied, yet
        // 588 is returned so the caller can come back with enough room. An empty slot gives 0, a
        // bad address -1.
        if (out != nullptr && capacity >= slot->blob.size())
            std::copy(slot->blob.begin(), slot->blob.end(), out);
        result = static_cast<int>(slot->blob.size());
    });
    return result;
}

FPGASIM_API int fpgasim_set_container_key(unsigned container, unsigned key, const uint8_t* blob,
                                          size_t length) {
    // A null blob becomes an empty span, which passes the check below and empties the slot's blob.
    const std::span<const uint8_t> b(blob, blob == nullptr ? 0 : length);
    const bool rsa = container < fpgasim::kFirstSm2Container;
    // The shape is judged before the lock is taken. Container 3 takes 588 or 140 bytes, container
    // 12 only 104; a number past the last container is left for SlotOf to refuse.
    const bool ok = b.empty() ||
                    (rsa ? (length == fpgasim::kRsaPairBlob || length == fpgasim::kRsaPublicBlob) &&
                               fpgasim::RsaFromBlob(b)
                         : length == fpgasim::kSm2PairBlob && fpgasim::Sm2FromBlob(b));
    int result = -1;
    fpgasim::WithCard([&](Card& card) {
        fpgasim::KeyPairSlot* slot = fpgasim::SlotOf(card, container, key);
        if (slot == nullptr || !ok) return;
        slot->blob.assign(b.begin(), b.end());
        // The length tells a pair from a public key: 588 and 104 are pairs, 140 is not.
        slot->hasPrivate = length == fpgasim::kRsaPairBlob || length == fpgasim::kSm2PairBlob;
        result = 0;
    });
    return result;
}

}  // extern "C"
