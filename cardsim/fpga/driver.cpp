#include "driver.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "../text.h"
#include "card.h"
#include "fpgasim.h"
#include "real.h"

namespace fpgasim {

namespace {

constexpr char kNodePrefix[] = "/dev/QKDR";
// Lines kept in the log; later ones are counted, not kept.
constexpr size_t kLogLimit = 100000;
// Bytes of a frame shown in its log line.
constexpr size_t kLogFrameBytes = 4096;
// Fault keys of control calls, beside the command codes 0-255 and the probe.
constexpr int kControlKey = 0x10000;

// The control-call block as the driver reads it: four fields as wide as a
// pointer (16 bytes in a 32-bit process, 32 in a 64-bit one).
struct IoBlock {
    uintptr_t inLength;
    uintptr_t in;
    uintptr_t outLength;
    uintptr_t out;
};

enum ControlCode : unsigned long {
    kExist = 0x80,
    kAllocKeyObject = 0x81,
    kFreeKeyObject = 0x82,
    kGetKeyObject = 0x83,
    kSetKeyObject = 0x84,
    kLockKeyObject = 0x85,
    kUnLockKeyObject = 0x86,
    kReset = 0x87,
};

struct Fault {
    int key;
    int kind;
    uint32_t value;
    unsigned count;  // 0: until cleared
    unsigned skip;   // matching writes still to let pass before it applies
    // Counts every matching write while it lets writes pass, also one an
    // earlier fault takes (fpgasim_inject_nth); otherwise only the writes
    // that reach it.
    bool everyWrite = false;
};

// The longest a write is held when the fault gives no bound.
constexpr uint32_t kLongestHold = 10000;

// An open node: its path, and whether a card reset came after its open (a
// stale descriptor: every write fails with EACCES).
struct Node {
    std::string path;
    bool stale = false;
};

struct State {
    std::mutex mutex;
    std::condition_variable unlocked;  // a key object was unlocked or freed
    std::condition_variable holds;     // a write was held, or the held ones released
    unsigned held = 0;                 // writes waiting in FPGASIM_HOLD
    uint64_t releases = 0;             // fpgasim_release and fpgasim_reset calls
    Card card;
    KeyObjectTable keyObjects;
    Card atLoad;  // the card after the settings file: what a reset goes back to
    std::map<int, Node> nodes;  // descriptor -> node
    uint32_t keyObjectStart = 1;  // the first identifier after a reset
    std::map<std::string, int> nodeErrors;
    std::vector<Fault> faults;
    std::vector<std::string> log;
    size_t logDropped = 0;
    std::string logFile;  // also appended to when set
};

State& S() {
    static State* state = new State;  // never destroyed: calls may come during exit
    return *state;
}

// Whether a line goes anywhere: to the log file, or into the log below its
// cap. A line that goes nowhere is only counted, never formatted.
bool Logging(const State& s) { return !s.logFile.empty() || s.log.size() < kLogLimit; }

// Writes the line `format` gives (called only when the line goes anywhere).
template <class Format>
void Log(State& s, Format format) {
    if (!Logging(s)) {
        ++s.logDropped;
        return;
    }
    std::string line = format();
    if (!s.logFile.empty()) {
        const int fd =
            real::open(s.logFile.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        if (fd >= 0) {
            const std::string text = line + "\n";
            if (real::write(fd, text.data(), text.size()) < 0) {
                // A log file that cannot be written is no reason to fail the call.
            }
            real::close(fd);
        }
    }
    if (s.log.size() < kLogLimit) {
        s.log.push_back(std::move(line));
    } else {
        ++s.logDropped;
    }
}

void Log(State& s, const char* line) {
    Log(s, [line] { return std::string(line); });
}

// The hex of a frame of n bytes: its first kLogFrameBytes (all that is read
// of data) and the count of the rest.
std::string Hex(const void* data, size_t n) {
    const auto* p = static_cast<const uint8_t*>(data);
    std::string text = cardsim::toHex(p, n < kLogFrameBytes ? n : kLogFrameBytes);
    if (n > kLogFrameBytes) {
        text += '+';
        text += std::to_string(n - kLogFrameBytes);
    }
    return text;
}

// The first fault that matches the key, one use spent. A fault that still
// has writes to let pass counts this one and the search goes on; past the
// fault that applies, only the faults that count every write count it.
bool TakeFault(State& s, int key, Fault* out) {
    auto taken = s.faults.end();
    for (auto it = s.faults.begin(); it != s.faults.end(); ++it) {
        if (it->key != key && !(it->key == FPGASIM_ANY_COMMAND && key >= 0 && key <= 0xFF))
            continue;
        if (it->skip != 0) {
            if (it->everyWrite || taken == s.faults.end()) --it->skip;
            continue;
        }
        if (taken == s.faults.end()) taken = it;
    }
    if (taken == s.faults.end()) return false;
    *out = *taken;
    if (taken->count == 1) {
        s.faults.erase(taken);
    } else if (taken->count > 1) {
        --taken->count;
    }
    return true;
}

// FPGASIM_HOLD: the write waits, the driver's lock given up meanwhile, until
// the test releases it or the bound passes (so no test can hang on it).
void Hold(State& s, std::unique_lock<std::mutex>& lock, uint32_t ms) {
    const auto until =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(ms != 0 ? ms : kLongestHold);
    const uint64_t releases = s.releases;
    ++s.held;
    s.holds.notify_all();
    const bool released = s.holds.wait_until(lock, until, [&] { return s.releases != releases; });
    --s.held;
    if (!released) Log(s, "hold expired");
}

// Runs one frame on the card with the fault that applies; returns what the
// write returns (errno set for -1).
ssize_t Exchange(State& s, std::unique_lock<std::mutex>& lock, uint8_t* frame, size_t length) {
    Fault fault{};
    const int key = length == 0 ? FPGASIM_PROBE : length < 2 ? -2 : frame[1];
    const bool faulted = TakeFault(s, key, &fault);
    if (faulted && fault.kind == FPGASIM_WRITE_ERROR) {
        errno = static_cast<int>(fault.value);
        return -1;
    }
    if (length == 0) return 0;  // a probe: only a write error applies
    if (faulted && fault.kind == FPGASIM_SHORT_WRITE)
        return static_cast<ssize_t>(fault.value < length ? fault.value : length - 1);
    if (length < 4) {  // no room for a status
        errno = EINVAL;
        return -1;
    }
    if (faulted && fault.kind == FPGASIM_NO_ANSWER) return static_cast<ssize_t>(length);
    if (faulted && fault.kind == FPGASIM_ECHO_32) {
        for (size_t i = 32; i < length; ++i) frame[i] = static_cast<uint8_t>(~frame[i]);
        return static_cast<ssize_t>(length);
    }
    if (faulted && fault.kind == FPGASIM_DELAY)
        std::this_thread::sleep_for(std::chrono::milliseconds(fault.value));
    if (faulted && fault.kind == FPGASIM_HOLD) Hold(s, lock, fault.value);
    if (faulted && fault.kind == FPGASIM_STATUS) {
        frame[0] = static_cast<uint8_t>(fault.value >> 8);
        frame[1] = static_cast<uint8_t>(fault.value);
        frame[2] = frame[3] = 0;
        return static_cast<ssize_t>(length);
    }
    if (frame[0] == 0 && (frame[1] == 0x01 || frame[1] == 0x02)) {
        AnswerBulk(s.card, frame, length);
    } else {
        s.card.Answer(frame, length);
    }
    if (faulted && fault.kind == FPGASIM_REPLY_LENGTH) {
        frame[2] = static_cast<uint8_t>(fault.value >> 8);
        frame[3] = static_cast<uint8_t>(fault.value);
    }
    return static_cast<ssize_t>(length);
}

// A key-object call (0x81-0x86) on the control block: input and output as
// README.md lists them. Returns 0 or the errno value. A lock waits while
// another caller holds the object.
int KeyObjectCall(State& s, std::unique_lock<std::mutex>& lock, unsigned long code,
                  const IoBlock& block) {
    const auto* in = reinterpret_cast<const uint8_t*>(block.in);
    auto* out = reinterpret_cast<uint8_t*>(block.out);
    uint32_t id = 0;
    if (code != kAllocKeyObject) {
        const size_t inLength = code == kSetKeyObject ? 4 + kKeyObjectSize : 4;
        if (in == nullptr || block.inLength != inLength) return EINVAL;
        std::memcpy(&id, in, 4);
    }
    switch (code) {
        case kAllocKeyObject: {
            if (out == nullptr || block.outLength < 4) return EINVAL;
            const int error = s.keyObjects.Alloc(&id);
            if (error == 0) std::memcpy(out, &id, 4);
            return error;
        }
        case kFreeKeyObject: {
            const int error = s.keyObjects.Free(id);
            s.unlocked.notify_all();
            return error;
        }
        case kGetKeyObject:
            if (out == nullptr || block.outLength < kKeyObjectSize) return EINVAL;
            return s.keyObjects.Get(id, out);
        case kSetKeyObject:
            return s.keyObjects.Set(id, in + 4);
        case kLockKeyObject: {
            if (out == nullptr || block.outLength < 5) return EINVAL;
            uint32_t slot = 0;
            bool reload = false;
            int error = 0;
            while ((error = s.keyObjects.Lock(id, &slot, &reload)) == EBUSY) s.unlocked.wait(lock);
            if (error != 0) return error;
            std::memcpy(out, &slot, 4);
            out[4] = reload ? 1 : 0;
            return 0;
        }
        default: {
            const int error = s.keyObjects.Unlock(id);
            s.unlocked.notify_all();
            return error;
        }
    }
}

std::string Result(long result, int error) {
    return result < 0 ? "-1 errno " + std::to_string(error) : std::to_string(result);
}

std::string HexCode(unsigned long code) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%lx", code);
    return text;
}

// "N name": container N (0-19) gets the name (the rest of the line).
bool ContainerSetting(Card& card, const std::string& value) {
    const size_t space = value.find(' ');
    if (space == std::string::npos) return false;
    const auto number = cardsim::parseU32(std::string_view(value).substr(0, space));
    const std::string name(cardsim::trim(std::string_view(value).substr(space + 1)));
    if (!number || *number >= kContainers || name.empty() || name.size() > 255) return false;
    card.containers.containers[*number].name = name;
    return true;
}

// Settings of the file FPGASIM_CONFIG names, read at load: "key = value"
// lines, '#' comments. Keys: user_pin, so_pin, log, access_state,
// key_object_start, containers (1-20), container. A name given to a
// container past the count (in any order of the lines) is reported and left
// out.
void ReadConfig(State& s, const char* path) {
    std::ifstream in(path);
    if (!in) {
        std::fprintf(stderr, "fpgasim: cannot read %s\n", path);
        return;
    }
    std::string line;
    std::optional<uint32_t> number;
    size_t count = kContainers;
    while (std::getline(in, line)) {
        const std::string_view text = cardsim::trim(line);
        if (text.empty() || text[0] == '#') continue;
        const size_t eq = text.find('=');
        const std::string key(cardsim::trim(text.substr(0, eq)));
        const std::string value(eq == std::string_view::npos ? ""
                                                             : cardsim::trim(text.substr(eq + 1)));
        if (eq != std::string_view::npos && key == "user_pin") {
            s.card.userPin = MakePinField(value.c_str());
        } else if (eq != std::string_view::npos && key == "so_pin") {
            s.card.soPin = MakePinField(value.c_str());
        } else if (eq != std::string_view::npos && key == "log") {
            s.logFile = value;
        } else if (eq != std::string_view::npos && key == "access_state" &&
                   (number = cardsim::parseU32(value))) {
            s.card.accessState = *number;
        } else if (eq != std::string_view::npos && key == "key_object_start" &&
                   (number = cardsim::parseU32(value)) && *number != 0) {
            s.keyObjectStart = *number;
        } else if (eq != std::string_view::npos && key == "containers" &&
                   (number = cardsim::parseU32(value)) && *number >= 1 &&
                   *number <= kContainers) {
            count = *number;
        } else if (eq != std::string_view::npos && key == "container" &&
                   ContainerSetting(s.card, value)) {
        } else {
            std::fprintf(stderr, "fpgasim: %s: line ignored: %s\n", path, line.c_str());
        }
    }
    for (size_t c = count; c < kContainers; ++c) {
        if (s.card.containers.containers[c].name.empty()) continue;
        std::fprintf(stderr, "fpgasim: %s: container %zu is past the last (containers = %zu): "
                     "its name is ignored\n", path, c, count);
    }
    s.card.containers.SetCount(count);
}

__attribute__((constructor)) void LoadSettings() {
    State& s = S();
    const std::lock_guard<std::mutex> lock(s.mutex);
    if (const char* log = std::getenv("FPGASIM_LOG")) s.logFile = log;
    if (const char* config = std::getenv("FPGASIM_CONFIG")) ReadConfig(s, config);
    s.atLoad = s.card;
    s.keyObjects.SetNextId(s.keyObjectStart);
}

}  // namespace

bool IsNodePath(const char* path) {
    return path != nullptr && std::strncmp(path, kNodePrefix, sizeof kNodePrefix - 1) == 0;
}

int OpenNode(const char* path) {
    State& s = S();
    const std::lock_guard<std::mutex> lock(s.mutex);
    int fd = -1;
    int error = 0;
    const auto refused = s.nodeErrors.find(path);
    if (refused != s.nodeErrors.end()) {
        error = refused->second;
    } else {
        fd = ::memfd_create(path + 5, MFD_CLOEXEC);  // the name shows in /proc/PID/fd
        if (fd < 0) error = errno;
    }
    if (fd >= 0) s.nodes[fd] = Node{path};
    Log(s, [&] { return std::string("open ") + path + " -> " + Result(fd, error); });
    errno = error;
    return fd;
}

int CloseNode(int fd, bool* ours) {
    State& s = S();
    const std::lock_guard<std::mutex> lock(s.mutex);
    const auto node = s.nodes.find(fd);
    *ours = node != s.nodes.end();
    if (!*ours) return 0;
    // Forgotten before the number goes back to the kernel, under the lock,
    // so a descriptor opened meanwhile elsewhere is never taken for a node.
    s.nodes.erase(node);
    const int result = real::close(fd);
    const int error = errno;
    Log(s, [&] { return "close " + std::to_string(fd) + " -> " + Result(result, error); });
    errno = error;
    return result;
}

ssize_t WriteNode(int fd, const void* data, size_t length, bool* ours) {
    State& s = S();
    std::unique_lock<std::mutex> lock(s.mutex);
    const auto node = s.nodes.find(fd);
    *ours = node != s.nodes.end();
    if (!*ours) return 0;
    // The driver answers in the caller's buffer, as the real one does.
    auto* frame = static_cast<uint8_t*>(const_cast<void*>(data));
    // The request's shown bytes, kept raw: formatted only if its line is
    // written, after the exchange has answered over them.
    uint8_t request[kLogFrameBytes];
    std::memcpy(request, frame, std::min(length, kLogFrameBytes));
    ssize_t result = -1;
    if (node->second.stale) {
        errno = EACCES;  // opened before the card's reset: nothing reaches the card
    } else {
        result = Exchange(s, lock, frame, length);  // a hold gives the lock up: `node` is not used after
    }
    const int error = errno;
    Log(s, [&] {
        std::string line = "write " + std::to_string(fd) + " " + std::to_string(length) + " " +
                           Hex(request, length) + " -> " + Result(result, error);
        if (result >= 0) line += " " + Hex(frame, length);
        return line;
    });
    errno = error;
    return result;
}

int DupNode(int from, int to, int flags, bool* ours) {
    State& s = S();
    const std::lock_guard<std::mutex> lock(s.mutex);
    const auto source = s.nodes.find(from);
    const auto target = s.nodes.find(to);
    *ours = source != s.nodes.end() || target != s.nodes.end();
    if (!*ours) return 0;
    // Under the lock, so no write sees the number between its two meanings.
    const int result = from == to && flags == 0 ? to : real::dup3(from, to, flags);
    const int error = errno;
    if (result >= 0 && from != to) {
        if (source != s.nodes.end()) {
            s.nodes[to] = source->second;  // the same open node, stale or not
        } else {
            s.nodes.erase(target);
        }
    }
    Log(s, [&] {
        return "dup " + std::to_string(from) + " " + std::to_string(to) + " -> " +
               Result(result, error);
    });
    errno = error;
    return result;
}

int ControlNode(int fd, unsigned long code, void* argument, bool* ours) {
    State& s = S();
    std::unique_lock<std::mutex> lock(s.mutex);
    *ours = s.nodes.count(fd) != 0;
    if (!*ours) return 0;
    IoBlock block{};
    if (argument != nullptr) std::memcpy(&block, argument, sizeof block);
    int result = 0;
    int error = 0;
    Fault fault{};
    if (code <= 0xFFFF && TakeFault(s, kControlKey | static_cast<int>(code), &fault)) {
        result = -1;
        error = static_cast<int>(fault.value);
    } else if (code == kExist || code == kReset) {
        result = 0;
    } else if (code >= kAllocKeyObject && code <= kUnLockKeyObject) {
        error = KeyObjectCall(s, lock, code, block);
        result = error == 0 ? 0 : -1;
    } else {
        result = -1;
        error = ENOTTY;
    }
    Log(s, [&] {
        return "ioctl " + std::to_string(fd) + " " + HexCode(code) + " " +
               std::to_string(block.inLength) + " " + std::to_string(block.outLength) + " -> " +
               Result(result, error);
    });
    errno = error;
    return result;
}

void WithCard(const std::function<void(Card&)>& f) {
    State& s = S();
    const std::lock_guard<std::mutex> lock(s.mutex);
    f(s.card);
}

}  // namespace fpgasim

