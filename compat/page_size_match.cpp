// Matching a page's size against the PPD's sizes or the printer's media.
#include "page_size_match.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

// One known size, in points; margins measured from each paper edge.
struct KnownSize {
    const char *name;
    double width, length;
    double left, bottom, right, top;
};

// IPP media sizes and margins are in hundredths of millimetres.
constexpr double kPointsPerHundredthMm = 72.0 / 2540.0;

// How far the page (w x l) lies from the size's paper or imageable area,
// upright or with its sides exchanged: the sum of the two differences, or -1
// when either side is beyond the tolerance.
double sizeDistance(const KnownSize &s, double w, double l, bool byArea, bool exchanged)
{
    double width = byArea ? s.width - s.left - s.right : s.width;
    double length = byArea ? s.length - s.bottom - s.top : s.length;
    if (exchanged)
        std::swap(width, length);
    double dw = std::fabs(w - width), dl = std::fabs(l - length);
    return dw < kPageSizeTolerance && dl < kPageSizeTolerance ? dw + dl : -1;
}

// The closest size that matches (the first listed of equally close ones);
// with `only`, nothing but the size of that name is looked at.
const KnownSize *closestSize(const std::vector<KnownSize> &sizes, double w, double l, bool byArea,
                             bool exchanged, const char *only)
{
    const KnownSize *best = nullptr;
    double bestDistance = 0;
    for (const KnownSize &s : sizes) {
        if (only && (!s.name || strcasecmp(s.name, only) != 0))
            continue;
        double d = sizeDistance(s, w, l, byArea, exchanged);
        if (d >= 0 && (!best || d < bestDistance)) {
            best = &s;
            bestDistance = d;
        }
    }
    return best;
}

void fillFrom(const KnownSize &s, cups_page_header2_t *header, double margins[4],
              double dimensions[2])
{
    margins[0] = s.left;
    margins[1] = s.bottom;
    margins[2] = s.right;
    margins[3] = s.top;
    dimensions[0] = s.width;
    dimensions[1] = s.length;
    if (s.name)
        snprintf(header->cupsPageSizeName, sizeof(header->cupsPageSizeName), "%s", s.name);
}

// The page's own size, without margins, named by its size in points.
void fillOwnSize(cups_page_header2_t *header, double margins[4], double dimensions[2])
{
    for (int i = 0; i < 4; i++)
        margins[i] = 0.0;
    dimensions[0] = header->PageSize[0];
    dimensions[1] = header->PageSize[1];
    snprintf(header->cupsPageSizeName, sizeof(header->cupsPageSizeName), "w%uh%u",
             header->PageSize[0], header->PageSize[1]);
}

// The size the job asked for (cupsPageSizeName) when the page is near it,
// else the closest size; paper size before imageable area, each upright
// before (when asked for) with its sides exchanged. True on a match.
bool matchKnownSizes(const std::vector<KnownSize> &sizes, cups_page_header2_t *header,
                     double margins[4], double dimensions[2], int *image_fit, int *landscape)
{
    double w = header->PageSize[0], l = header->PageSize[1];
    std::string requested = header->cupsPageSizeName;
    for (const char *only : {requested.c_str(), static_cast<const char *>(nullptr)}) {
        for (int byArea = 0; byArea < 2; byArea++) {
            for (int exchanged = 0; exchanged < (landscape ? 2 : 1); exchanged++) {
                const KnownSize *s = closestSize(sizes, w, l, byArea, exchanged, only);
                if (!s)
                    continue;
                fillFrom(*s, header, margins, dimensions);
                if (byArea && image_fit)
                    *image_fit = 1;
                if (landscape)
                    *landscape = exchanged;
                return true;
            }
        }
    }
    return false;
}

bool fitsCustomRange(const ppd_file_t *ppd, const cups_page_header2_t *header)
{
    for (int i = 0; i < 2; i++) {
        if (header->PageSize[i] < ppd->custom_min[i] || header->PageSize[i] > ppd->custom_max[i])
            return false;
    }
    return true;
}

std::vector<KnownSize> ppdSizes(const ppd_file_t *ppd)
{
    std::vector<KnownSize> sizes;
    for (int i = 0; i < ppd->num_sizes; i++) {
        const ppd_size_t &s = ppd->sizes[i];
        // libcups lists the custom size among the sizes, with no dimensions.
        if (strcasecmp(s.name, "Custom") == 0)
            continue;
        sizes.push_back({s.name, s.width, s.length, s.left, s.bottom, s.width - s.right,
                         s.length - s.top});
    }
    return sizes;
}

int collectionInteger(ipp_t *col, const char *name, int fallback)
{
    ipp_attribute_t *attr = ippFindAttribute(col, name, IPP_TAG_INTEGER);
    return attr ? ippGetInteger(attr, 0) : fallback;
}

// Media entries with fixed sizes; ranges (custom sizes) are passed over.
std::vector<KnownSize> ippSizes(ipp_t *attrs)
{
    std::vector<KnownSize> sizes;
    ipp_attribute_t *db = ippFindAttribute(attrs, "media-col-database", IPP_TAG_BEGIN_COLLECTION);
    for (int i = 0; db && i < ippGetCount(db); i++) {
        ipp_t *col = ippGetCollection(db, i);
        ipp_attribute_t *sizeAttr = ippFindAttribute(col, "media-size", IPP_TAG_BEGIN_COLLECTION);
        ipp_t *size = sizeAttr ? ippGetCollection(sizeAttr, 0) : nullptr;
        int x = size ? collectionInteger(size, "x-dimension", -1) : -1;
        int y = size ? collectionInteger(size, "y-dimension", -1) : -1;
        if (x <= 0 || y <= 0)
            continue;
        ipp_attribute_t *key = ippFindAttribute(col, "media-key", IPP_TAG_ZERO);
        sizes.push_back({key ? ippGetString(key, 0, nullptr) : nullptr, x * kPointsPerHundredthMm,
                         y * kPointsPerHundredthMm,
                         collectionInteger(col, "media-left-margin", 0) * kPointsPerHundredthMm,
                         collectionInteger(col, "media-bottom-margin", 0) * kPointsPerHundredthMm,
                         collectionInteger(col, "media-right-margin", 0) * kPointsPerHundredthMm,
                         collectionInteger(col, "media-top-margin", 0) * kPointsPerHundredthMm});
    }
    return sizes;
}

}  // namespace

int ppdRasterMatchPPDSize(cups_page_header2_t *header, ppd_file_t *ppd, double margins[4],
                          double dimensions[2], int *image_fit, int *landscape)
{
    if (!header || !ppd)
        return -1;
    if (matchKnownSizes(ppdSizes(ppd), header, margins, dimensions, image_fit, landscape))
        return 0;
    fillOwnSize(header, margins, dimensions);
    if (!ppd->variable_sizes || !fitsCustomRange(ppd, header))
        return -1;
    for (int i = 0; i < 4; i++)
        margins[i] = ppd->custom_margins[i];
    snprintf(header->cupsPageSizeName, sizeof(header->cupsPageSizeName), "Custom.%ux%u",
             header->PageSize[0], header->PageSize[1]);
    return 0;
}

int ippRasterMatchIPPSize(cups_page_header2_t *header, filter_data_t *data, double margins[4],
                          double dimensions[2], int *image_fit, int *landscape)
{
    if (!header || !data || !data->printer_attrs)
        return -1;
    if (matchKnownSizes(ippSizes(data->printer_attrs), header, margins, dimensions, image_fit,
                        landscape))
        return 0;
    fillOwnSize(header, margins, dimensions);
    return -1;
}
