// The C library's own functions behind the ones the stand-in answers,
// looked up once with dlsym(RTLD_NEXT, ...).
#pragma once

#include <sys/types.h>

namespace fpgasim::real {

int open(const char* path, int flags, mode_t mode);
int close(int fd);
ssize_t write(int fd, const void* data, size_t length);
int dup3(int from, int to, int flags);

}  // namespace fpgasim::real
