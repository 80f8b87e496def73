// The filter's output pinned bit for bit: every page of the page fixtures in
// every colour space, depth, mode and resolution the page tests use, digested
// (SHA-256 of the page's header and rows) and compared with the committed
// list. A change that alters any written page fails here; when a change of
// output is meant, set ZR7_GOLDEN_OUT to a file to get the new list.
#include "page_test_support.h"
#include "test_support.h"

#include <cups/cups.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace {

const std::string kPages = std::string(ZR7_FIXTURES) + "/filter-pages/pages/";
const std::string kGeometryPpd = std::string(ZR7_FIXTURES) + "/filter-pages/geometry.ppd";
const std::string kDigests = std::string(ZR7_FIXTURES) + "/filter-pages/golden-pages.sha256";

typedef std::map<std::string, std::string> Digests;  // "case/page" -> hex digest

std::string pageDigest(const RasterImage &page)
{
    // The digest covers the raw header struct bytes, padding included, followed by every row, so a
    // change to any header field or pixel alters it.
    std::string bytes(reinterpret_cast<const char *>(&page.header), sizeof page.header);
    bytes.append(page.rows.begin(), page.rows.end());
    unsigned char hash[32];
    char hex[65];
    // cupsHashData returns the number of hash bytes written, 32 for SHA-256. cupsHashString then
    // writes 64 hex digits and a terminator into hex.
    EXPECT_EQ(cupsHashData("sha2-256", bytes.data(), bytes.size(), hash, sizeof hash), 32);
    return cupsHashString(hash, sizeof hash, hex, sizeof hex);
}

void addPages(Digests *out, const std::string &name, const std::vector<RasterImage> &pages)
{
    EXPECT_FALSE(pages.empty()) << name;
    for (size_t i = 0; i < pages.size(); i++)
        (*out)[name + "/" + std::to_string(i + 1)] = pageDigest(pages[i]);
}

Digests readDigests(const std::string &path)
{
    Digests d;
    std::ifstream in(path);
    std::string key, hex;
    // Reads pairs of whitespace-separated words. A missing or unreadable file yields an empty map,
    // which the test rejects.
    while (in >> key >> hex)
        d[key] = hex;
    return d;
}

std::string listOf(const Digests &d)
{
    std::ostringstream text;
    for (const auto &entry : d)
        text << entry.first << " " << entry.second << "\n";
    return text.str();
}

class GoldenOutput : public PageJobTest {
protected:
    // One job through outPage, as the page tests run it.
    void page(const std::string &name, const std::string &pdf, const std::string &ppd, unsigned dpi,
              cups_cspace_t cs, unsigned bits, bool biLevelMode, unsigned colours = 1,
              std::function<void()> setUp = [] {})
    {
        // Stored on the fixture, along with the configure hook, before runJob runs this one job.
        biLevel = biLevelMode;
        configure = setUp;
        addPages(&actual, name, runJob(kPages + pdf, ppd, dpi, cs, bits, CUPS_ORDER_CHUNKED, colours));
    }

    // The filter program on `pdf` with the printer's PPD and job options.
    void program(const std::string &name, const std::string &pdf, const std::string &options)
    {
        // Job id 7 makes the filter name its hand-off file ras-d00007-001 inside the scratch
        // TMPDIR, which is read below. stderr is discarded.
        std::string cmd = "TMPDIR='" + dir + "' PPD='" + ZR7_PPD + "' '" + ZR7_BINARY_DIR +
                          "/rasterfilter/zr7RasterFilter' 7 user title 1 '" + options + "' '" +
                          kPages + pdf + "' 2>/dev/null";
        ASSERT_EQ(system(cmd.c_str()), 0) << cmd;
        addPages(&actual, name, readRasterImages(dir + "/ras-d00007-001"));
    }

    Digests actual;
};

}  // namespace

