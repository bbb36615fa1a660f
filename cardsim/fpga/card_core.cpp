#include "card_core.h"

#include <algorithm>
#include <cstring>

namespace fpgasim {

const std::array<uint8_t, 16> kAnswerToReset = {'X', 'C', 'V', '4', '4', '7', '0', '-',
                                                'F', 'P', 'G', 'A', 'S', 'I', 'M', '1'};

PinField MakePinField(const char* pin) {
    PinField field{};
    for (size_t i = 0; i < field.size() && pin[i] != '\0'; ++i)
        field[i] = static_cast<uint8_t>(pin[i]);
    return field;
}

void WriteAnswer(uint8_t* frame, size_t length, uint16_t status, std::vector<uint8_t>& reply) {
    if (status == kOk && reply.size() > length - 4) status = kReplyTooLong;
    if (status != kOk) reply.clear();
    frame[0] = static_cast<uint8_t>(status >> 8);
    frame[1] = static_cast<uint8_t>(status);
    frame[2] = static_cast<uint8_t>(reply.size() >> 8);
    frame[3] = static_cast<uint8_t>(reply.size());
    std::copy(reply.begin(), reply.end(), frame + 4);
}

AccessCard::AccessCard(AccessCrypto& c)
    : userPin(MakePinField("12345678")), soPin(MakePinField("87654321")), crypto(&c) {}

namespace {

uint32_t Be32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
}

// The access-service commands. Each gets the request data (already checked
// against the row's lengths) and fills the reply data.
struct Commands {
    static uint16_t GetAccessState(AccessCard& card, const Request&, std::vector<uint8_t>& r) {
        r = {static_cast<uint8_t>(card.accessState >> 24),
             static_cast<uint8_t>(card.accessState >> 16),
             static_cast<uint8_t>(card.accessState >> 8), static_cast<uint8_t>(card.accessState)};
        return kOk;
    }
    static bool Matches(const PinField& pin, const uint8_t* data) {
        return std::memcmp(pin.data(), data, pin.size()) == 0;
    }
    static uint16_t UserLogon(AccessCard& card, const Request& rq, std::vector<uint8_t>&) {
        if (!Matches(card.userPin, rq.data)) return kSecurityNotMet;
        card.accessState = 1;
        return kOk;
    }
    static uint16_t ChangeUserPin(AccessCard& card, const Request& rq, std::vector<uint8_t>&) {
        if (!Matches(card.userPin, rq.data)) return kSecurityNotMet;
        std::copy(rq.data + 8, rq.data + 16, card.userPin.begin());
        return kOk;
    }
    static uint16_t SoResponse(AccessCard& card, const Request& rq, std::vector<uint8_t>&) {
        if (!card.challenge) return kNoChallenge;
        const Challenge challenge = *card.challenge;
        card.challenge.reset();  // one response per challenge
        const uint16_t status = card.crypto->CheckResponse(card.soPin, challenge, rq.data);
        if (status == kOk) card.accessState = 2;
        return status;
    }
    static uint16_t ChangeSoPin(AccessCard& card, const Request& rq, std::vector<uint8_t>&) {
        if (card.accessState != 2 || !Matches(card.soPin, rq.data)) return kSecurityNotMet;
        std::copy(rq.data + 8, rq.data + 16, card.soPin.begin());
        return kOk;
    }
    static uint16_t SetPin(AccessCard& card, const Request& rq, std::vector<uint8_t>&) {
        if (card.accessState != 2) return kSecurityNotMet;
        const uint32_t owner = Be32(rq.data);
        PinField* pin = owner == 1 ? &card.userPin : owner == 2 ? &card.soPin : nullptr;
        if (pin == nullptr) return kBadData;
        std::copy(rq.data + 4, rq.data + 12, pin->begin());
        return kOk;
    }
    static uint16_t Logoff(AccessCard& card, const Request&, std::vector<uint8_t>&) {
        card.accessState = 0;
        card.challenge.reset();
        return kOk;
    }
    static uint16_t GetChallenge(AccessCard& card, const Request& rq, std::vector<uint8_t>& r) {
        if (Be32(rq.data) != 8) return kBadData;
        Challenge challenge;
        if (!card.crypto->NewChallenge(challenge)) return kInternal;
        card.challenge = challenge;
        r.assign(challenge.begin(), challenge.end());
        return kOk;
    }
    static uint16_t Apdu(AccessCard& card, const Request& rq, std::vector<uint8_t>& r) {
        const uint8_t* d = rq.data;
        const size_t n = rq.n;
        if (n < 1 || d[0] != n - 1) return kBadData;
        if (card.apduReply) {
            r = *card.apduReply;
        } else {
            r.assign(d + 1, d + n);
            r.push_back(0x90);
            r.push_back(0x00);
        }
        return kOk;
    }
    static uint16_t Reset(AccessCard& card, const Request&, std::vector<uint8_t>& r) {
        card.accessState = 0;
        card.challenge.reset();
        r.assign(kAnswerToReset.begin(), kAnswerToReset.end());
        return kOk;
    }

    // Request data length and write length of each command: the write is 4
    // plus the larger of the request data and the reply data.
    static constexpr AccessCommandRow kRows[] = {
        {0x40, 0, 8, GetAccessState}, {0x41, 8, 12, UserLogon},    {0x42, 16, 20, ChangeUserPin},
        {0x43, 8, 12, SoResponse},    {0x44, 16, 20, ChangeSoPin}, {0x45, 12, 16, SetPin},
        {0x46, 0, 4, Logoff},         {0x60, 4, 12, GetChallenge}, {0x63, -1, 1024, Apdu},
        {0x66, 0, 20, Reset},
    };
};

}  // namespace

std::span<const AccessCommandRow> AccessCommands() { return Commands::kRows; }

void AnswerAccessFrame(AccessCard& card, uint8_t* frame, size_t length) {
    AnswerFrame(card, FindCommand(AccessCommands(), frame[1]), frame, length);
}

}  // namespace fpgasim
