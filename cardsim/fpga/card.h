// The card behind the driver stand-in: its access-service state and the
// short frames it answers. Not thread-safe; the driver serialises calls.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "card_keys.h"
#include "containers.h"
#include "management.h"

namespace fpgasim {

// Card statuses (ISO 7816-4 style words; the card's own choice).
enum Status : uint16_t {
    kOk = 0x0000,
    kNotVerified = 0x6300,     // a signature that does not verify
    kWrongLength = 0x6700,     // data or write length not the command's
    kSecurityNotMet = 0x6982,  // wrong PIN or response, or not logged on as needed
    kNoChallenge = 0x6985,     // a response without a pending challenge
    kBadData = 0x6A80,         // challenge length, owner code, APDU length byte
    kNoKey = 0x6A88,           // no stored key at the index, no key loaded in the slot
    kKeyExists = 0x6A89,       // a stored key already at the index (0x24)
    kReplyTooLong = 0x6C00,    // the reply does not fit the write's room
    kNotServed = 0x6D00,       // unknown command code
    kBadClass = 0x6E00,        // request byte 0 is not 0
    kInternal = 0x6F00,        // the stand-in's own failure (random bytes, cipher)
};

using PinField = std::array<uint8_t, 8>;

// A PIN as the card keeps it: the bytes up to the terminator, at most 8,
// zero-padded.
PinField MakePinField(const char* pin);

class Card;

// A request as a command's handler sees it: the data and the write length.
struct Request {
    const uint8_t* data;
    size_t n;
    size_t write;
};

// One command the card answers. A handler returns the status and fills the
// reply data; dataLength and writeLength are checked before it runs unless
// they are kByHandler (the handler checks them itself).
constexpr int kByHandler = -1;
struct CommandRow {
    uint8_t code;
    int dataLength;
    int writeLength;
    uint16_t (*handler)(Card& card, const Request& rq, std::vector<uint8_t>& reply);
};

// The command tables of the card's services, one per source file.
std::span<const CommandRow> AccessCommands();       // card.cpp
std::span<const CommandRow> ContainerCommands();    // containers.cpp
std::span<const CommandRow> ExternalKeyCommands();  // external_keys.cpp
std::span<const CommandRow> BlockCipherCommands();  // block_cipher.cpp
std::span<const CommandRow> SerialCommands();       // serial_commands.cpp
std::span<const CommandRow> ManagementCommands();   // management.cpp
std::span<const CommandRow> CardKeyCommands();      // card_keys.cpp
std::span<const CommandRow> KeyAgreementCommands();  // key_agreement.cpp

class Card {
public:
    Card();

    // Answers the request frame of `length` bytes in place: bytes 0-1 the
    // status, 2-3 the reply data length, the data from byte 4. `length` is
    // at least 4. Bytes the reply does not reach keep the request's.
    void Answer(uint8_t* frame, size_t length);

    PinField userPin;
    PinField soPin;
    uint32_t accessState = 0;
    std::optional<std::array<uint8_t, 8>> challenge;
    // Set: what 0x63 answers; empty: the APDU followed by 90 00.
    std::optional<std::vector<uint8_t>> apduReply;
    // The key containers, their key pairs, certificates and files.
    ContainerStore containers;
    // Key-store initialisation, lights, switch, the JBMY and KBK areas.
    ManagementState management;
    // The 512-byte user block of the serial-number commands.
    std::array<uint8_t, 512> userBlock{};
    // Stored keys and the key slots of the block cipher.
    CardKeys keys;
};

// The 16 bytes the reset command 0x66 answers.
extern const std::array<uint8_t, 16> kAnswerToReset;

}  // namespace fpgasim
