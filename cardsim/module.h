// One stood-in card module at run time: its card data, its request
// transcript, its overlap detector, its injected faults and its connection
// counts. Every member is safe to call from any thread.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "frame.h"
#include "keystore.h"
#include "profile.h"

namespace cardsim {

struct TranscriptEntry {
    std::uint64_t seq;         // global across modules, in order of arrival
    std::uint64_t connection;  // global connection number, from 1
    std::vector<std::uint8_t> bytes;
};

// A request whose length or capacity word is not the one its layout gives.
struct LayoutRefusal {
    std::uint64_t seq;  // the request's transcript number
    std::uint32_t command;
    std::uint64_t requestWords;   // as received
    std::uint64_t capacityWords;  // as sent in word 1
    std::uint64_t layoutWords;    // what the layout gives
    std::uint64_t layoutCapacity;
};

enum class FaultKind : std::uint8_t { Status, LengthWord, Word, Truncate, Extend, Delay, Drop };

struct Fault {
    FaultKind kind = FaultKind::Status;
    std::optional<std::uint32_t> command;  // nullopt: any command
    std::uint32_t value = 0;               // status, length word, bytes or milliseconds
    std::uint8_t fill = 0;                 // Extend: the added bytes
    std::uint32_t index = 0;               // Word: the reply word replaced by value
    std::uint32_t remaining = 0;           // uses left; 0 means every use until cleared
    std::uint32_t skip = 0;                // matching uses that pass untouched first
};

// The faults that shape one reply, each already counted as used.
struct ReplyFaults {
    std::optional<std::uint32_t> status;
    std::optional<std::uint32_t> lengthWord;
    std::optional<Fault> word;
    std::optional<Fault> size;  // Truncate or Extend
};

// A curve-parameter record of 196 bytes in the caller's order: 192 bytes of
// big-endian curve values, then a little-endian u32.
constexpr std::size_t kCurveRecordSize = 196;
constexpr std::uint32_t kCurveSlots = 10;
using CurveRecord = std::array<std::uint8_t, kCurveRecordSize>;

// The curve the last 0x511 chose: a slot (1..10, with the record it held
// then), a built-in curve (0x10001..0x10007, no record) or the record of the
// request (index 0).
struct ChosenCurve {
    std::uint32_t index = 0;
    std::optional<CurveRecord> record;
};

// A password or PIN field as it came: 8 bytes (16 for the login password),
// zero-filled.
using Pin = std::array<std::uint8_t, 8>;
using LoginPassword = std::array<std::uint8_t, 16>;

// The IC card the module reads key components from.
struct IcCard {
    bool initialised = false;
    Pin pin{};
    std::vector<std::uint8_t> data;  // at most 64 bytes
    // Backup key components by component number: the run key under the
    // component's password, then its check value (README.md).
    std::map<std::uint32_t, std::array<std::uint8_t, 48>> components;
};

// An open backup (mode 0) or restore (mode 1) run. The run key is known
// from the init in the password flow, in the IC-card flow of a restore only
// once a key component has been imported.
struct BackupRun {
    std::uint32_t mode = 0;
    std::uint32_t algorithm = 0;  // the init's code: 0, 1 or 2
    bool passwordFlow = false;
    bool keyKnown = false;
    std::uint32_t components = 0;  // exported or imported in this run
    std::array<std::uint8_t, 32> key{};
};

// The device-management state: work mode, backup flag, managers, operators,
// passwords and logins, private-key access passwords and the IC card.
struct Management {
    std::optional<std::uint32_t> workMode;  // the last 0x801 parameter; none before any
    bool backupDisabled = false;
    std::optional<BackupRun> backup;  // none when no run is open
    std::map<std::uint32_t, Pin> managers;   // manager index -> password
    std::map<std::uint32_t, Pin> operators;  // user id -> password
    std::optional<LoginPassword> loginPassword;
    std::set<std::uint32_t> loggedIn;        // user ids
    std::map<std::uint32_t, Pin> accessPasswords;  // card key number -> password
    IcCard ic;
};

// What the card commands read and write. The generation is fixed by the
// profile; the commands read it to pick their layouts.
struct CardData {
    Generation generation = Generation::G22;
    // With the device name (and for the session keys the firmware text) they
    // choose the request family of the RSA commands.
    std::uint32_t interfaceClass = 121;
    std::optional<std::uint32_t> cardType;  // the profile's `type`
    bool refuseRevForm = false;             // the profile's rsa_revform = refuse
    DeviceInfoBytes deviceInfo{};
    std::vector<std::uint8_t> firmware;
    std::array<std::uint32_t, kStatusWords> status{};
    KeyStore keys;
    std::array<std::optional<CurveRecord>, kCurveSlots> curveSlots;  // slot s at [s - 1]
    std::optional<ChosenCurve> curve;  // none until a 0x511 chooses one
    Management management;
    // The user-data area: 8192 bytes of file directory, then the data area
    // (user_data_commands.h); zero-filled at start.
    std::vector<std::uint8_t> userData;
};

constexpr std::size_t kDefaultTranscriptLimit = 100000;

class Module {
public:
    Module(const ModuleProfile& p, std::atomic<std::uint64_t>& sequence);
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    std::uint32_t interfaceClass() const { return class_; }
    std::uint32_t member() const { return member_; }
    Family family() const { return family_; }
    Generation generation() const { return generation_; }
    std::string nodeName() const;

