// Numbers stored low byte first, as the printer's frames and the debug
// pictures both hold them.
#pragma once

#include <cstdint>

// Stores the low 16 bits of `value` at `at`, low byte first.
inline void putLe16(unsigned char *at, uint32_t value)
{
    at[0] = static_cast<unsigned char>(value & 0xFF);
    at[1] = static_cast<unsigned char>((value >> 8) & 0xFF);
}
