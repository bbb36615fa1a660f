/*
 * Implements a line-based text control channel for the simulator, through which a client reads and
 * presets module and card state without card commands. A connection's bytes are gathered into
 * lines, and each line is split into words, matched by name and argument count against a table,
 * and run by a handler whose one-line answer starts with "ok" or "err". Handlers parse and check
 * their arguments first and throw a Failure on bad input, which becomes the "err" answer. Card
 * contents are reached inside a module's withCard callback, so pointers and spans into them are
 * used there and values are copied or turned to text before the callback ends.
 */
#include "control.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "ecc_commands.h"
#include "key_commands.h"
#include "management_commands.h"
#include "text.h"

namespace cardsim {

namespace {

// Measured against the unfinished rest of the input once complete lines have been taken out. It
// also serves as the byte cap in doSetUserData.
constexpr std::size_t kMaxLine = 1024 * 1024;
constexpr std::uint32_t kMaxDelayMs = 600000;
// Two minutes. A longer wait is cut down to this value, whereas a delay above kMaxDelayMs (ten
// minutes) is refused.
constexpr std::uint32_t kMaxWaitMs = 120000;

using Args = std::span<const std::string_view>;

// Thrown by value from the argument checks. The reason is only the text after "err ", so messages
// are written without that prefix.
struct Failure {
    std::string reason;
};

// Appends one space-separated token (kept out of operator+ chains, which
// g++ 12 misreports under -O2 -Wrestrict).
void token(std::string& r, const std::string& t) {
    r.push_back(' ');
    r.append(t);
}

// Parsers that either give the value or throw a Failure naming the argument;
// the Failure never leaves handleControlLine.
Module& moduleArg(Simulator& sim, std::string_view a) {
    // Module numbers count from 0, so with two modules 0 and 1 are accepted and 2 is refused.
    // Unparsable text and an out-of-range number give the same message, and the range test must
    // come before sim.module is called.
    const auto i = parseU32(a);
    if (!i || *i >= sim.moduleCount()) throw Failure{"no module " + std::string(a)};
    return sim.module(*i);
}

std::uint32_t numberArg(std::string_view a, const char* what) {
    const auto v = parseU32(a);
    if (!v) throw Failure{std::string("bad ") + what + " '" + std::string(a) + "'"};
    return *v;
}

std::optional<std::uint32_t> commandArg(std::string_view a) {
    // "*" leaves the command empty instead of using a reserved number, so each 32-bit code, 0
    // included, can still be named.
    if (a == "*") return std::nullopt;
    return numberArg(a, "command");
}

// Only an upper bound is enforced. Callers that need an exact length, such as doSetInfo, valueArg
// and doSetIcComponent, compare the size themselves, because a shorter value passes here.
std::vector<std::uint8_t> hexArg(std::string_view a, std::size_t max) {
    auto v = parseHex(a);
    if (!v) throw Failure{"bad hex '" + std::string(a) + "'"};
    if (v->size() > max) throw Failure{"more than " + std::to_string(max) + " bytes"};
    return *v;
}

// Keeps a value from being stored that the module's family could not send whole: 65536 is refused
// on a 16-bit module and accepted on a 32-bit one.
void checkWord(const Module& m, std::uint32_t value) {
    if (value > wordMax(m.family())) throw Failure{"value does not fit a 16-bit word"};
}

std::string doModules(Simulator& sim, Args) {
    std::string r = "ok " + std::to_string(sim.moduleCount());
    for (std::size_t i = 0; i < sim.moduleCount(); ++i) {
        const Module& m = sim.module(i);
        // One token per module, in index order: interface class, member, family bits and
        // generation number joined by hyphens. The position of a token in the list is the module
        // number the other requests take.
        token(r, std::to_string(m.interfaceClass()));
        r += '-';
        r += std::to_string(m.member());
        r += '-';
        r += std::to_string(familyBits(m.family()));
        r += '-';
        r += std::to_string(generationNumber(m.generation()));
    }
    return r;
}

std::string doTranscript(Simulator& sim, Args a) {
    // Filled by transcript() through the reference, so it may be read only after that call. The
    // answer gives the number of entries, then the dropped count, then SEQ:CONNECTION:HEX for each
    // entry.
    std::uint64_t dropped = 0;
    const auto entries = moduleArg(sim, a[0]).transcript(dropped);
    std::string r = "ok " + std::to_string(entries.size()) + " " + std::to_string(dropped);
    for (const TranscriptEntry& e : entries) {
        token(r, std::to_string(e.seq));
        r += ':';
        r += std::to_string(e.connection);
        r += ':';
        r += toHex(e.bytes);
    }
    return r;
}

// layout-refusals M: SEQ:CMD:WORDS:CAPACITY:LAYOUT_WORDS:LAYOUT_CAPACITY ...
std::string doLayoutRefusals(Simulator& sim, Args a) {
    const auto refusals = moduleArg(sim, a[0]).refusals();
    std::string r = "ok " + std::to_string(refusals.size());
    for (const LayoutRefusal& x : refusals) {
        std::string e = std::to_string(x.seq);
        // A braced list in a range-for needs a single element type, so the command code is widened
        // to match the 64-bit fields beside it.
        for (std::uint64_t v : {std::uint64_t{x.command}, x.requestWords, x.capacityWords,
                                x.layoutWords, x.layoutCapacity}) {
            e += ':';
            e += std::to_string(v);
        }
        token(r, e);
    }
    return r;
}

std::string doClearTranscript(Simulator& sim, Args) {
    for (std::size_t i = 0; i < sim.moduleCount(); ++i) sim.module(i).clearTranscript();
    return "ok";
}

std::string doTranscriptLimit(Simulator& sim, Args a) {
    const std::uint32_t n = numberArg(a[0], "limit");
    for (std::size_t i = 0; i < sim.moduleCount(); ++i) sim.module(i).setTranscriptLimit(n);
    return "ok";
}

std::string doOverlaps(Simulator& sim, Args a) {
    return "ok " + std::to_string(moduleArg(sim, a[0]).overlaps());
}

std::string doClearOverlaps(Simulator& sim, Args) {
    for (std::size_t i = 0; i < sim.moduleCount(); ++i) sim.module(i).clearOverlaps();
    return "ok";
}

// fault M CMD COUNT [after SKIP] KIND [VALUE [FILL]]; word takes INDEX VALUE
std::string doFault(Simulator& sim, Args a) {
    Module& m = moduleArg(sim, a[0]);
    Fault f;
    f.command = commandArg(a[1]);
    f.remaining = numberArg(a[2], "count");
    // Declared outside the if block because the span a is pointed at it and is read until the end
    // of the function. The views inside it still refer to the request line.
    std::vector<std::string_view> unskipped;
    // Six is the shortest form with a skip: M CMD COUNT after SKIP KIND. Cutting out the two skip
    // words puts KIND back at index 3 and its values at 4 and 5, so the code below handles one
    // layout. With fewer words "after" is taken as the kind and refused as unknown.
    if (a.size() >= 6 && a[3] == "after") {
        f.skip = numberArg(a[4], "skip");
        unskipped.assign(a.begin(), a.begin() + 3);
        unskipped.insert(unskipped.end(), a.begin() + 5, a.end());
        a = unskipped;
    }
    const std::string_view kind = a[3];
    struct KindInfo {
        std::string_view name;
        FaultKind kind;
        bool hasValue;
    };
    static constexpr KindInfo kKinds[] = {
        {"status", FaultKind::Status, true},     {"length", FaultKind::LengthWord, true},
        {"word", FaultKind::Word, true},
        {"truncate", FaultKind::Truncate, true}, {"extend", FaultKind::Extend, true},
        {"delay", FaultKind::Delay, true},       {"drop", FaultKind::Drop, false},
    };
    const auto it = std::find_if(std::begin(kKinds), std::end(kKinds),
                                 [&](const KindInfo& k) { return k.name == kind; });
    if (it == std::end(kKinds)) throw Failure{"unknown fault '" + std::string(kind) + "'"};
    f.kind = it->kind;
    // Argument counts, including M, CMD, COUNT and KIND: drop takes exactly 4, word exactly 6,
    // extend 5 or 6, and the others exactly 5. So "0 * 1 drop" passes, while "0 * 1 drop 3" has
    // five words and is refused. The table's own bounds of 4 to 8 are too wide to catch this, as
    // they also cover the skip words.
    const bool twoValues = f.kind == FaultKind::Extend || f.kind == FaultKind::Word;
    const std::size_t maxArgs = it->hasValue ? (twoValues ? 6 : 5) : 4;
    const std::size_t minArgs = f.kind == FaultKind::Word ? 6 : it->hasValue ? 5 : 4;
    if (a.size() < minArgs || a.size() > maxArgs) throw Failure{"wrong arguments"};
    if (f.kind == FaultKind::Word) {
        f.index = numberArg(a[4], "index");
        f.value = numberArg(a[5], "value");
    } else if (it->hasValue) {
        f.value = numberArg(a[4], "value");
    }
    // Limits depend on what the value means: a word must fit the family, an extension is bounded
    // by kMaxRequest and a delay by kMaxDelayMs. Truncate and drop take the default branch, with
    // no limit applied here.
    switch (f.kind) {
    case FaultKind::Status:
    case FaultKind::LengthWord:
    case FaultKind::Word: checkWord(m, f.value); break;
    case FaultKind::Extend:
        if (f.value > kMaxRequest) throw Failure{"extend beyond " + std::to_string(kMaxRequest)};
        // Without a fill argument f.fill keeps the default that Fault gives it.
        if (a.size() == 6) {
            const std::uint32_t fill = numberArg(a[5], "fill");
            if (fill > 0xFF) throw Failure{"fill is one byte"};
            f.fill = static_cast<std::uint8_t>(fill);
        }
        break;
    case FaultKind::Delay:
        if (f.value > kMaxDelayMs) throw Failure{"delay above " + std::to_string(kMaxDelayMs) + " ms"};
        break;
    default: break;
    }
    // Reached only once each argument has passed, so a refused request adds no fault to the
    // module.
    m.addFault(f);
    return "ok";
}

std::string doClearFaults(Simulator& sim, Args a) {
    // With a module number only that module loses its faults; without one the request covers all
    // modules.
    if (!a.empty()) {
        moduleArg(sim, a[0]).clearFaults();
    } else {
        for (std::size_t i = 0; i < sim.moduleCount(); ++i) sim.module(i).clearFaults();
    }
    return "ok";
}

std::string doSetName(Simulator& sim, Args a) {
    Module& m = moduleArg(sim, a[0]);
    const auto name = hexArg(a[1], info::kNameLen);
    // The whole field is zeroed before the copy. Otherwise a shorter name would keep the tail of
    // the previous one: writing "AB" over "WXYZ" would leave "ABYZ". hexArg has already limited
    // the name to the field, so the copy cannot run into the next field.
    m.withCard([&](CardData& c) {
        auto first = c.deviceInfo.begin() + info::kName;
        std::fill(first, first + info::kNameLen, std::uint8_t{0});
        std::copy(name.begin(), name.end(), first);
    });
    return "ok";
}

std::string doSetFirmware(Simulator& sim, Args a) {
    Module& m = moduleArg(sim, a[0]);
    auto text = hexArg(a[1], kFirmwareMax);
    // The text is moved into the card, so nothing after this line may read it.
    m.withCard([&](CardData& c) { c.firmware = std::move(text); });
    return "ok";
}

std::string doSetStatus(Simulator& sim, Args a) {
    Module& m = moduleArg(sim, a[0]);
    const std::uint32_t index = numberArg(a[1], "word index");
    const std::uint32_t value = numberArg(a[2], "value");
    // Checked before the array is indexed. The message spells out the range, so it has to be
    // changed together with kStatusWords.
    if (index >= kStatusWords) throw Failure{"status word index must be 0 to 31"};
    checkWord(m, value);
    m.withCard([&](CardData& c) { c.status[index] = value; });
    return "ok";
}

std::string doSetInfo(Simulator& sim, Args a) {
    Module& m = moduleArg(sim, a[0]);
    const auto bytes = hexArg(a[1], kDeviceInfoSize);
    // hexArg refuses longer input and this test refuses shorter input, so the record is replaced
    // whole and never mixed with old bytes.
    if (bytes.size() != kDeviceInfoSize) throw Failure{"device information is 100 bytes"};
    m.withCard([&](CardData& c) { std::copy(bytes.begin(), bytes.end(), c.deviceInfo.begin()); });
    return "ok";
}

std::string doInfo(Simulator& sim, Args a) {
    // The callback returns a copy of the record, and the hex text is built from that copy after
    // the callback has ended.
    const DeviceInfoBytes d = moduleArg(sim, a[0]).withCard([](CardData& c) { return c.deviceInfo; });
    return "ok " + toHex(d.data(), d.size());
}

std::string doFirmware(Simulator& sim, Args a) {
    return "ok " + moduleArg(sim, a[0]).withCard([](CardData& c) { return toHex(c.firmware); });
}

std::string doStatus(Simulator& sim, Args a) {
    const auto words = moduleArg(sim, a[0]).withCard([](CardData& c) { return c.status; });
    std::string r = "ok";
    for (std::uint32_t w : words) token(r, std::to_string(w));
    return r;
}

// ---- the key store's back door

std::uint32_t slotArg(std::string_view a) {
    const std::uint32_t id = numberArg(a, "slot");
    // Slot 0 is refused, as numbering starts at 1. This message and those for the KEK index and
    // the curve slot hold their limits as plain text and do not follow the constants.
    if (id == 0 || id > kLastSlot) throw Failure{"slot must be 1 to 65535"};
    return id;
}

std::uint32_t kekArg(std::string_view a) {
    const std::uint32_t index = numberArg(a, "KEK index");
    if (index == 0 || index > kKekCount) throw Failure{"KEK index must be 1 to 100"};
    return index;
}

// An empty place is a normal answer, "ok -", and not an error. The pointer leads into the card's
// key store, so callers build the answer inside the withCard callback.
std::string keyAnswer(const KeyBytes* key) {
    return key == nullptr ? "ok -" : "ok " + toHex(key->bytes().data(), key->bytes().size());
}

// The count comes first, so an empty list is "ok 0" and the ids 3 and 7 give "ok 2 3 7".
std::string idList(const std::vector<std::uint32_t>& ids) {
    std::string r = "ok " + std::to_string(ids.size());
    for (std::uint32_t id : ids) token(r, std::to_string(id));
    return r;
}

std::string doSlot(Simulator& sim, Args a) {
    Module& m = moduleArg(sim, a[0]);
    const std::uint32_t id = slotArg(a[1]);
    return m.withCard([&](CardData& c) { return keyAnswer(c.keys.slot(id)); });
}

std::string doKek(Simulator& sim, Args a) {
    Module& m = moduleArg(sim, a[0]);
    const std::uint32_t index = kekArg(a[1]);
    return m.withCard([&](CardData& c) { return keyAnswer(c.keys.kek(index)); });
}

std::string doSlots(Simulator& sim, Args a) {
    return idList(moduleArg(sim, a[0]).withCard([](CardData& c) { return c.keys.slotIds(); }));
}

std::string doKeks(Simulator& sim, Args a) {
    return idList(moduleArg(sim, a[0]).withCard([](CardData& c) { return c.keys.kekIds(); }));
}

std::string doSetSlot(Simulator& sim, Args a) {
    Module& m = moduleArg(sim, a[0]);
    const std::uint32_t id = slotArg(a[1]);
    // Built before the card is touched, so bad hex leaves the slot as it was. Anything shorter
    // than kKeyBytes is handed to KeyBytes as given.
    const KeyBytes key(hexArg(a[2], kKeyBytes));
    m.withCard([&](CardData& c) { c.keys.putSlot(id, key); });
    return "ok";
}

std::string doSetKek(Simulator& sim, Args a) {
    Module& m = moduleArg(sim, a[0]);
    const std::uint32_t index = kekArg(a[1]);
    const KeyBytes key(hexArg(a[2], kKeyBytes));
    m.withCard([&](CardData& c) { c.keys.setKek(index, key); });
    return "ok";
}

std::string doClearKeys(Simulator& sim, Args a) {
    if (!a.empty()) {
        moduleArg(sim, a[0]).withCard([](CardData& c) { c.keys.clear(); });
    } else {
        // Modules are cleared one after another in separate withCard calls, so they do not all
        // change at one moment.
        for (std::size_t i = 0; i < sim.moduleCount(); ++i) {
            sim.module(i).withCard([](CardData& c) { c.keys.clear(); });
        }
    }
    return "ok";
}

// ---- SM2 key pairs and curves

std::uint32_t keyNumberArg(std::string_view a) {
    const std::uint32_t n = numberArg(a, "card key number");
    // Shared by the SM2 and RSA requests. The two kinds of pair live in separate maps, so one
    // number may hold a pair of each kind.
    if (n == 0 || n > kEccKeyNumberMax) {
        throw Failure{"card key number must be 1 to " + std::to_string(kEccKeyNumberMax)};
    }
    return n;
}

Sm2Value valueArg(std::string_view a) {
    const auto v = hexArg(a, kSm2Bytes);
    // Leading zero bytes must be written out here, unlike in doSetRsaKey, which accepts shortened
    // numbers and aligns them to the right.
    if (v.size() != kSm2Bytes) throw Failure{"an SM2 value is 32 bytes"};
    Sm2Value out{};
    std::copy(v.begin(), v.end(), out.begin());
    return out;
}

// ecc-key M N: ok BITS D X Y (big-endian hex), or ok - when N holds no pair.
std::string doEccKey(Simulator& sim, Args a) {
    Module& m = moduleArg(sim, a[0]);
    const std::uint32_t n = keyNumberArg(a[1]);
    return m.withCard([&](CardData& c) {
        // find is used instead of the index operator, which would create an empty pair for a
        // number that is merely asked about.
        const auto it = c.keys.ecc.find(n);
        if (it == c.keys.ecc.end()) return std::string("ok -");
        const Sm2Pair& p = it->second;
        std::string r = "ok " + std::to_string(p.bits);
        for (const Sm2Value* v : {&p.d, &p.x, &p.y}) token(r, toHex(v->data(), v->size()));
        return r;
    });
}

std::string doEccKeys(Simulator& sim, Args a) {
    return idList(moduleArg(sim, a[0]).withCard([](CardData& c) {
        std::vector<std::uint32_t> ids;
        for (const auto& [id, pair] : c.keys.ecc) ids.push_back(id);
        return ids;
    }));
}

// set-ecc-key M N D [X Y]: stores an SM2 pair, its public key D·G when X and
// Y are left out; a pair that is not D·G is refused.
std::string doSetEccKey(Simulator& sim, Args a) {
    Module& m = moduleArg(sim, a[0]);
    const std::uint32_t n = keyNumberArg(a[1]);
    // The count includes the module and the key number: 3 words mean D alone and 5 mean D, X and
    // Y. The table's range of 3 to 5 also lets 4 through, which would be X without Y.
    if (a.size() == 4) throw Failure{"give D alone or D, X and Y"};
    Sm2Pair p;
    p.d = valueArg(a[2]);
    if (a.size() == 5) {
        p.x = valueArg(a[3]);
        p.y = valueArg(a[4]);
    } else if (const auto q = sm2PublicOf(p.d)) {
        // If sm2PublicOf gives no point, X and Y keep their initial values and the decision is
        // left to eccPairValid below. The size field is not set in this function either, so the
        // pair is checked and stored with the default from Sm2Pair.
        p.x = q->x;
        p.y = q->y;
    }
    if (!eccPairValid(p)) throw Failure{"not an SM2 key pair"};
    m.withCard([&](CardData& c) { c.keys.ecc[n] = p; });
    return "ok";
}

// ---- RSA key pairs

// The stored number fields of a pair in record order, with their sizes.
template <class Pair>
auto rsaFields(Pair& p) {
    using S = std::conditional_t<std::is_const_v<Pair>, std::span<const std::uint8_t>,
                                 std::span<std::uint8_t>>;
    // The order is a contract: doRsaKey prints the fields in it, and doSetRsaKey matches field i
    // to argument 2 + i. The spans own nothing; writing through them fills the pair, which must
    // outlive them.
    return std::array<S, 8>{S(p.n), S(p.e), S(p.d), S(p.p), S(p.q), S(p.dp), S(p.dq), S(p.qinv)};
}

// rsa-key M N: ok BITS N E D P Q DP DQ QINV (big-endian hex without leading
// zero bytes), or ok - when N holds no pair.
std::string doRsaKey(Simulator& sim, Args a) {
    Module& m = moduleArg(sim, a[0]);
    const std::uint32_t n = keyNumberArg(a[1]);
    return m.withCard([&](CardData& c) {
        const auto it = c.keys.rsa.find(n);
        if (it == c.keys.rsa.end()) return std::string("ok -");
        std::string r = "ok " + std::to_string(it->second.bits);
        for (const auto f : rsaFields(std::as_const(it->second))) {
            // The search stops before the last byte, so an all-zero field is sent as "00" and
            // first can always be dereferenced. Whole zero bytes are dropped, not single digits:
            // the bytes 00 00 01 00 01 give "010001".
            const auto first =
                std::find_if(f.begin(), f.end() - 1, [](std::uint8_t b) { return b != 0; });
            token(r, toHex(&*first, static_cast<std::size_t>(f.end() - first)));
        }
        return r;
    });
}

std::string doRsaKeys(Simulator& sim, Args a) {
    return idList(moduleArg(sim, a[0]).withCard([](CardData& c) {
        std::vector<std::uint32_t> ids;
        for (const auto& [id, pair] : c.keys.rsa) ids.push_back(id);
        return ids;
    }));
}

// set-rsa-key M N N E D P Q DP DQ QINV: stores a 1024- or 2048-bit pair
// (big-endian hex) without a card command; a pair whose parts do not belong
// together is refused.
std::string doSetRsaKey(Simulator& sim, Args a) {
    Module& m = moduleArg(sim, a[0]);
    const std::uint32_t number = keyNumberArg(a[1]);
    RsaPair p;
    const auto fields = rsaFields(p);
    for (std::size_t i = 0; i < fields.size(); ++i) {
        auto v = hexArg(a[2 + i], fields[i].size());
        // Numbers are big-endian, so a short one goes at the end of its field: the three bytes 01
        // 00 01 fill the last three places, and the bytes before them keep the pair's initial
        // value. The decoded copy is zeroed afterwards, so this line has to come first.
        std::copy(v.begin(), v.end(), fields[i].end() - static_cast<std::ptrdiff_t>(v.size()));
        std::fill(v.begin(), v.end(), 0);
    }
    // The size is derived from N in whole bytes, counted from its first nonzero byte: 128 bytes
    // give 1024 and 256 give 2048. A zero N gives 0. It must run after the loop has filled N and
    // before rsaPairValid looks at the pair.
    const auto nBits = [&] {
        const auto first =
            std::find_if(p.n.begin(), p.n.end(), [](std::uint8_t b) { return b != 0; });
        return first == p.n.end() ? 0u : static_cast<std::uint32_t>(8 * (p.n.end() - first));
    };
    p.bits = nBits();
    if (!rsaPairValid(p)) throw Failure{"not an RSA key pair of 1024 or 2048 bits"};
    m.withCard([&](CardData& c) { c.keys.rsa[number] = p; });
    return "ok";
}

std::string curveHex(const std::optional<CurveRecord>& r) {
    // The same "-" has two meanings: a built-in curve in the answer to curve, and an empty slot in
    // the answer to curve-slot.
    return r ? toHex(r->data(), r->size()) : std::string("-");
}

// curve M: ok INDEX HEX (the record, or - for a built-in curve), ok none
// before any 0x511.
std::string doCurve(Simulator& sim, Args a) {
    return moduleArg(sim, a[0]).withCard([](CardData& c) {
        // Three answers are possible: "ok none" when no curve is set, the index with "-" when the
        // curve has no record, and the index with the record's hex.
        if (!c.curve) return std::string("ok none");
        return "ok " + std::to_string(c.curve->index) + " " + curveHex(c.curve->record);
    });
}

std::uint32_t curveSlotArg(std::string_view a) {
    const std::uint32_t s = numberArg(a, "curve slot");
    // Slots are numbered from 1 but stored from 0, so slot 1 is curveSlots[0]. Refusing 0 keeps
    // the callers' s - 1 from wrapping to a huge index.
    if (s == 0 || s > kCurveSlots) throw Failure{"curve slot must be 1 to 10"};
    return s;
}

std::string doCurveSlot(Simulator& sim, Args a) {
    Module& m = moduleArg(sim, a[0]);
    const std::uint32_t s = curveSlotArg(a[1]);
    return m.withCard([&](CardData& c) { return "ok " + curveHex(c.curveSlots[s - 1]); });
}

std::string doCurveSlots(Simulator& sim, Args a) {
    return idList(moduleArg(sim, a[0]).withCard([](CardData& c) {
        std::vector<std::uint32_t> ids;
        for (std::uint32_t s = 1; s <= kCurveSlots; ++s) {
            if (c.curveSlots[s - 1]) ids.push_back(s);
        }
        return ids;
    }));
}

// set-key-status M CLASS COUNT [V ...]: class 0 (RSA) or 2 (ECC), elements
// as words of the module's family, at most what the 400 data bytes hold;
// class 1, bytes, at most 400. COUNT is the count word as sent, which may
// differ from the number of elements.
std::string doSetKeyStatus(Simulator& sim, Args a) {
    Module& m = moduleArg(sim, a[0]);
    const std::uint32_t cls = numberArg(a[1], "class");
    if (cls > kStatusClassEcc) throw Failure{"key-status class must be 0, 1 or 2"};
    KeyStatusEntries e;
    // Marks the class as set even when COUNT is 0 and no elements follow, which keeps an empty
    // list distinct from a class that was never given one.
    e.set = true;
    e.count = numberArg(a[2], "count");
    checkWord(m, e.count);
    const std::size_t element = cls == kStatusClassBytes ? 1 : wordSize(m.family());
    const std::uint32_t max = cls == kStatusClassBytes ? 0xFF : wordMax(m.family());
    // The table guarantees at least three arguments, so the subtraction cannot wrap. The 400 bytes
    // hold 100 elements on a 32-bit module, 200 on a 16-bit one, and 400 in class 1.
    if (a.size() - 3 > kKeyStatusData / element) {
        throw Failure{"more elements than the reply's 400 bytes hold"};
    }
    for (std::size_t i = 3; i < a.size(); ++i) {
        const std::uint32_t v = numberArg(a[i], "element");
        if (v > max) throw Failure{"element does not fit"};
        e.elements.push_back(v);
    }
    // The entry is replaced whole, so elements of an earlier request do not remain behind a
    // shorter list.
    m.withCard([&](CardData& c) { c.keys.status[cls] = std::move(e); });
    return "ok";
}

// ---- device management

template <class Bytes>
std::string hexOf(const Bytes& b) {
    // The placeholder keeps a field from vanishing: an empty token would leave two spaces in a
    // row, and a reader splitting on spaces would take the next field for this one.
    return b.empty() ? std::string("-") : toHex(b.data(), b.size());
}

// ok N ID:HEX ...: the entries of a password list, ascending.
std::string pinList(const std::map<std::uint32_t, Pin>& list) {
    std::string r = "ok " + std::to_string(list.size());
    for (const auto& [id, pin] : list) token(r, std::to_string(id) + ":" + hexOf(pin));
    return r;
}

// work-mode M: ok PARAMETER STATUS0 BACKUP (the last 0x801 parameter, - before
// any; status word 0; 1 once 0x802 disabled backup, else 0).
std::string doWorkMode(Simulator& sim, Args a) {
    return moduleArg(sim, a[0]).withCard([](CardData& c) {
        const Management& m = c.management;
        std::string r = "ok " + (m.workMode ? std::to_string(*m.workMode) : std::string("-"));
        // Read from the card's status words and not from the management data, so set-status on
        // index 0 changes this field as well.
        token(r, std::to_string(c.status[0]));
        token(r, m.backupDisabled ? "1" : "0");
        return r;
    });
}

std::string doManagers(Simulator& sim, Args a) {
    return moduleArg(sim, a[0]).withCard([](CardData& c) { return pinList(c.management.managers); });
}

std::string doOperators(Simulator& sim, Args a) {
    return moduleArg(sim, a[0]).withCard(
        [](CardData& c) { return pinList(c.management.operators); });
}

// passwords M: ok LOGIN N K:HEX ...: the login password (16 bytes, - when
// none is set), then the private-key access passwords by card key number.
std::string doPasswords(Simulator& sim, Args a) {
    return moduleArg(sim, a[0]).withCard([](CardData& c) {
        const Management& m = c.management;
        std::string r = "ok " + (m.loginPassword ? hexOf(*m.loginPassword) : std::string("-"));
        // Drops the "ok " that pinList puts in front, since this answer already has its own. The 3
        // is the length of that prefix and must follow any change to it.
        token(r, pinList(m.accessPasswords).substr(3));
        return r;
    });
}

std::string doLogins(Simulator& sim, Args a) {
    return idList(moduleArg(sim, a[0]).withCard([](CardData& c) {
        const auto& in = c.management.loggedIn;
        return std::vector<std::uint32_t>(in.begin(), in.end());
    }));
}

// ic M: ok INITIALISED PIN DATA (0 or 1, the 8-byte PIN field, the data or -).
std::string doIc(Simulator& sim, Args a) {
    return moduleArg(sim, a[0]).withCard([](CardData& c) {
        const IcCard& ic = c.management.ic;
        std::string r = ic.initialised ? "ok 1" : "ok 0";
        token(r, hexOf(ic.pin));
        token(r, hexOf(ic.data));
        return r;
    });
}

std::string doSetIcData(Simulator& sim, Args a) {
    Module& m = moduleArg(sim, a[0]);
    const auto data = hexArg(a[1], kIcDataMax);
    m.withCard([&](CardData& c) { c.management.ic.data = data; });
    return "ok";
}

// ic-components M: ok COUNT [N HEX]...: the backup key components the IC
// card holds (48 bytes each), by component number.
std::string doIcComponents(Simulator& sim, Args a) {
    return moduleArg(sim, a[0]).withCard([](CardData& c) {
        const auto& components = c.management.ic.components;
        std::string r = "ok " + std::to_string(components.size());
        for (const auto& [number, component] : components) {
            token(r, std::to_string(number));
            token(r, hexOf(component));
        }
        return r;
    });
}

// set-ic-component M N HEX: puts a 48-byte component on the IC card, as
// when the card that holds it is carried to another module.
std::string doSetIcComponent(Simulator& sim, Args a) {
    Module& m = moduleArg(sim, a[0]);
    const std::uint32_t number = numberArg(a[1], "component number");
    const auto bytes = hexArg(a[2], 48);
    std::array<std::uint8_t, 48> component{};
    if (bytes.size() != component.size()) throw Failure{"a component is 48 bytes"};
    std::copy(bytes.begin(), bytes.end(), component.begin());
    // Stores a new component or replaces the one under the same number. The number is taken as
    // given, with no range check here.
    m.withCard([&](CardData& c) { c.management.ic.components[number] = component; });
    return "ok";
}

// A range of the user-data area, checked without wrap.
std::span<std::uint8_t> userDataRange(CardData& c, std::uint32_t offset, std::uint64_t length) {
    // The length is compared with the room left after offset instead of adding the two. In an area
    // of 1000 bytes, offset 990 with length 10 passes and length 11 is refused; offset 1000 passes
    // only with length 0. The first test must come first, or the subtraction could wrap. A Failure
    // thrown here passes out through withCard.
    if (offset > c.userData.size() || length > c.userData.size() - offset) {
        throw Failure{"range beyond the user-data area of " + std::to_string(c.userData.size()) +
                      " bytes"};
    }
    return std::span(c.userData).subspan(offset, static_cast<std::size_t>(length));
}

std::string doUserDataSize(Simulator& sim, Args a) {
    return moduleArg(sim, a[0]).withCard(
        [](CardData& c) { return "ok " + std::to_string(c.userData.size()); });
}

std::string doUserData(Simulator& sim, Args a) {
    Module& m = moduleArg(sim, a[0]);
    const std::uint32_t offset = numberArg(a[1], "offset");
    const std::uint32_t length = numberArg(a[2], "length");
    return m.withCard([&](CardData& c) { return "ok " + hexOf(userDataRange(c, offset, length)); });
}

std::string doSetUserData(Simulator& sim, Args a) {
    Module& m = moduleArg(sim, a[0]);
    const std::uint32_t offset = numberArg(a[1], "offset");
    // This cap does not decide what fits, because hex takes two digits per byte and the request
    // line is limited too. The real bound is the size of the user-data area.
    const auto data = hexArg(a[2], kMaxLine);
    m.withCard([&](CardData& c) {
        // The range is checked in full before the first byte is copied, so a request that reaches
        // past the end changes nothing.
        const auto range = userDataRange(c, offset, data.size());
        std::copy(data.begin(), data.end(), range.begin());
    });
    return "ok";
}

std::string doConnections(Simulator& sim, Args a) {
    std::uint64_t open = 0, accepted = 0;
    moduleArg(sim, a[0]).connections(open, accepted);
    return "ok " + std::to_string(open) + " " + std::to_string(accepted);
}

std::string doWaitOpen(Simulator& sim, Args a) {
    Module& m = moduleArg(sim, a[0]);
    const std::uint32_t count = numberArg(a[1], "count");
    const std::uint32_t ms = std::min(numberArg(a[2], "milliseconds"), kMaxWaitMs);
    std::uint64_t open = 0;
    // On a timeout the answer still tells how many connections were open. The wait runs inside the
    // request, so later lines on the same control connection are not answered until it ends.
    if (!m.waitOpen(count, ms, open)) return "err timeout " + std::to_string(open);
    return "ok " + std::to_string(open);
}

std::string doReset(Simulator& sim, Args) {
    for (std::size_t i = 0; i < sim.moduleCount(); ++i) {
        Module& m = sim.module(i);
        // Covers only the recorded traffic, the overlaps and the faults. Keys have their own
        // request, clear-keys, and the transcript limit is not set again here.
        m.clearTranscript();
        m.clearOverlaps();
        m.clearFaults();
    }
    return "ok";
}

struct ControlCommand {
    std::string_view name;
    // Counted without the request name. handleControlLine checks these bounds before run is
    // called, so a handler may index up to minArgs - 1 without a test of its own and must check
    // the size for anything beyond.
    std::size_t minArgs, maxArgs;
    std::string (*run)(Simulator&, Args);
};

// The first entry with a matching name is used, so names must be unique. When a handler starts to
// read another argument, its bounds here have to change with it.
constexpr ControlCommand kControlCommands[] = {
    {"ping", 0, 0, [](Simulator&, Args) { return std::string("ok"); }},
    {"modules", 0, 0, doModules},
    {"transcript", 1, 1, doTranscript},
    {"layout-refusals", 1, 1, doLayoutRefusals},
    {"clear-transcript", 0, 0, doClearTranscript},
    {"transcript-limit", 1, 1, doTranscriptLimit},
    {"overlaps", 1, 1, doOverlaps},
    {"clear-overlaps", 0, 0, doClearOverlaps},
    {"fault", 4, 8, doFault},
    {"clear-faults", 0, 1, doClearFaults},
    {"set-name", 2, 2, doSetName},
    {"set-firmware", 2, 2, doSetFirmware},
    {"set-status", 3, 3, doSetStatus},
    {"set-info", 2, 2, doSetInfo},
    {"info", 1, 1, doInfo},
    {"firmware", 1, 1, doFirmware},
    {"status", 1, 1, doStatus},
    {"slot", 2, 2, doSlot},
    {"kek", 2, 2, doKek},
    {"slots", 1, 1, doSlots},
    {"keks", 1, 1, doKeks},
    {"set-slot", 3, 3, doSetSlot},
    {"set-kek", 3, 3, doSetKek},
    {"clear-keys", 0, 1, doClearKeys},
    {"ecc-key", 2, 2, doEccKey},
    {"ecc-keys", 1, 1, doEccKeys},
    {"set-ecc-key", 3, 5, doSetEccKey},
    {"rsa-key", 2, 2, doRsaKey},
    {"rsa-keys", 1, 1, doRsaKeys},
    {"set-rsa-key", 10, 10, doSetRsaKey},
    {"curve", 1, 1, doCurve},
    {"curve-slot", 2, 2, doCurveSlot},
    {"curve-slots", 1, 1, doCurveSlots},
    {"set-key-status", 3, 3 + kKeyStatusData, doSetKeyStatus},
    {"work-mode", 1, 1, doWorkMode},
    {"managers", 1, 1, doManagers},
    {"operators", 1, 1, doOperators},
    {"passwords", 1, 1, doPasswords},
    {"logins", 1, 1, doLogins},
    {"ic", 1, 1, doIc},
    {"set-ic-data", 2, 2, doSetIcData},
    {"ic-components", 1, 1, doIcComponents},
    {"set-ic-component", 3, 3, doSetIcComponent},
    {"user-data-size", 1, 1, doUserDataSize},
    {"user-data", 3, 3, doUserData},
    {"set-user-data", 3, 3, doSetUserData},
    {"connections", 1, 1, doConnections},
    {"wait-open", 3, 3, doWaitOpen},
    {"reset", 0, 0, doReset},
};

bool sendLine(int fd, const std::string& line) {
    std::string out = line + "\n";
    std::size_t done = 0;
    while (done < out.size()) {
        // send may take only part of a long answer, so the loop goes on from done. MSG_NOSIGNAL
        // makes a closed peer show up as an error return instead of a SIGPIPE, which by default
        // would end the process.
        const ssize_t n = send(fd, out.data() + done, out.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

std::string handleControlLine(Simulator& sim, std::string_view line) {
    // The words are views into the caller's line, so that buffer must stay unchanged until the
    // handler has returned.
    const auto words = splitWords(line);
    if (words.empty()) return "err empty request";
    for (const ControlCommand& c : kControlCommands) {
        if (c.name != words[0]) continue;
        const Args args(words.data() + 1, words.size() - 1);
        if (args.size() < c.minArgs || args.size() > c.maxArgs) {
            return "err wrong number of arguments for " + std::string(c.name);
        }
        try {
            return c.run(sim, args);
        } catch (const Failure& f) {
            return "err " + f.reason;
        }
    }
    return "err unknown request '" + std::string(words[0]) + "'";
}

void serveControlConnection(Simulator& sim, int fd) {
    std::string pending;
    char buf[4096];
    for (;;) {
        // Waits without a timeout on both the client and the stop descriptor, so an idle
        // connection still ends when the simulator stops.
        pollfd p[2] = {{fd, POLLIN, 0}, {sim.stopFd(), POLLIN, 0}};
        const int r = poll(p, 2, -1);
        if (r < 0 && errno == EINTR) continue;
        // Any event on the stop descriptor is looked at before the client's data, so a request
        // arriving at the same moment is not served.
        if (r < 0 || p[1].revents != 0) break;
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR) continue;
        // Zero means that the peer has closed its side. An unfinished line left in pending is
        // dropped without an answer.
        if (n <= 0) break;
        pending.append(buf, static_cast<std::size_t>(n));
        bool open = true;
        std::size_t eol;
        // One read may bring several lines, or only a piece of one. Complete lines are answered in
        // order, and the rest waits for the next read. The erase must follow the handler call,
        // because the handler works on a view into pending.
        while (open && (eol = pending.find('\n')) != std::string::npos) {
            open = sendLine(fd, handleControlLine(sim, std::string_view(pending).substr(0, eol)));
            pending.erase(0, eol + 1);
        }
        if (!open) break;
        // Tested after the complete lines are gone, so many short requests in one burst do not
        // count towards the limit. The input can no longer be split reliably at this point, so the
        // connection ends after the error is sent.
        if (pending.size() > kMaxLine) {
            sendLine(fd, "err request line too long");
            break;
        }
    }
    // Each break in the loop leads here, so this function owns the descriptor and the caller must
    // not close it again.
    close(fd);
}

}  // namespace cardsim
