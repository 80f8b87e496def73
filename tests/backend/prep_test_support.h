// Helpers of the page preparation and settings tests: print heads, small
// one-bit pages, the job state reset and the log read back from the shared
// log (each test binary runs with a private /dev/shm).
#pragma once

#include "job_state.h"
#include "shared_log.h"

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace prep_test {

inline const char *sharedLogPath()
{
    return "/dev/shm/zr7print.log";
}

// Sets the print-head globals as the head query does for a known head.
inline void useHead(int dpi)
{
    xDpi = yDpi = dpi;
    zr7RowBytes = dpi == 203 ? 48 : 72;
    zr7SplitRows = dpi == 203 ? 36 : 24;
}

inline void resetSettings()
{
    blackness = cutterSet = rotationAngle = 0;
    horizontalOffset = verticalOffset = horizontalOffsetValue = verticalOffsetValue = 0;
    stpTemplateCM = kNoTemplate;
    stpTemplateMM = 0;
}

// Truncates the shared log and sends standard error into it.
inline void startLog()
{
    openSharedLog(kBackendLogName);
}

inline std::string readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline std::string readLog()
{
    return readFile(sharedLogPath());
}

// What a link planted in /dev/shm points at, and what it must keep holding.
inline const char *victimPath()
{
    return "/dev/shm/victim";
}
constexpr const char *kVictimText = "keep me";

// Plants a link at `path` (replacing a file there) to a fresh victim file.
inline bool plantLink(const char *path)
{
    FILE *fp = fopen(victimPath(), "w");
    if (!fp)
        return false;
    fputs(kVictimText, fp);
    fclose(fp);
    unlink(path);
    return symlink(victimPath(), path) == 0;
}

inline int countOccurrences(const std::string &text, const std::string &needle)
{
    int count = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        ++count;
    return count;
}

inline int countLines(const std::string &text)
{
    return countOccurrences(text, "\n");
}

// A page whose byte k of row r is non-zero and tells both apart.
struct Page {
    int32_t w, h, rowBytes;
    std::vector<unsigned char> bytes;
};

inline unsigned char markerByte(int64_t row, int64_t k)
{
    return static_cast<unsigned char>((row * 7 + k) % 251 + 1);
}

inline Page markedPage(int32_t rowBytes, int32_t h)
{
    Page page{rowBytes * 8, h, rowBytes, std::vector<unsigned char>(size_t(rowBytes) * h)};
    for (int32_t r = 0; r < h; ++r)
        for (int32_t k = 0; k < rowBytes; ++k)
            page.bytes[size_t(r) * rowBytes + k] = markerByte(r, k);
    return page;
}

// A record for `page` with no rotation, offsets or template.
inline PrintData recordFor(Page &page)
{
    PrintData pd = {};
    pd.w = page.w;
    pd.h = page.h;
    pd.rowBytes = page.rowBytes;
    pd.templateCM = kNoTemplate;
    pd.data = page.bytes.data();
    return pd;
}

inline bool allZero(const unsigned char *bytes, int64_t len)
{
    for (int64_t i = 0; i < len; ++i)
        if (bytes[i] != 0)
            return false;
    return true;
}

}  // namespace prep_test
