// Writing a whole buffer to a descriptor, whatever share of it each write
// takes, as the log lines of both programs need.
#pragma once

#include <cerrno>
#include <cstddef>
#include <unistd.h>

// True when all `length` bytes went out; a signal's interruption is
// written through.
inline bool writeAll(int fd, const char *text, size_t length)
{
    while (length > 0) {
        ssize_t n = write(fd, text, length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        text += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}
