#include "module.h"

#include <chrono>
#include <string_view>

#include "management_commands.h"
#include "rsa_commands.h"
#include "user_data_commands.h"

namespace cardsim {

Module::Module(const ModuleProfile& p, std::atomic<std::uint64_t>& sequence)
    : class_(p.interfaceClass),
      member_(p.member),
      family_(p.family),
      generation_(p.generation),
      sequence_(sequence) {
    card_.generation = p.generation;
    card_.interfaceClass = p.interfaceClass;
    card_.cardType = p.cardType;
    card_.refuseRevForm = p.refuseRevForm;
    card_.deviceInfo = p.deviceInfo;
    card_.firmware = p.firmware;
    card_.status = p.status;
    const std::string_view icData = kDefaultIcData;
    card_.management.ic.data.assign(icData.begin(), icData.end());
    card_.userData.assign(userDataSize(p.family, rsaCardType(card_)), 0);
}

std::string Module::nodeName() const {
    return "ztpci-" + std::to_string(class_) + "-" + std::to_string(member_);
}

std::uint64_t Module::record(std::uint64_t connection, std::span<const std::uint8_t> bytes) {
    // The number is drawn under the transcript lock, so a module's transcript
    // is always in sequence order.
    std::lock_guard<std::mutex> lock(transcriptMutex_);
    const std::uint64_t seq = ++sequence_;
    if (transcript_.size() < transcriptLimit_) {
        transcript_.push_back({seq, connection, {bytes.begin(), bytes.end()}});
    } else {
        ++dropped_;
    }
    return seq;
}

std::vector<TranscriptEntry> Module::transcript(std::uint64_t& dropped) const {
    std::lock_guard<std::mutex> lock(transcriptMutex_);
    dropped = dropped_;
    return transcript_;
}

void Module::clearTranscript() {
    std::lock_guard<std::mutex> lock(transcriptMutex_);
    transcript_.clear();
    transcript_.shrink_to_fit();
    dropped_ = 0;
    refusals_.clear();
}

void Module::recordRefusal(const LayoutRefusal& r) {
    std::lock_guard<std::mutex> lock(transcriptMutex_);
    if (refusals_.size() < transcriptLimit_) refusals_.push_back(r);
}

std::vector<LayoutRefusal> Module::refusals() const {
    std::lock_guard<std::mutex> lock(transcriptMutex_);
    return refusals_;
}

void Module::setTranscriptLimit(std::size_t limit) {
    std::lock_guard<std::mutex> lock(transcriptMutex_);
    transcriptLimit_ = limit;
}

void Module::beginRequest() {
    if (inFlight_.fetch_add(1) > 0) overlaps_.fetch_add(1);
}

void Module::endRequest() { inFlight_.fetch_sub(1); }

void Module::addFault(const Fault& f) {
    std::lock_guard<std::mutex> lock(faultMutex_);
    faults_.push_back(f);
}

void Module::clearFaults() {
    std::lock_guard<std::mutex> lock(faultMutex_);
    faults_.clear();
}

std::optional<Fault> Module::take(FaultKind a, FaultKind b, std::optional<std::uint32_t> command) {
    std::lock_guard<std::mutex> lock(faultMutex_);
    for (auto it = faults_.begin(); it != faults_.end(); ++it) {
        if (it->kind != a && it->kind != b) continue;
        if (it->command && it->command != command) continue;
        if (it->skip != 0) {
            --it->skip;
            continue;
        }
        const Fault f = *it;
        if (it->remaining != 0 && --it->remaining == 0) faults_.erase(it);
        return f;
    }
    return std::nullopt;
}

std::optional<std::uint32_t> Module::takeDelay(std::optional<std::uint32_t> command) {
    if (auto f = take(FaultKind::Delay, FaultKind::Delay, command)) return f->value;
    return std::nullopt;
}

bool Module::takeDrop(std::optional<std::uint32_t> command) {
    return take(FaultKind::Drop, FaultKind::Drop, command).has_value();
}

ReplyFaults Module::takeReplyFaults(std::optional<std::uint32_t> command) {
    ReplyFaults r;
    if (auto f = take(FaultKind::Status, FaultKind::Status, command)) r.status = f->value;
    if (auto f = take(FaultKind::LengthWord, FaultKind::LengthWord, command)) r.lengthWord = f->value;
    r.word = take(FaultKind::Word, FaultKind::Word, command);
    r.size = take(FaultKind::Truncate, FaultKind::Extend, command);
    return r;
}

void Module::connectionOpened() {
    {
        std::lock_guard<std::mutex> lock(connMutex_);
        ++open_;
        ++accepted_;
    }
    connChanged_.notify_all();
}

void Module::connectionClosed() {
    {
        std::lock_guard<std::mutex> lock(connMutex_);
        --open_;
    }
    connChanged_.notify_all();
}

void Module::connections(std::uint64_t& open, std::uint64_t& accepted) const {
    std::lock_guard<std::mutex> lock(connMutex_);
    open = open_;
    accepted = accepted_;
}

bool Module::waitOpen(std::uint64_t count, std::uint32_t ms, std::uint64_t& open) {
    std::unique_lock<std::mutex> lock(connMutex_);
    const bool reached = connChanged_.wait_for(lock, std::chrono::milliseconds(ms),
                                               [&] { return open_ == count || stopping_; });
    open = open_;
    return reached && open_ == count;
}

void Module::stopWaiters() {
    {
        std::lock_guard<std::mutex> lock(connMutex_);
        stopping_ = true;
    }
    connChanged_.notify_all();
}

}  // namespace cardsim
