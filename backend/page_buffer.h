// A work buffer for the record's page that logs its own failure.
#pragma once

#include <cstdint>

#include "job_state.h"

// A zeroed buffer of `len` bytes (at least one) for the record's page, or
// null (a length past INT32_MAX is never allocated) after one log line: what
// `format` makes of the rest of the arguments, then the page's geometry and
// "page not printed".
unsigned char *zeroedPageBuffer(int64_t len, const PrintData *pd, const char *format, ...)
    __attribute__((format(printf, 3, 4)));

// How many of its allocations have failed in this process: a caller that
// compares the count before and after a step knows whether memory was short.
unsigned pageBufferFailures();
