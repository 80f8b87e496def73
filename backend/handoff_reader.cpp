// The raster hand-off file on the backend's side: waiting for it, opening
// and checking it once, the libcups raster reader on it, page rows, removal.
#include "handoff_reader.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cups_report.h"
#include "filter_user.h"
#include "job_state.h"
#include "shared_log.h"

namespace {

constexpr unsigned kBannerPauseS = 1;
constexpr unsigned kOpenPauseUs = 100;
constexpr const char *kBannerType = "vnd.cups-pdf-banner";
constexpr const char *kMadeBeforeRun = "made before this run of the job";
constexpr int kHandOffWaitSeconds = static_cast<int>(kHandOffWaits * kHandOffWaitUs / 1000000);
// Why a file at the hand-off name was not taken, in a few words.
constexpr size_t kRefusalTextSize = 256;

void bannerPause()
{
    const char *type = getenv("CONTENT_TYPE");
    if (type != nullptr && strstr(type, kBannerType) != nullptr)
        sleep(kBannerPauseS);
}

// The folder is opened once, so that every later look at the name is in
// the same folder, whatever is done to the path above it. It is opened for
// lookups only: that needs no read permission on it, just the right to pass
// through, as opening the file by its path would.
void openHandOffFolder(HandOffReader *rd)
{
    char folder[kHandOffPathSize];
    const char *slash = strrchr(rd->rasterPath, '/');
    size_t length = slash == nullptr ? 0 : static_cast<size_t>(slash - rd->rasterPath);
    snprintf(folder, sizeof folder, "%.*s", static_cast<int>(length), rd->rasterPath);
    rd->fileName = slash == nullptr ? rd->rasterPath : slash + 1;
    const char *path = slash == nullptr ? "." : length == 0 ? "/" : folder;
    rd->dirFd = open(path, O_PATH | O_DIRECTORY | O_CLOEXEC);
}

// Notes what stood at the name in place of the filter's file, with one log
// line the first time only: the wait looks again every kHandOffWaitUs.
void refuseFile(HandOffReader *rd, const struct stat &st, const char *why)
{
    rd->refused = UntrustedFile{true, false, st.st_uid, st.st_nlink, st.st_mode & S_IFMT, why};
    if (rd->refusalLogged)
        return;
    rd->refusalLogged = true;
    logUntrustedFile(kBackendLogName, rd->rasterPath, rd->refused);
}

// A file of this run: made after the run began, or still being written. An
// earlier run's filter has ended, and its lock with it, so a file whose
// writer is at work is this run's whatever the clocks say (one set back, a
// TMPDIR on another machine's file system).
bool ofThisRun(int fd, const struct stat &st, time_t runStart)
{
    return madeInThisRun(st, runStart) || handOffWriter(fd) == HandOffWriter::kAtWork;
}

// Takes what stands at the hand-off name only when it is the file that this
// run's filter made: a regular file of the filter's user with one link
// (looked at before it is opened, so that nothing else is ever opened), of
// this run. Anything else is left alone, as if the filter had not made its
// file yet: the filter makes its file anew at the name.
bool takeHandOffFile(HandOffReader *rd)
{
    struct stat st;
    int fd = openTrustedAt(rd->dirFd, rd->fileName, O_RDONLY, FileOwners::kFilterUser, &st);
    int openErrno = errno;
    rd->refused = UntrustedFile{};
    if (fd >= 0 && ofThisRun(fd, st, rd->runStart)) {
        rd->fd = fd;
        rd->fdOpen = true;
        return true;
    }
    if (fd >= 0) {
        close(fd);
        refuseFile(rd, st, kMadeBeforeRun);
    } else if (openErrno != ENOENT && st.st_mode != 0) {
        refuseFile(rd, st, whyRefused(st, FileOwners::kFilterUser, openErrno));
    }
    return false;
}

// Why the file that the last look found at the name (`refused`) was not
// taken, in words for the person at the printer.
void describeRefusal(const UntrustedFile &refused, uid_t filterUser, char *text, size_t size)
{
    if (refused.why == kMadeBeforeRun)
        snprintf(text, size,
                 "it was last changed before this run of the job began (is the system clock set "
                 "back, or the temporary folder on another machine's file system?)");
    else if (refused.type != S_IFREG)
        snprintf(text, size, "it is not a plain file");
    else if (refused.owner != filterUser)
        snprintf(text, size,
                 "it belongs to uid %u, not to the user CUPS runs filters as (uid %u; after a "
                 "change of User in cups-files.conf, restart CUPS)",
                 static_cast<unsigned>(refused.owner), static_cast<unsigned>(filterUser));
    else if (refused.links != 1)
        snprintf(text, size, "it has %u links", static_cast<unsigned>(refused.links));
    else
        snprintf(text, size, "it cannot be used (%s)",
                 refused.why != nullptr ? refused.why : "cannot be opened");
}

// The wait has ended with no file taken: the job ends with nothing printed.
void reportNotTaken(const HandOffReader *rd)
{
    if (!rd->refused.found) {
        reportToCups("ERROR: Nothing is printed: the filter made no raster file %s within %d s\n",
                     rd->rasterPath, kHandOffWaitSeconds);
        return;
    }
    char why[kRefusalTextSize];
    describeRefusal(rd->refused, filterUserId(), why, sizeof why);
    reportToCups("ERROR: Nothing is printed: the raster file %s is not taken, as %s\n",
                 rd->rasterPath, why);
}

// The file is ready once it is taken and holds a page header's start, or
// once its filter is gone: what it holds then is all it will ever hold, and
// the raster reader says what that is.
bool handOffFileReady(HandOffReader *rd)
{
    if (!rd->fdOpen && !takeHandOffFile(rd))
        return false;
    return file_size(rd->fd) >= kHandOffMinSize || handOffWriter(rd->fd) == HandOffWriter::kGone;
}

// At most kHandOffWaits waits; the driver goes on whatever the last look
// says. False when the job was cancelled meanwhile.
bool waitForHandOffFile(HandOffReader *rd)
{
    for (int waits = 0; !handOffFileReady(rd) && waits < kHandOffWaits; waits++) {
        usleep(kHandOffWaitUs);
        if (bSysCancel)
            return false;
        fprintf(stderr, "%s: Wait RasterFile..... %s\n", kBackendLogName, rd->rasterPath);
    }
    return !bSysCancel;
}

ssize_t readSome(int fd, unsigned char *buffer, size_t length)
{
    ssize_t n;
    do
        n = read(fd, buffer, length);
    while (n < 0 && errno == EINTR);
    return n;
}

// The raster reader's source. The end of the file while the filter is at
// work means "not written yet": wait for more rather than let the reader
// see a short page or a missing header. Once it is gone the end is the end.
ssize_t readHandOffBytes(void *context, unsigned char *buffer, size_t length)
{
    const HandOffReader *rd = static_cast<const HandOffReader *>(context);
    for (;;) {
        ssize_t n = readSome(rd->fd, buffer, length);
        if (n != 0)
            return n;
        // Whatever the filter wrote before it went is read too.
        if (handOffWriter(rd->fd) != HandOffWriter::kAtWork)
            return readSome(rd->fd, buffer, length);
        if (bSysCancel)
            return 0;
        usleep(kHandOffWaitUs);
    }
}

// 0, -1 (logged) or kHandOffCancelled. Trying again helps only while the
// filter may still write the synchronisation word.
int attachRasterReader(HandOffReader *rd)
{
    for (int tries = 1;; tries++) {
        rd->ras = cupsRasterOpenIO(readHandOffBytes, rd, CUPS_RASTER_READ);
        if (rd->ras != nullptr)
            return 0;
        if (bSysCancel)
            return kHandOffCancelled;
        if (tries == kRasterOpenTries || handOffWriter(rd->fd) == HandOffWriter::kGone) {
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

void initHandOffReader(HandOffReader *rd, int jobId, time_t runStart)
{
    *rd = HandOffReader{};
    rd->jobId = jobId;
    rd->runStart = runStart;
    rd->dirFd = -1;
    rd->fd = -1;
    // A writer opening the file in the instant the backend holds its read
    // lease (handOffWriter) makes the kernel send SIGIO, whose default action
    // would end the job; the lease is let go at once all the same.
    signal(SIGIO, SIG_IGN);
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
    openHandOffFolder(rd);
    if (!waitForHandOffFile(rd))
        return kHandOffCancelled;
    usleep(kOpenPauseUs);
    if (!rd->fdOpen) {
        fprintf(stderr, "%s: fd < 0\n", kBackendLogName);
        reportNotTaken(rd);
        return -1;
    }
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

void removeHandOffFile(HandOffReader *rd)
{
    // The filter may have made its file just before the cancel, after the
    // last look at the name: it is the job's all the same, and no one else
    // would ever remove it.
    if (!rd->fdOpen && bSysCancel && rd->dirFd >= 0)
        takeHandOffFile(rd);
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
    // The rows a header claims are not worth reading, let alone buffering,
    // when the driver could never print them: it takes rows exactly as long
    // as their dots need, which is what the filter writes for every page of
    // one colour plane. (A banded page of several colours holds a row of
    // each colour in turn, which the one-bit head cannot print.) Nor does it
    // take a page beyond the work buffer, which could not print either.
    // Together these keep every size within 32 bits. A page of more rows
    // than a label holds is left to page printing: turned, it may fit.
    uint64_t rowBits = uint64_t{header->cupsWidth} * header->cupsBitsPerPixel;
    if (header->cupsBytesPerLine == 0 || header->cupsBytesPerLine != (rowBits + 7) / 8)
        return "bytes per line do not match the width";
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
        // The reader waits for rows while the filter writes them: only a
        // cancel, or a filter that has gone, leaves them missing.
        if (bSysCancel)
            return kPageCancelled;
        // Kept as log readers know it. The file is never read again for the
        // missing rows, since they can never come: no restart is counted.
        fprintf(stderr, "%s: len = %d, waitRasterTime = %d\n", kBackendLogName, 0, 0);
        return kPageIncomplete;
    }
    return kPageRead;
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
