// The RSA card commands: key pairs (0x201 generate, 0x202 export the public
// key, 0x221 import), the raw operations (0x301, 0x302, 0x305, 0x311, 0x312, 0x323, 0x324)
// and the session keys wrapped with RSA (0x205 make, 0x207 import, 0x210
// re-wrap an envelope). Which request family a module serves for which
// command follows its card type (from its class and device name, or the
// profile's `type`) and, for the session keys, its firmware text; a request
// in another family's layout is refused. Layouts in README.md.
#pragma once

#include <cstdint>
#include <optional>

#include "frame.h"
#include "frame_sizes.h"
#include "module.h"

namespace cardsim {

// A key record that is no RSA key of 1024 or 2048 bits (the SM2 commands'
// status for a record that is no key).
constexpr std::uint32_t kStatusBadRsaKey = 0x0F0A;
// A wrapped key or envelope that does not open as a PKCS #1 v1.5 block.
constexpr std::uint32_t kStatusUnwrapFailure = 0x0F0B;
// A raw operation's input that is not below the modulus.
constexpr std::uint32_t kStatusNotBelowModulus = 0x0F0C;
// A reduction constant of the request that is not the one of its key.
constexpr std::uint32_t kStatusWrongConstant = 0x0F0D;

// The request families of the RSA commands.
enum class RsaFamily : std::uint8_t { None, F11, F13, F15, F19, F26 };

bool isRsaCommand(std::uint32_t code);

// The module's card type: the profile's `type`, else its class refined by
// its device name as the library refines it.
std::uint32_t rsaCardType(const CardData& card);
// The family the module serves the command in; None when it serves none.
RsaFamily rsaFamily(const CardData& card, std::uint32_t command);

// The words of the request's layout in the module's family; nullopt when the
// module serves no layout for it or the words follow from a stored pair that
// is not there (the command then answers with its status).
std::optional<FrameSize> rsaFrameSize(const CardData& card, const Request& rq);

std::uint32_t rsaGenKeyPair(CardData& card, const Request& rq, ReplyWriter& reply);
std::uint32_t rsaImportKeyPair(CardData& card, const Request& rq, ReplyWriter& reply);
std::uint32_t rsaExportPublicKey(CardData& card, const Request& rq, ReplyWriter& reply);
std::uint32_t rsaOperation(CardData& card, const Request& rq, ReplyWriter& reply);
std::uint32_t rsaGenSessionKey(CardData& card, const Request& rq, ReplyWriter& reply);
std::uint32_t rsaImportSessionKey(CardData& card, const Request& rq, ReplyWriter& reply);
std::uint32_t rsaExchangeEnvelope(CardData& card, const Request& rq, ReplyWriter& reply);

}  // namespace cardsim
