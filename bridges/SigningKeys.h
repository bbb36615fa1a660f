// The keys the fast-signing bridge has loaded into the signing client. Java
// never sees the client's key pointer: it holds an 8-byte token that stands
// for it. Tokens come from a counter that only grows, so a freed token is
// never handed out again; 0 is never a token (all-zero key bytes mean "no
// key"). A forged, freed or zero token finds nothing, and nothing reaches
// the client.
//
// A signature in flight holds a Lease on its key; Remove takes the token out
// at once (no new lease can start) and then waits until every lease on it
// has ended, so the client's free never overlaps a signature with that key.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <unordered_map>

namespace bridges {

class SigningKeys {
public:
    class Lease {
    public:
        Lease() = default;
        Lease(Lease&& other) noexcept;
        Lease& operator=(Lease&&) = delete;
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        ~Lease() { Release(); }

        explicit operator bool() const { return key_ != nullptr; }
        void* key() const { return key_; }
        // Ends the lease early (the key is no longer used).
        void Release();

    private:
        friend class SigningKeys;
        Lease(SigningKeys* owner, uint64_t token, void* key)
            : owner_(owner), token_(token), key_(key) {}
        SigningKeys* owner_ = nullptr;
        uint64_t token_ = 0;
        void* key_ = nullptr;
    };

    // The token for a key the client handed out; 0 when it could not be
    // registered (no memory), and the caller must free the key itself.
    uint64_t Add(void* key) noexcept;
    // A lease on the key of a token; empty for an unknown or removed token.
    Lease Acquire(uint64_t token) noexcept;
    // Takes the token out and returns its key once no lease holds it, for
    // the caller to free; null when the token is unknown or already removed
    // (a second free, or one racing another).
    void* Remove(uint64_t token) noexcept;

    // The registry of the process.
    static SigningKeys& Process();

private:
    struct Entry {
        void* key;
        unsigned leases;
        bool removing;
    };
    void End(uint64_t token) noexcept;

    std::mutex mutex_;
    std::condition_variable released_;
    std::unordered_map<uint64_t, Entry> entries_;
    uint64_t next_ = 1;
};

}  // namespace bridges
