// The request length and reply capacity, in words, that the layout of each
// served command gives in each generation. A frame that differs is refused
// before its command runs, so a request builder that miscounts either word
// fails its test even when the reply would have fitted.
#pragma once

#include <cstdint>
#include <optional>

#include "frame.h"
#include "module.h"

namespace cardsim {

struct FrameSize {
    std::uint64_t requestWords;
    std::uint64_t capacityWords;
};

// The words the layout gives for this request, with the data-dependent part
// (cipher data, SM3 piece length, random word count, RSA key records) taken
// from the frame itself, or for the RSA commands with a card key number from
// the stored pair; the RSA layouts follow the card's RSA request family.
// nullopt when the command has no layout in the generation or family (it is
// then answered as not served), or its words follow from a pair not there.
std::optional<FrameSize> layoutFrameSize(const CardData& card, const Request& rq);

}  // namespace cardsim
