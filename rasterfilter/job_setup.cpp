// The job-wide set-up of the filter function: output format, rendering
// intent, back-side flags, colour management, the page header and the PPD's
// page-size or page-region marking.
#include "job_setup.h"

#include "colour_manager.h"
#include "job_attributes.h"
#include "ppd_marking.h"
#include "raster_header.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace {

// lcms2 rendering intents, indexed by their number, as the PPD names them
// and as the IPP rendering-intent names give them.
constexpr int kIntentCount = 4;
const char *const kPpdIntentNames[kIntentCount] = {
    "PERCEPTUAL", "RELATIVE_COLORIMETRIC", "SATURATION", "ABSOLUTE_COLORIMETRIC"};
const char *const kIppIntentNames[kIntentCount] = {
    "PERCEPTUAL", "RELATIVE", "SATURATION", "ABSOLUTE"};

// The PPD's "APDuplexRequiresFlippedMargin" setting.
enum FlippedMargin { FM_NO = 0, FM_FALSE = 1, FM_TRUE = 2 };

// Prefix of the "print-color-mode" values that ask for bi-level printing.
const char kBiLevelPrefix[] = "bi-level";

// The value of a PPD attribute: the one named `name` whose option keyword
// is `keyword` (any keyword when null); null when it is missing or has no
// value.
const char *attrValue(ppd_file_t *ppd, const char *name, const char *keyword)
{
    ppd_attr_t *attr = ppdFindAttr(ppd, name, keyword);
    return attr && attr->value && attr->value[0] ? attr->value : nullptr;
}

// The intent whose name `name` is, whole and in any case; perceptual else.
int intentByName(const char *name, const char *const names[kIntentCount])
{
    for (int i = 0; name && i < kIntentCount; i++)
        if (strcasecmp(name, names[i]) == 0)
            return i;
    return 0;
}

bool isTrueWord(const char *value)
{
    return value && (strcasecmp(value, "true") == 0 || strcasecmp(value, "on") == 0 ||
                     strcasecmp(value, "yes") == 0);
}

// The output format that `parameters` asks for; CUPS raster unless it names
// one of the raster formats.
filter_out_format_t outputFormat(void *parameters)
{
    if (!parameters)
        return OUTPUT_FORMAT_CUPS_RASTER;
    filter_out_format_t format = *static_cast<filter_out_format_t *>(parameters);
    switch (format) {
    case OUTPUT_FORMAT_PCLM:
    case OUTPUT_FORMAT_PWG_RASTER:
    case OUTPUT_FORMAT_APPLE_RASTER:
        return format;
    default:
        return OUTPUT_FORMAT_CUPS_RASTER;
    }
}

// True for the back sides that are turned by half a turn: all four swaps.
bool isTurnedBackSide(int backside, bool tumble)
{
    return (backside == BACKSIDE_MANUAL_TUMBLE && tumble) || (backside == BACKSIDE_ROTATED && !tumble);
}

// Sets the swap flags for the back side of a duplex sheet.
void swapForBackSide(deduzevavaz_doc_t *doc, int backside)
{
    bool tumble = doc->header.Tumble != 0;
    if (isTurnedBackSide(backside, tumble)) {
        doc->swap_image_x = doc->swap_image_y = true;
        doc->swap_margin_x = doc->swap_margin_y = true;
    } else if (backside == BACKSIDE_FLIPPED) {
        if (tumble)
            doc->swap_image_x = doc->swap_margin_x = doc->swap_margin_y = true;
        else
            doc->swap_image_y = true;
    }
}

// The PPD's back side: "cupsBackSide", else "Rotated" when the PPD flips
// duplex pages; -1 for a normal back side.
int ppdBackSide(ppd_file_t *ppd)
{
    static const char *const names[] = {"ManualTumble", "Rotated", "Flipped"};
    const char *backside = attrValue(ppd, "cupsBackSide", nullptr);
    if (backside)
        ppd->flip_duplex = 0;
    else if (ppd->flip_duplex)
        return BACKSIDE_ROTATED;
    for (int i = 0; backside && i < 3; i++)
        if (strcasecmp(backside, names[i]) == 0)
            return i;
    return -1;
}

