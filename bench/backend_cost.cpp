// Prints the backend's CPU cost per label, and what goes over the wire, for
// a 4x6 in shipping label at 300 and 203 dpi: page preparation, byte swap,
// band compression, framing, and the whole page through zr7_Print to a
// printer stand-in that takes every frame at once. Writes the debug pictures
// into /dev/shm as the backend does.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <lzo/lzo1x.h>
#include <vector>

#include "job_state.h"
#include "page_prep.h"
#include "page_print.h"
#include "printer_protocol.h"
#include "usb_transport.h"

namespace {

// With seven rounds, the median that printFigure reports is the fourth smallest time.
constexpr int kRounds = 7;
constexpr int kLabelInchesW = 4;
constexpr int kLabelInchesH = 6;

// The printer stand-in: takes every frame, answers "free and ready".
uint8_t standInHeadType = 1;
// The sum of every length handed to usbWrite; benchLabel zeroes it just before zr7_Print, so after
// the loop it holds the last round's whole page.
long wireBytes = 0;

}  // namespace

// Transport calls that report success without a device, so the backend runs and links with no
// printer attached.
int32_t init_libusb(uint16_t, uint16_t, int32_t) { return 0; }
int openJxUsb() { return 0; }
void closeJxUsb() {}
void exitJxUsb() {}

// Accepts the whole buffer at once and only counts its bytes.
int32_t usbWrite(const unsigned char *, int32_t len, int32_t *transferred)
{
    wireBytes += len;
    *transferred = len;
    return 0;
}

// Each reply is all zero except the byte at kHeadTypeByte, which carries standInHeadType.
int32_t usbRead(unsigned char *buf, int32_t len, int32_t *transferred)
{
    memset(buf, 0, static_cast<size_t>(len));
    buf[kHeadTypeByte] = standInHeadType;
    *transferred = len;
    return 0;
}

