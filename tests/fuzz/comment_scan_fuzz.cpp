// The filter's scan of the PDF's leading comments on arbitrary bytes.
#include <cstdint>
#include <cstdio>

#include "filter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    FILE *fp = fmemopen(const_cast<uint8_t *>(data), size, "r");
    if (fp == nullptr)
        return 0;
    int copies = 1;
    bool collate = false;
    parsePDFTOPDFComment(fp, &copies, &collate);
    return 0;
}
