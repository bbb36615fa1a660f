#include "rsa_commands.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <string_view>
#include <type_traits>
#include <vector>

#include "rsa.h"

namespace cardsim {

namespace {

using Bytes = std::vector<std::uint8_t>;
using Span = std::span<const std::uint8_t>;

constexpr std::uint32_t kCmdGenKeyPair = 0x201, kCmdExportPublic = 0x202;
constexpr std::uint32_t kCmdImportPair = 0x221;
constexpr std::uint32_t kCmdGenSessionKey = 0x205, kCmdImportSessionKey = 0x207;
constexpr std::uint32_t kCmdEnvelope = 0x210;
constexpr std::string_view kFirmwareMarker = "FW2.4.07 LM_KT";
constexpr std::size_t kPublicFields = 2, kPrivateFields = 8;
constexpr std::size_t kShort = 4;  // the e32 segment: a short exponent as a u32

// ---- card types and families

// The library's refinement of a class by the device name: the name holds one
// of the models and one of the variants (when given) and not the excluded
// text; the class keeps its own type unless it allows the models.
struct Refinement {
    std::string_view models[2];
    std::string_view variants[2];
    std::string_view excluded;
    std::uint32_t type;
};

constexpr Refinement kRefinements[] = {
    {{"KV11", "KV12"}, {}, {}, 1},
    {{"KV13", "KV14"}, {}, {}, 3},
    {{"KV15", "KV16"}, {"XD"}, {}, 53},
    {{"KV15", "KV16"}, {}, {}, 50},
    {{"KV19", "KV20"}, {"XD"}, "XDP", 93},
    {{"KV19", "KV20"}, {"XP"}, "XPD", 91},
    {{"KV19", "KV20"}, {"XPD", "XDP"}, {}, 90},
    {{"KV22"}, {"XD"}, "XDP", 123},
    {{"KV22"}, {"XP"}, "XPD", 121},
    {{"KV22"}, {"XPD", "XDP"}, {}, 120},
    {{"KV26"}, {"XD"}, "XDP", 163},
    {{"KV26"}, {"XPD", "XDP"}, {}, 160},
};

std::string_view allowedModels(std::uint32_t interfaceClass) {
    switch (interfaceClass) {
        case 1:
            return "KV11-KV12-KV13-KV14";
        case 50:
            return "KV15-KV16";
        case 91:
            return "KV19-KV20-KV26";
        case 121:
            return "KV22";
        default:
            return {};
    }
}

// True when the text holds one of the tokens; a group of no tokens always holds.
bool holdsAny(std::string_view text, const std::string_view (&tokens)[2]) {
    if (tokens[0].empty()) return true;
    return std::any_of(std::begin(tokens), std::end(tokens), [&](std::string_view t) {
        return !t.empty() && text.find(t) != std::string_view::npos;
    });
}

// Text up to its first zero byte.
std::string_view textOf(Span bytes) {
    const auto end = std::find(bytes.begin(), bytes.end(), std::uint8_t{0});
    return {reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::size_t>(end - bytes.begin())};
}

bool hasMarker(const CardData& card) {
    return textOf(card.firmware).find(kFirmwareMarker) != std::string_view::npos;
}

bool isAny(std::uint32_t type, std::initializer_list<std::uint32_t> types) {
    return std::find(types.begin(), types.end(), type) != types.end();
}

enum class Group : std::uint8_t { None, KeyPairs, Operations, SessionKeys, Envelope };

Group groupOf(std::uint32_t command) {
    switch (command) {
        case kCmdGenKeyPair:
        case kCmdExportPublic:
        case kCmdImportPair:
            return Group::KeyPairs;
        case 0x301:
        case 0x302:
        case 0x305:
        case 0x311:
        case 0x312:
        case 0x323:
        case 0x324:
            return Group::Operations;
        case kCmdGenSessionKey:
        case kCmdImportSessionKey:
            return Group::SessionKeys;
        case kCmdEnvelope:
            return Group::Envelope;
        default:
            return Group::None;
    }
}

// The dispatch of the library's RSA fronts, first matching rule first.
RsaFamily familyFor(std::uint32_t type, bool marker, Group group) {
    using F = RsaFamily;
    const bool marked = marker && isAny(type, {90, 91});
    switch (group) {
        case Group::KeyPairs:
            if (isAny(type, {1, 90, 91, 93, 120, 121, 123, 160, 163})) return F::F11;
            return type == 3 ? F::F13 : F::F15;
        case Group::Operations:
            if (isAny(type, {1, 91, 121, 160})) return F::F11;
            if (isAny(type, {3, 93, 123})) return F::F13;
            if (isAny(type, {90, 120})) return F::F19;
            return type == 163 ? F::F26 : F::F15;
        case Group::SessionKeys:
            if (type == 1 || marked) return F::F11;
            if (type == 3) return F::F13;
            if (isAny(type, {50, 53})) return F::F15;
            return type == 93 && marker ? F::None : F::F19;
        case Group::Envelope:
            if (type == 1 || marked) return F::F11;
            if (type == 3) return F::F13;
            if (isAny(type, {50, 53}) || (type == 93 && marker)) return F::None;
            return F::F19;
        case Group::None:
            break;
    }
    return F::None;
}

Family widthOf(RsaFamily f) { return f == RsaFamily::F15 ? Family::Word16 : Family::Word32; }

// ---- operand layouts

// How a number crosses: byte-reversed, 32-bit words (each 4-byte group from
// the field's start reversed), 16-bit words (4-byte groups from the field's
// end, least significant first, each stored as g1 g0 g3 g2), or as it is.
// Each turns a big-endian field into its card form and back.
enum class Form : std::uint8_t { Rev, Words, Card16, Plain };

void convert(Form f, Span in, std::uint8_t* out) {
    const std::size_t n = in.size();
    switch (f) {
        case Form::Rev:
            std::reverse_copy(in.begin(), in.end(), out);
            break;
        case Form::Words:
            for (std::size_t i = 0; i + 4 <= n; i += 4) {
                for (std::size_t j = 0; j < 4; ++j) out[i + j] = in[i + 3 - j];
            }
            break;
        case Form::Card16:
            for (std::size_t k = 0; 4 * k + 4 <= n; ++k) {
                const std::uint8_t* g = in.data() + (n - 4 - 4 * k);
                std::uint8_t* o = out + 4 * k;
                o[0] = g[1];
                o[1] = g[0];
                o[2] = g[3];
                o[3] = g[2];
            }
            break;
        case Form::Plain:
            std::copy(in.begin(), in.end(), out);
            break;
    }
}

Bytes converted(Form f, Span in) {
    Bytes out(in.size());
    convert(f, in, out.data());
    return out;
}

// Wipes a secret when the scope ends.
class Wiped {
public:
    explicit Wiped(std::span<std::uint8_t> bytes) : bytes_(bytes) {}
    Wiped(const Wiped&) = delete;
    Wiped& operator=(const Wiped&) = delete;
    ~Wiped() { OPENSSL_cleanse(bytes_.data(), bytes_.size()); }

private:
    std::span<std::uint8_t> bytes_;
};

std::uint32_t leAt(Span b, std::size_t n) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < n; ++i) v |= static_cast<std::uint32_t>(b[i]) << (8 * i);
    return v;
}