namespace {

// Process CPU time in microseconds, so time spent waiting is not counted.
double cpuMicros()
{
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec * 1e6 + t.tv_nsec / 1e3;
}

// A shipping label: a frame, text-like blocks, a barcode and blank space.
std::vector<unsigned char> makeLabel(int dpi, int *w, int *h, int *bpl)
{
    *w = kLabelInchesW * dpi;
    *h = kLabelInchesH * dpi;
    *bpl = (*w + 7) / 8;
    // The page starts blank; each row is rounded up to whole bytes: at 203 dpi, 812 dots give 102
    // bytes a row over 1218 rows.
    std::vector<unsigned char> page(static_cast<size_t>(*bpl) * *h, 0);
    // Dots are packed most significant bit first: x = 9 sets mask 0x40 in byte 1 of its row.
    auto dot = [&](int x, int y) { page[static_cast<size_t>(y) * *bpl + x / 8] |= 0x80 >> (x % 8); };
    unsigned seed = 12345;
    // A fixed seed, so every run of the program draws the same label.
    auto rnd = [&] { return (seed = seed * 1103515245u + 12345u) >> 16; };
    // Draws a border dpi/30 dots wide, which is 10 dots at 300 dpi.
    for (int y = 0; y < *h; y++)
        for (int x = 0; x < *w; x++)
            if (x < dpi / 30 || x >= *w - dpi / 30 || y < dpi / 30 || y >= *h - dpi / 30)
                dot(x, y);
    // Lines of "text": glyph cells of about 10 pt, half of their dots set.
    int cell = dpi / 7;
    for (int line = 0; line < 12; line++) {
        // Lines are one and a half cells apart: at 300 dpi the cell is 42 dots, so line n starts
        // at row 60 + 63n.
        int y0 = dpi / 5 + line * cell * 3 / 2;
        for (int x0 = dpi / 5; x0 + cell < *w - dpi / 5; x0 += cell) {
            if (rnd() % 6 == 0)
                continue;  // a space
            // The glyph's low 16 bits pick dots on a 4x4 grid over the cell; only three columns
            // fall inside the 3/4-wide glyph.
            unsigned glyph = rnd();
            for (int y = 0; y < cell; y++)
                for (int x = 0; x < cell * 3 / 4; x++)
                    if ((glyph >> ((x * 4 / cell + y * 4 / cell * 4) % 16)) & 1)
                        dot(x0 + x, y0 + y);
        }
    }
    // A barcode across the lower third.
    int top = *h * 2 / 3;
    // Bars are (1..4)*dpi/100+1 dots wide, which is 4 to 13 at 300 dpi, and one inch tall; a
    // random half of them are left blank as gaps.
    for (int x = dpi / 4; x < *w - dpi / 4;) {
        int bar = static_cast<int>(1 + rnd() % 4) * dpi / 100 + 1;
        if (rnd() % 2)
            for (int y = top; y < top + dpi; y++)
                for (int b = 0; b < bar && x + b < *w; b++)
                    dot(x + b, y);
        x += bar;
    }
    return page;
}

struct Figures {
    std::vector<double> prep, swap, compress, frames, whole;
};

// Sorts a copy, so the median and range come from the same values.
void printFigure(const char *what, std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    printf("  %-34s median %9.1f us   range %9.1f - %9.1f us\n", what, v[v.size() / 2], v.front(),
           v.back());
}

// Rebuilt before each stage that takes a page, so zr7_Print gets the record as it was before
// procData.
PrintData labelRecord(std::vector<unsigned char> &page, int w, int h, int bpl)
{
    PrintData pd = PrintData();
    pd.w = w;
    pd.h = h;
    pd.rowBytes = bpl;
    pd.copies = 1;
    pd.templateCM = kNoTemplate;
    pd.data = page.data();
    return pd;
}

void benchLabel(int dpi, uint8_t headType)
{
    standInHeadType = headType;
    getDot_ZR7();
    int w, h, bpl;
    std::vector<unsigned char> label = makeLabel(dpi, &w, &h, &bpl);
    static unsigned char scratch[kSendBuffSize];
    // LZO's work memory, aligned as lzo_align_t requires; lzo_init runs before any compression.
    alignas(sizeof(lzo_align_t)) static unsigned char mem[LZO1X_1_MEM_COMPRESS];
    lzo_init();
    Figures f;
    long frameBytes = 0;
    int32_t bands = 0;
    PrintData pd = labelRecord(label, w, h, bpl);
    for (int round = 0; round < kRounds; round++) {
        pd = labelRecord(label, w, h, bpl);
        double t0 = cpuMicros();
        if (procData(&pd) != kPrepOk) {
            printf("%d dpi: the label could not be prepared\n", dpi);
            return;
        }
        double t1 = cpuMicros();
        swapWords(dstData, pd.h * zr7RowBytes);
        double t2 = cpuMicros();
        bands = bandCount(pd.h);
        // Band j covers zr7SplitRows rows and the last band takes what remains; the compressed
        // output is thrown away, because only the time counts.
        for (int32_t j = 0; j < bands; j++) {
            int32_t rows = std::min(zr7SplitRows, pd.h - j * zr7SplitRows);
            lzo_uint out = 0;
            lzo1x_1_compress(dstData + static_cast<size_t>(j) * zr7SplitRows * zr7RowBytes,
                             static_cast<lzo_uint>(rows) * zr7RowBytes, scratch, &out, mem);
        }
        double t3 = cpuMicros();
        frameBytes = 0;
        for (int32_t j = 0; j < bands; j++) {
            int32_t len = 0;
            // frameBytes is reset each round, so it ends as the last round's frame total, matching
            // wireBytes.
            buildBandFrame(&pd, 1, j, bands, &len);
            frameBytes += len;
        }
        double t4 = cpuMicros();
        pd = labelRecord(label, w, h, bpl);
        wireBytes = 0;
        zr7_Print(1, &pd);
        double t5 = cpuMicros();
        f.prep.push_back(t1 - t0);
        f.swap.push_back(t2 - t1);
        f.compress.push_back(t3 - t2);
        f.frames.push_back(t4 - t3);
        f.whole.push_back(t5 - t4);
    }
    // The packed input page against the prepared page at the print head's row width; both serve as
    // the bases of the wire percentages.
    long raw = static_cast<long>(bpl) * h;
    long prepared = static_cast<long>(pd.h) * zr7RowBytes;
    printf("4x6 in label at %d dpi: raster %dx%d (%ld bytes), print head %d dots, %d bands, "
           "%d rounds\n", dpi, w, h, raw, zr7RowBytes * 8, bands, kRounds);
    printFigure("preparation (procData)", f.prep);
    printFigure("byte swap", f.swap);
    printFigure("compression (LZO1X-1, all bands)", f.compress);
    printFigure("framing (compress + header + sum)", f.frames);
    printFigure("whole page (zr7_Print, 1 copy)", f.whole);
    printf("  bytes on the wire: %ld (print-data frames %ld, status queries %ld)\n", wireBytes,
           frameBytes, wireBytes - frameBytes);
    printf("  against the raw page: %.1f%% of %ld raster bytes, %.1f%% of %ld prepared bytes\n\n",
           100.0 * wireBytes / raw, raw, 100.0 * wireBytes / prepared, prepared);
}

}  // namespace

int main()
{
    // Page preparation logs into standard error as in the backend; keep the
    // figures readable.
    if (freopen("/dev/null", "w", stderr) == nullptr)
        return 1;
    // The 300 dpi label runs with head type 1 and the 203 dpi label with head type 0.
    benchLabel(300, 1);
    benchLabel(203, 0);
    return 0;
}
