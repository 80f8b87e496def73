// Frame decoding for the stand-in: the envelope and its checksum, the
// print-data header, the LZO1X band and the byte swap of its 16-bit words.
#include "frame_decoder.h"

#include <cstdarg>
#include <cstdio>
#include <lzo/lzo1x.h>

// Compared byte for byte with the whole transfer in decodeFrame; a status frame of any other
// length or content is reported as malformed.
const uint8_t kStatusQuery[6] = {0x66, 0x06, 0x00, 0x10, 0x00, 0x84};

namespace {

// Upper bits of header byte 4 that the backend always sets.
constexpr uint8_t kB4FixedBits = 0xE0;
// Bits of header byte 5 outside cutterSet that must be clear.
constexpr uint8_t kB5ReservedBits = 0xF8;

// Little-endian word: bytes 0x34 0x12 give 0x1234.
uint16_t le16(const uint8_t *p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

// Only called after decodeFrame found the length field equal to the transfer and more than
// kDataFrameOverhead bytes, so every read stays inside the frame; h[0] is frame byte 4 and h[12]
// frame byte 16, as the field names count.
void decodeData1b(const uint8_t *frame, DecodedFrame &f)
{
    const uint8_t *h = frame + kFrameHeadBytes;
    Data1bHeader &d = f.header;
    d.b4 = h[0];
    d.b5 = h[1];
    d.totalCopies = le16(h + 2);
    d.copyNumber = le16(h + 4);
    d.b10 = h[6];
    d.totalRows = le16(h + 7);
    d.bandRows = le16(h + 9);
    d.bandsRemaining = h[11];
    d.b16 = h[12];
    if ((d.b4 & kB4FixedBits) != kB4FixedBits)
        f.errors.push_back(describe("header byte 4 is 0x%02x: bits 5-7 not all set", d.b4));
    if (d.b5 & kB5ReservedBits)
        f.errors.push_back(describe("header byte 5 is 0x%02x: bits 3-7 not clear", d.b5));
    if (d.b10 != 1)
        f.errors.push_back(describe("header byte 10 is %u, not 1", d.b10));
    if (d.b16 != 0)
        f.errors.push_back(describe("header byte 16 is %u, not 0", d.b16));
    if (d.copyNumber == 0 || d.copyNumber > d.totalCopies)
        f.errors.push_back(describe("copy number %u of %u copies", d.copyNumber, d.totalCopies));
    if (d.bandRows == 0)
        f.errors.push_back("band of 0 rows");
    // The LZO stream runs from frame byte 17 up to, but not including, the final checksum byte: a
    // 30-byte frame gives lzoLen 30 - 18 = 12.
    f.lzo = frame + kFrameHeadBytes + kData1bBytes;
    f.lzoLen = f.length - kDataFrameOverhead;
}

}  // namespace

std::string describe(const char *format, ...)
{
    char text[200];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

uint8_t frameByteSum(const uint8_t *bytes, size_t len)
{
    // Summed in an unsigned and truncated at the end, which equals the sum modulo 256: 0x10 plus
    // 0xF0 gives 0x100 and so 0.
    unsigned sum = 0;
    for (size_t i = 0; i < len; i++)
        sum += bytes[i];
    return static_cast<uint8_t>(sum);
}

DecodedFrame decodeFrame(const uint8_t *bytes, size_t len)
{
    DecodedFrame f{};
    // Fewer than five bytes cannot hold the four head bytes and one more; cmd stays 0 and nothing
    // else is read.
    if (len < kFrameHeadBytes + 1) {
        f.errors.push_back(describe("frame of %zu bytes is too short to hold a command", len));
        return f;
    }
    f.length = le16(bytes + 1);
    f.cmd = bytes[3];
    if (bytes[0] != kFrameStart)
        f.errors.push_back(describe("start byte 0x%02x, not 0x66", bytes[0]));
    if (f.length != len) {
        // The length field decides nothing more: the transfer is the frame.
        f.errors.push_back(describe("length field %u, but the transfer brought %zu bytes",
                                    f.length, len));
        return f;
    }
    uint8_t sum = frameByteSum(bytes, len);
    if (sum != 0)
        f.errors.push_back(describe("checksum wrong: the frame's bytes sum to 0x%02x, not 0", sum));
    if (f.cmd == kCmdStatus) {
        for (size_t i = 0; i < len; i++)
            if (len != sizeof kStatusQuery || bytes[i] != kStatusQuery[i]) {
                f.errors.push_back("status query differs from 66 06 00 10 00 84");
                break;
            }
    } else if (f.cmd == kCmdPrintData) {
        // A print-data frame needs at least one LZO byte besides head, header and checksum, so 18
        // bytes or fewer is an error.
        if (len <= kDataFrameOverhead)
            f.errors.push_back(describe("print-data frame of %zu bytes has no band data", len));
        else
            decodeData1b(bytes, f);
    } else {
        f.errors.push_back(describe("unknown command 0x%02x", f.cmd));
    }
    return f;
}

std::string decompressBand(const uint8_t *lzo, size_t lzoLen, size_t expectedLen,
                           std::vector<uint8_t> &rows)
{
    if (lzo_init() != LZO_E_OK)
        return "LZO library cannot be initialised";
    // One spare byte shows an overlong stream as an overrun, not as a fit.
    rows.assign(expectedLen + 1, 0);
    // outLen goes in as the buffer's capacity and comes back as the number of bytes actually
    // written.
    lzo_uint outLen = rows.size();
    int r = lzo1x_decompress_safe(lzo, lzoLen, rows.data(), &outLen, nullptr);
    if (r == LZO_E_OUTPUT_OVERRUN)
        return describe("LZO band gives more than the %zu bytes of its rows", expectedLen);
    if (r != LZO_E_OK)
        return describe("LZO band does not decompress (LZO error %d)", r);
    // A stream exactly one byte too long fits the spare byte and is caught here rather than as an
    // overrun, as is one that comes up short.
    if (outLen != expectedLen)
        return describe("LZO band gives %zu bytes, its rows need %zu", static_cast<size_t>(outLen), expectedLen);
    // Only on success is the spare byte dropped; after a failure rows keeps expectedLen + 1 bytes
    // of partial output.
    rows.resize(expectedLen);
    return std::string();
}

void swapWordBytes(uint8_t *bytes, size_t len)
{
    // i + 1 < len stops before an odd last byte: 01 02 03 becomes 02 01 03.
    for (size_t i = 0; i + 1 < len; i += 2) {
        uint8_t t = bytes[i];
        bytes[i] = bytes[i + 1];
        bytes[i + 1] = t;
    }
}
