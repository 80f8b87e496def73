// The printer behind the backend's USB functions in the fuzz targets: it
// answers every frame at once as a free, ready printer with the print head
// the input chose, and stops the run (abort) on any frame the real printer
// could not take: a wrong envelope, header or checksum, or a band whose LZO
// stream does not give exactly its rows.
#include "fuzz_printer.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "frame_decoder.h"
#include "usb_transport.h"

namespace {

constexpr int kReplyLen = 64;
constexpr int kReplyHeadByte = 6;
constexpr int kRowBytesOfHead[] = {48, 72};

uint8_t headType = 0;

[[noreturn]] void refuse(const std::string &why)
{
    fprintf(stderr, "fuzz printer: malformed frame: %s\n", why.c_str());
    abort();
}

void checkPrintData(const DecodedFrame &frame)
{
    std::vector<uint8_t> rows;
    size_t expected = size_t{frame.header.bandRows} * kRowBytesOfHead[headType];
    std::string fault = decompressBand(frame.lzo, frame.lzoLen, expected, rows);
    if (!fault.empty())
        refuse(fault);
}

}  // namespace

void setFuzzPrinterHead(uint8_t type)
{
    headType = type & 1;
}

int32_t init_libusb(uint16_t, uint16_t, int32_t) { return 0; }
int openJxUsb() { return 0; }
void closeJxUsb() {}
void exitJxUsb() {}

int32_t usbWrite(const unsigned char *buf, int32_t len, int32_t *transferred)
{
    DecodedFrame frame = decodeFrame(buf, static_cast<size_t>(len));
    if (!frame.errors.empty())
        refuse(frame.errors.front());
    if (frame.cmd == kCmdPrintData)
        checkPrintData(frame);
    else if (len != static_cast<int32_t>(sizeof kStatusQuery) ||
             memcmp(buf, kStatusQuery, sizeof kStatusQuery) != 0)
        refuse("a frame that is neither print data nor the status query");
    *transferred = len;
    return 0;
}

int32_t usbRead(unsigned char *buf, int32_t len, int32_t *transferred)
{
    int32_t n = len < kReplyLen ? len : kReplyLen;
    memset(buf, 0, static_cast<size_t>(n));
    buf[kReplyHeadByte] = headType;
    *transferred = n;
    return 0;
}
