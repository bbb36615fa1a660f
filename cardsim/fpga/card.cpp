#include "card.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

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

Card::Card() : userPin(MakePinField("12345678")), soPin(MakePinField("87654321")) {}

namespace {

uint32_t Be32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
}

// The reflected CRC-8 of polynomial 0x31 (0x8C reflected), initial value 0,
// bit by bit.
uint8_t Crc8(const uint8_t* data, size_t n) {
    uint8_t crc = 0;
    for (size_t i = 0; i < n; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = static_cast<uint8_t>((crc & 1) ? (crc >> 1) ^ 0x8C : crc >> 1);
    }
    return crc;
}

// The response the card expects to a challenge: two-key triple DES (EDE)
// in ECB under the security officer's key, six digits from CRC-8 windows of
// three PIN bytes followed by ten zero bytes.
bool ExpectedResponse(const PinField& soPin, const uint8_t challenge[8], uint8_t out[8]) {
    uint8_t key[16] = {};
    for (size_t i = 0; i < 6; ++i) key[i] = static_cast<uint8_t>('0' + Crc8(&soPin[i], 3) % 10);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int n = 0;
    int tail = 0;
    const bool ok = ctx != nullptr &&
                    EVP_EncryptInit_ex(ctx, EVP_des_ede_ecb(), nullptr, key, nullptr) == 1 &&
                    EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
                    EVP_EncryptUpdate(ctx, out, &n, challenge, 8) == 1 &&
                    EVP_EncryptFinal_ex(ctx, out + n, &tail) == 1 && n + tail == 8;
    EVP_CIPHER_CTX_free(ctx);
    return ok;
}

}  // namespace

// The access-service commands. Each gets the request data (already checked
// against the row's lengths) and fills the reply data.
struct Commands {
    static uint16_t GetAccessState(Card& card, const Request&, std::vector<uint8_t>& r) {
        r = {static_cast<uint8_t>(card.accessState >> 24),
             static_cast<uint8_t>(card.accessState >> 16),
             static_cast<uint8_t>(card.accessState >> 8), static_cast<uint8_t>(card.accessState)};
        return kOk;
    }
    static bool Matches(const PinField& pin, const uint8_t* data) {
        return std::memcmp(pin.data(), data, pin.size()) == 0;
    }
    static uint16_t UserLogon(Card& card, const Request& rq, std::vector<uint8_t>&) {
        if (!Matches(card.userPin, rq.data)) return kSecurityNotMet;
        card.accessState = 1;
        return kOk;
    }
    static uint16_t ChangeUserPin(Card& card, const Request& rq, std::vector<uint8_t>&) {
        if (!Matches(card.userPin, rq.data)) return kSecurityNotMet;
        std::copy(rq.data + 8, rq.data + 16, card.userPin.begin());
        return kOk;
    }
    static uint16_t SoResponse(Card& card, const Request& rq, std::vector<uint8_t>&) {
        if (!card.challenge) return kNoChallenge;
        const auto challenge = *card.challenge;
        card.challenge.reset();  // one response per challenge
        uint8_t expected[8];
        if (!ExpectedResponse(card.soPin, challenge.data(), expected)) return kInternal;
        if (std::memcmp(expected, rq.data, 8) != 0) return kSecurityNotMet;
        card.accessState = 2;
        return kOk;
    }
    static uint16_t ChangeSoPin(Card& card, const Request& rq, std::vector<uint8_t>&) {
        if (card.accessState != 2 || !Matches(card.soPin, rq.data)) return kSecurityNotMet;
        std::copy(rq.data + 8, rq.data + 16, card.soPin.begin());
        return kOk;
    }
    static uint16_t SetPin(Card& card, const Request& rq, std::vector<uint8_t>&) {
        if (card.accessState != 2) return kSecurityNotMet;
        const uint32_t owner = Be32(rq.data);
        PinField* pin = owner == 1 ? &card.userPin : owner == 2 ? &card.soPin : nullptr;
        if (pin == nullptr) return kBadData;
        std::copy(rq.data + 4, rq.data + 12, pin->begin());
        return kOk;
    }
    static uint16_t Logoff(Card& card, const Request&, std::vector<uint8_t>&) {
        card.accessState = 0;
        card.challenge.reset();
        return kOk;
    }
    static uint16_t GetChallenge(Card& card, const Request& rq, std::vector<uint8_t>& r) {
        if (Be32(rq.data) != 8) return kBadData;
        std::array<uint8_t, 8> challenge;
        if (RAND_bytes(challenge.data(), static_cast<int>(challenge.size())) != 1) return kInternal;
        card.challenge = challenge;
        r.assign(challenge.begin(), challenge.end());
        return kOk;
    }
    static uint16_t Apdu(Card& card, const Request& rq, std::vector<uint8_t>& r) {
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
    static uint16_t Reset(Card& card, const Request&, std::vector<uint8_t>& r) {
        card.accessState = 0;
        card.challenge.reset();
        r.assign(kAnswerToReset.begin(), kAnswerToReset.end());
        return kOk;
    }

    // Request data length and write length of each command: the write is 4
    // plus the larger of the request data and the reply data.
    static constexpr CommandRow kRows[] = {
        {0x40, 0, 8, GetAccessState}, {0x41, 8, 12, UserLogon},    {0x42, 16, 20, ChangeUserPin},
        {0x43, 8, 12, SoResponse},    {0x44, 16, 20, ChangeSoPin}, {0x45, 12, 16, SetPin},
        {0x46, 0, 4, Logoff},         {0x60, 4, 12, GetChallenge}, {0x63, -1, 1024, Apdu},
        {0x66, 0, 20, Reset},
    };
};

std::span<const CommandRow> AccessCommands() { return Commands::kRows; }

void Card::Answer(uint8_t* frame, size_t length) {
    const size_t n = static_cast<size_t>(frame[2]) << 8 | frame[3];
    std::vector<uint8_t> reply;
    uint16_t status = kNotServed;
    const CommandRow* row = nullptr;
    for (auto table :
         {AccessCommands(), ContainerCommands(), ExternalKeyCommands(), BlockCipherCommands(),
          SerialCommands(), ManagementCommands(), CardKeyCommands(), KeyAgreementCommands()}) {
        for (const CommandRow& r : table)
            if (r.code == frame[1]) row = &r;
    }
    if (frame[0] != 0) {
        status = kBadClass;
    } else if (row != nullptr) {
        // The data must lie within the write whatever the row's length rule:
        // a handler reads the data its row names.
        const bool sized = n <= length - 4 && (row->dataLength == kByHandler ||
                                               n == static_cast<size_t>(row->dataLength));
        const bool written =
            row->writeLength == kByHandler || length == static_cast<size_t>(row->writeLength);
        status = sized && written ? row->handler(*this, Request{frame + 4, n, length}, reply)
                                  : static_cast<uint16_t>(kWrongLength);
    }
    if (status == kOk && reply.size() > length - 4) status = kReplyTooLong;
    if (status != kOk) reply.clear();
    frame[0] = static_cast<uint8_t>(status >> 8);
    frame[1] = static_cast<uint8_t>(status);
    frame[2] = static_cast<uint8_t>(reply.size() >> 8);
    frame[3] = static_cast<uint8_t>(reply.size());
    std::copy(reply.begin(), reply.end(), frame + 4);
}

}  // namespace fpgasim