// The number fields of a pair in record order: n, e, d, p, q, dp, dq, qinv.
template <class Pair>
auto fieldsOf(Pair& k) {
    using S = std::conditional_t<std::is_const_v<Pair>, Span, std::span<std::uint8_t>>;
    return std::array<S, kPrivateFields>{S(k.n), S(k.e),  S(k.d),  S(k.p),
                                         S(k.q), S(k.dp), S(k.dq), S(k.qinv)};
}

// A key record: the bit count (a u16 in the 16-bit-word form, else a u32,
// little-endian), then the number fields in the form, public ones or all.
std::size_t bitsBytes(Form f) { return f == Form::Card16 ? 2 : 4; }
std::size_t recordSize(Form f, bool priv) {
    return bitsBytes(f) + (priv ? 3 * kRsaField + 5 * kRsaHalfField : 2 * kRsaField);
}

Bytes recordOf(const RsaPair& k, Form f, bool priv) {
    Bytes out(recordSize(f, priv));
    for (std::size_t i = 0; i < bitsBytes(f); ++i)
        out[i] = static_cast<std::uint8_t>(k.bits >> (8 * i));
    std::size_t at = bitsBytes(f);
    const auto fields = fieldsOf(k);
    for (std::size_t i = 0; i < (priv ? kPrivateFields : kPublicFields); ++i) {
        convert(f, fields[i], out.data() + at);
        at += fields[i].size();
    }
    return out;
}

// The record at the start of b (which holds recordSize bytes).
RsaPair recordAt(Span b, Form f, bool priv) {
    RsaPair k;
    k.bits = leAt(b, bitsBytes(f));
    std::size_t at = bitsBytes(f);
    const auto fields = fieldsOf(k);
    for (std::size_t i = 0; i < (priv ? kPrivateFields : kPublicFields); ++i) {
        convert(f, b.subspan(at, fields[i].size()), fields[i].data());
        at += fields[i].size();
    }
    return k;
}

// The modulus length of a record's bit count: 128 for 1024 bits, else 256,
// so that a frame with another count is sized as a 2048-bit one and refused
// by its command.
std::size_t modulusBytes(std::uint32_t bits) { return bits == 1024 ? 128 : 256; }

// A public key of a request is usable: 1024 or 2048 bits and a modulus
// within them (the operations refuse an even or zero modulus themselves).
bool publicUsable(const RsaPair& k) {
    if (!rsaBitsServed(k.bits)) return false;
    const std::size_t above = kRsaField - k.bytes();
    return std::all_of(k.n.begin(), k.n.begin() + static_cast<std::ptrdiff_t>(above),
                       [](std::uint8_t b) { return b == 0; });
}

