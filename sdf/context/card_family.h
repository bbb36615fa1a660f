// The two frame families of the PCI-E card protocol: little-endian u32 words
// (every card type but 50 and 53) or u16 words (types 50 and 53).
#pragma once

#include <cstddef>
#include <cstdint>

namespace ztkdm {

enum class CardFamily : uint8_t { Word32, Word16 };

constexpr uint32_t WordSize(CardFamily f) { return f == CardFamily::Word32 ? 4 : 2; }

// Reply bytes that hold the length word and the status.
constexpr size_t StatusEnd(CardFamily f) { return 2 * WordSize(f); }

}  // namespace ztkdm
