// The backend's page path on arbitrary hand-off file bytes: the libcups
// raster reader, the header checks, the row read, the padding mask, page
// preparation with the settings the input's first bytes choose, and page
// printing (byte swap, bands, LZO1X-1, frames) to a printer that checks
// every frame it gets.
//
// Input: kSettingsBytes of settings (head, rotation, offsets, template,
// copies), then the bytes of the hand-off file.
#include <cstdint>
#include <cstring>
#include <glob.h>
#include <unistd.h>

#include "fuzz_printer.h"
#include "handoff_reader.h"
#include "job_state.h"
#include "page_print.h"
#include "printer_protocol.h"

namespace {

constexpr size_t kSettingsBytes = 9;
constexpr int kMaxPages = 8;
constexpr int kMaxCopies = 3;
constexpr int kTemplateFlag = 0x80;

struct Source {
    const uint8_t *data;
    size_t left;
};

ssize_t readSource(void *context, unsigned char *buffer, size_t length)
{
    Source *s = static_cast<Source *>(context);
    size_t n = length < s->left ? length : s->left;
    memcpy(buffer, s->data, n);
    s->data += n;
    s->left -= n;
    return static_cast<ssize_t>(n);
}

// The job record's settings from the input's first bytes; signed bytes are
// taken as they come, negative offsets included.
PrintData recordFrom(const uint8_t *s)
{
    PrintData pd = PrintData();
    pd.rotation = static_cast<int8_t>(s[1]);
    pd.xOffsetDir = s[2] & 1;
    pd.xOffset = static_cast<int8_t>(s[3]);
    pd.yOffsetDir = s[4] % 3;
    pd.yOffset = static_cast<int8_t>(s[5]);
    pd.templateCM = (s[6] & kTemplateFlag) ? s[6] & ~kTemplateFlag : kNoTemplate;
    pd.templateMM = s[7] % 10;
    pd.copies = s[8] % (kMaxCopies + 1);
    pd.blackness = s[0] >> 1;
    pd.cutterSet = s[8] >> 4;
    return pd;
}

// The raw dumps of the debug pictures are named by geometry; one input
// after another would fill /dev/shm with them.
void removeRawDumps()
{
    glob_t found;
    if (glob("/dev/shm/*_*_*.data", 0, nullptr, &found) == 0)
        for (size_t i = 0; i < found.gl_pathc; i++)
            unlink(found.gl_pathv[i]);
    globfree(&found);
}

void printPage(const uint8_t *settings, const cups_page_header2_t &header)
{
    clearPadding(pBuf, header.cupsBytesPerLine, header.cupsHeight, header.cupsWidth);
    PrintData pd = recordFrom(settings);
    pd.w = static_cast<int32_t>(header.cupsWidth);
    pd.h = static_cast<int32_t>(header.cupsHeight);
    pd.rowBytes = static_cast<int32_t>(header.cupsBytesPerLine);
    pd.data = pBuf;
    if (init_zr7() == 0) {
        zr7_Print(pd.copies, &pd);
        close_zr7();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < kSettingsBytes)
        return 0;
    setFuzzPrinterHead(data[0]);
    Source source{data + kSettingsBytes, size - kSettingsBytes};
    HandOffReader rd;
    initHandOffReader(&rd, 1, 0);
    rd.ras = cupsRasterOpenIO(readSource, &source, CUPS_RASTER_READ);
    if (rd.ras == nullptr)
        return 0;
    cups_page_header2_t header;
    for (int page = 0; page < kMaxPages; page++) {
        memset(&header, 0, sizeof header);
        if (cupsRasterReadHeader2(rd.ras, &header) == 0)
            break;
        // A page the backend cannot take ends its job, as it ends the input.
        if (pageHeaderProblem(&header) != nullptr || readPage(&rd, &header) != kPageRead)
            break;
        printPage(data, header);
    }
    closeHandOffStream(&rd);
    removeRawDumps();
    return 0;
}