std::uint32_t statusOf(RsaResult r) {
    switch (r) {
        case RsaResult::Ok:
            return 0;
        case RsaResult::NotBelowModulus:
            return kStatusNotBelowModulus;
        case RsaResult::BadKey:
            return kStatusBadRsaKey;
        case RsaResult::Failed:
            break;
    }
    return kStatusCipherFailure;
}

// The stored pair of a card key number, or the status that refuses it.
std::uint32_t storedPair(const CardData& card, std::uint32_t number, const RsaPair*& pair) {
    if (number == 0 || number > kRsaKeyNumberMax) return kStatusBadValue;
    const auto it = card.keys.rsa.find(number);
    if (it == card.keys.rsa.end()) return kStatusNoKey;
    pair = &it->second;
    return 0;
}

const RsaPair* pairOrNull(const CardData& card, std::uint32_t number) {
    const RsaPair* pair = nullptr;
    return storedPair(card, number, pair) == 0 ? pair : nullptr;
}

// The request family of the module for this request, with the frame width
// it comes in; nullopt when the module serves the command in no family.
std::optional<RsaFamily> familyOf(const CardData& card, const Request& rq) {
    const RsaFamily f = rsaFamily(card, rq.command());
    if (f == RsaFamily::None || widthOf(f) != rq.family()) return std::nullopt;
    return f;
}

// The form of the key pairs' and the session keys' values in a family.
struct FamilyForm {
    RsaFamily family;
    Form form;
    bool sentConstants;     // a 1024-bit public key of a request comes with its constant
    bool repliedConstants;  // a 1024-bit pair of a reply comes with its constants
};

constexpr FamilyForm kFamilyForms[] = {
    {RsaFamily::F11, Form::Rev, true, true},
    {RsaFamily::F13, Form::Words, false, false},
    {RsaFamily::F15, Form::Card16, false, true},
    {RsaFamily::F19, Form::Plain, false, false},
};

const FamilyForm* familyForm(RsaFamily f) {
    for (const FamilyForm& r : kFamilyForms) {
        if (r.family == f) return &r;
    }
    return nullptr;
}

// The public constant follows a 1024-bit key record of a request in the family.
bool constantsFollow(const FamilyForm& ff, std::uint32_t bits) {
    return ff.sentConstants && bits == 1024;
}

// The request's constant at `at` is the one computed for the key.
std::uint32_t checkConstant(Span sent, const std::optional<RsaConstant>& own) {
    if (!own) return kStatusBadRsaKey;
    return std::equal(sent.begin(), sent.end(), own->begin()) ? 0 : kStatusWrongConstant;
}

// ---- the raw operations

// What a segment of an operation request holds. Half-size number segments
// (the 1024-bit layouts) carry the low-order part of the record field.
enum class Part : std::uint8_t { In, N, E, E32, P, Q, Dp, Dq, Qinv, CPub, CPrimes, Pub, Priv };

struct Segment {
    Part part;
    std::size_t bytes;  // 0 for a key record: its size in the form
};

enum class Shape : std::uint8_t { PubShort, PubLong, Priv1024, PubRecord, PrivRecord };

struct ShapeDef {
    bool priv;
    std::size_t count;
    Segment segments[7];
};

// Indexed by Shape: the request after its header (an external key).
constexpr ShapeDef kShapes[] = {
    {false, 4, {{Part::In, 128}, {Part::N, 128}, {Part::E32, kShort}, {Part::CPub, kRsaConstant}}},
    {false, 4, {{Part::In, 128}, {Part::N, 128}, {Part::E, 128}, {Part::CPub, kRsaConstant}}},
    {true,
     7,
     {{Part::In, 128},
      {Part::P, 64},
      {Part::Q, 64},
      {Part::Dp, 64},
      {Part::Dq, 64},
      {Part::CPrimes, kRsaConstant},
      {Part::Qinv, 64}}},
    {false, 2, {{Part::In, kRsaField}, {Part::Pub, 0}}},
    {true, 2, {{Part::In, kRsaField}, {Part::Priv, 0}}},
};

const ShapeDef& shapeDef(Shape s) { return kShapes[static_cast<std::size_t>(s)]; }
bool isSplit(Shape s) {
    return s == Shape::PubShort || s == Shape::PubLong || s == Shape::Priv1024;
}

// With a key inside the card (word 3 the card key number): the input takes
// the key's length, or a 256-byte area whatever the key; None: the command
// always carries its key.
enum class Inner : std::uint8_t { None, Key, Area };

struct OpRow {
    RsaFamily family;
    std::uint32_t command;
    Form form;
    Shape shape;
    Inner inner;
};

