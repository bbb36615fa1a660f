// One object of T per thread, made on first use and destroyed (T's
// destructor wipes what it holds) when the thread ends.
//
// Linux: a thread_local. Windows: a fiber-local slot whose callback destroys
// the thread's object; a thread_local with a destructor is not reliable
// there (the runtime may free its storage before the destructor runs as the
// thread exits, which corrupts the heap).
#pragma once

#ifdef _WIN32
#include <windows.h>

#include <new>
#endif

template <typename T>
class ThreadOwned {
public:
    // The calling thread's object; null only when it cannot be made (no
    // memory or no slot, Windows).
    static T* Get();
};

#ifdef _WIN32

template <typename T>
class ThreadOwnedSlot {
public:
    ThreadOwnedSlot() : slot_(FlsAlloc(&Destroy)) {}
    // Destroys the objects still held, so no callback into unloaded code
    // remains.
    ~ThreadOwnedSlot() {
        if (slot_ != FLS_OUT_OF_INDEXES) FlsFree(slot_);
    }
    ThreadOwnedSlot(const ThreadOwnedSlot&) = delete;
    ThreadOwnedSlot& operator=(const ThreadOwnedSlot&) = delete;

    T* Get() {
        if (slot_ == FLS_OUT_OF_INDEXES) return nullptr;
        auto* object = static_cast<T*>(FlsGetValue(slot_));
        if (object != nullptr) return object;
        object = new (std::nothrow) T();
        if (object != nullptr && !FlsSetValue(slot_, object)) {
            delete object;
            object = nullptr;
        }
        return object;
    }

private:
    static void WINAPI Destroy(void* object) { delete static_cast<T*>(object); }
    DWORD slot_;
};

template <typename T>
T* ThreadOwned<T>::Get() {
    static ThreadOwnedSlot<T> slot;
    return slot.Get();
}

#else

template <typename T>
T* ThreadOwned<T>::Get() {
    thread_local T object;
    return &object;
}

#endif
