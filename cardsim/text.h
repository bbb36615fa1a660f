// Small text helpers shared by the profile reader and the control protocol.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cardsim {

// Decimal, or hexadecimal with a 0x prefix; the whole text must be the number.
std::optional<std::uint32_t> parseU32(std::string_view text);

// Hex digits (any case, even count) to bytes; "-" is the empty byte string.
std::optional<std::vector<std::uint8_t>> parseHex(std::string_view text);
// Lower-case hex; "-" for no bytes, so every value is one token.
std::string toHex(const std::uint8_t* data, std::size_t n);
inline std::string toHex(const std::vector<std::uint8_t>& v) { return toHex(v.data(), v.size()); }

std::string_view trim(std::string_view s);
std::vector<std::string_view> splitWords(std::string_view s);

}  // namespace cardsim
