// The frame decoder: envelope, print-data header, LZO band, byte swap.
#include "frame_builder.h"
#include "frame_decoder.h"

#include <gtest/gtest.h>
#include <lzo/lzo1x.h>

namespace {

// Each byte is i * 37 + i / 48 taken mod 256, so the pattern changes at every byte and steps by
// one more at each 48th byte: i = 1 gives 37, and i = 48 gives 1777 mod 256 = 241.
std::vector<uint8_t> rowsOf(size_t len)
{
    std::vector<uint8_t> rows(len);
    for (size_t i = 0; i < len; i++)
        rows[i] = static_cast<uint8_t>(i * 37 + i / 48);
    return rows;
}

// This is copy 1 of 1 on a 100-row page, with a band of 36 rows and 2 bands still to come. Bytes
// b4, b5, b10 and b16 keep the BandSpec defaults.
const BandSpec kBand = {1, 1, 100, 36, 2};

// Joins every error the decoder reports for the frame, one per line, so a check can search the
// text and print it when it fails. The result is empty when the frame decodes cleanly.
std::string errorsOf(const std::vector<uint8_t> &frame)
{
    std::string all;
    for (const std::string &e : decodeFrame(frame.data(), frame.size()).errors)
        all += e + "\n";
    return all;
}

TEST(FrameDecoder, WellFormedFrames)
{
    DecodedFrame status = decodeFrame(kStatusQuery, sizeof kStatusQuery);
    EXPECT_TRUE(status.errors.empty());
    EXPECT_EQ(status.cmd, kCmdStatus);

    // 36 rows of 48 bytes make 1728 bytes before compression.
    std::vector<uint8_t> frame = dataFrame(kBand, rowsOf(36 * 48));
    DecodedFrame f = decodeFrame(frame.data(), frame.size());
    ASSERT_TRUE(f.errors.empty()) << errorsOf(frame);
    EXPECT_EQ(f.cmd, kCmdPrintData);
    EXPECT_EQ(f.header.totalRows, 100);
    EXPECT_EQ(f.header.bandRows, 36);
    EXPECT_EQ(f.header.bandsRemaining, 2);
    EXPECT_EQ(f.header.b4, 0xE8);
    // The compressed band is what remains once the 17 bytes before it and the checksum after it
    // are taken away.
    EXPECT_EQ(f.lzoLen, frame.size() - kFrameBytesBesideBand);
}

// Each case spoils one thing of a good frame; the decoder must say so.
struct Spoil {
    const char *name;
    // Changes the good frame in place. Most cases call fixChecksum afterwards so that only the
    // intended fault remains, while Checksum, Truncated and TooShort leave the sum broken.
    void (*spoil)(std::vector<uint8_t> &frame);
    // This text must appear somewhere in errorsOf's output.
    const char *says;
};

// Lets gtest print a case by its name instead of its raw fields.
void PrintTo(const Spoil &s, std::ostream *os)
{
    *os << s.name;
}

class MalformedFrame : public testing::TestWithParam<Spoil> {};

TEST_P(MalformedFrame, IsReported)
{
    std::vector<uint8_t> frame = dataFrame(kBand, rowsOf(36 * 48));
    GetParam().spoil(frame);
    // This is a substring match, so the decoder may report further errors alongside the expected
    // one.
    EXPECT_NE(errorsOf(frame).find(GetParam().says), std::string::npos) << errorsOf(frame);
}

// NoBandData keeps 18 bytes, which is kFrameBytesBesideBand, so the frame holds a header and a
// checksum and no band. The final lambda turns each case's name into the test's suffix.
INSTANTIATE_TEST_SUITE_P(
    Cases, MalformedFrame,
    testing::Values(
        Spoil{"StartByte", [](std::vector<uint8_t> &f) { f[0] = 0x67; fixChecksum(f); }, "start byte 0x67"},
        Spoil{"Checksum", [](std::vector<uint8_t> &f) { f.back()++; }, "checksum wrong"},
        Spoil{"LengthField", [](std::vector<uint8_t> &f) { f[1]++; fixChecksum(f); }, "length field"},
        Spoil{"Truncated", [](std::vector<uint8_t> &f) { f.resize(f.size() - 1); }, "length field"},
        Spoil{"TooShort", [](std::vector<uint8_t> &f) { f.resize(3); }, "too short"},
        Spoil{"UnknownCommand", [](std::vector<uint8_t> &f) { f[3] = 0x1C; fixChecksum(f); },
              "unknown command 0x1c"},
        Spoil{"NoBandData", [](std::vector<uint8_t> &f) { f.resize(18); f[1] = 18; f[2] = 0; fixChecksum(f); },
              "no band data"},
        Spoil{"HeaderByte4", [](std::vector<uint8_t> &f) { f[4] = 0x08; fixChecksum(f); }, "byte 4"},
        Spoil{"HeaderByte5", [](std::vector<uint8_t> &f) { f[5] = 0x08; fixChecksum(f); }, "byte 5"},
        Spoil{"HeaderByte10", [](std::vector<uint8_t> &f) { f[10] = 0; fixChecksum(f); }, "byte 10"},
        Spoil{"HeaderByte16", [](std::vector<uint8_t> &f) { f[16] = 1; fixChecksum(f); }, "byte 16"},
        Spoil{"CopyBeyondTotal", [](std::vector<uint8_t> &f) { f[8] = 2; fixChecksum(f); },
              "copy number 2 of 1"},
        Spoil{"BandOfNoRows", [](std::vector<uint8_t> &f) { f[13] = 0; fixChecksum(f); }, "0 rows"}),
    [](const testing::TestParamInfo<Spoil> &p) { return std::string(p.param.name); });

TEST(FrameDecoder, StatusQueryMustBeTheFixedOne)
{
    // Copies the six bytes of the fixed query, changes one byte and rebalances the sum, so the
    // query differs only in its content.
    std::vector<uint8_t> q(kStatusQuery, kStatusQuery + 6);
    q[4] = 1;
    fixChecksum(q);
    EXPECT_NE(errorsOf(q).find("status query differs"), std::string::npos);
}

TEST(FrameDecoder, BandMustGiveExactlyItsRows)
{
    std::vector<uint8_t> frame = dataFrame(kBand, rowsOf(36 * 48));
    DecodedFrame f = decodeFrame(frame.data(), frame.size());
    std::vector<uint8_t> rows;
    // Asked for exactly 1728 bytes, the band decompresses in full into rows.
    EXPECT_EQ(decompressBand(f.lzo, f.lzoLen, 36 * 48, rows), "");
    EXPECT_EQ(rows.size(), 36u * 48);
    // One byte more is asked than the stream holds, and the message names the 1728 bytes it did
    // give.
    EXPECT_NE(decompressBand(f.lzo, f.lzoLen, 36 * 48 + 1, rows).find("gives 1728 bytes"),
              std::string::npos);
    // 35 rows make 1680 bytes, fewer than the stream produces.
    EXPECT_NE(decompressBand(f.lzo, f.lzoLen, 35 * 48, rows).find("more than"), std::string::npos);
    EXPECT_NE(decompressBand(f.lzo, f.lzoLen - 1, 36 * 48, rows), "") << "cut-off stream";
    // A complete stream followed by one extra byte is refused as well.
    std::vector<uint8_t> longer(f.lzo, f.lzo + f.lzoLen);
    longer.push_back(0);
    EXPECT_NE(decompressBand(longer.data(), longer.size(), 36 * 48, rows), "")
        << "bytes after the end of the stream";
    // These bytes do not form a valid stream and must fail rather than yield rows.
    const uint8_t junk[] = {0xFF, 0xFF, 0xFF, 0xFF, 0x00};
    EXPECT_NE(decompressBand(junk, sizeof junk, 36 * 48, rows), "");
}

TEST(FrameDecoder, ByteSwapExchangesEachPair)
{
    // With five bytes, the two pairs are exchanged and the odd last byte stays where it is.
    uint8_t b[] = {0x12, 0x34, 0x56, 0x78, 0x9A};
    swapWordBytes(b, sizeof b);
    EXPECT_EQ(std::vector<uint8_t>(b, b + 5), (std::vector<uint8_t>{0x34, 0x12, 0x78, 0x56, 0x9A}));
}

}  // namespace
