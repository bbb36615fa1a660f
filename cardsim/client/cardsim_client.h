// Test client of the card stand-in: starts a private cardsim daemon for a
// test and drives its control socket. It shares no header with the library
// nor with the daemon; failures throw cardsim::Error (a test failure under
// GoogleTest).
//
//   cardsim::Sim sim;                       // default profile, two modules
//   cardsim::Sim sim("[module]\nclass = 50\n");
//   sim.useAsDeviceDir();                   // ZTKDM_DEVICE_DIR = sim.dir()
//
// Modules are numbered 0, 1, ... in the order of the profile's sections.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace cardsim {

class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Fault injections: the command code that matches every command, and the use
// count that means every use until the faults are cleared.
inline constexpr std::uint32_t kAnyCommand = 0xFFFFFFFFu;
inline constexpr std::uint32_t kEveryUse = 0;

// Statuses the stand-in answers of its own accord.
inline constexpr std::uint32_t kStatusUnknownCommand = 0x0F01;
inline constexpr std::uint32_t kStatusMalformed = 0x0F02;
inline constexpr std::uint32_t kStatusCapacity = 0x0F03;
inline constexpr std::uint32_t kStatusBadParameter = 0x0F04;  // request too short for its command
inline constexpr std::uint32_t kStatusNoKey = 0x0F05;         // no key at the KEK or slot named
inline constexpr std::uint32_t kStatusBadValue = 0x0F06;      // parameter or data length out of range
inline constexpr std::uint32_t kStatusNoFreeSlot = 0x0F07;    // every slot 101..65535 taken
inline constexpr std::uint32_t kStatusCipherFailure = 0x0F08; // the stand-in's OpenSSL failed
// The length or capacity word is not the one of the command's layout.
inline constexpr std::uint32_t kStatusNotTheLayout = 0x0F09;

// SM2 commands: a key record that is no SM2 key (bit count not 256, D out
// of range, a public key off the curve, a stored pair that is not D·G), and
// a decryption whose C1 is no curve point or whose C3 does not match.
inline constexpr std::uint32_t kStatusBadEccKey = 0x0F0A;
inline constexpr std::uint32_t kStatusDecryptFailure = 0x0F0B;

// RSA commands: a key record that is no 1024- or 2048-bit key (0x0F0A), a
// wrapped key or envelope that is no PKCS #1 v1.5 block (0x0F0B), a raw
// input not below the modulus, a reduction constant not the key's.
inline constexpr std::uint32_t kStatusBadRsaKey = 0x0F0A;
inline constexpr std::uint32_t kStatusUnwrapFailure = 0x0F0B;
inline constexpr std::uint32_t kStatusNotBelowModulus = 0x0F0C;
inline constexpr std::uint32_t kStatusWrongConstant = 0x0F0D;

// The key store: KEKs at 1..100, session-key slots at 1..65535 (the card
// chooses from 101). Every stored key is 32 bytes: the put-key field as sent.
inline constexpr std::size_t kKeyBytes = 32;
inline constexpr std::uint32_t kKekCount = 100;
// Key-status classes of command 0x226 that tests fill (class 3, the KEKs,
// follows the store).
inline constexpr std::uint32_t kKeyStatusRsa = 0;
inline constexpr std::uint32_t kKeyStatusBytes = 1;
inline constexpr std::uint32_t kKeyStatusEcc = 2;

// SM2 key pairs under card key numbers 1..1024; curve slots 1..10 of
// 196-byte records.
inline constexpr std::uint32_t kEccKeyNumberMax = 1024;
inline constexpr std::uint32_t kCurveSlots = 10;
inline constexpr std::size_t kCurveRecordSize = 196;

// An SM2 key pair, big-endian values as in the API's records.
struct EccKeyPair {
    std::uint32_t bits = 256;
    std::array<std::uint8_t, 32> d{}, x{}, y{};
};