void setPpdBackSideFlags(deduzevavaz_doc_t *doc)
{
    if (!doc->header.Duplex)
        return;
    int backside = ppdBackSide(doc->ppd);
    const char *margin = attrValue(doc->ppd, "APDuplexRequiresFlippedMargin", nullptr);
    FlippedMargin flipped = !margin ? FM_NO : strcasecmp(margin, "true") == 0 ? FM_TRUE : FM_FALSE;
    swapForBackSide(doc, backside);
    if (isTurnedBackSide(backside, doc->header.Tumble != 0) && flipped == FM_TRUE)
        doc->swap_margin_y = false;
    else if (backside == BACKSIDE_FLIPPED && flipped == FM_FALSE)
        doc->swap_margin_y = !doc->swap_margin_y;
}

// Colour-management switches and the printer's ICC profile.
void setColourManagement(filter_data_t *data, deduzevavaz_doc_t *doc, int num_options,
                         cups_option_t *options)
{
    cms_profile_t *cms = &doc->colour_profile;
    cms->cm_calibrate = cmGetCupsColorCalibrateMode(data, options, num_options);
    if (cms->cm_calibrate == CM_CALIBRATION_ENABLED) {
        cms->cm_disabled = 1;
        return;
    }
    cms->cm_disabled = cmIsPrinterCmDisabled(data);
    if (cms->cm_disabled)
        return;
    char *profile = nullptr;
    cmGetPrinterIccProfile(data, &profile, doc->ppd);
    if (profile) {
        cms->colorProfile = cmsOpenProfileFromFile(profile, "r");
        free(profile);
    }
}

void setUpWithPpd(filter_data_t *data, deduzevavaz_doc_t *doc, int num_options,
                  cups_option_t *options)
{
    doc->colour_profile.renderingIntent =
        intentByName(attrValue(doc->ppd, "deduzevavazRenderingIntent", nullptr), kPpdIntentNames);
    setPpdBackSideFlags(doc);
    setColourManagement(data, doc, num_options, options);
    if (isTrueWord(attrValue(doc->ppd, "PWGRaster", nullptr)))
        doc->pwgraster = 1;
}

void setUpWithoutPpd(filter_data_t *data, deduzevavaz_doc_t *doc, int num_options,
                     cups_option_t *options)
{
    // Without a PPD the printer is taken for an IPP printer, which wants PWG
    // raster unless the job's media class says otherwise.
    doc->pwgraster = 1;
    const char *mediaClass = cupsGetOption("media-class", num_options, options);
    if (!mediaClass)
        mediaClass = cupsGetOption("MediaClass", num_options, options);
    if (mediaClass)
        doc->pwgraster = strcasestr(mediaClass, "pwg") ? 1 : 0;

    getPrintRenderIntent(data, &doc->header);
    doc->colour_profile.renderingIntent =
        intentByName(doc->header.cupsRenderingIntent, kIppIntentNames);
    filterLog(data->logfunc, data->logdata, FILTER_LOGLEVEL_DEBUG, "Print rendering intent = %s",
              doc->header.cupsRenderingIntent);

    int backside = getBackSideAndHeaderDuplex(data->printer_attrs, &doc->header);
    if (doc->header.Duplex)
        swapForBackSide(doc, backside);
    setColourManagement(data, doc, num_options, options);
}

}  // namespace

