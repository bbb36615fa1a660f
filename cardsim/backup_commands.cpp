/*
 * Serves commands 0xA01 to 0xA08, which move a card's management information, RSA pairs, SM2 pairs
 * and KEKs out in protected form and back in. An init command opens a run in
 * card.management.backup, the item commands work under that run's key, and the matching final
 * command drops the run. The key comes from a password digest sent with init, or is random and
 * travels as a password-masked component on the IC card. Export goes through plainItem and then
 * applyKeystream; import goes through applyKeystream and then storeItem, so both sides must agree
 * on each item's byte layout.
 */
#include "backup_commands.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <string_view>
#include <vector>

#include "frame_sizes.h"
#include "management_commands.h"
#include "rsa.h"
#include "sm2.h"

namespace cardsim {

namespace {

using Bytes = std::vector<std::uint8_t>;
using Digest = std::array<std::uint8_t, 32>;

constexpr std::uint32_t kCmdBackupInit = 0xA01, kCmdExportComponent = 0xA02;
constexpr std::uint32_t kCmdExport = 0xA03, kCmdBackupFinal = 0xA04;
constexpr std::uint32_t kCmdRestoreInit = 0xA05, kCmdImportComponent = 0xA06;
constexpr std::uint32_t kCmdImport = 0xA07, kCmdRestoreFinal = 0xA08;
constexpr std::uint32_t kModeBackup = 0, kModeRestore = 1;
// The management item's login password sits at literal offset 16, right behind the kCheck bytes,
// so a change to kCheck has to move that offset in plainItem and storeItem too.
constexpr std::size_t kMd5 = 16, kCheck = 16, kKekKeyBytes = 16;
// Where 0xA07 carries the item: 40 in 16-bit frames; in 32-bit frames 48
// for algorithm code 0, 32 for code 1.
constexpr std::size_t kImportAt16 = 40, kImportAt32[] = {48, 32};

// SHA-256 of the concatenated parts; zeros should OpenSSL fail (the check
// values then fail too).
Digest sha256(std::initializer_list<std::span<const std::uint8_t>> parts) {
    Digest out{};
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    bool ok = ctx != nullptr && EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) == 1;
    // Once a step has failed, ok stays false and the remaining parts are skipped, so a null ctx is
    // never passed to an update.
    for (auto p : parts) ok = ok && EVP_DigestUpdate(ctx, p.data(), p.size()) == 1;
    if (!ok || EVP_DigestFinal_ex(ctx, out.data(), nullptr) != 1) out.fill(0);
    EVP_MD_CTX_free(ctx);
    return out;
}

// The view excludes the terminating NUL, so only the visible characters of a label are hashed. The
// span owns nothing; the callers pass literals, which outlive it.
std::span<const std::uint8_t> text(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Lowest byte first: 0x01020304 becomes 04 03 02 01. The array is a temporary that callers hand to
// sha256 as a span, so the digest has to be computed within the same statement.
std::array<std::uint8_t, 4> le32(std::uint32_t v) {
    return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
            static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
}

// The protected form: the item XOR a keystream whose 32-byte block i is
// SHA-256(run key || type || index || i), all u32 little-endian. The same
// call protects and opens.
void applyKeystream(const BackupRun& run, std::uint32_t type, std::uint32_t index,
                    std::span<std::uint8_t> data) {
    // A 40-byte item takes all 32 bytes of block 0 and the first 8 of block 1; the inner loop's
    // second condition stops at the end of the data.
    for (std::size_t block = 0; block * 32 < data.size(); ++block) {
        const Digest ks =
            sha256({run.key, le32(type), le32(index), le32(static_cast<std::uint32_t>(block))});
        for (std::size_t i = 0; i < 32 && block * 32 + i < data.size(); ++i)
            data[block * 32 + i] ^= ks[i];
    }
}

// The check values inside the management and KEK items.
Digest managementCheck(const BackupRun& run) { return sha256({run.key, text("manage")}); }
// Unlike the management value, which depends on the run key alone, this one also covers the index
// and the key bytes, so a KEK item altered or presented under another index does not match.
Digest kekCheck(const BackupRun& run, std::uint32_t index, std::span<const std::uint8_t> key) {
    return sha256({run.key, text("kek"), le32(index), key});
}
// A component on the IC card: the run key XOR SHA-256("component" || password
// || number), then the first 16 bytes of SHA-256(run key || "check").
Digest componentPad(const Pin& pin, std::uint32_t number) {
    // The number is part of the hash, so a component opens only under the number it was stored
    // with.
    return sha256({text("component"), pin, le32(number)});
}
Digest keyCheck(std::span<const std::uint8_t> key) { return sha256({key, text("check")}); }

// A word the frame does not have reads as 0, so a short frame ends up with code, type or index 0
// and goes through the ordinary range checks.
std::uint32_t param(const Request& rq, std::size_t i) { return rq.word(i).value_or(0); }

bool wide(const Request& rq) { return rq.family() == Family::Word32; }

// Item type and key index of 0xA03 and 0xA07: words 3 and 4 (16-bit), or
// word 3 = type << 16 | index (32-bit).
std::pair<std::uint32_t, std::uint32_t> itemOf(const Request& rq) {
    // For example 0x00020005 is type 2, index 5.
    if (wide(rq)) return {param(rq, 3) >> 16, param(rq, 3) & 0xFFFFu};
    return {param(rq, 3), param(rq, 4)};
}

// An unknown type has size 0. That keeps backupFrameSize defined for any request; the handlers
// turn such a type away through indexServed.
std::size_t itemSize(std::uint32_t type) {
    return type < std::size(kItemSizes) ? kItemSizes[type] : 0;
}

// The 32-bit offset depends on the code given at init, so the open run has to be consulted. With
// no run, or any code other than 1, it is 48.
std::size_t importOffset(const Request& rq, const std::optional<BackupRun>& run) {
    if (!wide(rq)) return kImportAt16;
    return kImportAt32[run && run->algorithm == 1 ? 1 : 0];
}

// The key store item in clear; nullopt (status set) when there is none to give.
std::optional<Bytes> plainItem(const CardData& card, const BackupRun& run, std::uint32_t type,
                               std::uint32_t index, std::uint32_t& bits, std::uint32_t& status) {
    // Zero-filled, so a field that is not copied below stays zero; storeItem reads zero in the
    // management fields as "not set".
    Bytes out(itemSize(type), 0);
    // Preset for the lookups that find nothing. The value stays nonzero on success as well, so the
    // caller may read status only when nullopt comes back.
    status = kStatusNoKey;
    switch (type) {
        case kItemManagement: {
            const Management& m = card.management;
            const Digest check = managementCheck(run);
            std::copy_n(check.begin(), kCheck, out.begin());
            if (m.loginPassword)
                std::copy(m.loginPassword->begin(), m.loginPassword->end(), out.begin() + 16);
            for (const auto& [i, pin] : m.managers)
                std::copy(pin.begin(), pin.end(), out.begin() + 32 + 8 * (i - 1));
            return out;
        }
        case kItemRsa: {
            const auto it = card.keys.rsa.find(index);
            if (it == card.keys.rsa.end()) return std::nullopt;
            const RsaPair& p = it->second;
            auto at = out.begin();
            // The fields follow one another without lengths or tags, so storeItem has to read them
            // in this same order: n, e, d, p, q, dp, dq, qinv.
            for (const auto* f : {&p.n, &p.e, &p.d}) at = std::copy(f->begin(), f->end(), at);
            for (const auto* f : {&p.p, &p.q, &p.dp, &p.dq, &p.qinv})
                at = std::copy(f->begin(), f->end(), at);
            bits = p.bits;
            return out;
        }
        case kItemEcc: {
            const auto it = card.keys.ecc.find(index);
            if (it == card.keys.ecc.end()) return std::nullopt;
            const Sm2Pair& p = it->second;
            auto at = out.begin();
            for (const auto* f : {&p.d, &p.x, &p.y}) at = std::copy(f->begin(), f->end(), at);
            bits = p.bits;
            return out;
        }
        case kItemKek: {
            const KeyBytes* k = index == 0 || index > kKekCount ? nullptr : card.keys.kek(index);
            if (k == nullptr) return std::nullopt;
            const auto& b = k->bytes();
            // The protected form holds a KEK of up to 16 bytes and its check value.
            status = kStatusBadValue;
            // A longer KEK is refused rather than cut: any nonzero byte from position 16 on gives
            // kStatusBadValue.
            if (std::any_of(b.begin() + kKekKeyBytes, b.end(), [](auto v) { return v != 0; }))
                return std::nullopt;
            std::copy_n(b.begin(), kKekKeyBytes, out.begin());
            const Digest check = kekCheck(run, index, {b.data(), kKekKeyBytes});
            std::copy_n(check.begin(), kCheck, out.begin() + kKekKeyBytes);
            return out;
        }
        default:
            status = kStatusBadValue;
            return std::nullopt;
    }
}

// Stores an opened item after its check; false when the check fails.
bool storeItem(CardData& card, const BackupRun& run, std::uint32_t type, std::uint32_t index,
               std::uint32_t bits, std::span<const std::uint8_t> in) {
    switch (type) {
        case kItemManagement: {
            const Digest check = managementCheck(run);
            // Compared before anything on the card changes, so an item opened with the wrong run
            // key leaves the existing passwords alone. CRYPTO_memcmp takes the same time wherever
            // the bytes differ.
            if (CRYPTO_memcmp(check.data(), in.data(), kCheck) != 0) return false;
            Management& m = card.management;
            const auto zero = [](auto b, auto e) {
                return std::all_of(b, e, [](std::uint8_t v) { return v == 0; });
            };
            m.loginPassword.reset();
            if (!zero(in.begin() + 16, in.begin() + 32)) {
                m.loginPassword.emplace();
                std::copy_n(in.begin() + 16, 16, m.loginPassword->begin());
            }
            // The restored set replaces the old one completely: a manager whose slot is all zero
            // is gone afterwards, even if the card had one before.
            m.managers.clear();
            for (std::uint32_t i = 1; i <= kManagerIndexMax; ++i) {
                const auto at = in.begin() + 32 + 8 * (i - 1);
                if (zero(at, at + 8)) continue;
                std::copy_n(at, 8, m.managers[i].begin());
            }
            return true;
        }
        case kItemRsa: {
            RsaPair p;
            p.bits = bits;
            auto at = in.begin();
            for (auto* f : {&p.n, &p.e, &p.d}) {
                std::copy_n(at, f->size(), f->begin());
                at += f->size();
            }
            for (auto* f : {&p.p, &p.q, &p.dp, &p.dq, &p.qinv}) {
                std::copy_n(at, f->size(), f->begin());
                at += f->size();
            }
            // The pair is built in a local and checked first, so a bad item does not disturb a
            // pair already stored at this index; a good one overwrites it.
            if (!rsaPairValid(p)) return false;
            card.keys.rsa[index] = p;
            return true;
        }
        case kItemEcc: {
            Sm2Pair p;
            p.bits = bits;
            auto at = in.begin();
            for (auto* f : {&p.d, &p.x, &p.y}) {
                std::copy_n(at, f->size(), f->begin());
                at += f->size();
            }
            // The public point is computed again from d and must equal the x and y in the item,
            // which catches a wrong run key or index without a separate check value.
            const auto q = sm2PublicOf(p.d);
            if (bits != kSm2Bits || !q || q->x != p.x || q->y != p.y) return false;
            card.keys.ecc[index] = p;
            return true;
        }
        case kItemKek: {
            const Digest check = kekCheck(run, index, in.first(kKekKeyBytes));
            if (CRYPTO_memcmp(check.data(), in.data() + kKekKeyBytes, kCheck) != 0) return false;
            card.keys.setKek(index, KeyBytes(in.first(kKekKeyBytes)));
            return true;
        }
        default:
            return false;
    }
}

// A key index the item type takes: card key numbers 1..1024 for the pairs,
// KEK indexes 1..100, 0 for the management information.
bool indexServed(std::uint32_t type, std::uint32_t index) {
    switch (type) {
        case kItemManagement:
            return index == 0;
        case kItemRsa:
            return index != 0 && index <= kRsaKeyNumberMax;
        case kItemEcc:
            return index != 0 && index <= kEccKeyNumberMax;
        case kItemKek:
            return index != 0 && index <= kKekCount;
        default:
            return false;
    }
}

// 0xA01 / 0xA05 {4, 2, cmd, code} (IC-card flow) or the same followed by
// the password's MD5 at the data offset (password flow).
std::uint32_t startRun(CardData& card, const Request& rq, std::uint32_t mode) {
    Management& m = card.management;
    // One run at a time, whichever its mode: a restore cannot begin until an open backup has been
    // ended, and the other way round.
    if (m.backup) return kStatusBackupStep;
    const std::uint32_t code = param(rq, 3);
    if (code > (wide(rq) ? 1u : 2u)) return kStatusBadValue;
    BackupRun run;
    run.mode = mode;
    run.algorithm = code;
    // The flow is told from the frame length alone: anything beyond the data offset counts as a
    // password. backupFrameSize makes the same test and must stay in step.
    run.passwordFlow = rq.size() > dataOffset(rq.family());
    if (run.passwordFlow) {
        const auto md5 = rq.bytes(dataOffset(rq.family()), kMd5);
        if (!md5) return kStatusBadParameter;
        // Built only from the password digest and the code, so a restore gets the same key only if
        // it is started with the same code as the backup.
        run.key = sha256({text("cardsim-backup"), *md5, le32(code)});
        run.keyKnown = true;
    } else if (mode == kModeBackup) {
        // This key exists nowhere but in the run until 0xA02 writes it to the IC card. Ending the
        // run before that leaves its exported items without a key to open them. A restore in this
        // flow draws no key; 0xA06 supplies it.
        if (RAND_bytes(run.key.data(), static_cast<int>(run.key.size())) != 1)
            return kStatusCipherFailure;
        run.keyKnown = true;
    }
    m.backup = run;
    return 0;
}

std::uint32_t endRun(CardData& card, std::uint32_t mode) {
    auto& run = card.management.backup;
    // The mode has to match, so 0xA08 cannot close a backup run, nor 0xA04 a restore run.
    if (!run || run->mode != mode) return kStatusBackupStep;
    run.reset();
    return 0;
}

std::optional<Pin> pinOf(const Request& rq) {
    const auto b = rq.bytes(dataOffset(rq.family()), sizeof(Pin));
    if (!b) return std::nullopt;
    Pin p{};
    std::copy(b->begin(), b->end(), p.begin());
    return p;
}

}  // namespace

// A plain range test, which relies on the eight command numbers being consecutive.
bool isBackupCommand(std::uint32_t command) {
    return command >= kCmdBackupInit && command <= kCmdRestoreFinal;
}

// Gives the request length and the reply capacity, both in words of the frame's family, hence the
// divisions by w. It may be asked about any request, even with no run open.
FrameSize backupFrameSize(const CardData& card, const Request& rq) {
    const std::size_t w = wordSize(rq.family());
    const std::size_t at = dataOffset(rq.family());
    const auto [type, index] = itemOf(rq);
    switch (rq.command()) {
        case kCmdBackupInit:
        case kCmdRestoreInit:
            return {rq.size() > at ? (at + kMd5) / w : 4, 2};
        case kCmdExportComponent:
        case kCmdImportComponent:
            return {(at + sizeof(Pin)) / w, 2};
        case kCmdExport:
            // Type and index share one word in 32-bit frames and take two in 16-bit frames, hence
            // 4 against 5 words.
            return {wide(rq) ? 4u : 5u, (at + itemSize(type)) / w};
        case kCmdImport:
            return {(importOffset(rq, card.management.backup) + itemSize(type)) / w, 2};
        case kCmdBackupFinal:
        case kCmdRestoreFinal:
        default:
            return {3, 2};
    }
}

std::uint32_t backupInit(CardData& card, const Request& rq, ReplyWriter&) {
    // Only a new backup is stopped by this flag; restoreInit does not look at it.
    if (card.management.backupDisabled) return kStatusBackupDisabled;
    return startRun(card, rq, kModeBackup);
}

std::uint32_t restoreInit(CardData& card, const Request& rq, ReplyWriter&) {
    return startRun(card, rq, kModeRestore);
}

std::uint32_t backupFinal(CardData& card, const Request&, ReplyWriter&) {
    return endRun(card, kModeBackup);
}

std::uint32_t restoreFinal(CardData& card, const Request&, ReplyWriter&) {
    return endRun(card, kModeRestore);
}

// 0xA02 {.., n} + password: the run key goes onto the IC card as component n.
std::uint32_t backupExportComponent(CardData& card, const Request& rq, ReplyWriter&) {
    auto& run = card.management.backup;
    if (!run || run->mode != kModeBackup) return kStatusBackupStep;
    const auto pin = pinOf(rq);
    if (!pin) return kStatusBadParameter;
    const std::uint32_t number = param(rq, 3);
    const Digest pad = componentPad(*pin, number), check = keyCheck(run->key);
    // Bytes 0 to 31 hold the masked run key and 32 to 47 its check value. Each component carries
    // the whole key, not a share of it, so any one of them is enough for a restore.
    std::array<std::uint8_t, 48> c{};
    for (std::size_t i = 0; i < run->key.size(); ++i) c[i] = run->key[i] ^ pad[i];
    std::copy_n(check.begin(), kCheck, c.begin() + run->key.size());
    // Writing to a number already in use replaces that component.
    card.management.ic.components[number] = c;
    // This count is what lets backupExport release the management item.
    ++run->components;
    return 0;
}

// 0xA06 {.., 0} + password: the run key from the IC card component that
// opens with the password.
std::uint32_t restoreImportComponent(CardData& card, const Request& rq, ReplyWriter&) {
    auto& run = card.management.backup;
    if (!run || run->mode != kModeRestore) return kStatusBackupStep;
    const auto pin = pinOf(rq);
    if (!pin) return kStatusBadParameter;
    // The components are tried in turn, and the number used for the pad comes from the card, not
    // from the request.
    for (const auto& [number, c] : card.management.ic.components) {
        const Digest pad = componentPad(*pin, number);
        std::array<std::uint8_t, 32> key{};
        for (std::size_t i = 0; i < key.size(); ++i) key[i] = c[i] ^ pad[i];
        const Digest check = keyCheck(key);
        // With a wrong password the unmasked bytes are not the run key, so their check value
        // differs and the next component is tried. If none matches, the run is left as it was.
        if (CRYPTO_memcmp(check.data(), c.data() + key.size(), kCheck) != 0) continue;
        run->key = key;
        run->keyKnown = true;
        ++run->components;
        OPENSSL_cleanse(key.data(), key.size());
        return 0;
    }
    return kStatusBackupCheck;
}

// 0xA03 {.., capacity, 0xA03, item} -> the protected item from the data
// offset, RSA and SM2 with their bits in word 3.
std::uint32_t backupExport(CardData& card, const Request& rq, ReplyWriter& reply) {
    const auto& run = card.management.backup;
    const auto [type, index] = itemOf(rq);
    if (!run || run->mode != kModeBackup) return kStatusBackupStep;
    // The management information is held back until 0xA02 has written at least one component in
    // this run; the key items have no such condition.
    if (type == kItemManagement && run->components == 0) return kStatusBackupStep;
    if (!indexServed(type, index)) return kStatusBadValue;
    std::uint32_t bits = 0, status = 0;
    auto item = plainItem(card, *run, type, index, bits, status);
    if (!item) return status;
    // Protection is done in place, so from here on item no longer holds clear key material.
    applyKeystream(*run, type, index, *item);
    const std::size_t at = dataOffset(rq.family());
    reply.resize(at + item->size());
    reply.putBytes(at, *item);
    if (type == kItemRsa || type == kItemEcc) reply.putWord(3, bits);
    OPENSSL_cleanse(item->data(), item->size());
    return 0;
}

// 0xA07 {L, 2, 0xA07, item, bits} + the protected item at its offset.
std::uint32_t restoreImport(CardData& card, const Request& rq, ReplyWriter&) {
    const auto& run = card.management.backup;
    const auto [type, index] = itemOf(rq);
    if (!run || run->mode != kModeRestore || !run->keyKnown) return kStatusBackupStep;
    if (type == kItemManagement && run->components == 0 && !run->passwordFlow)
        return kStatusBackupStep;
    if (!indexServed(type, index)) return kStatusBadValue;
    // Bits follow the item words: word 4 after the single 32-bit item word, word 5 after the two
    // 16-bit ones. storeItem uses them only for RSA and SM2.
    const std::uint32_t bits = param(rq, wide(rq) ? 4 : 5);
    const auto data = rq.bytes(importOffset(rq, run), itemSize(type));
    if (!data) return kStatusBadParameter;
    // The item is opened in a buffer of its own, which is wiped below whether or not storeItem
    // accepts it.
    Bytes item(data->begin(), data->end());
    applyKeystream(*run, type, index, item);
    // storeItem writes to the card that also holds the run, so it gets a copy that those writes
    // cannot reach.
    const BackupRun copy = *run;
    const bool ok = storeItem(card, copy, type, index, bits, item);
    OPENSSL_cleanse(item.data(), item.size());
    return ok ? 0 : kStatusBackupCheck;
}

}  // namespace cardsim