// An RSA key pair, big-endian values without leading zero bytes; qinv =
// q^-1 mod p. Card key numbers 1..1024, as for SM2.
struct RsaKeyPair {
    std::uint32_t bits = 0;
    std::vector<std::uint8_t> n, e, d, p, q, dp, dq, qinv;
};

// A module's work mode: the last 0x801 parameter (nullopt before any),
// status word 0 and whether 0x802 disabled backup.
struct WorkMode {
    std::optional<std::uint32_t> parameter;
    std::uint32_t status0 = 0;
    bool backupDisabled = false;
};

// Passwords by manager index, user id or card key number: the fields as
// the card keeps them (8 bytes, zero-filled).
using PasswordList = std::map<std::uint32_t, std::vector<std::uint8_t>>;

// The login password (16 bytes, nullopt when none is set) and the
// private-key access passwords by card key number.
struct Passwords {
    std::optional<std::vector<std::uint8_t>> login;
    PasswordList access;
};

// The stood-in IC card: initialised, its 8-byte PIN field, its data.
struct IcCard {
    bool initialised = false;
    std::vector<std::uint8_t> pin;
    std::vector<std::uint8_t> data;
};

// The curve the last 0x511 chose: its index (0: the record of the request,
// 1..10 a slot, 0x10001..0x10007 a built-in curve) and, but for a built-in
// curve, the record in the caller's order.
struct ChosenCurve {
    std::uint32_t index = 0;
    std::optional<std::vector<std::uint8_t>> record;
};

inline constexpr std::size_t kDeviceInfoSize = 100;
inline constexpr std::size_t kStatusWords = 32;
using DeviceInfo = std::array<std::uint8_t, kDeviceInfoSize>;

// One recorded request.
struct Frame {
    std::uint64_t seq;         // global order across all modules of the daemon
    std::uint64_t connection;  // which connection sent it (global, from 1)
    std::vector<std::uint8_t> bytes;
};

// A request refused because its length or capacity word is not the one of
// its command's layout in the module's generation.
struct LayoutRefusal {
    std::uint64_t seq;  // the request's number in the transcript
    std::uint32_t command;
    std::uint64_t requestWords;   // the words received
    std::uint64_t capacityWords;  // word 1 as sent
    std::uint64_t layoutWords;    // what the layout gives for this request
    std::uint64_t layoutCapacity;
};

struct Connections {
    std::uint64_t open;      // connections accepted and not yet closed
    std::uint64_t accepted;  // all accepted since start
};

struct ModuleNode {
    std::uint32_t interfaceClass;  // 1, 50, 91 or 121
    std::uint32_t member;          // index within the class
    unsigned familyBits;           // 32 or 16
    unsigned generation;           // cipher layouts: 1113, 15 or 22
    std::string path;              // the socket: <dir>/ztpci-<class>-<member>
};

// A raw SOCK_SEQPACKET connection to one module, exchanging as the library
// does: one write of the whole request, one read of at most the capacity.
class Connection {
public:
    explicit Connection(const std::string& socketPath);
    ~Connection();
    Connection(Connection&& other) noexcept;
    Connection& operator=(Connection&& other) noexcept;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    int fd() const { return fd_; }
    // The bytes read: empty when the stand-in closed the connection.
    std::vector<std::uint8_t> exchange(std::span<const std::uint8_t> request,
                                       std::size_t capacity = 65536);
    void close();

private:
    int fd_ = -1;
};

class Sim {
public:
    // Starts cardsim with its default profile (two 32-bit modules of class
    // 121, "KV22-XP-01" and "KV22-XP-02", firmware "FW42.6.1").
    Sim();
    // Starts cardsim with this profile text (format in cardsim/README.md).
    explicit Sim(std::string_view profileText);
    // Stops the daemon (SIGTERM, then SIGKILL after a bounded wait) and
    // removes the directory. Does nothing in a forked child of the owner.
    ~Sim();
    Sim(const Sim&) = delete;
    Sim& operator=(const Sim&) = delete;

    const std::string& dir() const { return dir_; }
    // Sets ZTKDM_DEVICE_DIR to dir() in this process.
    void useAsDeviceDir() const;
    pid_t pid() const { return pid_; }

