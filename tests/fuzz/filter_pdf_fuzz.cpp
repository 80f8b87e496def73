// The filter function on arbitrary PDF bytes with the printer's PPD: input
// copy, comment scan, poppler loading and rendering, one-bit packing and
// the raster stream, written to /dev/null.
#include <cstdint>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "filter.h"
#include "fuzz_filter_job.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    keepFuzzFilterJobLocal();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    int input = memfd_create("zr7-fuzz-pdf", 0);
    if (input < 0)
        return 0;
    if (write(input, data, size) != static_cast<ssize_t>(size) || lseek(input, 0, SEEK_SET) != 0) {
        close(input);
        return 0;
    }
    int output = open("/dev/null", O_WRONLY);
    FuzzFilterJob job;
    openFuzzFilterJob(&job, "", true);
    filter_out_format_t format = OUTPUT_FORMAT_CUPS_RASTER;
    // The filter function closes both descriptors.
    deduzevavaz(input, output, 1, &job.data, &format);
    closeFuzzFilterJob(&job);
    return 0;
}
