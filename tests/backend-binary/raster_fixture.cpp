// Raster hand-off files for the backend tests, written with the libcups
// raster writer from pages of dots.
#include "raster_fixture.h"

#include <cstdio>
#include <cups/raster.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "filter_user.h"

// bytesPerLine rounds the width up to whole bytes: width 203 gives 26 bytes, 208 bits, and bits
// 203 to 207 are set as padding. dot is not called for them, since the width test comes first.
// Bits run from the most significant one down, so x = 0 is 0x80 of its byte.
RasterPage patternPage(unsigned width, unsigned height, bool (*dot)(unsigned x, unsigned y))
{
    RasterPage p{width, height, (width + 7) / 8, {}};
    p.rows.assign(static_cast<size_t>(p.bytesPerLine) * height, 0);
    for (unsigned y = 0; y < height; y++)
        for (unsigned x = 0; x < p.bytesPerLine * 8; x++)
            if (x >= width || dot(x, y))
                p.rows[y * p.bytesPerLine + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
    return p;
}

// Each page gets the same header: 203 dpi both ways, one bit per pixel, black colour space,
// chunked, one copy. The stream goes through libcups into an anonymous temporary file, which is
// read back byte by byte once cupsRasterClose has ended it.
std::vector<uint8_t> rasterBytes(const std::vector<RasterPage> &pages, bool compressed)
{
    FILE *f = tmpfile();
    cups_raster_t *r =
        cupsRasterOpen(fileno(f), compressed ? CUPS_RASTER_WRITE_COMPRESSED : CUPS_RASTER_WRITE);
    for (const RasterPage &p : pages) {
        cups_page_header2_t h{};
        h.HWResolution[0] = h.HWResolution[1] = 203;
        h.cupsWidth = p.width;
        h.cupsHeight = p.height;
        h.cupsBytesPerLine = p.bytesPerLine;
        h.cupsBitsPerColor = h.cupsBitsPerPixel = 1;
        h.cupsColorSpace = CUPS_CSPACE_K;
        h.cupsColorOrder = CUPS_ORDER_CHUNKED;
        h.cupsNumColors = 1;
        h.NumCopies = 1;
        cupsRasterWriteHeader2(r, &h);
        cupsRasterWritePixels(r, const_cast<unsigned char *>(p.rows.data()),
                              static_cast<unsigned>(p.rows.size()));
    }
    cupsRasterClose(r);
    std::vector<uint8_t> bytes;
    rewind(f);
    int c;
    while ((c = fgetc(f)) != EOF)
        bytes.push_back(static_cast<uint8_t>(c));
    fclose(f);
    return bytes;
}

namespace {

// Created 0600 or truncated, owned by the filter's user. Close-on-exec: a
// backend started meanwhile must not hold it open too.
int openAsFilter(const std::string &path)
{
    // O_TRUNC empties a file already there; the mode 0600 applies only to a file created here.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // If the owner cannot be changed, the descriptor is closed and -1 returned, but a newly
    // created file stays in place.
    if (fd >= 0 && fchown(fd, filterUserId(), filterUserId()) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

bool writeFileBytes(const std::string &path, const uint8_t *bytes, size_t len)
{
    int fd = openAsFilter(path);
    if (fd < 0)
        return false;
    // A single write; a short one counts as failure, and so does a failing close.
    bool ok = write(fd, bytes, len) == static_cast<ssize_t>(len);
    return close(fd) == 0 && ok;
}

int openFilterFile(const std::string &path)
{
    int fd = openAsFilter(path);
    // The exclusive lock lasts until the caller closes the descriptor it gets.
    if (fd >= 0 && flock(fd, LOCK_EX) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}
