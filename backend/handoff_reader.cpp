// The raster hand-off file on the backend's side: waiting for it, opening
// and checking it once, the libcups raster reader on it, page rows, removal.
#include "handoff_reader.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "job_state.h"
#include "no_follow_open.h"
#include "shared_log.h"

namespace {

constexpr unsigned kBannerPauseS = 1;
constexpr unsigned kOpenPauseUs = 100;
constexpr const char *kBannerType = "vnd.cups-pdf-banner";
constexpr size_t kDiscardChunk = 65536;

void bannerPause()
{
    const char *type = getenv("CONTENT_TYPE");
    if (type != nullptr && strstr(type, kBannerType) != nullptr)
        sleep(kBannerPauseS);
}

// What a look at the hand-off file found.
constexpr int kFileReady = 0;     // open, and it holds kHandOffMinSize bytes
constexpr int kFileNotReady = 1;  // not there yet, or not yet that long
constexpr int kFileRefused = 2;   // something that is not the filter's file (logged)

// The folder is opened once, so that every later look at the name is in
// the same folder, whatever is done to the path above it.
void openHandOffFolder(HandOffReader *rd)
{
    char folder[kHandOffPathSize];
    const char *slash = strrchr(rd->rasterPath, '/');
    size_t length = slash == nullptr ? 0 : static_cast<size_t>(slash - rd->rasterPath);
    snprintf(folder, sizeof folder, "%.*s", static_cast<int>(length), rd->rasterPath);
    rd->fileName = slash == nullptr ? rd->rasterPath : slash + 1;
    const char *path = slash == nullptr ? "." : length == 0 ? "/" : folder;
    rd->dirFd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// Opens what stands at the hand-off name without following a link and
// without blocking on a FIFO, and keeps it only when it is the filter's file.
int openHandOffFile(HandOffReader *rd)
{
    int fd = openat(rd->dirFd, rd->fileName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 && errno != ELOOP)
        return kFileNotReady;
    struct stat st = {};
    if (fd >= 0 && fstat(fd, &st) == 0 && checkFileStatus(st, FileOwners::kPrintSystem) == 0) {
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        rd->fd = fd;
        rd->fdOpen = true;
        return kFileReady;
    }
    if (S_ISREG(st.st_mode))
        logUntrustedFile(kBackendLogName, rd->rasterPath,
                         UntrustedFile{true, false, st.st_uid, st.st_nlink});
    else
        fprintf(stderr, "%s: refused %s: not a regular file\n", kBackendLogName, rd->rasterPath);
    if (fd >= 0)
        close(fd);
    return kFileRefused;
}

int testHandOffFile(HandOffReader *rd)
{
    if (!rd->fdOpen) {
        int opened = openHandOffFile(rd);
        if (opened != kFileReady)
            return opened;
    }
    return file_size(rd->fd) >= kHandOffMinSize ? kFileReady : kFileNotReady;
}

// At most kHandOffWaits waits; the driver goes on whatever the last test
// says, unless the name holds something that is not the filter's file.
int waitForHandOffFile(HandOffReader *rd)
{
    int state = testHandOffFile(rd);
    for (int waits = 0; state == kFileNotReady && waits < kHandOffWaits; waits++) {
        usleep(kHandOffWaitUs);
        fprintf(stderr, "%s: Wait RasterFile..... %s\n", kBackendLogName, rd->rasterPath);
        state = testHandOffFile(rd);
    }
    return state;
}

ssize_t readSome(int fd, unsigned char *buffer, size_t length)
{
    ssize_t n;
    do
        n = read(fd, buffer, length);
    while (n < 0 && errno == EINTR);
    return n;
}

// The raster reader's source. The filter holds its lock on the file until it
// exits, so the end of the file while the lock is held means "not written
// yet": wait for more rather than let the reader see a short page or a
// missing header. Without the lock the end of the file is the end.
ssize_t readHandOffBytes(void *context, unsigned char *buffer, size_t length)
{
    const HandOffReader *rd = static_cast<const HandOffReader *>(context);
    for (;;) {
        ssize_t n = readSome(rd->fd, buffer, length);
        if (n != 0)
            return n;
        // Whatever the filter wrote before it let go of the lock is read too.
        if (!handOffFileIsBeingWritten(rd->fd))
            return readSome(rd->fd, buffer, length);
        if (bSysCancel)
            return 0;
        usleep(kHandOffWaitUs);
    }
}

int attachRasterReader(HandOffReader *rd)
{
    for (int tries = 1;; tries++) {
        rd->ras = cupsRasterOpenIO(readHandOffBytes, rd, CUPS_RASTER_READ);
        if (rd->ras != nullptr)
            return 0;
        if (tries == kRasterOpenTries) {
            fprintf(stderr, "%s: cupsRasterOpen fail\n", kBackendLogName);
            return -1;
        }
        usleep(kHandOffWaitUs);
    }
}

uint64_t pageLength(const cups_page_header2_t *header)
{
    return static_cast<uint64_t>(header->cupsBytesPerLine) * header->cupsHeight;
}

// Makes pBuf hold at least pageLen bytes: 0, or -1 (logged).
int ensureReadBuffer(uint32_t pageLen)
{
    if (pBuf != nullptr && static_cast<uint32_t>(pBufSize) >= pageLen)
        return 0;
    free(pBuf);
    pBufSize = static_cast<int32_t>(pageLen * kReadBufferFactor);
    pBuf = static_cast<unsigned char *>(malloc(static_cast<size_t>(pBufSize)));
    if (pBuf != nullptr)
        return 0;
    pBufSize = 0;
    fprintf(stderr, "%s: not enough buf for pBuf, pageLen = %d\n",
            kBackendLogName, static_cast<int>(pageLen));
    return -1;
}

}  // namespace

void initHandOffReader(HandOffReader *rd, int jobId)
{
    memset(rd, 0, sizeof *rd);
    rd->jobId = jobId;
    rd->dirFd = -1;
    rd->fd = -1;
}

int32_t file_size(int fd)
{
    struct stat st;
    int32_t size = fstat(fd, &st) == 0 ? static_cast<int32_t>(st.st_size) : -1;
    fprintf(stderr, "%s: RasterFile Size:..... %d\n", kBackendLogName, size);
    return size;
}

int openHandOff(HandOffReader *rd)
{
    bannerPause();
    memset(rd->rasterPath, 0, sizeof rd->rasterPath);
    formatHandOffPath(rd->rasterPath, sizeof rd->rasterPath, rd->jobId);
    fprintf(stderr, "%s: tmpfile = %s\n", kBackendLogName, rd->rasterPath);
    if (rd->dirFd < 0)
        openHandOffFolder(rd);
    bool refused = waitForHandOffFile(rd) == kFileRefused;
    usleep(kOpenPauseUs);
    // Read again from the start on the same descriptor, never by name.
    if (refused || !rd->fdOpen || lseek(rd->fd, 0, SEEK_SET) != 0) {
        fprintf(stderr, "%s: fd < 0\n", kBackendLogName);
        return -1;
    }
    rd->pageIndex = 0;
    return attachRasterReader(rd);
}

void closeHandOffStream(HandOffReader *rd)
{
    free(pBuf);
    pBuf = nullptr;
    pBufSize = 0;
    if (rd->ras != nullptr)
        cupsRasterClose(rd->ras);
    rd->ras = nullptr;
}

void removeHandOffFile(const HandOffReader *rd)
{
    if (!rd->fdOpen)
        return;
    // Only the file that was read goes: whatever else has been put at the
    // name since stays where it is.
    struct stat opened, named;
    if (fstat(rd->fd, &opened) != 0 ||
        fstatat(rd->dirFd, rd->fileName, &named, AT_SYMLINK_NOFOLLOW) != 0)
        return;
    if (named.st_dev != opened.st_dev || named.st_ino != opened.st_ino ||
        unlinkat(rd->dirFd, rd->fileName, 0) != 0)
        fprintf(stderr, "%s: %s not removed\n", kBackendLogName, rd->rasterPath);
}

void closeHandOffFile(HandOffReader *rd)
{
    if (rd->fdOpen)
        close(rd->fd);
    rd->fdOpen = false;
    if (rd->dirFd >= 0)
        close(rd->dirFd);
    rd->dirFd = -1;
}

const char *pageHeaderProblem(const cups_page_header2_t *header)
{
    if (header->cupsWidth > INT32_MAX || header->cupsHeight > INT32_MAX ||
        header->cupsBytesPerLine > INT32_MAX)
        return "page size out of range";
    // Page preparation refuses such a page anyway: it is not worth buffering
    // (and clearing) whatever size a header asks for.
    if (pageLength(header) > kWorkBufferSize)
        return "page exceeds the work buffer";
    return nullptr;
}

int readPage(HandOffReader *rd, const cups_page_header2_t *header)
{
    uint32_t pageLen = static_cast<uint32_t>(pageLength(header));
    if (ensureReadBuffer(pageLen) != 0)
        return kPageNoBuffer;
    memset(pBuf, 0, static_cast<size_t>(pBufSize));
    unsigned len = cupsRasterReadPixels(rd->ras, pBuf, pageLen);
    if (len == 0) {
        // A cancel cuts the wait for rows still being written: no restart.
        if (bSysCancel)
            return kPageCancelled;
        fprintf(stderr, "%s: len = %d, waitRasterTime = %d\n", kBackendLogName, 0,
                rd->waitRasterTime);
        return kPageIncomplete;
    }
    return kPageRead;
}

void discardPage(HandOffReader *rd, const cups_page_header2_t *header)
{
    static unsigned char chunk[kDiscardChunk];
    for (uint64_t left = pageLength(header); left > 0;) {
        unsigned n = static_cast<unsigned>(left < kDiscardChunk ? left : kDiscardChunk);
        if (cupsRasterReadPixels(rd->ras, chunk, n) == 0)
            return;
        left -= n;
    }
}

uint8_t paddingMask(uint32_t width)
{
    if (width % 8 == 0)
        return 0xFF;
    return static_cast<uint8_t>(0xFF00 >> (width % 8));
}

void clearPadding(unsigned char *rows, uint32_t bytesPerLine, uint32_t height, uint32_t width)
{
    if (width % 8 == 0 || bytesPerLine == 0)
        return;
    uint8_t mask = paddingMask(width);
    for (uint64_t r = 0; r < height; r++)
        rows[(r + 1) * bytesPerLine - 1] &= mask;
}