    int moduleCount() const { return static_cast<int>(nodes_.size()); }
    const ModuleNode& node(int module) const;
    std::string nodePath(int module) const { return node(module).path; }
    Connection connect(int module) const { return Connection(nodePath(module)); }

    // Requests of one module in arrival order. Throws when some were not kept
    // (more than the transcript limit since the last clear).
    std::vector<Frame> transcript(int module);
    // Requests of one module refused for their length or capacity word,
    // in arrival order, since the transcript was last cleared.
    std::vector<LayoutRefusal> layoutRefusals(int module);
    void clearTranscript();                  // every module's (and the refusals)
    void setTranscriptLimit(std::size_t n);  // per module; default 100000
    std::uint64_t overlaps(int module);
    void clearOverlaps();  // every module's

    // Faults for module `module` and command `cmd` (or kAnyCommand), for the
    // next `count` uses (kEveryUse: until cleared). Of each kind the first
    // matching fault injected applies; kinds combine.
    // Status: the command is not run and the reply is {2, status}.
    void injectStatus(int module, std::uint32_t cmd, std::uint32_t status, std::uint32_t count = 1);
    // The same after `skip` matching uses have passed untouched.
    void injectStatusAfter(int module, std::uint32_t cmd, std::uint32_t skip, std::uint32_t status,
                           std::uint32_t count = 1);
    // Reply word 0 (the length word) replaced with lengthWord.
    void injectReplyLength(int module, std::uint32_t cmd, std::uint32_t lengthWord,
                           std::uint32_t count = 1);
    // Reply word `index` replaced with value (when the reply holds it).
    void injectReplyWord(int module, std::uint32_t cmd, std::uint32_t index, std::uint32_t value,
                         std::uint32_t count = 1);
    // Reply cut to at most `bytes` bytes (0: an empty packet).
    void injectTruncate(int module, std::uint32_t cmd, std::uint32_t bytes, std::uint32_t count = 1);
    // Reply padded with `fill` bytes to at least `bytes` bytes.
    void injectExtend(int module, std::uint32_t cmd, std::uint32_t bytes, std::uint32_t count = 1,
                      std::uint8_t fill = 0);
    // Waits `ms` milliseconds before serving (the module counts as busy);
    // abandoned, without effect or reply, if the peer hangs up meanwhile.
    void injectDelay(int module, std::uint32_t cmd, std::uint32_t ms, std::uint32_t count = 1);
    // Closes the connection instead of serving the request.
    void injectDrop(int module, std::uint32_t cmd, std::uint32_t count = 1);
    void clearFaults();
    void clearFaults(int module);

    // Card data at run time.
    void setDeviceName(int module, const std::vector<std::uint8_t>& bytes);  // 0 to 16 bytes
    void setDeviceName(int module, std::string_view text);
    void setFirmware(int module, const std::vector<std::uint8_t>& bytes);    // 0 to 16 bytes
    void setFirmware(int module, std::string_view text);
    void setStatusWord(int module, int index, std::uint32_t value);
    void setDeviceInfo(int module, const DeviceInfo& info);
    DeviceInfo deviceInfo(int module);
    std::vector<std::uint8_t> firmware(int module);
    std::array<std::uint32_t, kStatusWords> statusWords(int module);

    // The key store's back door. A slot's or KEK's 32 bytes, or nullopt when
    // it holds no key; the slots (1..65535) and KEK indexes (1..100) that
    // hold one, ascending.
    std::optional<std::vector<std::uint8_t>> slotKey(int module, std::uint32_t slot);
    std::optional<std::vector<std::uint8_t>> kek(int module, std::uint32_t index);
    std::vector<std::uint32_t> slots(int module);
    std::vector<std::uint32_t> keks(int module);
    // Store a key (0 to 32 bytes, zero-filled to 32) without a card command.
    void setSlot(int module, std::uint32_t slot, const std::vector<std::uint8_t>& key);
    void setKek(int module, std::uint32_t index, const std::vector<std::uint8_t>& key);
    // Removes every slot, KEK and key-status entry (of one module or all).
    void clearKeys();
    void clearKeys(int module);
    // What 0x226 answers for class 0 (RSA), 1 (bytes) or 2 (ECC): the count
    // word as given (it may differ from the elements: a lying card), and the
    // elements, words of the module's family (class 1: bytes), at most what
    // the reply's 400 data bytes hold.
    void setKeyStatus(int module, std::uint32_t cardClass, std::uint32_t count,
                      const std::vector<std::uint32_t>& elements);

