// The named locks on Windows: a mutex of the lock's name in the caller's
// session namespace (the name carries no "Global\" prefix), with default
// security, waited for at most TableLock::kWaitMs. The thread's last error,
// the error store, is the same after every call as before it.
#include <windows.h>

#include "platform/TableLock.h"

namespace {

// Puts the thread's last error back when the scope ends.
class LastErrorKept {
public:
    LastErrorKept() : saved_(GetLastError()) {}
    ~LastErrorKept() { SetLastError(saved_); }
    LastErrorKept(const LastErrorKept&) = delete;
    LastErrorKept& operator=(const LastErrorKept&) = delete;

private:
    const DWORD saved_;
};

// Creates the mutex of the name, or opens it when it exists (which sets
// ERROR_ALREADY_EXISTS); null when neither can be done, also when an object
// of another kind has the name. A null or empty name is refused, as on
// Linux: an unnamed mutex would exclude nobody.
HANDLE OpenNamedMutex(const char* name) {
    if (name == nullptr || *name == '\0') return nullptr;
    return CreateMutexA(nullptr, FALSE, name);
}

// Whether a wait gave the caller the mutex. An abandoned mutex (its holder
// ended without releasing it) is taken too: the guarded tables belong to the
// calling process, so nothing of the dead holder's needs repair. A time-out,
// a failed wait or anything else is not.
bool Taken(DWORD waitResult) { return waitResult == WAIT_OBJECT_0 || waitResult == WAIT_ABANDONED; }

}  // namespace

namespace bp {

TableLock::TableLock(const char* name) {
    const LastErrorKept kept;
    handle_ = OpenNamedMutex(name);
    if (handle_ != nullptr) held_ = Taken(WaitForSingleObject(handle_, kWaitMs));
}

TableLock::~TableLock() {
    if (handle_ == nullptr) return;
    const LastErrorKept kept;
    if (held_) ReleaseMutex(handle_);
    CloseHandle(handle_);
}

}  // namespace bp
