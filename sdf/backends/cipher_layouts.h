// The request layouts of the symmetric cipher builders: one table per
// builder, one row per algorithm identifier, read by the shared procedure
// in cipher_requests.cpp.
#pragma once

#include <cstddef>
#include <cstdint>

#include "channel/frame.h"

namespace ztkdm {

// How the key bytes go into the key field (the field is zero otherwise).
enum class KeyArrangement : uint8_t {
    AsIs,           // from the field's start
    Swapped,        // every 16-bit pair exchanged
    WordsReversed,  // the four 32-bit words of each 16-byte block reversed
    SecondHalf,     // a 16-byte key in the second half of the 32-byte field,
                    // a 32-byte key filling it (only 16 and 32 accepted)
};

// Where the IV goes.
enum class IvPlacement : uint8_t {
    None,
    AsIs,
    Swapped,
    FoldedIntoFirstBlock,  // XORed into the first data block, no IV field
};

// A u16 parameter of the 16-bit ECB commands (offset 0: none).
struct ParamWord {
    uint8_t offset;
    uint16_t value;
};

// A row of a builder's table. The fields with a default may be left out of
// a row: any input length, no parameter words, no IV, nothing swapped, no
// chaining.
struct CipherLayout {
    uint32_t algorithm;
    uint32_t onlyLength = 0;  // 0: any input length; else the row serves that length only
    uint32_t command;
    uint32_t block;           // input length a multiple of it
    ParamWord params[2] = {};
    uint16_t keyOffset;
    uint8_t keySize;          // 16 or 32
    KeyArrangement key;
    IvPlacement iv = IvPlacement::None;
    uint16_t ivOffset = 0;
    uint16_t dataOffset;
    bool swapData = false;
    uint16_t requestExtra;    // request bytes = n + requestExtra (the data ends the request)
    uint16_t replyExtra;      // reply capacity = n + replyExtra
    uint16_t outputOffset;
    bool swapBack = false;    // output 16-bit pairs exchanged back
    bool chain = false;       // CBC decryption chained here after the card's ECB
};

struct CipherBuilderSpec {
    const char* name;         // of the builder, for the log
    CardFamily family;
    const char* serviceName;  // for the log
    uint32_t abilityError;    // identifier missing from SymAlgAbility
    const CipherLayout* rows;
    size_t rowCount;
};

extern const CipherBuilderSpec kEncrypt1113;
extern const CipherBuilderSpec kDecrypt1113;
extern const CipherBuilderSpec kEncrypt15;
extern const CipherBuilderSpec kDecrypt15;
extern const CipherBuilderSpec kEncrypt22;
extern const CipherBuilderSpec kDecrypt22;

// The row of the identifier for an input of n bytes, or null.
const CipherLayout* FindCipherLayout(const CipherBuilderSpec& spec, uint32_t algorithm,
                                     uint32_t n);

// The n output bytes of a reply to the row's request into out, swapped back
// and chained as the row says (in and iv: the request's input and IV, read
// when chaining; out may be in). False, nothing written, unless the reply's
// length word gives exactly n bytes after the output offset and those lie
// within the replyLength bytes. The reply is only read.
bool DecodeCipherReply(const CipherBuilderSpec& spec, const CipherLayout& row,
                       const uint8_t* reply,
                       uint32_t replyLength, const uint8_t* in, const uint8_t* iv, uint32_t n,
                       uint8_t* out);

}  // namespace ztkdm
