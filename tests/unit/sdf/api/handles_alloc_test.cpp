// The handle registry when memory runs out. This executable replaces the
// global operator new so that a thread can make its n-th allocation from now
// throw; each case fails every allocation of the step in turn. A failed
// publish or take leaves the registry as it was, releases nothing under the
// registry's lock, and a key handle that could not be published has its
// card slot deleted. Nothing leaks (LeakSanitizer in the asan build).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

#include "api/handles.h"
#include "sdf.h"
#include "sdf_card.h"

namespace {

thread_local long tFailAfter = 0;  // 0: off; n: the n-th allocation from now throws
thread_local bool tFailed = false;

void* Allocate(std::size_t size) {
    if (tFailAfter > 0 && --tFailAfter == 0) {
        tFailed = true;
        throw std::bad_alloc();
    }
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}

}  // namespace

// Every unaligned form, so that no allocation pairs with another
// allocator's release (the sanitizers' own operators among them).
void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return Allocate(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
    return operator new(size, tag);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace ztkdm::test {
namespace {

// Arms the calling thread's n-th allocation to fail for one step; true
// afterwards when it did.
class FailingAllocation {
public:
    explicit FailingAllocation(long n) {
        tFailed = false;
        tFailAfter = n;
    }
    ~FailingAllocation() { tFailAfter = 0; }
    FailingAllocation(const FailingAllocation&) = delete;
    FailingAllocation& operator=(const FailingAllocation&) = delete;
    bool failed() const { return tFailed; }
};

// An object whose release is recorded, with whether a registry lookup from
// another thread got through while it ran (it cannot while the registry's
// lock is held; the probe then finishes after the lock, and is joined).
struct Release {
    int count = 0;
    bool registryFree = false;
    std::thread probe;
    ~Release() {
        if (probe.joinable()) probe.join();
    }

    std::shared_ptr<void> Object() {
        return std::shared_ptr<void>(new int(0), [this](void* p) {
            delete static_cast<int*>(p);
            ++count;
            auto state = std::make_shared<std::pair<std::mutex, std::condition_variable>>();
            auto done = std::make_shared<bool>(false);
            probe = std::thread([state, done] {
                FindHandle(HandleKind::Agreement, nullptr);
                std::lock_guard<std::mutex> g(state->first);
                *done = true;
                state->second.notify_all();
            });
            std::unique_lock<std::mutex> g(state->first);
            registryFree =
                state->second.wait_for(g, std::chrono::seconds(1), [&] { return *done; });
        });
    }
};

// A distinct owner value per case.
SGD_HANDLE OwnerOf(const void* p) { return const_cast<void*>(p); }

// Publish with each of its allocations failing in turn, with the caller
// keeping a reference (keys, sessions, devices) or handing its only one over
// (modules, agreements).
TEST(HandlesOutOfMemory, AFailedPublishRegistersNothingAndReleasesOutsideTheLock) {
    for (bool callerKeepsOne : {true, false}) {
        SCOPED_TRACE(callerKeepsOne ? "caller keeps a reference" : "caller hands it over");
        long n = 1;
        for (;; ++n) {
            SCOPED_TRACE(n);
            Release release;
            std::shared_ptr<void> object = release.Object();
            std::shared_ptr<void> kept = callerKeepsOne ? object : nullptr;
            SGD_HANDLE handle = OwnerOf(&n);
            bool published = false, failed = false;
            {
                FailingAllocation failing(n);
                published =
                    PublishHandle(HandleKind::Agreement, std::move(object), OwnerOf(&release),
                                  &handle);
                failed = failing.failed();
            }
            if (!failed) {
                ASSERT_TRUE(published);
                EXPECT_NE(FindHandle(HandleKind::Agreement, handle), nullptr);
                EXPECT_EQ(TakeHandlesOwnedBy(HandleKind::Agreement, OwnerOf(&release)).size(), 1u);
                break;
            }
            EXPECT_FALSE(published);
            EXPECT_EQ(handle, OwnerOf(&n)) << "handle written";
            EXPECT_TRUE(TakeHandlesOwnedBy(HandleKind::Agreement, OwnerOf(&release)).empty());
            if (callerKeepsOne) {
                EXPECT_EQ(release.count, 0);
                EXPECT_EQ(kept.use_count(), 1);
                kept.reset();
            }
            EXPECT_EQ(release.count, 1);
            EXPECT_TRUE(release.registryFree) << "released under the registry's lock";
        }
        EXPECT_GT(n, 1) << "publish allocated nothing";
    }
}

// Taking a session's handles out when the list of them cannot be made takes
// none: every entry keeps its object for the next try, and nothing is
// released under the lock.
TEST(HandlesOutOfMemory, AFailedTakeOfAnOwnersHandlesLeavesThemAll) {
    Release releases[3];
    const SGD_HANDLE owner = OwnerOf(&releases);
    SGD_HANDLE handles[3] = {};
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(PublishHandle(HandleKind::Agreement, releases[i].Object(), owner, &handles[i]));
    {
        FailingAllocation failing(1);
        EXPECT_TRUE(TakeHandlesOwnedBy(HandleKind::Agreement, owner).empty());
        EXPECT_TRUE(failing.failed());
    }
    for (int i = 0; i < 3; ++i) {
        EXPECT_NE(FindHandle(HandleKind::Agreement, handles[i]), nullptr) << i;
        EXPECT_EQ(releases[i].count, 0) << i;
    }
    const std::vector<OwnedHandle> taken = TakeHandlesOwnedBy(HandleKind::Agreement, owner);
    ASSERT_EQ(taken.size(), 3u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(taken[i].handle, handles[i]);
}

// A key in a card slot whose handle cannot be had: the call fails with no
// handle and the slot is deleted, for every allocation of the call in turn;
// sessions likewise are opened whole or not at all.
TEST(HandlesOutOfMemory, AKeyThatCannotBePublishedLeavesNoCardSlot) {
    SdfCard card("[module]\nclass=91\n");
    ASSERT_TRUE(card.ok());
    const Bytes kek = Pattern(16, 9);
    ASSERT_EQ(ZTMF_InputKEK(card.session(), 3, const_cast<uint8_t*>(kek.data()), 16), 0u);
    long n = 1;
    int refused = 0;
    for (;; ++n) {
        SCOPED_TRACE(n);
        uint8_t wrapped[64];
        unsigned length = 0;
        SGD_HANDLE key = nullptr;
        uint32_t rc = 0;
        bool failed = false;
        {
            FailingAllocation failing(n);
            rc = SDF_GenerateKeyWithKEK(card.session(), 128, SGD_SM4_ECB, 3, wrapped, &length,
                                        &key);
            failed = failing.failed();
        }
        if (!failed) {
            ASSERT_EQ(rc, 0u) << card.Log();
            EXPECT_EQ(card.sim().slots(0).size(), 1u);
            EXPECT_EQ(SDF_DestroyKey(card.session(), key), 0u);
            break;
        }
        EXPECT_NE(rc, 0u);
        EXPECT_EQ(key, nullptr);
        EXPECT_TRUE(card.sim().slots(0).empty()) << "a card slot left behind";
        ++refused;
    }
    EXPECT_GT(refused, 0);

    for (n = 1;; ++n) {
        SCOPED_TRACE(n);
        SGD_HANDLE session = nullptr;
        uint32_t rc = 0;
        bool failed = false;
        {
            FailingAllocation failing(n);
            rc = SDF_OpenSession(card.device(), &session);
            failed = failing.failed();
        }
        if (!failed) {
            ASSERT_EQ(rc, 0u);
            EXPECT_EQ(SDF_CloseSession(session), 0u);
            break;
        }
        EXPECT_NE(rc, 0u);
        EXPECT_EQ(session, nullptr);
    }
    EXPECT_GT(n, 1);
}

}  // namespace
}  // namespace ztkdm::test
