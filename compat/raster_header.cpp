// The job's raster page header: from the PPD or from the job's options and
// the printer's defaults, then its colours, depth and order for the output.
#include "raster_header.h"

#include <cstring>
#include <cupsfilters/raster.h>

namespace {

// Deepest colour value kept when high depths are not wanted.
constexpr unsigned kMaxLowDepth = 8;

// A printer default that stands in for a job option the job does not give.
struct PrinterDefault {
    const char *attribute;
    const char *option;
    const char *alias;  // the PPD-style name of the same option
};

const PrinterDefault kPrinterDefaults[] = {
    {"media-default", "media", "PageSize"},
    {"printer-resolution-default", "printer-resolution", "Resolution"},
    {"print-color-mode-default", "print-color-mode", "ColorModel"},
    {"sides-default", "sides", "Duplex"},
};

// The job's options, plus the printer defaults for what they leave out.
int optionsWithPrinterDefaults(filter_data_t *data, cups_option_t **options)
{
    int count = 0;
    for (int i = 0; i < data->num_options; i++)
        count = cupsAddOption(data->options[i].name, data->options[i].value, count, options);
    if (!data->printer_attrs)
        return count;
    for (const PrinterDefault &def : kPrinterDefaults) {
        ipp_attribute_t *attr = ippFindAttribute(data->printer_attrs, def.attribute, IPP_TAG_ZERO);
        if (!attr || cupsGetOption(def.option, count, *options) ||
            cupsGetOption(def.alias, count, *options))
            continue;
        char value[IPP_MAX_NAME];
        ippAttributeString(attr, value, sizeof value);
        count = cupsAddOption(def.option, value, count, options);
    }
    return count;
}

int headerFromOptions(cups_page_header2_t *h, filter_data_t *data, bool pwgHeader)
{
    cups_option_t *options = nullptr;
    int count = optionsWithPrinterDefaults(data, &options);
    int ret = cupsRasterParseIPPOptions(h, count, options, pwgHeader ? 1 : 0, 1);
    cupsFreeOptions(count, options);
    return ret;
}

unsigned coloursOf(cups_cspace_t cspace)
{
    switch (cspace) {
    case CUPS_CSPACE_W: case CUPS_CSPACE_K: case CUPS_CSPACE_WHITE:
    case CUPS_CSPACE_GOLD: case CUPS_CSPACE_SILVER: case CUPS_CSPACE_SW:
        return 1;
    case CUPS_CSPACE_RGBA: case CUPS_CSPACE_RGBW: case CUPS_CSPACE_CMYK: case CUPS_CSPACE_YMCK:
    case CUPS_CSPACE_KCMY: case CUPS_CSPACE_GMCK: case CUPS_CSPACE_GMCS:
        return 4;
    case CUPS_CSPACE_KCMYcm:
        return 6;
    default:
        if (cspace >= CUPS_CSPACE_ICC1 && cspace <= CUPS_CSPACE_ICCF)
            return cspace - CUPS_CSPACE_ICC1 + 1;
        if (cspace >= CUPS_CSPACE_DEVICE1 && cspace <= CUPS_CSPACE_DEVICEF)
            return cspace - CUPS_CSPACE_DEVICE1 + 1;
        return 3;
    }
}

// Bits per pixel and bytes per row after a change of colours, depth or order.
void setPixelLayout(cups_page_header2_t *h)
{
    unsigned bits = h->cupsBitsPerColor;
    if (h->cupsColorOrder == CUPS_ORDER_CHUNKED) {
        unsigned colours = h->cupsNumColors;
        // Chunked pixels of three colours under 8 bits are padded to four,
        // and six one-bit colours take a byte.
        if (colours == 3 && bits < 8)
            colours = 4;
        else if (colours == 6 && bits == 1)
            colours = 8;
        bits *= colours;
    }
    h->cupsBitsPerPixel = bits;
    h->cupsBytesPerLine = (h->cupsWidth * bits + 7) / 8;
}

bool isPwgLikeFormat(filter_out_format_t format)
{
    return format == OUTPUT_FORMAT_PWG_RASTER || format == OUTPUT_FORMAT_APPLE_RASTER ||
           format == OUTPUT_FORMAT_PCLM;
}

// PWG raster pages have no margins: the imaging box is the whole page.
void imageWholePage(cups_page_header2_t *h)
{
    for (int i = 0; i < 2; i++) {
        h->cupsPageSize[i] = h->PageSize[i];
        h->Margins[i] = 0;
    }
    h->ImagingBoundingBox[0] = h->ImagingBoundingBox[1] = 0;
    h->ImagingBoundingBox[2] = h->PageSize[0];
    h->ImagingBoundingBox[3] = h->PageSize[1];
    h->cupsImagingBBox[0] = h->cupsImagingBBox[1] = 0;
    h->cupsImagingBBox[2] = h->PageSize[0];
    h->cupsImagingBBox[3] = h->PageSize[1];
}

}  // namespace

int cupsRasterPrepareHeader(cups_page_header2_t *h, filter_data_t *data,
                            filter_out_format_t final_outformat,
                            filter_out_format_t header_outformat, int no_high_depth,
                            int *cspace)
{
    bool pwgHeader = header_outformat == OUTPUT_FORMAT_PWG_RASTER;
    memset(h, 0, sizeof *h);
    int ret = data->ppd
        ? cupsRasterInterpretPPD(h, data->ppd, data->num_options, data->options, nullptr)
        : headerFromOptions(h, data, pwgHeader);

    bool relayout = false;
    if (cspace && *cspace >= 0 && *cspace != h->cupsColorSpace) {
        h->cupsColorSpace = static_cast<cups_cspace_t>(*cspace);
        h->cupsNumColors = coloursOf(h->cupsColorSpace);
        relayout = true;
    }
    if (no_high_depth && h->cupsBitsPerColor > kMaxLowDepth) {
        h->cupsBitsPerColor = kMaxLowDepth;
        relayout = true;
    }
    if ((pwgHeader || isPwgLikeFormat(final_outformat)) &&
        h->cupsColorOrder != CUPS_ORDER_CHUNKED) {
        h->cupsColorOrder = CUPS_ORDER_CHUNKED;
        relayout = true;
    }
    if (relayout)
        setPixelLayout(h);
    if (pwgHeader)
        imageWholePage(h);
    if (cspace)
        *cspace = h->cupsColorSpace;
    return ret;
}
