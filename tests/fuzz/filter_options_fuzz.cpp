// The filter's job set-up on arbitrary option strings: the options parsed
// and marked as the front end does, then parseOpts with or without the
// printer's PPD and with each output format.
//
// Input: one byte that picks the PPD and the output format, then the text
// of the options argument.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "filter_data.h"
#include "filter_state.h"
#include "fuzz_filter_job.h"
#include "job_setup.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    keepFuzzFilterJobLocal();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    std::string options(reinterpret_cast<const char *>(data + 1), size - 1);
    FuzzFilterJob job;
    openFuzzFilterJob(&job, options.c_str(), data[0] & 1);
    static filter_out_format_t formats[] = {OUTPUT_FORMAT_CUPS_RASTER, OUTPUT_FORMAT_PWG_RASTER,
                                            OUTPUT_FORMAT_PDF};
    int pick = (data[0] >> 1) % 4;
    void *parameters = pick < 3 ? &formats[pick] : nullptr;
    deduzevavaz_doc_t doc{};
    parseOpts(&job.data, parameters, &doc);
    if (doc.ppd && doc.ppd != job.data.ppd)
        ppdClose(doc.ppd);
    closeFuzzFilterJob(&job);
    return 0;
}