constexpr OpRow kOps[] = {
    {RsaFamily::F11, 0x301, Form::Rev, Shape::PubLong, Inner::Key},
    {RsaFamily::F11, 0x302, Form::Rev, Shape::PubShort, Inner::None},
    {RsaFamily::F11, 0x305, Form::Rev, Shape::Priv1024, Inner::Key},
    {RsaFamily::F11, 0x311, Form::Rev, Shape::PubRecord, Inner::Key},
    {RsaFamily::F11, 0x312, Form::Rev, Shape::PrivRecord, Inner::Key},
    {RsaFamily::F19, 0x301, Form::Rev, Shape::PubLong, Inner::Key},
    {RsaFamily::F19, 0x302, Form::Rev, Shape::PubShort, Inner::None},
    {RsaFamily::F19, 0x305, Form::Rev, Shape::Priv1024, Inner::Key},
    {RsaFamily::F19, 0x323, Form::Words, Shape::PubRecord, Inner::Key},
    {RsaFamily::F19, 0x324, Form::Words, Shape::PrivRecord, Inner::Key},
    {RsaFamily::F13, 0x323, Form::Words, Shape::PubRecord, Inner::Key},
    {RsaFamily::F13, 0x324, Form::Words, Shape::PrivRecord, Inner::Key},
    {RsaFamily::F26, 0x311, Form::Rev, Shape::PubRecord, Inner::Area},
    {RsaFamily::F26, 0x312, Form::Rev, Shape::PrivRecord, Inner::Area},
    // 16-bit frames: the RevForm form (header of 16 bytes, the 1024-bit
    // layouts) and the Wordform form (header of 8 bytes).
    {RsaFamily::F15, 0x301, Form::Rev, Shape::PubLong, Inner::Key},
    {RsaFamily::F15, 0x302, Form::Rev, Shape::PubShort, Inner::None},
    {RsaFamily::F15, 0x305, Form::Rev, Shape::Priv1024, Inner::Key},
    {RsaFamily::F15, 0x311, Form::Card16, Shape::PubRecord, Inner::Area},
    {RsaFamily::F15, 0x312, Form::Card16, Shape::PrivRecord, Inner::Area},
};

// The RevForm form is served by card type 50 only, unless its profile refuses it.
bool revForm(const OpRow& r) { return r.family == RsaFamily::F15 && r.form == Form::Rev; }

// An operation request as the module reads it.
struct OpLayout {
    const OpRow* row;
    Family width;
    std::size_t at;  // header bytes: the operands and the output start here
    bool internal;
};

std::optional<OpLayout> opLayout(const CardData& card, const Request& rq) {
    const auto family = familyOf(card, rq);
    if (!family) return std::nullopt;
    for (const OpRow& r : kOps) {
        if (r.family != *family || r.command != rq.command()) continue;
        if (revForm(r) && (rsaCardType(card) != 50 || card.refuseRevForm)) return std::nullopt;
        const bool wordform = r.family == RsaFamily::F15 && !revForm(r);
        const bool internal = r.inner != Inner::None && rq.word(3).value_or(0) != 0;
        return OpLayout{&r, rq.family(), wordform ? dataOffset(Family::Word16) : 16, internal};
    }
    return std::nullopt;
}

std::size_t segmentSize(const Segment& s, Form f) {
    if (s.part == Part::Pub || s.part == Part::Priv) return recordSize(f, s.part == Part::Priv);
    return s.bytes;
}

// The bytes of an external request: its header and every segment.
std::size_t externalSize(const OpLayout& l) {
    std::size_t n = l.at;
    const ShapeDef& d = shapeDef(l.row->shape);
    for (std::size_t i = 0; i < d.count; ++i) n += segmentSize(d.segments[i], l.row->form);
    return n;
}

std::size_t innerArea(const OpLayout& l, std::size_t keyBytes) {
    return l.row->inner == Inner::Area ? kRsaField : keyBytes;
}

// The operand length of an external request: 128 for the 1024-bit layouts,
// else the record's bit count in the frame (the record follows the area).
std::size_t externalKeyBytes(const OpLayout& l, const Request& rq) {
    if (isSplit(l.row->shape)) return 128;
    const auto bits = rq.bytes(l.at + kRsaField, bitsBytes(l.row->form));
    return modulusBytes(bits ? leAt(*bits, bits->size()) : 0);
}

FrameSize wordsOf(Family w, std::size_t requestBytes, std::size_t capacityBytes) {
    return {requestBytes / wordSize(w), capacityBytes / wordSize(w)};
}

std::optional<FrameSize> opFrameSize(const CardData& card, const Request& rq) {
    const auto l = opLayout(card, rq);
    if (!l) return std::nullopt;
    if (!l->internal) {
        return wordsOf(l->width, externalSize(*l), l->at + externalKeyBytes(*l, rq));
    }
    const RsaPair* pair = pairOrNull(card, *rq.word(3));
    if (pair == nullptr) return std::nullopt;
    return wordsOf(l->width, l->at + innerArea(*l, pair->bytes()), l->at + pair->bytes());
}

// The key and operands of an external request, from its segments.
struct Operands {
    RsaPair key;
    Span area;
    Span constant;
};

// A half-size number segment: the low-order end of the record field.
void putLow(Form f, Span segment, std::span<std::uint8_t> field) {
    convert(f, segment, field.data() + (field.size() - segment.size()));
}

