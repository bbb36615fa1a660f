// Operating-system services the runtime needs: thread id, local time, the
// system directories used by path expansion, and whole-line file appends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

namespace ztkdm {

// The operating system's id of the calling thread.
uint32_t CurrentThreadId();

// Local wall-clock time now; false if the clock cannot be read.
bool LocalTimeNow(std::tm* out);

// The directory that "$SYSTEM" names: GetSystemDirectoryA on Windows,
// "/etc" on Linux. Writes a terminated text; false if it does not fit.
bool SystemDirectory(char* out, size_t capacity);

// The directory that "%WINDIR%" names: GetWindowsDirectoryA on Windows,
// "/var" on Linux.
bool WindowsDirectory(char* out, size_t capacity);

// The folder of the default daily log file, with its trailing separator:
// the system drive's "\log\" on Windows, "/var/log/ztkdm/" on Linux. The
// folder is never created by the library.
bool DefaultLogFolder(char* out, size_t capacity);

// Name of the configuration file: "ztkdm.ini" in the current directory when
// it can be opened, else the copy in the system directory ("/etc/ztkdm.ini"
// on Linux).
bool LocateConfigFile(char* out, size_t capacity);

// Opens the file for appending (created if absent), writes the bytes in one
// append, closes it. False if the file cannot be opened or written.
// Linux: never through a symbolic link as the file, and through a folder
// link only where MayFollowFolderLink allows it (OpenAppendNoFollow); a
// file that is not a regular one (a FIFO, a terminal) is written without
// waiting: what it cannot take at once is lost. A file it creates has mode
// 0640 less the umask.
// Windows: text mode as the C runtime's "a" (each "\n" is written as
// "\r\n", still in one write); nothing is written when the file or the
// folder holding it is a reparse point (junction, symbolic link, mount
// point) or not a plain file or folder, and the folder is held open without
// delete sharing until the append is done. The thread's last error is left
// as the caller had it.
bool AppendToFile(const char* path, const void* data, size_t length);

#ifndef _WIN32
// Whether a symbolic link to a folder is followed: only one that belongs to
// root or to the follower (the effective user), wherever it sits. A link an
// administrator made (/var/log/ztkdm -> /data/log/ztkdm) or the process's
// own user made is followed; one any other user made is not, also in a
// folder of that user's own: it would let that user choose where a process
// of root creates its files.
bool MayFollowFolderLink(unsigned linkOwner, unsigned follower);

// Opens the file for appending, created with `mode` less the umask when
// absent. Its folder path is walked one name at a time from "/" or the
// current directory, and each link met on the way (the folder's own name or
// any before it) is followed only where MayFollowFolderLink allows it,
// judged on the descriptors then opened through (no window for a swap):
// a refused link fails with EACCES, more than 40 links (a loop) with ELOOP.
// The file is then opened through the folder's descriptor, never through a
// symbolic link (O_NOFOLLOW, ELOOP). It is opened non-blocking, so a FIFO
// with no reader fails at once with ENXIO instead of waiting for one. The
// descriptor (close-on-exec), or -1 with errno set: blocking again for a
// regular file, left non-blocking for anything else that opened (a FIFO
// with a reader, a terminal, /dev/null), so that a write that would wait
// fails with EAGAIN instead.
int OpenAppendNoFollow(const char* path, unsigned mode);

// Writes all the bytes to fd, going on after a signal or a short write (a
// regular file opened for appending takes them in one write); false on a
// write error, also when a non-blocking descriptor would wait (EAGAIN) or
// a FIFO's reader has gone (EPIPE, with no SIGPIPE left for the process).
bool WriteAll(int fd, const void* data, size_t length);
#endif

}  // namespace ztkdm
