// The device-management commands: work mode (0x801), backup (0x802),
// managers (0x804, 0x805), passwords (0x806), operators (0x807), login and
// logout (0x808, 0x809), private-key access passwords (0x231), the RSA pair
// destroy (0x222) and the IC card (0x901, 0x902, 0x910, 0x920). One handler
// serves both frame families: fields start at the family's data offset.
// Layouts and rules in README.md.
#pragma once

#include <cstdint>

#include "frame.h"
#include "module.h"

namespace cardsim {

// A password or PIN that does not match.
constexpr std::uint32_t kStatusWrongPassword = 0x0F0E;
// Nothing where the request points: no manager at the index, a user id not
// logged in, an IC card not initialised.
constexpr std::uint32_t kStatusNotThere = 0x0F0F;

constexpr std::uint32_t kManagerIndexMax = 8;    // managers 1..8
constexpr std::uint32_t kFirstOperatorId = 101;  // operators 101..132
constexpr std::uint32_t kOperatorMax = 32;
constexpr std::uint32_t kLoginPasswordUser = 0;  // the user id of the login password
constexpr std::size_t kIcDataMax = 64;
constexpr std::uint32_t kIcCommandMax = 252;  // 0x920 command bytes
// What 0x806 without a password sets every operator's password to.
constexpr char kDefaultOperatorPassword[] = "12345678";
// The IC card's data until a test sets other (32 bytes).
constexpr char kDefaultIcData[] = "CARDSIM IC DATA 0123456789ABCDEF";

// The work mode a 0x801 parameter gives in status word 0 (0, 4, 8).
constexpr std::uint32_t kWorkModeStatus[] = {0, 4, 8};

std::uint32_t initDevice(CardData& card, const Request& rq, ReplyWriter& reply);
std::uint32_t disableBackup(CardData& card, const Request& rq, ReplyWriter& reply);
std::uint32_t addManager(CardData& card, const Request& rq, ReplyWriter& reply);
std::uint32_t deleteManager(CardData& card, const Request& rq, ReplyWriter& reply);
std::uint32_t initPassword(CardData& card, const Request& rq, ReplyWriter& reply);
std::uint32_t addOperator(CardData& card, const Request& rq, ReplyWriter& reply);
std::uint32_t login(CardData& card, const Request& rq, ReplyWriter& reply);
std::uint32_t logout(CardData& card, const Request& rq, ReplyWriter& reply);
std::uint32_t setAccessPassword(CardData& card, const Request& rq, ReplyWriter& reply);
std::uint32_t destroyRsaPair(CardData& card, const Request& rq, ReplyWriter& reply);
std::uint32_t initIc(CardData& card, const Request& rq, ReplyWriter& reply);
std::uint32_t changeIcPin(CardData& card, const Request& rq, ReplyWriter& reply);
std::uint32_t readIcData(CardData& card, const Request& rq, ReplyWriter& reply);
std::uint32_t icCos(CardData& card, const Request& rq, ReplyWriter& reply);

// The fixed answer of the stood-in IC card's operating system to a command:
// response bytes then the two status bytes.
std::vector<std::uint8_t> icCosAnswer(std::span<const std::uint8_t> command);

}  // namespace cardsim
