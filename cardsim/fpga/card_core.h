// The pieces of the FPGA card stand-in that need nothing but the C++ library,
// so that the Windows tests' driver stand-in answers with the same card: the
// statuses, PIN fields, the frame rule over a command table, and the access
// service (its state, commands and rows). The challenge and the check of the
// security officer's response come through AccessCrypto. Not thread-safe;
// the driver serialises calls.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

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
using Challenge = std::array<uint8_t, 8>;

// A PIN as the card keeps it: the bytes up to the terminator, at most 8,
// zero-padded.
PinField MakePinField(const char* pin);

// A request as a command's handler sees it: the data and the write length.
struct Request {
    const uint8_t* data;
    size_t n;
    size_t write;
};

// One command the card answers, on the card state S. A handler returns the
// status and fills the reply data; dataLength and writeLength are checked
// before it runs unless they are kByHandler (the handler checks them itself).
constexpr int kByHandler = -1;
template <typename S>
struct BasicCommandRow {
    uint8_t code;
    int dataLength;
    int writeLength;
    uint16_t (*handler)(S& card, const Request& rq, std::vector<uint8_t>& reply);
};

// The row of `code` in the table, the last one when several; nullptr when none.
template <typename S>
const BasicCommandRow<S>* FindCommand(std::span<const BasicCommandRow<S>> table, uint8_t code) {
    const BasicCommandRow<S>* found = nullptr;
    for (const auto& r : table)
        if (r.code == code) found = &r;
    return found;
}

// Writes the answer over the request frame of `length` bytes (at least 4):
// bytes 0-1 the status, 2-3 the reply data length, the data from byte 4; a
// reply that does not fit becomes kReplyTooLong, and a failure has no data.
// Bytes the reply does not reach keep the request's.
void WriteAnswer(uint8_t* frame, size_t length, uint16_t status, std::vector<uint8_t>& reply);

// The frame rule: request byte 0 must be 0, `row` is the command of byte 1
// (nullptr: not served), its lengths are checked, then it runs.
template <typename S>
void AnswerFrame(S& card, const BasicCommandRow<S>* row, uint8_t* frame, size_t length) {
    const size_t n = static_cast<size_t>(frame[2]) << 8 | frame[3];
    std::vector<uint8_t> reply;
    uint16_t status = kNotServed;
    if (frame[0] != 0) {
        status = kBadClass;
    } else if (row != nullptr) {
        // The data must lie within the write whatever the row's length rule:
        // a handler reads the data its row names.
        const bool sized = n <= length - 4 && (row->dataLength == kByHandler ||
                                               n == static_cast<size_t>(row->dataLength));
        const bool written =
            row->writeLength == kByHandler || length == static_cast<size_t>(row->writeLength);
        status = sized && written ? row->handler(card, Request{frame + 4, n, length}, reply)
                                  : static_cast<uint16_t>(kWrongLength);
    }
    WriteAnswer(frame, length, status, reply);
}

// Where the access service's challenges come from and how a response is
// checked: OpenSSL in the Linux stand-in, something fixed where there is none.
class AccessCrypto {
public:
    // False when no challenge could be had (the card answers kInternal).
    virtual bool NewChallenge(Challenge& challenge) = 0;
    // kOk when `response` answers `challenge` under the security officer's
    // PIN, kSecurityNotMet when it does not, kInternal when that could not
    // be worked out.
    virtual uint16_t CheckResponse(const PinField& soPin, const Challenge& challenge,
                                   const uint8_t response[8]) = 0;

protected:
    ~AccessCrypto() = default;
};

// The access service's state: the two PINs (12345678 and 87654321 at
// first), the access state (0 nobody, 1 user, 2 security officer), the
// pending challenge and the APDU answer.
struct AccessCard {
    explicit AccessCard(AccessCrypto& crypto);

    PinField userPin;
    PinField soPin;
    uint32_t accessState = 0;
    std::optional<Challenge> challenge;
    // Set: what 0x63 answers; empty: the APDU followed by 90 00.
    std::optional<std::vector<uint8_t>> apduReply;
    AccessCrypto* crypto;
};

using AccessCommandRow = BasicCommandRow<AccessCard>;

// 0x40-0x46, 0x60, 0x63 and 0x66.
std::span<const AccessCommandRow> AccessCommands();

// Answers a frame with the access commands alone.
void AnswerAccessFrame(AccessCard& card, uint8_t* frame, size_t length);

// The 16 bytes the reset command 0x66 answers.
extern const std::array<uint8_t, 16> kAnswerToReset;

}  // namespace fpgasim
