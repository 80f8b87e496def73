// A work buffer for the record's page that logs its own failure.
#include "page_buffer.h"

#include <climits>
#include <cstdarg>
#include <cstdio>

#include "page_geometry.h"

namespace {

// Counts failed allocations for the whole process and is never reset, so only a before-and-after
// difference tells a caller anything.
unsigned failures = 0;

}  // namespace

unsigned pageBufferFailures()
{
    return failures;
}

unsigned char *zeroedPageBuffer(int64_t len, const PrintData *pd, const char *format, ...)
{
    // A length past INT32_MAX skips the allocation but is still counted and logged as a failure.
    unsigned char *bytes = len <= INT32_MAX ? zeroedImageBuffer(len) : nullptr;
    if (bytes)
        return bytes;
    failures++;
    char what[256];
    va_list ap;
    va_start(ap, format);
    vsnprintf(what, sizeof what, format, ap);
    va_end(ap);
    fprintf(stderr, "%s (page w=%d h=%d rowBytes=%d), page not printed\n", what, pd->w, pd->h,
            pd->rowBytes);
    return nullptr;
}