TEST_F(GoldenOutput, EveryPageAsItWasWritten)
{
    const std::string g = kGeometryPpd;
    const std::string label = "label-4x6.pdf";
    for (unsigned dpi : {203u, 300u}) {
        std::string at = "-" + std::to_string(dpi);
        page("k-bilevel" + at, label, g, dpi, CUPS_CSPACE_K, 1, true);
        page("k-dither" + at, label, g, dpi, CUPS_CSPACE_K, 1, false);
        page("k-dither-qpdf" + at, "label-4x6-qpdf.pdf", g, dpi, CUPS_CSPACE_K, 1, false);
        page("k-bilevel-gs" + at, "label-4x6-gs.pdf", g, dpi, CUPS_CSPACE_K, 1, true);
        page("k-dither-odd-size" + at, "label-odd-size.pdf", g, dpi, CUPS_CSPACE_K, 1, false);
        page("k-dither-greys" + at, "grey-boxes.pdf", g, dpi, CUPS_CSPACE_K, 1, false);
        page("k-bilevel-a4" + at, "a4-page.pdf", g, dpi, CUPS_CSPACE_K, 1, true);
        page("w-grey8" + at, label, g, dpi, CUPS_CSPACE_W, 8, false);
        page("rgb8" + at, label, g, dpi, CUPS_CSPACE_RGB, 8, false, 3);
    }
    page("k-bilevel-landscape-203", "label-landscape.pdf", g, 203, CUPS_CSPACE_K, 1, true);
    page("k-bilevel-rotated-203", "rotated.pdf", g, 203, CUPS_CSPACE_K, 1, true);
    page("k-bilevel-margins-300", "labels-2x1.pdf", g, 300, CUPS_CSPACE_K, 1, true);
    const struct {
        const char *name;
        cups_cspace_t cs;
    } oneBitSpaces[] = {{"w", CUPS_CSPACE_W},         {"sw", CUPS_CSPACE_SW},
                        {"white", CUPS_CSPACE_WHITE}, {"gold", CUPS_CSPACE_GOLD},
                        {"silver", CUPS_CSPACE_SILVER}};
    for (const auto &s : oneBitSpaces)
        page(std::string(s.name) + "-bilevel-203", label, g, 203, s.cs, 1, true);
    page("w-dither-300", label, g, 300, CUPS_CSPACE_W, 1, false);
    // The PPD argument is empty here, and the hook sets Duplex and swap_image_y in the job's
    // document.
    page("duplex-flipped-203", "labels-2x1.pdf", "", 203, CUPS_CSPACE_K, 1, true, 1, [this] {
        job.doc.header.Duplex = CUPS_TRUE;
        job.doc.swap_image_y = true;
    });
    page("duplex-mirrored-203", "labels-2x1.pdf", "", 203, CUPS_CSPACE_K, 1, true, 1, [this] {
        job.doc.header.Duplex = CUPS_TRUE;
        job.doc.swap_image_x = true;
    });
    page("pwg-k-bilevel-203", label, g, 203, CUPS_CSPACE_K, 1, true, 1,
         [this] { job.doc.pwgraster = 1; });
    program("program-203", label, "");
    program("program-bilevel-300", label, "print-color-mode=bi-level Resolution=300dpi");
    program("program-2x1-300", "labels-2x1.pdf", "PageSize=w144h72 Resolution=300dpi");

    // Written before the comparison, so the new list is available even when the test fails.
    if (const char *out = getenv("ZR7_GOLDEN_OUT"))
        std::ofstream(out) << listOf(actual);
    Digests expected = readDigests(kDigests);
    ASSERT_FALSE(expected.empty()) << kDigests;
    for (const auto &entry : expected)
        EXPECT_EQ(actual[entry.first], entry.second) << entry.first;
    for (const auto &entry : actual)
        EXPECT_TRUE(expected.count(entry.first)) << "no digest for " << entry.first;
    if (HasFailure())
        ADD_FAILURE() << "digests written now:\n" << listOf(actual);
}
