// Tight memory for a test that shows what an allocation failure does: to
// be called in a death test's child, whose memory it limits for good.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <sys/resource.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif

// Limits the process's data to what it holds now plus `extra` bytes.
inline void limitData(rlim_t extra)
{
    long fields[6] = {};  // size resident shared text lib data, in pages
    FILE *statm = fopen("/proc/self/statm", "r");
    ASSERT_NE(statm, nullptr);
    ASSERT_EQ(fscanf(statm, "%ld %ld %ld %ld %ld %ld", &fields[0], &fields[1], &fields[2], &fields[3],
                     &fields[4], &fields[5]),
              6);
    const long pages = fields[5];
    fclose(statm);
    struct rlimit limit;
    getrlimit(RLIMIT_DATA, &limit);
    limit.rlim_cur = rlim_t(pages) * sysconf(_SC_PAGESIZE) + extra;
    ASSERT_EQ(setrlimit(RLIMIT_DATA, &limit), 0);
}

