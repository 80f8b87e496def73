// Decoding of the frames the backend sends to the label printer: the frame
// envelope, the print-data header, the LZO1X band and the 16-bit byte swap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

constexpr uint8_t kFrameStart = 0x66;
constexpr uint8_t kCmdStatus = 0x10;
constexpr uint8_t kCmdPrintData = 0x1B;
// Start byte, two length bytes and the command before the payload.
constexpr size_t kFrameHeadBytes = 4;
// The print-data header that follows the command byte.
constexpr size_t kData1bBytes = 13;
// Bytes of a print-data frame around its LZO stream.
constexpr size_t kDataFrameOverhead = kFrameHeadBytes + kData1bBytes + 1;
// The one status query the backend sends, byte for byte.
extern const uint8_t kStatusQuery[6];

// The fields of a print-data header, as sent (little-endian words decoded).
struct Data1bHeader {
    uint8_t b4;              // 0xE0 | blackness
    uint8_t b5;              // cutterSet in bits 0-2, the rest 0
    uint16_t totalCopies;
    uint16_t copyNumber;
    uint8_t b10;             // constant 1
    uint16_t totalRows;
    uint16_t bandRows;
    uint8_t bandsRemaining;  // low 8 bits of the bands still to come
    uint8_t b16;             // constant 0
};

// One frame as received in one bulk OUT transfer.
struct DecodedFrame {
    uint8_t cmd;             // 0 when the frame is too short to have one
    uint16_t length;         // the length field
    Data1bHeader header;     // print data only
    const uint8_t *lzo;      // print data only: the compressed band
    size_t lzoLen;
    std::vector<std::string> errors;  // empty: well-formed
};

// A fault of a frame in words, printf-style.
__attribute__((format(printf, 1, 2))) std::string describe(const char *format, ...);

// Sum of all bytes modulo 256: 0 for a frame whose checksum is right.
uint8_t frameByteSum(const uint8_t *bytes, size_t len);

// Checks the envelope (start byte, length field against the transfer's
// length, command, checksum) and, for print data, the header's constant bits;
// never reads past `len`. The frame stays valid only as long as `bytes`.
DecodedFrame decodeFrame(const uint8_t *bytes, size_t len);

// Decompresses a band with the safe LZO1X decompressor into `rows`: it must
// give exactly `expectedLen` bytes and use up the whole stream. An empty
// string on success, else what went wrong.
std::string decompressBand(const uint8_t *lzo, size_t lzoLen, size_t expectedLen,
                           std::vector<uint8_t> &rows);

// Exchanges the two bytes of every 16-bit word in place (its own inverse).
// An odd trailing byte is left alone.
void swapWordBytes(uint8_t *bytes, size_t len);
