// A printer stand-in linked in place of the backend's USB transport.
#pragma once

#include <cstdint>

// The print head the stand-in reports: 0 the 203 dpi head, 1 the 300 dpi.
void setFuzzPrinterHead(uint8_t type);