using fpgasim::S;
using fpgasim::State;

extern "C" {

FPGASIM_API void fpgasim_reset(void) {
    State& s = S();
    const std::lock_guard<std::mutex> lock(s.mutex);
    s.card = s.atLoad;
    s.keyObjects = fpgasim::KeyObjectTable();
    s.keyObjects.SetNextId(s.keyObjectStart);
    s.unlocked.notify_all();
    s.faults.clear();
    ++s.releases;  // a held write goes on
    s.holds.notify_all();
    s.nodeErrors.clear();
    s.log.clear();
    s.logDropped = 0;
}

FPGASIM_API int fpgasim_inject(int command, int kind, uint32_t value, unsigned count) {
    return fpgasim_inject_after(command, 0, kind, value, count);
}

static int InjectWriteFault(const fpgasim::Fault& fault) {
    const bool keyOk = fault.key == FPGASIM_ANY_COMMAND || fault.key == FPGASIM_PROBE ||
                       (fault.key >= 0 && fault.key <= 0xFF);
    if (!keyOk || fault.kind < FPGASIM_NO_ANSWER || fault.kind > FPGASIM_HOLD) return -1;
    State& s = S();
    const std::lock_guard<std::mutex> lock(s.mutex);
    s.faults.push_back(fault);
    return 0;
}

FPGASIM_API int fpgasim_inject_after(int command, unsigned skip, int kind, uint32_t value,
                                     unsigned count) {
    return InjectWriteFault({command, kind, value, count, skip});
}

FPGASIM_API int fpgasim_inject_nth(int command, unsigned nth, int kind, uint32_t value) {
    if (nth == 0) return -1;
    return InjectWriteFault({command, kind, value, 1, nth - 1, true});
}

FPGASIM_API int fpgasim_wait_held(unsigned ms) {
    State& s = S();
    std::unique_lock<std::mutex> lock(s.mutex);
    s.holds.wait_for(lock, std::chrono::milliseconds(ms), [&] { return s.held != 0; });
    return static_cast<int>(s.held);
}

FPGASIM_API int fpgasim_release(void) {
    State& s = S();
    const std::lock_guard<std::mutex> lock(s.mutex);
    const auto released = static_cast<int>(s.held);
    ++s.releases;
    s.holds.notify_all();
    return released;
}

FPGASIM_API void fpgasim_card_reset(void) {
    State& s = S();
    const std::lock_guard<std::mutex> lock(s.mutex);
    for (auto& [fd, node] : s.nodes) node.stale = true;
    s.card.accessState = 0;
    s.card.challenge.reset();
    Log(s, "card reset");
}

FPGASIM_API int fpgasim_open_node_count(void) {
    State& s = S();
    const std::lock_guard<std::mutex> lock(s.mutex);
    return static_cast<int>(s.nodes.size());
}

FPGASIM_API int fpgasim_set_key_object_start(uint32_t first) {
    if (first == 0) return -1;
    State& s = S();
    const std::lock_guard<std::mutex> lock(s.mutex);
    s.keyObjects.SetNextId(first);
    return 0;
}

FPGASIM_API int fpgasim_inject_control(uint32_t code, int error, unsigned count) {
    if (code > 0xFFFF || error <= 0) return -1;
    State& s = S();
    const std::lock_guard<std::mutex> lock(s.mutex);
    s.faults.push_back({fpgasim::kControlKey | static_cast<int>(code), FPGASIM_WRITE_ERROR,
                        static_cast<uint32_t>(error), count, 0});
    return 0;
}

FPGASIM_API void fpgasim_clear_faults(void) {
    State& s = S();
    const std::lock_guard<std::mutex> lock(s.mutex);
    s.faults.clear();
}

FPGASIM_API int fpgasim_set_node_error(const char* path, int error) {
    if (!fpgasim::IsNodePath(path) || error < 0) return -1;
    State& s = S();
    const std::lock_guard<std::mutex> lock(s.mutex);
    if (error == 0) {
        s.nodeErrors.erase(path);
    } else {
        s.nodeErrors[path] = error;
    }
    return 0;
}

FPGASIM_API size_t fpgasim_log(char* out, size_t capacity) {
    State& s = S();
    const std::lock_guard<std::mutex> lock(s.mutex);
    std::string text;
    for (const std::string& line : s.log) text += line + "\n";
    if (s.logDropped != 0) text += "dropped " + std::to_string(s.logDropped) + "\n";
    if (out != nullptr && capacity != 0) {
        const size_t n = text.size() < capacity - 1 ? text.size() : capacity - 1;
        std::memcpy(out, text.data(), n);
        out[n] = '\0';
    }
    return text.size();
}

FPGASIM_API void fpgasim_clear_log(void) {
    State& s = S();
    const std::lock_guard<std::mutex> lock(s.mutex);
    s.log.clear();
    s.logDropped = 0;
}

FPGASIM_API void fpgasim_set_pins(const char* user, const char* so) {
    State& s = S();
    const std::lock_guard<std::mutex> lock(s.mutex);
    if (user != nullptr) s.card.userPin = fpgasim::MakePinField(user);
    if (so != nullptr) s.card.soPin = fpgasim::MakePinField(so);
}

FPGASIM_API uint32_t fpgasim_access_state(void) {
    State& s = S();
    const std::lock_guard<std::mutex> lock(s.mutex);
    return s.card.accessState;
}

FPGASIM_API void fpgasim_set_access_state(uint32_t state) {
    State& s = S();
    const std::lock_guard<std::mutex> lock(s.mutex);
    s.card.accessState = state;
}

FPGASIM_API int fpgasim_challenge(uint8_t out[8]) {
    State& s = S();
    const std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.card.challenge) return 0;
    std::memcpy(out, s.card.challenge->data(), 8);
    return 1;
}