    // SM2 key pairs by card key number: the pair or nullopt, the numbers
    // that hold one (ascending), and a store without a card command (the
    // public key D·G when x and y are all zero; a pair that is not D·G is refused).
    std::optional<EccKeyPair> eccKey(int module, std::uint32_t number);
    std::vector<std::uint32_t> eccKeys(int module);
    void setEccKey(int module, std::uint32_t number, const EccKeyPair& pair);
    // RSA key pairs by card key number: the pair or nullopt, the numbers
    // that hold one (ascending), and a store without a card command (a pair
    // whose parts do not belong together is refused).
    std::optional<RsaKeyPair> rsaKey(int module, std::uint32_t number);
    std::vector<std::uint32_t> rsaKeys(int module);
    void setRsaKey(int module, std::uint32_t number, const RsaKeyPair& pair);
    // The chosen curve (nullopt before any 0x511), a curve slot's record in
    // the caller's order (nullopt when empty) and the slots that hold one.
    std::optional<ChosenCurve> chosenCurve(int module);
    std::optional<std::vector<std::uint8_t>> curveSlot(int module, std::uint32_t slot);
    std::vector<std::uint32_t> curveSlots(int module);

    // The device-management state (see README.md): work mode, managers and
    // operators with their passwords, the user ids logged in, the login and
    // access passwords, the IC card, whose data (0 to 64 bytes) a test may set.
    WorkMode workMode(int module);
    PasswordList managers(int module);
    PasswordList operators(int module);
    std::vector<std::uint32_t> logins(int module);
    Passwords passwords(int module);
    IcCard icCard(int module);
    void setIcData(int module, const std::vector<std::uint8_t>& data);
    // The IC card's backup key components (48 bytes each) by number, and one
    // put on it, so that a test can carry the IC card to another module.
    std::map<std::uint32_t, std::vector<std::uint8_t>> icComponents(int module);
    void setIcComponent(int module, std::uint32_t number, const std::vector<std::uint8_t>& component);

    // The user-data area as raw bytes: its size (directory + data area), a
    // range of it, and a store without a card command (a corrupt directory, say).
    std::size_t userDataSize(int module);
    std::vector<std::uint8_t> userData(int module, std::uint32_t offset, std::uint32_t length);
    void setUserData(int module, std::uint32_t offset, const std::vector<std::uint8_t>& data);

    Connections connections(int module);
    // Waits until exactly `count` connections of the module are open; false
    // when that did not happen within timeoutMs (at most 120000).
    bool waitOpenConnections(int module, std::uint64_t count, std::uint32_t timeoutMs = 10000);

    // Clears transcripts, overlap counts and faults (not the card data).
    void reset();

    // Stops the daemon now; returns its exit code (0 for a clean stop,
    // 128 + signal when it was killed). Later calls return the same code.
    int stop();

    // One raw control request line; returns the answer line ("ok ..." or
    // "err ..."). Throws only when the daemon cannot be reached.
    std::string request(std::string_view line);

private:
    void start(const std::string* profileText);
    std::string ok(const std::string& line);  // the text after "ok", or throws
    std::string moduleArg(int module) const;

    std::string dir_;
    pid_t pid_ = -1;
    pid_t owner_ = -1;
    int stdinFd_ = -1;
    int exitCode_ = -1;
    std::vector<ModuleNode> nodes_;
};

}  // namespace cardsim