std::uint32_t readOperands(const OpLayout& l, Span b, Operands& o) {
    const ShapeDef& d = shapeDef(l.row->shape);
    const Form f = l.row->form;
    std::size_t at = l.at;
    for (std::size_t i = 0; i < d.count; ++i) {
        const std::size_t n = segmentSize(d.segments[i], f);
        if (at + n > b.size()) return kStatusBadParameter;
        const Span s = b.subspan(at, n);
        at += n;
        switch (d.segments[i].part) {
            case Part::In:
                o.area = s;
                break;
            case Part::N:
                putLow(f, s, o.key.n);
                break;
            case Part::E:
                putLow(f, s, o.key.e);
                break;
            case Part::E32: {
                const std::uint32_t e = leAt(s, kShort);
                for (std::size_t j = 0; j < kShort; ++j) {
                    o.key.e[kRsaField - 1 - j] = static_cast<std::uint8_t>(e >> (8 * j));
                }
                break;
            }
            case Part::P:
                putLow(f, s, o.key.p);
                break;
            case Part::Q:
                putLow(f, s, o.key.q);
                break;
            case Part::Dp:
                putLow(f, s, o.key.dp);
                break;
            case Part::Dq:
                putLow(f, s, o.key.dq);
                break;
            case Part::Qinv:
                putLow(f, s, o.key.qinv);
                break;
            case Part::CPub:
            case Part::CPrimes:
                o.constant = s;
                break;
            case Part::Pub:
            case Part::Priv:
                o.key = recordAt(s, f, d.segments[i].part == Part::Priv);
                break;
        }
    }
    if (isSplit(l.row->shape)) {
        o.key.bits = 1024;
        const auto own = l.row->shape == Shape::Priv1024 ? rsaConstantPrimes(o.key.p, o.key.q)
                                                         : rsaConstantPublic(o.key.n);
        return checkConstant(o.constant, own);
    }
    return publicUsable(o.key) ? 0 : kStatusBadRsaKey;
}

// Runs the operation of the row on `in` (card form, the key's length) and
// writes the result in the same form at the layout's output offset.
std::uint32_t runOperation(const OpLayout& l, const RsaPair& key, bool nFromPrimes, Span in,
                           ReplyWriter& reply) {
    const std::size_t n = key.bytes();
    Bytes x = converted(l.row->form, in), y(n);
    const Wiped wipeX(x), wipeY(y);
    const RsaResult r = shapeDef(l.row->shape).priv ? rsaPrivate(key, nFromPrimes, x, y)
                                                    : rsaPublic(key.n, key.e, x, y);
    if (r != RsaResult::Ok) return statusOf(r);
    const Bytes out = converted(l.row->form, y);
    reply.resize(l.at + n);
    reply.putBytes(l.at, out);
    return 0;
}

// ---- session keys

// Word 3 onwards of a session-key request: the card key number and the slot
// (32-bit frames: number << 16 | slot in word 3; 16-bit: words 3 and 4),
// and the word after them.
struct KeyAndSlot {
    std::uint32_t number;
    std::uint32_t slot;
    std::size_t next;
};

KeyAndSlot keyAndSlot(const Request& rq) {
    if (rq.family() == Family::Word32) {
        const std::uint32_t w = rq.word(3).value_or(0);
        return {w >> 16, w & 0xFFFF, 4};
    }
    return {rq.word(3).value_or(0), rq.word(4).value_or(0), 5};
}

// The public key record of a request at `at` and the constants after it
// (1024-bit keys of the families that send them): the bytes they take.
std::size_t publicKeyBytes(const FamilyForm& ff, const Request& rq, std::size_t at) {
    const auto bits = rq.bytes(at, bitsBytes(ff.form));
    const std::uint32_t b = bits ? leAt(*bits, bits->size()) : 0;
    return recordSize(ff.form, false) + (constantsFollow(ff, b) ? kRsaConstant : 0);
}

// The public key of a request at `at`, its constant checked; 0 or the status.
std::uint32_t publicKeyAt(const FamilyForm& ff, const Request& rq, std::size_t at, RsaPair& key) {
    const auto rec = rq.bytes(at, recordSize(ff.form, false));
    if (!rec) return kStatusBadParameter;
    key = recordAt(*rec, ff.form, false);
    if (!publicUsable(key)) return kStatusBadRsaKey;
    if (!constantsFollow(ff, key.bits)) return 0;
    const auto c = rq.bytes(at + rec->size(), kRsaConstant);
    if (!c) return kStatusBadParameter;
    return checkConstant(*c, rsaConstantPublic(key.n));
}

// The message wrapped in a PKCS #1 v1.5 block for the public key, in the
// family's form; 0 or the status.
std::uint32_t wrapFor(const RsaPair& key, Form f, Span message, Bytes& out) {
    auto block = pkcs1Wrap(message, key.bytes());
    if (!block) return kStatusCipherFailure;
    const Wiped wipeBlock(*block);
    Bytes y(key.bytes());
    if (const std::uint32_t s = statusOf(rsaPublic(key.n, key.e, *block, y))) return s;
    out = converted(f, y);
    return 0;
}

