// The SM2 card commands: curve parameters (0x511 choose, 0x513 store, 0x514
// read, 0x515 clear), key pairs (0x512 generate, 0x516 store, 0x517 export
// the public key, 0x518 delete), the operations (0x521 sign, 0x522 verify,
// 0x525 encrypt, 0x526 decrypt, 0x528 key exchange) and the session keys
// wrapped with SM2 (0x550 generate, 0x551 import, 0x552 re-wrap). They are
// 32-bit frames on every module, 16-bit-family modules included; a 16-bit
// frame of these codes is not served. Layouts in README.md.
#pragma once

#include <cstdint>

#include "frame.h"
#include "module.h"

namespace cardsim {

// A key record that is no SM2 key: bit count not 256, D out of range, a
// public key off the curve, or a stored pair whose public key is not D·G.
constexpr std::uint32_t kStatusBadEccKey = 0x0F0A;
// 0x526, 0x551, 0x552: C1 is not a curve point or C3 does not match the
// decrypted text.
constexpr std::uint32_t kStatusDecryptFailure = 0x0F0B;

// The plaintext field of 0x525 and 0x526, the most plaintext bytes a request carries.
constexpr std::size_t kEccPlainField = 136;

// Word 3 of 0x550, 0x551 and 0x552: the key index i from this bit up, a slot
// (0x550, 0x551) or a clength (0x552) below it.
constexpr std::uint32_t kKeyIndexShift = 17;

// True for the codes the library always sends in 32-bit frames.
bool isEccCommand(std::uint32_t code);

std::uint32_t eccInitParam(CardData& card, const Request& rq, ReplyWriter& reply);
std::uint32_t eccGenKeyPair(CardData& card, const Request& rq, ReplyWriter& reply);
std::uint32_t eccImportParam(CardData& card, const Request& rq, ReplyWriter& reply);
std::uint32_t eccExportParam(CardData& card, const Request& rq, ReplyWriter& reply);
std::uint32_t eccDestroyParam(CardData& card, const Request& rq, ReplyWriter& reply);
std::uint32_t eccImportKeyPair(CardData& card, const Request& rq, ReplyWriter& reply);
std::uint32_t eccExportPublicKey(CardData& card, const Request& rq, ReplyWriter& reply);
std::uint32_t eccDestroyKeyPair(CardData& card, const Request& rq, ReplyWriter& reply);
std::uint32_t eccSign(CardData& card, const Request& rq, ReplyWriter& reply);
std::uint32_t eccVerify(CardData& card, const Request& rq, ReplyWriter& reply);
std::uint32_t eccEncrypt(CardData& card, const Request& rq, ReplyWriter& reply);
std::uint32_t eccDecrypt(CardData& card, const Request& rq, ReplyWriter& reply);
std::uint32_t eccKeyAgreement(CardData& card, const Request& rq, ReplyWriter& reply);
std::uint32_t eccGenKeyWithPublicKey(CardData& card, const Request& rq, ReplyWriter& reply);
std::uint32_t eccImportKeyWithPrivateKey(CardData& card, const Request& rq, ReplyWriter& reply);
std::uint32_t eccExchangeEnvelope(CardData& card, const Request& rq, ReplyWriter& reply);

// A pair is an SM2 key pair: 256 bits, D valid and (x, y) = D·G.
bool eccPairValid(const Sm2Pair& p);

}  // namespace cardsim
