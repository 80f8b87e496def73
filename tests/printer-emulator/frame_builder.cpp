// Print-data frames built byte by byte at offsets of their own, so that the
// decoder's constants are checked, not copied.
#include "frame_builder.h"

#include "frame_decoder.h"

#include <algorithm>
#include <lzo/lzo1x.h>

namespace {

constexpr uint8_t kStartByte = 0x66;
constexpr uint8_t kPrintDataCommand = 0x1B;
constexpr size_t kBandAt = 17;

}  // namespace

void fixChecksum(std::vector<uint8_t> &frame)
{
    frame.back() = 0;
    // Zeroing the last byte first keeps its old value out of frameByteSum; the byte then holds
    // that sum negated and cut to 8 bits.
    frame.back() = static_cast<uint8_t>(-frameByteSum(frame.data(), frame.size()));
}

// rows comes by value, so the byte swap below leaves the caller's rows untouched.
std::vector<uint8_t> dataFrame(const BandSpec &b, std::vector<uint8_t> rows)
{
    static std::vector<uint8_t> wrkmem(LZO1X_1_MEM_COMPRESS);
    lzo_init();
    swapWordBytes(rows.data(), rows.size());
    // The buffer allows LZO1X's worst case of growth: 4800 bytes of rows get room for 4800 + 300 +
    // 67 = 5167.
    std::vector<uint8_t> lzo(rows.size() + rows.size() / 16 + 64 + 3);
    lzo_uint n = 0;
    lzo1x_1_compress(rows.data(), rows.size(), lzo.data(), &n, wrkmem.data());
    size_t len = kFrameBytesBesideBand + n;
    std::vector<uint8_t> f(len);
    const uint16_t words[] = {static_cast<uint16_t>(len), b.totalCopies, b.copyNumber,
                              b.totalRows, b.bandRows};
    const size_t at[] = {1, 6, 8, 11, 13};
    // Each word is stored low byte first: a length of 300 (0x012C) becomes 0x2C at offset 1 and
    // 0x01 at offset 2.
    for (int i = 0; i < 5; i++) {
        f[at[i]] = static_cast<uint8_t>(words[i]);
        f[at[i] + 1] = static_cast<uint8_t>(words[i] >> 8);
    }
    f[0] = kStartByte;
    f[3] = kPrintDataCommand;
    f[4] = b.b4;
    f[5] = b.b5;
    f[10] = b.b10;
    f[15] = b.bandsRemaining;
    f[16] = b.b16;
    std::copy(lzo.begin(), lzo.begin() + static_cast<long>(n), f.begin() + kBandAt);
    // The checksum comes last, after every other byte of the frame is in place.
    fixChecksum(f);
    return f;
}
