// Colour checks, colour profiles and the choice of the row and colour
// converters, made once per job before the first page.
#pragma once

#include "filter_data.h"
#include "filter_state.h"

// The colour checks: bit depth, colour order and colour space of the
// prepared header; sets nplanes, nbands and popplerNumColors, switches colour
// management off for depths other than 8 and 16 and runs
// setPopplerColorProfile while it is on. 0, or 1 after an ERROR line.
int checkColorSetup(deduzevavaz_doc_t *doc, filter_logfunc_t log, void *ld);

int setPopplerColorProfile(deduzevavaz_doc_t *doc, filter_logfunc_t log, void *ld);

// Fills `convert`; non-zero when the colour transform cannot be made.
int selectConvertFunc(cups_raster_t *raster, deduzevavaz_doc_t *doc,
                      conversion_function_t *convert, filter_logfunc_t log, void *ld);

// lcms2's log-error handler: keeps lcms2 silent.
void lcmsErrorHandler(cmsContext context, cmsUInt32Number code, const char *text);

// Installs the first row of the special-case table that matches the header's
// colour space, bits per pixel and bits per colour; false when none does.
bool selectSpecialCase(deduzevavaz_doc_t *doc, conversion_function_t *convert);

// lcms2 pixel type (PT_*) of an ICC colour-space signature; PT_RGB for any other.
unsigned int getCMSColorSpaceType(cmsColorSpaceSignature cs);

// The built-in sGray and Adobe RGB profiles, made anew; the caller owns them.
cmsHPROFILE sgray_profile();
cmsHPROFILE adobergb_profile();
