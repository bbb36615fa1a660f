// The card frames, as the stand-in reads and writes them. Its own codec: it
// shares nothing with the library, so a misreading on either side shows up as
// a failing test instead of agreeing with itself.
//
// 32-bit family: little-endian u32 words. 16-bit family: little-endian u16
// words. Request: word 0 length in words, word 1 reply capacity in words,
// word 2 command, then parameters. Reply: word 0 length in words, word 1
// status (0 success), then the command's output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace cardsim {

enum class Family : std::uint8_t { Word32, Word16 };

constexpr std::size_t wordSize(Family f) { return f == Family::Word32 ? 4 : 2; }
constexpr std::uint32_t wordMax(Family f) { return f == Family::Word32 ? 0xFFFFFFFFu : 0xFFFFu; }
// Where command data starts in a request and the usual output offset in a reply.
constexpr std::size_t dataOffset(Family f) { return f == Family::Word32 ? 16 : 8; }
constexpr unsigned familyBits(Family f) { return f == Family::Word32 ? 32 : 16; }

// Statuses the stand-in gives of its own accord (documented in README.md).
constexpr std::uint32_t kStatusUnknownCommand = 0x0F01;  // command code not served
constexpr std::uint32_t kStatusMalformed = 0x0F02;       // header short, length word wrong
constexpr std::uint32_t kStatusCapacity = 0x0F03;        // reply capacity word too small
constexpr std::uint32_t kStatusBadParameter = 0x0F04;    // request too short for its command
constexpr std::uint32_t kStatusNoKey = 0x0F05;           // the key id names a KEK or slot holding no key
constexpr std::uint32_t kStatusBadValue = 0x0F06;        // a parameter or data length out of range
constexpr std::uint32_t kStatusNoFreeSlot = 0x0F07;      // every session-key slot is taken
constexpr std::uint32_t kStatusCipherFailure = 0x0F08;   // the stand-in's cipher or random source failed
constexpr std::uint32_t kStatusNotTheLayout = 0x0F09;    // length or capacity word not the layout's

// Little-endian word of the family at a byte offset; nullopt past the end.
std::optional<std::uint32_t> loadWord(Family f, std::span<const std::uint8_t> bytes,
                                      std::size_t offset);

// A request that passed the header checks. The bytes are borrowed.
class Request {
public:
    // nullopt when the packet is shorter than the three header words, is not
    // a whole number of words, or its length word does not match its size.
    static std::optional<Request> parse(Family f, std::span<const std::uint8_t> packet);

    Family family() const { return family_; }
    std::uint32_t command() const { return command_; }
    std::uint32_t capacityWords() const { return capacity_; }
    std::size_t size() const { return bytes_.size(); }
    // Parameter word i (word 3 is the first parameter); nullopt past the end.
    std::optional<std::uint32_t> word(std::size_t index) const;
    // n bytes from a byte offset; nullopt when they are not all present.
    std::optional<std::span<const std::uint8_t>> bytes(std::size_t offset, std::size_t n) const;

private:
    Request(Family f, std::span<const std::uint8_t> b, std::uint32_t cap, std::uint32_t cmd)
        : family_(f), bytes_(b), capacity_(cap), command_(cmd) {}
    Family family_;
    std::span<const std::uint8_t> bytes_;
    std::uint32_t capacity_;
    std::uint32_t command_;
};

// Builds a reply: the handler sizes it and fills the output; finish() writes
// the length and status words. Writes never run past the sized buffer.
class ReplyWriter {
public:
    explicit ReplyWriter(Family f) : family_(f), bytes_(2 * wordSize(f), 0) {}

    Family family() const { return family_; }
    // Sets the reply size, rounded up to whole words (at least the two header words).
    void resize(std::size_t bytes);
    std::size_t size() const { return bytes_.size(); }
    // Stores a word of the family (a 16-bit word keeps the low 16 bits);
    // false when it does not fit in the sized reply.
    bool putWord(std::size_t wordIndex, std::uint32_t value);
    bool putBytes(std::size_t offset, std::span<const std::uint8_t> data);
    // Word 0 = size in words, word 1 = status.
    std::vector<std::uint8_t> finish(std::uint32_t status) &&;

private:
    Family family_;
    std::vector<std::uint8_t> bytes_;
};

// A reply of the two header words only: {2, status}.
std::vector<std::uint8_t> statusReply(Family f, std::uint32_t status);

// Overwrites word 0 of a built reply (a lying length); does nothing to a
// reply too short to hold it.
void overrideLengthWord(Family f, std::vector<std::uint8_t>& reply, std::uint32_t value);
// Replaces reply word `index` when the reply holds it.
void overrideWord(Family f, std::vector<std::uint8_t>& reply, std::uint32_t index,
                  std::uint32_t value);

}  // namespace cardsim
