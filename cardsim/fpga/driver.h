// The driver stand-in: the device nodes "/dev/QKDR..." it opens, the
// frames and control calls it answers, its faults and its log. The libc
// entry points (interpose.cpp) hand it the calls for its own paths and
// descriptors; everything else goes to the C library.
#pragma once

#include <sys/types.h>

#include <functional>

namespace fpgasim {

class Card;

// Paths the driver answers: every one beginning "/dev/QKDR".
bool IsNodePath(const char* path);

// Opens a node: a placeholder descriptor (a memfd, so its number is the
// kernel's own and never collides), or -1 with errno.
int OpenNode(const char* path);

// For a descriptor of the driver's, sets *ours and acts as the system call
// would (errno on failure); otherwise leaves the call to the caller.
int CloseNode(int fd, bool* ours);
ssize_t WriteNode(int fd, const void* data, size_t length, bool* ours);
int ControlNode(int fd, unsigned long code, void* argument, bool* ours);
// dup2 and dup3 where either descriptor is a node: the target becomes the
// same node (or, over a node from another file, stops being one).
int DupNode(int from, int to, int flags, bool* ours);

// Runs f on the card under the driver's lock: how the test interface of a
// service's file reaches the card's state.
void WithCard(const std::function<void(Card&)>& f);

}  // namespace fpgasim
