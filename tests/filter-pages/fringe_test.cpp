// Line-fringe cleaning: grey pixels beside long black runs become white.
#include "fringe.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Images drawn as text, one string a row: '#' black (0), 'g' grey (1),
// '.' white (255), 'm' mid grey (128).
std::vector<unsigned char> image(const std::vector<std::string> &rows)
{
    // 'g' is value 1, one above black, so the tests show that any non-zero pixel counts as fringe,
    // not only mid greys. Any other character is white.
    std::vector<unsigned char> px;
    for (const std::string &r : rows)
        for (char c : r)
            px.push_back(c == '#' ? 0 : c == 'g' ? 1 : c == 'm' ? 128 : 255);
    return px;
}

std::vector<std::string> clean(const std::vector<std::string> &rows)
{
    std::vector<unsigned char> px = image(rows);
    // Width comes from the first row, so every row must have that same length.
    int w = static_cast<int>(rows[0].size()), h = static_cast<int>(rows.size());
    removeAreaPixel(px.data(), w, h);
    std::vector<std::string> out;
    for (int y = 0; y < h; y++) {
        std::string r;
        for (int x = 0; x < w; x++) {
            unsigned char v = px[y * w + x];
            // Any value other than 0, 1 or 128 prints as '.', so a whitened pixel and an untouched
            // white one read the same.
            r += v == 0 ? '#' : v == 1 ? 'g' : v == 128 ? 'm' : '.';
        }
        out.push_back(r);
    }
    return out;
}

std::string run(char c, int n)
{
    return std::string(n, c);
}

}  // namespace

TEST(RemoveAreaPixel, HorizontalRuns)
{
    // Each case puts a black run in a middle row with grey above and below it. Pixels past the
    // run's ends keep their value, showing that only the run's own columns are touched.
    struct Case {
        const char *name;
        std::vector<std::string> in, out;
    } cases[] = {
        {"60 black pixels are not a line",
         {"g" + run('g', 60) + "g", "." + run('#', 60) + ".", "m" + run('m', 60) + "m"},
         {"g" + run('g', 60) + "g", "." + run('#', 60) + ".", "m" + run('m', 60) + "m"}},
        {"61 are: exactly their columns above and below",
         {"g" + run('g', 61) + "g", "m" + run('#', 61) + "m", "g" + run('m', 61) + "g"},
         {"g" + run('.', 61) + "g", "m" + run('#', 61) + "m", "g" + run('.', 61) + "g"}},
        {"a run reaching the row's end is dropped",
         {"g" + run('g', 70), "." + run('#', 70), "g" + run('g', 70)},
         {"g" + run('g', 70), "." + run('#', 70), "g" + run('g', 70)}},
        {"a run from column 0 counts from there",
         {run('g', 61) + "g", run('#', 61) + ".", run('g', 61) + "g"},
         {run('.', 61) + "g", run('#', 61) + ".", run('.', 61) + "g"}},
        {"black neighbours stay black",
         {"." + run('#', 3) + run('g', 58) + ".", "." + run('#', 61) + ".", "." + run('.', 61) + "."},
         {"." + run('#', 3) + run('.', 58) + ".", "." + run('#', 61) + ".", "." + run('.', 61) + "."}},
        {"lines in the first and last rows are not scanned",
         {"." + run('#', 61) + ".", "." + run('g', 61) + ".", "." + run('#', 61) + "."},
         {"." + run('#', 61) + ".", "." + run('g', 61) + ".", "." + run('#', 61) + "."}},
        {"a thick bar whitens the rows above and below it",
         {"." + run('g', 62) + ".", "." + run('#', 62) + ".", "." + run('#', 62) + ".",
          "." + run('g', 62) + "."},
         {"." + run('.', 62) + ".", "." + run('#', 62) + ".", "." + run('#', 62) + ".",
          "." + run('.', 62) + "."}},
    };
    // A run counts only when it is longer than 60 pixels and is ended by a non-black pixel in the
    // same row. It then whitens the non-black pixels directly above and below each of its columns.
    for (const Case &c : cases)
        EXPECT_EQ(clean(c.in), c.out) << c.name;
}

