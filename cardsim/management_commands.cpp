#include "management_commands.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <string_view>

#include "rsa.h"

namespace cardsim {

namespace {

using Span = std::span<const std::uint8_t>;

template <std::size_t N>
std::optional<std::array<std::uint8_t, N>> fieldAt(const Request& rq, std::size_t at) {
    const auto b = rq.bytes(at, N);
    if (!b) return std::nullopt;
    std::array<std::uint8_t, N> out{};
    std::copy(b->begin(), b->end(), out.begin());
    return out;
}

// The 8-byte password or PIN field at the data offset (plus `after` bytes).
std::optional<Pin> pinAt(const Request& rq, std::size_t after = 0) {
    return fieldAt<sizeof(Pin)>(rq, dataOffset(rq.family()) + after);
}

Pin pinOf(std::string_view text) {
    Pin p{};
    std::copy_n(text.begin(), std::min(text.size(), p.size()), p.begin());
    return p;
}

// An 8-byte password as a 16-byte login field: followed by zeros.
bool sameLogin(const LoginPassword& field, const Pin& pin) {
    return std::equal(pin.begin(), pin.end(), field.begin()) &&
           std::all_of(field.begin() + pin.size(), field.end(),
                       [](std::uint8_t b) { return b == 0; });
}

bool samePin(const Pin& a, const Pin& b) {
    return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::uint32_t param(const Request& rq) { return rq.word(3).value_or(0); }

// 0x802, 0x910 and 0x920 come in 32-bit frames only.
bool wide(const Request& rq) { return rq.family() == Family::Word32; }

// A card key number of the pair commands: 1..1024.
bool keyNumberServed(std::uint32_t n) { return n != 0 && n <= kRsaKeyNumberMax; }

// The stood-in card operating system's answers by instruction byte (byte 1
// of the command); another instruction answers 6D 00, a command shorter than
// an instruction header 67 00.
struct CosAnswer {
    std::uint8_t ins;
    std::string_view response;  // bytes before the status bytes 90 00
};

constexpr CosAnswer kCosAnswers[] = {
    {0xA4, ""},                                  // SELECT
    {0x84, "\x01\x02\x03\x04\x05\x06\x07\x08"},  // GET CHALLENGE: a fixed challenge
    {0xCA, "CARDSIM-IC"},                        // GET DATA: the card's name
};
constexpr std::size_t kApduHeader = 4;

}  // namespace

// 0x801 {4, 2, 0x801, p}: p = 0, 1, 2 is the work mode status word 0 then
// reports (0, 4, 8); the library sends 0 to module 0 and 1 to the others for
// mode 0, the mode itself to every module otherwise.
std::uint32_t initDevice(CardData& card, const Request& rq, ReplyWriter&) {
    const std::uint32_t p = param(rq);
    if (p >= std::size(kWorkModeStatus)) return kStatusBadValue;
    card.management.workMode = p;
    card.status[0] = kWorkModeStatus[p];
    return 0;
}

// 0x802 {3, 2, 0x802}: backup is disabled from now on.
std::uint32_t disableBackup(CardData& card, const Request& rq, ReplyWriter&) {
    if (!wide(rq)) return kStatusUnknownCommand;
    card.management.backupDisabled = true;
    return 0;
}

// 0x804 {6, 2, 0x804, index} + password (8): adds or replaces manager index.
std::uint32_t addManager(CardData& card, const Request& rq, ReplyWriter&) {
    const std::uint32_t index = param(rq);
    const auto pin = pinAt(rq);
    if (!pin) return kStatusBadParameter;
    if (index == 0 || index > kManagerIndexMax) return kStatusBadValue;
    card.management.managers[index] = *pin;
    return 0;
}

// 0x805 {4, 2, 0x805, index}: deletes the manager and ends its login.
std::uint32_t deleteManager(CardData& card, const Request& rq, ReplyWriter&) {
    const std::uint32_t index = param(rq);
    if (index == 0 || index > kManagerIndexMax) return kStatusBadValue;
    if (card.management.managers.erase(index) == 0) return kStatusNotThere;
    card.management.loggedIn.erase(index);
    return 0;
}

// 0x806: without data ({4, 2, 0x806, 0}) every operator's password becomes
// the default one; with a 16-byte field it is the new login password.
std::uint32_t initPassword(CardData& card, const Request& rq, ReplyWriter&) {
    Management& m = card.management;
    if (rq.size() <= dataOffset(rq.family())) {
        for (auto& [id, pin] : m.operators) pin = pinOf(kDefaultOperatorPassword);
        return 0;
    }
    const auto field = fieldAt<sizeof(LoginPassword)>(rq, dataOffset(rq.family()));
    if (!field) return kStatusBadParameter;
    m.loginPassword = *field;
    return 0;
}

// 0x807 {6, 2, 0x807, 0} + password (8): a new operator under the lowest
// free user id from 101 -> {2, 0}.
std::uint32_t addOperator(CardData& card, const Request& rq, ReplyWriter&) {
    const auto pin = pinAt(rq);
    if (!pin) return kStatusBadParameter;
    for (std::uint32_t id = kFirstOperatorId; id < kFirstOperatorId + kOperatorMax; ++id) {
        if (card.management.operators.contains(id)) continue;
        card.management.operators[id] = *pin;
        return 0;
    }
    return kStatusNoFreeSlot;
}

// 0x808 {8, 3, 0x808, 0} + password (16) -> {3, 0, user id}: the login
// password gives user 0, a manager's password its index, an operator's its
// user id, in that order.
std::uint32_t login(CardData& card, const Request& rq, ReplyWriter& reply) {
    const auto field = fieldAt<sizeof(LoginPassword)>(rq, dataOffset(rq.family()));
    if (!field) return kStatusBadParameter;
    Management& m = card.management;
    std::optional<std::uint32_t> user;
    if (m.loginPassword &&
        CRYPTO_memcmp(m.loginPassword->data(), field->data(), field->size()) == 0)
        user = kLoginPasswordUser;
    for (const auto* list : {&m.managers, &m.operators}) {
        for (const auto& [id, pin] : *list) {
            if (!user && sameLogin(*field, pin)) user = id;
        }
    }
    if (!user) return kStatusWrongPassword;
    m.loggedIn.insert(*user);
    reply.resize(3 * wordSize(rq.family()));
    reply.putWord(2, *user);
    return 0;
}

// 0x809 {4, 2, 0x809, user id}: ends that login.
std::uint32_t logout(CardData& card, const Request& rq, ReplyWriter&) {
    return card.management.loggedIn.erase(param(rq)) == 0 ? kStatusNotThere : 0;
}

// 0x231 {6, 2, 0x231, k} + password (8): the access password of card key k.
std::uint32_t setAccessPassword(CardData& card, const Request& rq, ReplyWriter&) {
    const auto pin = pinAt(rq);
    if (!pin) return kStatusBadParameter;
    if (!keyNumberServed(param(rq))) return kStatusBadValue;
    card.management.accessPasswords[param(rq)] = *pin;
    return 0;
}

// 0x222 {4, 2, 0x222, k}: removes the RSA pair under card key number k.
std::uint32_t destroyRsaPair(CardData& card, const Request& rq, ReplyWriter&) {
    if (!keyNumberServed(param(rq))) return kStatusBadValue;
    return card.keys.rsa.erase(param(rq)) == 0 ? kStatusNoKey : 0;
}

// 0x901 {6, 2, 0x901, 0} + PIN (8): the IC card is initialised with the PIN
// (its data stay).
std::uint32_t initIc(CardData& card, const Request& rq, ReplyWriter&) {
    const auto pin = pinAt(rq);
    if (!pin) return kStatusBadParameter;
    card.management.ic.initialised = true;
    card.management.ic.pin = *pin;
    return 0;
}

// 0x902 {8, 2, 0x902, 0} + old PIN (8) + new PIN (8).
std::uint32_t changeIcPin(CardData& card, const Request& rq, ReplyWriter&) {
    const auto old = pinAt(rq), next = pinAt(rq, sizeof(Pin));
    if (!old || !next) return kStatusBadParameter;
    IcCard& ic = card.management.ic;
    if (!ic.initialised) return kStatusNotThere;
    if (!samePin(ic.pin, *old)) return kStatusWrongPassword;
    ic.pin = *next;
    return 0;
}

// 0x910 {3, 20, 0x910} -> {L, 0, 0, 0} + the IC data from byte 16, zero-filled
// to whole words (the library reads 4L - 16 bytes).
std::uint32_t readIcData(CardData& card, const Request& rq, ReplyWriter& reply) {
    const IcCard& ic = card.management.ic;
    if (!wide(rq)) return kStatusUnknownCommand;
    if (!ic.initialised) return kStatusNotThere;
    const std::size_t at = dataOffset(rq.family());
    reply.resize(at + ic.data.size());
    reply.putBytes(at, ic.data);
    return 0;
}

std::vector<std::uint8_t> icCosAnswer(std::span<const std::uint8_t> command) {
    if (command.size() < kApduHeader) return {0x67, 0x00};
    for (const CosAnswer& a : kCosAnswers) {
        if (a.ins != command[1]) continue;
        std::vector<std::uint8_t> out(a.response.begin(), a.response.end());
        out.push_back(0x90);
        out.push_back(0x00);
        return out;
    }
    return {0x6D, 0x00};
}

// 0x920 {(p + 16) / 4, 68, 0x920, n} + n command bytes -> {L, 0, 0, m} + the
// m answer bytes from byte 16.
std::uint32_t icCos(CardData&, const Request& rq, ReplyWriter& reply) {
    if (!wide(rq)) return kStatusUnknownCommand;
    const std::uint32_t n = param(rq);
    if (n == 0 || n > kIcCommandMax) return kStatusBadValue;
    const std::size_t at = dataOffset(rq.family());
    const auto command = rq.bytes(at, n);
    if (!command) return kStatusBadParameter;
    const auto answer = icCosAnswer(*command);
    reply.resize(at + answer.size());
    reply.putWord(3, static_cast<std::uint32_t>(answer.size()));
    reply.putBytes(at, answer);
    return 0;
}

}  // namespace cardsim