// A wrapped value of the family's form opened with the pair; 0 or the status.
std::uint32_t unwrapWith(const RsaPair& pair, Form f, Span wrapped, Bytes& message) {
    if (wrapped.size() > kRsaField) return kStatusBadValue;
    Bytes x = converted(f, wrapped), block(pair.bytes());
    const Wiped wipeBlock(block);
    if (const std::uint32_t s = statusOf(rsaPrivate(pair, false, x, block))) return s;
    auto m = pkcs1Unwrap(block);
    if (!m) return kStatusUnwrapFailure;
    message = std::move(*m);
    return 0;
}

std::optional<FrameSize> sessionFrameSize(const CardData& card, const Request& rq) {
    const auto family = familyOf(card, rq);
    const FamilyForm* ff = family ? familyForm(*family) : nullptr;
    if (ff == nullptr) return std::nullopt;
    const Family w = rq.family();
    const std::size_t at = dataOffset(w);
    const KeyAndSlot ks = keyAndSlot(rq);
    switch (rq.command()) {
        case kCmdGenSessionKey: {
            const std::size_t keyAt = (ks.next + 1) * wordSize(w);
            if (ks.number != 0) return wordsOf(w, keyAt, at + kRsaField);
            const auto bits = rq.bytes(keyAt, bitsBytes(ff->form));
            return wordsOf(w, keyAt + publicKeyBytes(*ff, rq, keyAt),
                           at + modulusBytes(bits ? leAt(*bits, bits->size()) : 0));
        }
        case kCmdImportSessionKey: {
            const RsaPair* pair = pairOrNull(card, ks.number);
            if (pair == nullptr) return std::nullopt;
            return wordsOf(w, ks.next * wordSize(w) + pair->bytes(), at);
        }
        case kCmdEnvelope: {
            const std::size_t keyAt = at + 4 * ks.slot;
            const auto bits = rq.bytes(keyAt, bitsBytes(ff->form));
            return wordsOf(w, keyAt + publicKeyBytes(*ff, rq, keyAt),
                           at + modulusBytes(bits ? leAt(*bits, bits->size()) : 0));
        }
        default:
            return std::nullopt;
    }
}

// ---- key pairs

struct PairSizes {
    RsaFamily family;
    std::uint32_t generated1024, generated2048, exported;  // reply capacities, words
};

constexpr PairSizes kPairSizes[] = {
    {RsaFamily::F11, 425, 357, 167},
    {RsaFamily::F13, 357, 357, 133},
    {RsaFamily::F15, 845, 709, 329},
};

const PairSizes* pairSizes(RsaFamily f) {
    for (const PairSizes& s : kPairSizes) {
        if (s.family == f) return &s;
    }
    return nullptr;
}

std::optional<FrameSize> pairFrameSize(const CardData& card, const Request& rq) {
    const auto family = familyOf(card, rq);
    const PairSizes* s = family ? pairSizes(*family) : nullptr;
    if (s == nullptr) return std::nullopt;
    if (rq.command() == kCmdExportPublic) return FrameSize{4, s->exported};
    const Family w = rq.family();
    if (rq.command() == kCmdImportPair) {
        // The private record, and in the families that send constants both of
        // a 1024-bit pair's after it; its bit count decides.
        const FamilyForm* ff = familyForm(*family);
        if (ff == nullptr) return std::nullopt;
        const auto bits = rq.bytes(dataOffset(w), bitsBytes(ff->form));
        const std::uint32_t b = bits ? leAt(*bits, bits->size()) : 0;
        const std::size_t constants = constantsFollow(*ff, b) ? 2 * kRsaConstant : 0;
        return wordsOf(w, dataOffset(w) + recordSize(ff->form, true) + constants,
                       2 * wordSize(w));
    }
    // Key number 0 asks for the pair in the reply; another stores it.
    if (rq.word(3).value_or(0) != 0) return FrameSize{6, 4};
    return FrameSize{6, rq.word(4).value_or(0) == 1024 ? s->generated1024 : s->generated2048};
}

// A pair's record in the family's form, and for a 1024-bit pair the
// constants the family keeps beside it: the public one, and the primes' one
// after it with the private record.
std::uint32_t pairReply(const FamilyForm& ff, const RsaPair& pair, bool priv, ReplyWriter& reply) {
    Bytes record = recordOf(pair, ff.form, priv);
    const Wiped wipe(record);
    const std::size_t at = dataOffset(reply.family());
    if (!ff.repliedConstants || pair.bits != 1024) {
        reply.resize(at + record.size());
        reply.putBytes(at, record);
        return 0;
    }
    const auto cpub = rsaConstantPublic(pair.n);
    const auto cprimes = rsaConstantPrimes(pair.p, pair.q);
    if (!cpub || !cprimes) return kStatusCipherFailure;
    reply.resize(at + record.size() + cpub->size() + (priv ? cprimes->size() : 0));
    reply.putBytes(at, record);
    reply.putBytes(at + record.size(), *cpub);
    if (priv) reply.putBytes(at + record.size() + cpub->size(), *cprimes);
    return 0;
}

const FamilyForm* formOf(const CardData& card, const Request& rq) {
    const auto family = familyOf(card, rq);
    return family ? familyForm(*family) : nullptr;
}

}  // namespace