FPGASIM_API int fpgasim_set_apdu_reply(const uint8_t* reply, size_t length) {
    if (length > 1020) return -1;
    State& s = S();
    const std::lock_guard<std::mutex> lock(s.mutex);
    if (reply == nullptr) {
        s.card.apduReply.reset();
    } else {
        s.card.apduReply = std::vector<uint8_t>(reply, reply + length);
    }
    return 0;
}

FPGASIM_API int fpgasim_key_object(uint32_t id, uint8_t out[60]) {
    State& s = S();
    const std::lock_guard<std::mutex> lock(s.mutex);
    return s.keyObjects.Get(id, out) == 0 ? 1 : 0;
}

FPGASIM_API int fpgasim_key_object_count(void) {
    State& s = S();
    const std::lock_guard<std::mutex> lock(s.mutex);
    return static_cast<int>(s.keyObjects.Count());
}

FPGASIM_API int fpgasim_set_key_object_exportable(uint32_t id, int exportable) {
    State& s = S();
    const std::lock_guard<std::mutex> lock(s.mutex);
    fpgasim::KeyObject* object = s.keyObjects.Find(id);
    if (object == nullptr) return -1;
    object->bytes[0] = exportable != 0 ? 1 : 0;
    return 0;
}

FPGASIM_API int fpgasim_force_reload(uint32_t id) {
    State& s = S();
    const std::lock_guard<std::mutex> lock(s.mutex);
    return s.keyObjects.ForceReload(id, s.card.keys) ? 0 : -1;
}

FPGASIM_API int fpgasim_slot_key(uint32_t slot, uint8_t key[16], uint32_t* alg) {
    State& s = S();
    const std::lock_guard<std::mutex> lock(s.mutex);
    if (slot >= fpgasim::kCardSlots || !s.card.keys.slots[slot].loaded) return 0;
    std::memcpy(key, s.card.keys.slots[slot].key.data(), 16);
    if (alg != nullptr) *alg = s.card.keys.slots[slot].alg;
    return 1;
}

FPGASIM_API int fpgasim_stored_key(uint32_t index, uint8_t key[16]) {
    State& s = S();
    const std::lock_guard<std::mutex> lock(s.mutex);
    const auto it = s.card.keys.stored.find(index);
    if (it == s.card.keys.stored.end()) return 0;
    std::memcpy(key, it->second.data(), 16);
    return 1;
}

FPGASIM_API int fpgasim_set_stored_key(uint32_t index, const uint8_t key[16]) {
    State& s = S();
    const std::lock_guard<std::mutex> lock(s.mutex);
    if (key == nullptr) {
        s.card.keys.stored.erase(index);
    } else {
        std::memcpy(s.card.keys.stored[index].data(), key, 16);
    }
    return 0;
}

}  // extern "C"