TEST(RemoveAreaPixel, VerticalRunsAndSmallImages)
{
    // Column 1 is black in rows 0 to 64, a 65-pixel run ended by the white pixel in row 65.
    // Columns 0 and 2 are whitened there, and rows 65 to 69 keep their grey.
    std::vector<std::string> col;
    for (int y = 0; y < 70; y++)
        col.push_back(y < 65 ? "g#m" : "g.m");
    std::vector<std::string> expected;
    for (int y = 0; y < 70; y++)
        expected.push_back(y < 65 ? ".#." : "g.m");
    EXPECT_EQ(clean(col), expected);

    // Down to the last row: dropped. In column 0: not scanned.
    std::vector<std::string> toEnd(70, "g#m"), firstColumn(70, "#g.");
    // The last row is white, so the column-0 run is ended, yet column 0 is never scanned and
    // nothing changes.
    firstColumn.back() = "...";
    EXPECT_EQ(clean(toEnd), toEnd);
    EXPECT_EQ(clean(firstColumn), firstColumn);

    // Two rows or two columns leave one pass nothing to scan.
    std::vector<std::string> twoRows = {run('g', 70), "." + run('#', 68) + "."};
    // With two rows, no row has a neighbour on each side, so the 68-pixel run is left alone.
    EXPECT_EQ(clean(twoRows), twoRows);
    std::vector<std::string> twoColumns(70, "#g");
    twoColumns.back() = "..";
    // Two columns give the column pass nothing to scan, and each row holds a run of only one black
    // pixel.
    EXPECT_EQ(clean(twoColumns), twoColumns);
}

TEST(RemoveAreaPixel, CleaningTwiceChangesNothingMore)
{
    // A bar in row 1 plus two 66-row vertical bars in columns 1 and 64 lie over alternating grey
    // and white rows. The first clean must change something and the second must find nothing left,
    // since whitening neither creates nor removes black.
    std::vector<std::string> rows = {"g" + run('m', 64) + "g", "m" + run('#', 63) + "mm",
                                     "g" + run('g', 64) + "g"};
    for (int y = 0; y < 66; y++)
        rows.push_back("m#" + run(y % 2 ? 'g' : '.', 62) + "#.");
    rows.push_back(run('.', 66));
    std::vector<std::string> once = clean(rows);
    EXPECT_NE(once, rows);
    EXPECT_EQ(clean(once), once);
}

namespace {

// The rule as two plain scans, rows then columns, each over a copy of the
// image as it came in.
void referenceClean(std::vector<unsigned char> &px, int w, int h)
{
    // Both passes find runs in this untouched copy while whitening px. Whitening never changes a
    // zero, so the row pass cannot alter which runs the column pass sees.
    const std::vector<unsigned char> in = px;
    auto scan = [&](int lines, int length, auto at, auto whitenBeside) {
        // The first and last lines are skipped because one of their neighbours would fall outside
        // the image.
        for (int l = 1; l + 1 < lines; l++) {
            int count = 0, start = 0;
            for (int i = 0; i < length; i++) {
                if (in[at(l, i)] == 0) {
                    // The first black pixel of a run fixes its start, and later ones only add to
                    // the count.
                    if (count++ == 0)
                        start = i;
                    continue;
                }
                // Reached only at a non-black pixel, so a run still open at the end of a line is
                // never whitened around. For example, 61 black pixels from column 0, ended at
                // column 61, whiten beside columns 0 to 60.
                for (int k = start; count > 60 && k < i; k++)
                    whitenBeside(l, k);
                count = 0;
            }
        }
    };
    auto whiten = [&](size_t i) {
        // Black neighbours stay black; only non-zero pixels become 255.
        if (px[i] != 0)
            px[i] = 255;
    };
    scan(h, w, [&](int r, int c) { return r * w + c; },
         [&](int r, int c) { whiten((r - 1) * w + c), whiten((r + 1) * w + c); });
    scan(w, h, [&](int c, int r) { return r * w + c; },
         [&](int c, int r) { whiten(r * w + c - 1), whiten(r * w + c + 1); });
}

}  // namespace

TEST(RemoveAreaPixel, LinesAnywhereAsThePlainRowAndColumnScans)
{
    // Bars of every length around the threshold over a grey fringe, in
    // every column band and up to the image's edges, on widths around the
    // column strips the cleaning sweeps.
    for (int w : {3, 63, 64, 65, 66, 130, 203}) {
        int h = 150;
        std::vector<unsigned char> px(static_cast<size_t>(w) * h);
        unsigned seed = static_cast<unsigned>(w);
        // A fixed linear congruential sequence seeded by the width, so each width draws the same
        // image on every run.
        auto next = [&seed] { return seed = seed * 1103515245u + 12345u, seed >> 16; };
        for (unsigned char &p : px)
            p = static_cast<unsigned char>(next() % 3 ? 255 : 1 + next() % 254);
        for (int bar = 0; bar < 40; bar++) {
            // Lengths of 55 to 74 straddle the 61-pixel threshold. Starts anywhere in the image
            // let bars run off the right or bottom edge, where they are clipped.
            int length = 55 + static_cast<int>(next() % 20), x = static_cast<int>(next() % w),
                y = static_cast<int>(next() % h);
            bool vertical = next() % 2;
            for (int i = 0; i < length; i++) {
                int bx = vertical ? x : x + i, by = vertical ? y + i : y;
                if (bx < w && by < h)
                    px[static_cast<size_t>(by) * w + bx] = 0;
            }
        }
        std::vector<unsigned char> expected = px;
        referenceClean(expected, w, h);
        removeAreaPixel(px.data(), w, h);
        EXPECT_EQ(px, expected) << "width " << w;
    }
}
