// Frames as the backend builds them, for feeding the decoder and the model.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Bytes of a print-data frame beside its band: 17 before it, the checksum after.
constexpr size_t kFrameBytesBesideBand = 18;

struct BandSpec {
    uint16_t totalCopies = 1, copyNumber = 1, totalRows, bandRows;
    uint8_t bandsRemaining;
    uint8_t b4 = 0xE8, b5 = 0, b10 = 1, b16 = 0;
};

// A print-data frame of these printed rows: swapped, LZO1X-1 compressed,
// framed and checksummed.
std::vector<uint8_t> dataFrame(const BandSpec &b, std::vector<uint8_t> rows);
// Makes the frame's bytes sum to 0 again after a change.
void fixChecksum(std::vector<uint8_t> &frame);