    template <class F>
    auto withCard(F&& f) {
        std::lock_guard<std::mutex> lock(cardMutex_);
        return f(card_);
    }

    // Transcript: records a request and returns its sequence number. Beyond
    // the limit requests are counted as dropped instead of kept.
    std::uint64_t record(std::uint64_t connection, std::span<const std::uint8_t> bytes);
    std::vector<TranscriptEntry> transcript(std::uint64_t& dropped) const;
    void clearTranscript();
    void setTranscriptLimit(std::size_t limit);
    // Layout refusals since the transcript was last cleared, in arrival
    // order; kept within the transcript limit like the requests.
    void recordRefusal(const LayoutRefusal& r);
    std::vector<LayoutRefusal> refusals() const;

    // Overlap detection: a request that begins while another is being served
    // on this module (on any connection) counts as an overlap.
    void beginRequest();
    void endRequest();
    std::uint64_t overlaps() const { return overlaps_.load(); }
    void clearOverlaps() { overlaps_.store(0); }

    void addFault(const Fault& f);
    void clearFaults();
    // Each returns the first matching fault of its kind and counts one use of it.
    std::optional<std::uint32_t> takeDelay(std::optional<std::uint32_t> command);
    bool takeDrop(std::optional<std::uint32_t> command);
    ReplyFaults takeReplyFaults(std::optional<std::uint32_t> command);

    void connectionOpened();
    void connectionClosed();
    void connections(std::uint64_t& open, std::uint64_t& accepted) const;
    // Waits until exactly `count` connections are open, at most `ms`
    // milliseconds; false on timeout. `open` gets the count at return.
    bool waitOpen(std::uint64_t count, std::uint32_t ms, std::uint64_t& open);
    // Ends every wait at once (the daemon is stopping).
    void stopWaiters();

private:
    std::optional<Fault> take(FaultKind a, FaultKind b, std::optional<std::uint32_t> command);

    const std::uint32_t class_;
    const std::uint32_t member_;
    const Family family_;
    const Generation generation_;
    std::atomic<std::uint64_t>& sequence_;

    std::mutex cardMutex_;
    CardData card_;

    mutable std::mutex transcriptMutex_;
    std::vector<TranscriptEntry> transcript_;
    std::size_t transcriptLimit_ = kDefaultTranscriptLimit;
    std::uint64_t dropped_ = 0;
    std::vector<LayoutRefusal> refusals_;

    std::atomic<int> inFlight_{0};
    std::atomic<std::uint64_t> overlaps_{0};

    std::mutex faultMutex_;
    std::vector<Fault> faults_;

    mutable std::mutex connMutex_;
    std::condition_variable connChanged_;
    std::uint64_t open_ = 0;
    std::uint64_t accepted_ = 0;
    bool stopping_ = false;
};

}  // namespace cardsim
