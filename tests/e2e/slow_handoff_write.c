/* Preloaded into the raster filter by the end-to-end tests to make it slow
 * on purpose where a heavy page would be: it pauses the filter's writes to
 * its standard output, the hand-off file, at chosen moments.
 *
 *   ZR7_SLOW_START=S       pause S seconds before the first write of all, so
 *                          that the file stays empty and the backend waits
 *   ZR7_SLOW_FIRST_ROWS=S  pause S seconds before the first page's rows
 *   ZR7_SLOW_PAGES=S       pause S seconds before every later page's header
 *   ZR7_PAGE_GATE=DIR      hold page N's header (N > 1) until the file
 *                          DIR/N exists: the test makes it once it has seen
 *                          the earlier pages printed
 *
 * A page header is the one write of a whole cups_page_header2_t. */
#define _GNU_SOURCE
#include <cups/raster.h>
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static int started;
static int headersWritten;
static int firstRowsPaused;

static void pauseFor(const char *name)
{
    const char *value = getenv(name);
    if (value)
        sleep((unsigned)atoi(value));
}

static void waitForGate(int page)
{
    const char *dir = getenv("ZR7_PAGE_GATE");
    char path[4096];
    if (!dir || snprintf(path, sizeof path, "%s/%d", dir, page) >= (int)sizeof path)
        return;
    while (access(path, F_OK) != 0)
        usleep(50000);
}

ssize_t write(int fd, const void *buf, size_t count)
{
    static ssize_t (*realWrite)(int, const void *, size_t);
    if (!realWrite) {
        void *symbol = dlsym(RTLD_NEXT, "write");
        memcpy(&realWrite, &symbol, sizeof symbol);
    }
    if (fd == STDOUT_FILENO) {
        if (!started) {
            started = 1;
            pauseFor("ZR7_SLOW_START");
        }
        if (count == sizeof(cups_page_header2_t)) {
            if (headersWritten++ > 0) {
                pauseFor("ZR7_SLOW_PAGES");
                waitForGate(headersWritten);
            }
        } else if (headersWritten == 1 && !firstRowsPaused) {
            firstRowsPaused = 1;
            pauseFor("ZR7_SLOW_FIRST_ROWS");
        }
    }
    return realWrite(fd, buf, count);
}
