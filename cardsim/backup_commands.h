// The backup and restore run of a module (0xA01..0xA08): a backup run hands
// out the key store item by item in protected form, a restore run takes such
// items back. Layouts, steps, the protected form and statuses in README.md.
#pragma once

#include <cstddef>
#include <cstdint>

#include "frame.h"
#include "frame_sizes.h"
#include "module.h"

namespace cardsim {

// A step out of order: no run, a run of the other kind, an item before the
// run key is known.
constexpr std::uint32_t kStatusBackupStep = 0x0F10;
// 0x802 disabled backup on this module.
constexpr std::uint32_t kStatusBackupDisabled = 0x0F11;
// A protected item whose check fails under the run key (wrong password or
// key component), or a component whose password matches none on the IC card.
constexpr std::uint32_t kStatusBackupCheck = 0x0F0E;

// Item types of 0xA03 and 0xA07 and their protected sizes.
constexpr std::uint32_t kItemManagement = 0, kItemRsa = 1, kItemEcc = 2, kItemKek = 3;
constexpr std::size_t kItemSizes[] = {256, 1408, 96, 32};

std::uint32_t backupInit(CardData& card, const Request& rq, ReplyWriter& reply);
std::uint32_t backupExportComponent(CardData& card, const Request& rq, ReplyWriter& reply);
std::uint32_t backupExport(CardData& card, const Request& rq, ReplyWriter& reply);
std::uint32_t backupFinal(CardData& card, const Request& rq, ReplyWriter& reply);
std::uint32_t restoreInit(CardData& card, const Request& rq, ReplyWriter& reply);
std::uint32_t restoreImportComponent(CardData& card, const Request& rq, ReplyWriter& reply);
std::uint32_t restoreImport(CardData& card, const Request& rq, ReplyWriter& reply);
std::uint32_t restoreFinal(CardData& card, const Request& rq, ReplyWriter& reply);

bool isBackupCommand(std::uint32_t command);
// The words of a backup request's layout (0xA03's capacity by item type,
// 0xA07's length by item type and the run's algorithm).
FrameSize backupFrameSize(const CardData& card, const Request& rq);

}  // namespace cardsim
