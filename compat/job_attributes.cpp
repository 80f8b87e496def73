// The job's options joined with its IPP attributes, its rendering intent,
// and the printer's duplex back side from its IPP attributes.
#include "job_attributes.h"

#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace {

// IPP keywords of the rendering intents and the names the header carries.
struct IntentName {
    const char *keyword;
    const char *headerName;
};

const IntentName kIntentNames[] = {
    {"perceptual", "Perceptual"},     {"relative", "Relative"},
    {"relative-bpc", "RelativeBpc"},  {"saturation", "Saturation"},
    {"absolute", "Absolute"},         {"auto", "Auto"},
};

// Keywords of the two back-side attributes, in the order of backside_orient_e.
const char *const kSheetBackKeywords[] = {"manual-tumble", "rotated", "flipped", "normal"};
const char *const kUrfDuplexKeywords[] = {"DM4", "DM3", "DM2", "DM1"};
constexpr int kBackSideKinds = 4;

// The attribute's value as text, in a buffer the caller frees.
char *attributeText(ipp_attribute_t *attr)
{
    size_t size = ippAttributeString(attr, nullptr, 0) + 1;
    char *text = static_cast<char *>(malloc(size));
    if (text)
        ippAttributeString(attr, text, size);
    return text;
}

}  // namespace

int joinJobOptionsAndAttrs(filter_data_t *data, int num_options, cups_option_t **options)
{
    for (int i = 0; i < data->num_options; i++)
        num_options = cupsAddOption(data->options[i].name, data->options[i].value, num_options,
                                    options);
    if (!data->job_attrs)
        return num_options;
    for (ipp_attribute_t *attr = ippFirstAttribute(data->job_attrs); attr;
         attr = ippNextAttribute(data->job_attrs)) {
        const char *name = ippGetName(attr);
        if (!name || cupsGetOption(name, num_options, *options))
            continue;
        char *value = attributeText(attr);
        if (value)
            num_options = cupsAddOption(name, value, num_options, options);
        free(value);
    }
    return num_options;
}

namespace {

// The intent the job asks for, from its options or its IPP attributes.
const char *requestedIntent(filter_data_t *data)
{
    const char *intent = cupsGetOption("print-rendering-intent", data->num_options, data->options);
    if (!intent)
        intent = cupsGetOption("PrintRenderingIntent", data->num_options, data->options);
    if (!intent && data->job_attrs) {
        ipp_attribute_t *attr =
            ippFindAttribute(data->job_attrs, "print-rendering-intent", IPP_TAG_ZERO);
        intent = attr ? ippGetString(attr, 0, nullptr) : nullptr;
    }
    return intent;
}

const IntentName *findIntent(const char *keyword)
{
    for (const IntentName &name : kIntentNames)
        if (keyword && strcasecmp(keyword, name.keyword) == 0)
            return &name;
    return nullptr;
}

// True when the printer lists `keyword` as supported, or lists nothing.
bool printerSupportsIntent(ipp_t *printer_attrs, const char *keyword)
{
    ipp_attribute_t *supported = printer_attrs
        ? ippFindAttribute(printer_attrs, "print-rendering-intent-supported", IPP_TAG_ZERO)
        : nullptr;
    if (!supported)
        return true;
    for (int i = 0; i < ippGetCount(supported); i++)
        if (strcasecmp(ippGetString(supported, i, nullptr), keyword) == 0)
            return true;
    return false;
}

}  // namespace

void getPrintRenderIntent(filter_data_t *data, cups_page_header2_t *header)
{
    const IntentName *intent = findIntent(requestedIntent(data));
    if (intent && !printerSupportsIntent(data->printer_attrs, intent->keyword))
        intent = nullptr;
    if (!intent && data->printer_attrs) {
        ipp_attribute_t *def =
            ippFindAttribute(data->printer_attrs, "print-rendering-intent-default", IPP_TAG_ZERO);
        intent = def ? findIntent(ippGetString(def, 0, nullptr)) : nullptr;
    }
    if (intent)
        snprintf(header->cupsRenderingIntent, sizeof header->cupsRenderingIntent, "%s",
                 intent->headerName);
}

namespace {

// Index of the first value of `attr` found in `keywords`, or -1.
int matchKeyword(ipp_attribute_t *attr, const char *const keywords[kBackSideKinds])
{
    for (int i = 0; attr && i < ippGetCount(attr); i++) {
        const char *value = ippGetString(attr, i, nullptr);
        for (int k = 0; value && k < kBackSideKinds; k++)
            if (strcasecmp(value, keywords[k]) == 0)
                return k;
    }
    return -1;
}

// True when the printer lists the sides it prints and none is two-sided.
bool printerIsSimplexOnly(ipp_t *printer_attrs)
{
    ipp_attribute_t *sides = ippFindAttribute(printer_attrs, "sides-supported", IPP_TAG_ZERO);
    if (!sides)
        return false;
    for (int i = 0; i < ippGetCount(sides); i++) {
        const char *value = ippGetString(sides, i, nullptr);
        if (value && strncmp(value, "two-sided", 9) == 0)
            return false;
    }
    return true;
}

}  // namespace

int getBackSideAndHeaderDuplex(ipp_t *printer_attrs, cups_page_header2_t *header)
{
    if (!printer_attrs)
        return -1;
    if (header && printerIsSimplexOnly(printer_attrs))
        header->Duplex = CUPS_FALSE;
    int backside = matchKeyword(
        ippFindAttribute(printer_attrs, "pwg-raster-document-sheet-back", IPP_TAG_ZERO),
        kSheetBackKeywords);
    if (backside < 0)
        backside = matchKeyword(ippFindAttribute(printer_attrs, "urf-supported", IPP_TAG_ZERO),
                                kUrfDuplexKeywords);
    return backside;
}