bool isRsaCommand(std::uint32_t code) { return groupOf(code) != Group::None; }

std::uint32_t rsaCardType(const CardData& card) {
    if (card.cardType) return *card.cardType;
    const std::string_view allowed = allowedModels(card.interfaceClass);
    const std::string_view name =
        textOf(Span(card.deviceInfo).subspan(info::kName, info::kNameLen));
    if (allowed.empty()) return card.interfaceClass;
    for (const Refinement& r : kRefinements) {
        if (!holdsAny(name, r.models) || !holdsAny(name, r.variants) ||
            (!r.excluded.empty() && name.find(r.excluded) != std::string_view::npos)) {
            continue;
        }
        return holdsAny(allowed, r.models) ? r.type : card.interfaceClass;
    }
    return card.interfaceClass;
}

RsaFamily rsaFamily(const CardData& card, std::uint32_t command) {
    return familyFor(rsaCardType(card), hasMarker(card), groupOf(command));
}

std::optional<FrameSize> rsaFrameSize(const CardData& card, const Request& rq) {
    switch (groupOf(rq.command())) {
        case Group::KeyPairs:
            return pairFrameSize(card, rq);
        case Group::Operations:
            return opFrameSize(card, rq);
        case Group::SessionKeys:
        case Group::Envelope:
            return sessionFrameSize(card, rq);
        case Group::None:
            break;
    }
    return std::nullopt;
}

// 0x201 [6, capacity, 0x201, k, bits, 1]: a fresh pair of 1024 or 2048
// bits, in the reply for k = 0 (the private record, with the constants after
// it in the families that keep them), else stored under k -> {2, 0}.
std::uint32_t rsaGenKeyPair(CardData& card, const Request& rq, ReplyWriter& reply) {
    const FamilyForm* ff = formOf(card, rq);
    if (ff == nullptr || pairSizes(ff->family) == nullptr) return kStatusUnknownCommand;
    const std::uint32_t number = rq.word(3).value_or(0), bits = rq.word(4).value_or(0);
    if (number > kRsaKeyNumberMax || !rsaBitsServed(bits)) return kStatusBadValue;
    auto pair = rsaGenerate(bits);
    if (!pair) return kStatusCipherFailure;
    if (number != 0) {
        card.keys.rsa[number] = *pair;
        return 0;
    }
    return pairReply(*ff, *pair, true, reply);
}

// 0x202 [4, capacity, 0x202, k] -> the public record of pair k, with the
// public constant after a 1024-bit one in the families that keep it.
std::uint32_t rsaExportPublicKey(CardData& card, const Request& rq, ReplyWriter& reply) {
    const FamilyForm* ff = formOf(card, rq);
    if (ff == nullptr || pairSizes(ff->family) == nullptr) return kStatusUnknownCommand;
    const RsaPair* pair = nullptr;
    if (const std::uint32_t s = storedPair(card, rq.word(3).value_or(0), pair)) return s;
    return pairReply(*ff, *pair, false, reply);
}

// 0x221 [L, 2, 0x221, k] + the private record in the family's form (in
// `_11` a 1024-bit one followed by c-pub and c-primes) -> {2, 0}: the pair
// stored under k, once it is a pair and its constants are its own.
std::uint32_t rsaImportKeyPair(CardData& card, const Request& rq, ReplyWriter&) {
    const FamilyForm* ff = formOf(card, rq);
    if (ff == nullptr || pairSizes(ff->family) == nullptr) return kStatusUnknownCommand;
    const std::uint32_t number = rq.word(3).value_or(0);
    if (number == 0 || number > kRsaKeyNumberMax) return kStatusBadValue;
    const std::size_t at = dataOffset(rq.family());
    const auto record = rq.bytes(at, recordSize(ff->form, true));
    if (!record) return kStatusBadParameter;
    const RsaPair pair = recordAt(*record, ff->form, true);
    if (!rsaPairValid(pair)) return kStatusBadRsaKey;
    if (constantsFollow(*ff, pair.bits)) {
        const auto c = rq.bytes(at + record->size(), 2 * kRsaConstant);
        if (!c) return kStatusBadParameter;
        if (const auto s = checkConstant(c->first(kRsaConstant), rsaConstantPublic(pair.n)))
            return s;
        if (const auto s =
                checkConstant(c->subspan(kRsaConstant), rsaConstantPrimes(pair.p, pair.q)))
            return s;
    }
    card.keys.rsa[number] = pair;
    return 0;
}

// The raw operations: word 3 = 0, the key in the request's segments; else
// the card key number, the input alone after the header.
std::uint32_t rsaOperation(CardData& card, const Request& rq, ReplyWriter& reply) {
    const auto l = opLayout(card, rq);
    if (!l) return kStatusUnknownCommand;
    const auto b = rq.bytes(0, rq.size());
    if (!b) return kStatusBadParameter;
    if (l->internal) {
        const RsaPair* pair = nullptr;
        if (const std::uint32_t s = storedPair(card, *rq.word(3), pair)) return s;
        const auto area = rq.bytes(l->at, innerArea(*l, pair->bytes()));
        if (!area) return kStatusBadParameter;
        return runOperation(*l, *pair, false, area->first(pair->bytes()), reply);
    }
    Operands o;
    if (const std::uint32_t s = readOperands(*l, *b, o)) return s;
    if (o.area.size() < o.key.bytes()) return kStatusBadParameter;
    return runOperation(*l, o.key, l->row->shape == Shape::Priv1024, o.area.first(o.key.bytes()),
                        reply);
}

