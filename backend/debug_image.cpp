// Debug pictures of the prepared page in /dev/shm: one-bit BMP files and a
// raw dump of the last page, opened without following links.
#include "debug_image.h"

#include "dump_record.h"
#include "little_endian.h"
#include "no_follow_open.h"
#include "shared_log.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <unistd.h>

const char *const kPreparedImagePath = "/dev/shm/b.bmp";
const char *const kFittedImagePath = "/dev/shm/c.bmp";

namespace {

constexpr int kDumpPathSize = 64;   // "/dev/shm/" and the name
constexpr int kBmpHeaderSize = 62;  // file header, information header, two-colour palette
constexpr int kBmpInfoHeaderSize = 40;
// Fixed values the pictures have always carried, whatever their size and head.
constexpr uint32_t kBmpImageSizeField = 7680;
constexpr uint32_t kBmpPixelsPerMetre = 203;

void putLe32(unsigned char *at, uint32_t value)
{
    putLe16(at, value);
    putLe16(at + 2, value >> 16);
}

// BMP pixel rows are padded to a multiple of 4 bytes.
int64_t bmpStride(int64_t w)
{
    return ((w + 7) / 8 + 3) / 4 * 4;
}

void fillBmpHeader(unsigned char *header, int32_t w, int32_t h, int64_t stride)
{
    header[0] = 'B';
    header[1] = 'M';
    // Bytes 6-9 stay zero (reserved), as do compression and the colour counts.
    putLe32(header + 2, static_cast<uint32_t>(stride * h + kBmpHeaderSize));
    putLe32(header + 10, kBmpHeaderSize);
    putLe32(header + 14, kBmpInfoHeaderSize);
    putLe32(header + 18, static_cast<uint32_t>(w));
    putLe32(header + 22, static_cast<uint32_t>(h));
    putLe16(header + 26, 1);  // colour planes
    putLe16(header + 28, 1);  // bits per pixel
    putLe32(header + 34, kBmpImageSizeField);
    putLe32(header + 38, kBmpPixelsPerMetre);
    putLe32(header + 42, kBmpPixelsPerMetre);
    // Palette entry 0 black (all zero), entry 1 white.
    header[58] = header[59] = header[60] = 0xFF;
}

void writeZeros(FILE *fp, int64_t count)
{
    static const unsigned char zeros[256] = {};
    for (; count > 0; count -= sizeof zeros)
        fwrite(zeros, 1, count < int64_t{sizeof zeros} ? count : sizeof zeros, fp);
}

// Each of the h rows of `data` (len / h bytes each), cut or zero-padded to
// the stride, so that nothing past `len` is read.
void writeBmpRows(FILE *fp, const unsigned char *data, int64_t len, int32_t h, int64_t stride)
{
    const int64_t rowLen = len / h;
    const int64_t kept = rowLen < stride ? rowLen : stride;
    for (int32_t r = 0; r < h; ++r) {
        fwrite(data + r * rowLen, 1, kept, fp);
        writeZeros(fp, stride - kept);
    }
}

// The pictures and dumps are the backend's own files, which no one else may
// read: anything else at the name, a file of the filter's user included, is
// replaced (or refused, with nothing written), with one log line; the page
// prints either way.
FILE *openDebugFile(const char *path)
{
    UntrustedFile untrusted;
    FILE *fp = fopenRegularNoFollow(path, &untrusted);
    logUntrustedFile(kBackendLogName, path, untrusted);
    return fp;
}

void writeBmp(const char *path, const unsigned char *data, int64_t len, int32_t w, int32_t h,
              int64_t stride)
{
    FILE *fp = openDebugFile(path);
    if (!fp)
        return;
    unsigned char header[kBmpHeaderSize] = {};
    fillBmpHeader(header, w, h, stride);
    fwrite(header, 1, sizeof header, fp);
    if (h > 0)
        writeBmpRows(fp, data, len, h, stride);
    fclose(fp);
}

// True when the dump was written and listed in the record, from which a
// later job removes it. A dump that cannot be listed is removed at once:
// nothing else would ever remove it. One line says so, and the job's later
// pages write none.
bool writeRawDump(const char *name, const char *path, const unsigned char *data, int64_t len)
{
    static bool listable = true;
    if (!listable)
        return false;
    FILE *fp = openDebugFile(path);
    if (!fp)
        return false;
    if (len > 0)
        fwrite(data, 1, len, fp);
    listable = fflush(fp) == 0 && recordDump(name, fileno(fp));
    fclose(fp);
    if (!listable) {
        unlink(path);
        fprintf(stderr, "%s: raw dumps not kept: %s cannot be listed in %s/%s\n", kBackendLogName,
                path, kShmDir, kDumpRecordName);
    }
    return listable;
}

// The raw dump that each picture wrote last. /dev/shm is memory: a page's
// dumps replace those of the page before, so that only the last page's stay
// however many geometries a job's pages have.
struct LastDump {
    const char *picture;
    char path[kDumpPathSize];
};
LastDump lastDumps[] = {{kPreparedImagePath, ""}, {kFittedImagePath, ""}};

bool isLastDump(const char *path)
{
    for (const LastDump &d : lastDumps)
        if (strcmp(d.path, path) == 0)
            return true;
    return false;
}

// Records `dump` as the picture's last one and removes the one it replaces,
// unless that is also the other picture's (same geometry before and after
// the fit).
void replaceLastDump(const char *picture, const char *dump)
{
    for (LastDump &d : lastDumps) {
        if (strcmp(d.picture, picture) != 0)
            continue;
        char replaced[kDumpPathSize];
        memcpy(replaced, d.path, sizeof replaced);
        snprintf(d.path, sizeof d.path, "%s", dump);
        if (replaced[0] != '\0' && !isLastDump(replaced))
            unlink(replaced);
    }
}

}  // namespace

void saveImage(const unsigned char *data, int len, int w, int h, const char *path)
{
    // Odd callers' values are taken as an empty picture rather than read past.
    const int32_t height = h > 0 ? h : 0;
    const int64_t bytes = len > 0 ? len : 0;
    const int64_t stride = bmpStride(w > 0 ? w : 0);
    // /dev/shm is memory: it keeps the dumps of one job, the last.
    static bool earlierDumpsRemoved = false;
    if (!earlierDumpsRemoved) {
        removeRecordedDumps();
        earlierDumpsRemoved = true;
    }
    char dumpName[kDumpNameSize], dumpPath[kDumpPathSize];
    snprintf(dumpName, sizeof dumpName, kDumpNameFormat, w, h, static_cast<int>(stride));
    snprintf(dumpPath, sizeof dumpPath, "%s/%s", kShmDir, dumpName);
    writeBmp(path, data, bytes, w, height, stride);
    if (writeRawDump(dumpName, dumpPath, data, bytes))
        replaceLastDump(path, dumpPath);
}