int parseOpts(filter_data_t *data, void *parameters, deduzevavaz_doc_t *doc)
{
    filter_logfunc_t log = data->logfunc;
    void *ld = data->logdata;

    filter_out_format_t outformat = outputFormat(parameters);
    filterLog(log, ld, FILTER_LOGLEVEL_DEBUG, "deduzevavaz: Output format: %s",
              outformat == OUTPUT_FORMAT_CUPS_RASTER ? "CUPS Raster" : "PWG Raster");
    if (outformat == OUTPUT_FORMAT_PWG_RASTER)
        doc->pwgraster = 1;

    cups_option_t *options = nullptr;
    int num_options = joinJobOptionsAndAttrs(data, 0, &options);

    doc->ppd = data->ppd ? data->ppd : data->ppdfile ? ppdOpenFile(data->ppdfile) : nullptr;
    if (doc->ppd) {
        ppdMarkOptions(doc->ppd, num_options, options);
        handleRqeuiresPageRegion(doc);
    } else {
        filterLog(log, ld, FILTER_LOGLEVEL_DEBUG, "deduzevavaz: PPD file is not specified.");
    }

    int cspace = -1;  // no colour space asked for
    cupsRasterPrepareHeader(&doc->header, data, outformat,
                            outformat == OUTPUT_FORMAT_PWG_RASTER ? OUTPUT_FORMAT_PWG_RASTER
                                                                  : OUTPUT_FORMAT_CUPS_RASTER,
                            0, &cspace);

    if (doc->ppd)
        setUpWithPpd(data, doc, num_options, options);
    else
        setUpWithoutPpd(data, doc, num_options, options);

    const char *colourMode = cupsGetOption("print-color-mode", num_options, options);
    if (colourMode && strncasecmp(colourMode, kBiLevelPrefix, sizeof kBiLevelPrefix - 1) == 0)
        doc->bi_level = 1;

    filterLog(log, ld, FILTER_LOGLEVEL_DEBUG, "deduzevavaz: Page size requested: %s",
              doc->header.cupsPageSizeName);
    snprintf(doc->requestedPageSize, sizeof doc->requestedPageSize, "%s", doc->header.cupsPageSizeName);
    cupsFreeOptions(num_options, options);
    return 0;
}

namespace {

// Takes the marked choice of `keyword` out of the PPD's marked choices.
void unmarkChoice(ppd_file_t *ppd, const char *keyword)
{
    ppd_choice_t *choice = ppdFindMarkedChoice(ppd, keyword);
    if (!choice)
        return;
    choice->marked = 0;
    cupsArrayRemove(ppd->marked, choice);
}

// True when the paper size is marked as "PageSize" rather than "PageRegion".
bool wantsPageSize(ppd_file_t *ppd, const char *sizeName, ppd_choice_t *manualFeed,
                   ppd_choice_t *inputSlot, const char *requiresRegion)
{
    if (strcasecmp(sizeName, "Custom") == 0 || (!manualFeed && !inputSlot))
        return true;
    if (manualFeed && strcasecmp(manualFeed->choice, "False") == 0 &&
        (!inputSlot || (inputSlot->code && !inputSlot->code[0])))
        return true;
    return !requiresRegion && ppd->num_filters > 0;
}

}  // namespace

void handleRqeuiresPageRegion(deduzevavaz_doc_t *doc)
{
    ppd_file_t *ppd = doc->ppd;
    ppd_size_t *size = ppdPageSize(ppd, nullptr);
    if (!size)
        return;
    // Marking changes the PPD's size records: keep the name apart.
    char sizeName[PPD_MAX_NAME];
    snprintf(sizeName, sizeof sizeName, "%s", size->name);

    ppd_choice_t *manualFeed = ppdFindMarkedChoice(ppd, "ManualFeed");
    ppd_choice_t *inputSlot = ppdFindMarkedChoice(ppd, "InputSlot");
    const char *requiresRegion =
        inputSlot ? attrValue(ppd, "RequiresPageRegion", inputSlot->choice) : nullptr;
    if (!requiresRegion)
        requiresRegion = attrValue(ppd, "RequiresPageRegion", "All");

    if (wantsPageSize(ppd, sizeName, manualFeed, inputSlot, requiresRegion)) {
        ppdMarkOption(ppd, "PageSize", sizeName);
    } else if (requiresRegion && strcasecmp(requiresRegion, "True") == 0) {
        ppdMarkOption(ppd, "PageRegion", sizeName);
    } else {
        unmarkChoice(ppd, "PageSize");
        unmarkChoice(ppd, "PageRegion");
    }
}
