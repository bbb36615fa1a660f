#include "card.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstring>

namespace fpgasim {
namespace {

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
bool ExpectedResponse(const PinField& soPin, const Challenge& challenge, uint8_t out[8]) {
    uint8_t key[16] = {};
    for (size_t i = 0; i < 6; ++i) key[i] = static_cast<uint8_t>('0' + Crc8(&soPin[i], 3) % 10);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int n = 0;
    int tail = 0;
    const bool ok = ctx != nullptr &&
                    EVP_EncryptInit_ex(ctx, EVP_des_ede_ecb(), nullptr, key, nullptr) == 1 &&
                    EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
                    EVP_EncryptUpdate(ctx, out, &n, challenge.data(), 8) == 1 &&
                    EVP_EncryptFinal_ex(ctx, out + n, &tail) == 1 && n + tail == 8;
    EVP_CIPHER_CTX_free(ctx);
    return ok;
}

// Random challenges from OpenSSL, responses checked with its triple DES.
class OpenSslAccessCrypto final : public AccessCrypto {
public:
    bool NewChallenge(Challenge& challenge) override {
        return RAND_bytes(challenge.data(), static_cast<int>(challenge.size())) == 1;
    }
    uint16_t CheckResponse(const PinField& soPin, const Challenge& challenge,
                           const uint8_t response[8]) override {
        uint8_t expected[8];
        if (!ExpectedResponse(soPin, challenge, expected)) return kInternal;
        return std::memcmp(expected, response, 8) == 0 ? kOk : kSecurityNotMet;
    }
};

// Stateless: one for every card.
OpenSslAccessCrypto g_crypto;

}  // namespace

Card::Card() : AccessCard(g_crypto) {}

// A row of the other services' tables (the later table's when two have the
// code), else the access commands.
void Card::Answer(uint8_t* frame, size_t length) {
    const CommandRow* row = nullptr;
    for (auto table : {ContainerCommands(), ExternalKeyCommands(), BlockCipherCommands(),
                       SerialCommands(), ManagementCommands(), CardKeyCommands(),
                       KeyAgreementCommands()}) {
        if (const CommandRow* r = FindCommand(table, frame[1])) row = r;
    }
    if (row != nullptr) {
        AnswerFrame(*this, row, frame, length);
    } else {
        AnswerAccessFrame(*this, frame, length);
    }
}

}  // namespace fpgasim
