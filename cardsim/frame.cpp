#include "frame.h"

#include <algorithm>

namespace cardsim {

namespace {

void storeWord(Family f, std::uint8_t* out, std::uint32_t value) {
    const std::size_t n = wordSize(f);
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

}  // namespace

std::optional<std::uint32_t> loadWord(Family f, std::span<const std::uint8_t> bytes,
                                      std::size_t offset) {
    const std::size_t n = wordSize(f);
    if (offset > bytes.size() || bytes.size() - offset < n) return std::nullopt;
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < n; ++i) v |= static_cast<std::uint32_t>(bytes[offset + i]) << (8 * i);
    return v;
}

std::optional<Request> Request::parse(Family f, std::span<const std::uint8_t> packet) {
    const std::size_t w = wordSize(f);
    if (packet.size() < 3 * w || packet.size() % w != 0) return std::nullopt;
    const std::uint32_t length = *loadWord(f, packet, 0);
    if (length != packet.size() / w) return std::nullopt;
    return Request(f, packet, *loadWord(f, packet, w), *loadWord(f, packet, 2 * w));
}

std::optional<std::uint32_t> Request::word(std::size_t index) const {
    if (index > bytes_.size() / wordSize(family_)) return std::nullopt;
    return loadWord(family_, bytes_, index * wordSize(family_));
}

std::optional<std::span<const std::uint8_t>> Request::bytes(std::size_t offset,
                                                            std::size_t n) const {
    if (offset > bytes_.size() || bytes_.size() - offset < n) return std::nullopt;
    return bytes_.subspan(offset, n);
}

void ReplyWriter::resize(std::size_t bytes) {
    const std::size_t w = wordSize(family_);
    bytes = std::max(bytes, 2 * w);
    bytes_.resize((bytes + w - 1) / w * w, 0);
}

bool ReplyWriter::putWord(std::size_t wordIndex, std::uint32_t value) {
    const std::size_t w = wordSize(family_);
    if (wordIndex >= bytes_.size() / w) return false;
    storeWord(family_, bytes_.data() + wordIndex * w, value);
    return true;
}

bool ReplyWriter::putBytes(std::size_t offset, std::span<const std::uint8_t> data) {
    if (offset > bytes_.size() || bytes_.size() - offset < data.size()) return false;
    std::copy(data.begin(), data.end(), bytes_.begin() + static_cast<std::ptrdiff_t>(offset));
    return true;
}

std::vector<std::uint8_t> ReplyWriter::finish(std::uint32_t status) && {
    const std::size_t w = wordSize(family_);
    storeWord(family_, bytes_.data(), static_cast<std::uint32_t>(bytes_.size() / w));
    storeWord(family_, bytes_.data() + w, status);
    return std::move(bytes_);
}

std::vector<std::uint8_t> statusReply(Family f, std::uint32_t status) {
    return ReplyWriter(f).finish(status);
}

void overrideLengthWord(Family f, std::vector<std::uint8_t>& reply, std::uint32_t value) {
    overrideWord(f, reply, 0, value);
}

void overrideWord(Family f, std::vector<std::uint8_t>& reply, std::uint32_t index,
                  std::uint32_t value) {
    const std::size_t at = static_cast<std::size_t>(index) * wordSize(f);
    if (reply.size() < wordSize(f) || at > reply.size() - wordSize(f)) return;
    storeWord(f, reply.data() + at, value);
}

}  // namespace cardsim
