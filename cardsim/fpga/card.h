// The card behind the driver stand-in: its services' state and the short
// frames it answers (the access service and the frame rule in card_core.h).
// Not thread-safe; the driver serialises calls.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "card_core.h"
#include "card_keys.h"
#include "containers.h"
#include "management.h"

namespace fpgasim {

class Card;

// The rows of the card's other services, on the whole card.
using CommandRow = BasicCommandRow<Card>;

// The command tables of the card's services, one per source file.
std::span<const CommandRow> ContainerCommands();    // containers.cpp
std::span<const CommandRow> ExternalKeyCommands();  // external_keys.cpp
std::span<const CommandRow> BlockCipherCommands();  // block_cipher.cpp
std::span<const CommandRow> SerialCommands();       // serial_commands.cpp
std::span<const CommandRow> ManagementCommands();   // management.cpp
std::span<const CommandRow> CardKeyCommands();      // card_keys.cpp
std::span<const CommandRow> KeyAgreementCommands();  // key_agreement.cpp

// The access service's state with OpenSSL's challenges and triple DES.
class Card : public AccessCard {
public:
    Card();

    // Answers the request frame of `length` bytes in place by the frame rule
    // (card_core.h): bytes 0-1 the status, 2-3 the reply data length, the
    // data from byte 4. `length` is at least 4.
    void Answer(uint8_t* frame, size_t length);

    // The key containers, their key pairs, certificates and files.
    ContainerStore containers;
    // Key-store initialisation, lights, switch, the JBMY and KBK areas.
    ManagementState management;
    // The 512-byte user block of the serial-number commands.
    std::array<uint8_t, 512> userBlock{};
    // Stored keys and the key slots of the block cipher.
    CardKeys keys;
};

}  // namespace fpgasim