// 0x205: a random session key of w words of the family (word 4 of a 32-bit
// frame, word 5 of a 16-bit one), loaded into the slot (0: the card's
// choice) and wrapped for pair k, or for k = 0 for the public key record
// after w (and its constant) -> {L, 0, 0, slot} + the wrapped key.
std::uint32_t rsaGenSessionKey(CardData& card, const Request& rq, ReplyWriter& reply) {
    const FamilyForm* ff = formOf(card, rq);
    if (ff == nullptr) return kStatusUnknownCommand;
    const KeyAndSlot ks = keyAndSlot(rq);
    const std::size_t bytes = std::size_t{rq.word(ks.next).value_or(0)} * wordSize(rq.family());
    if (bytes == 0 || bytes > kKeyBytes) return kStatusBadValue;
    RsaPair key;
    if (ks.number != 0) {
        const RsaPair* pair = nullptr;
        if (const std::uint32_t s = storedPair(card, ks.number, pair)) return s;
        key = *pair;
    } else if (const std::uint32_t s =
                   publicKeyAt(*ff, rq, (ks.next + 1) * wordSize(rq.family()), key)) {
        return s;
    }
    KeyBytes session;
    const std::span<std::uint8_t> value(session.bytes().data(), bytes);
    if (RAND_priv_bytes(value.data(), static_cast<int>(value.size())) != 1) {
        return kStatusCipherFailure;
    }
    Bytes wrapped;
    if (const std::uint32_t s = wrapFor(key, ff->form, value, wrapped)) return s;
    const auto slot = card.keys.loadSlot(ks.slot, session);
    if (!slot) return kStatusNoFreeSlot;
    const std::size_t at = dataOffset(rq.family());
    reply.resize(at + wrapped.size());
    reply.putBytes(at, wrapped);
    reply.putWord(3, *slot);
    return 0;
}

// 0x207: the wrapped key after the key number and slot, opened with pair k
// and loaded into the slot (0: the card's choice) -> {4, 0, key length, slot}.
std::uint32_t rsaImportSessionKey(CardData& card, const Request& rq, ReplyWriter& reply) {
    const FamilyForm* ff = formOf(card, rq);
    if (ff == nullptr) return kStatusUnknownCommand;
    const KeyAndSlot ks = keyAndSlot(rq);
    const RsaPair* pair = nullptr;
    if (const std::uint32_t s = storedPair(card, ks.number, pair)) return s;
    const auto wrapped = rq.bytes(ks.next * wordSize(rq.family()), pair->bytes());
    if (!wrapped) return kStatusBadParameter;
    Bytes key;
    const std::uint32_t s = unwrapWith(*pair, ff->form, *wrapped, key);
    const Wiped wipeKey(key);
    if (s != 0) return s;
    if (key.empty() || key.size() > kKeyBytes) return kStatusUnwrapFailure;
    const auto slot = card.keys.loadSlot(ks.slot, KeyBytes(key));
    if (!slot) return kStatusNoFreeSlot;
    reply.resize(dataOffset(rq.family()));
    reply.putWord(2, static_cast<std::uint32_t>(key.size()));
    reply.putWord(3, *slot);
    return 0;
}

// 0x210 [n, capacity, 0x210, k << 16 | envelope words] + the envelope at 16
// + a public key record (and its constant): the envelope opened with pair k
// and wrapped again for the public key -> {L, 0, 0, 0} + the new envelope.
std::uint32_t rsaExchangeEnvelope(CardData& card, const Request& rq, ReplyWriter& reply) {
    const FamilyForm* ff = formOf(card, rq);
    if (ff == nullptr) return kStatusUnknownCommand;
    const KeyAndSlot ks = keyAndSlot(rq);
    const std::size_t at = dataOffset(rq.family()), length = 4 * std::size_t{ks.slot};
    if (length == 0 || length > kRsaField) return kStatusBadValue;
    const auto envelope = rq.bytes(at, length);
    if (!envelope) return kStatusBadParameter;
    const RsaPair* pair = nullptr;
    if (const std::uint32_t s = storedPair(card, ks.number, pair)) return s;
    RsaPair key;
    if (const std::uint32_t s = publicKeyAt(*ff, rq, at + length, key)) return s;
    Bytes message, wrapped;
    if (const std::uint32_t s = unwrapWith(*pair, ff->form, *envelope, message)) return s;
    const Wiped wipeMessage(message);
    if (const std::uint32_t s = wrapFor(key, ff->form, message, wrapped)) return s;
    reply.resize(at + wrapped.size());
    reply.putBytes(at, wrapped);
    return 0;
}

}  // namespace cardsim
