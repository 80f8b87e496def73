// Six one-bit inks from an RGB pixel, for KCMYcm printers with light inks.
#pragma once

// Bits of the KCMYcm ink byte, the first colour highest.
enum kcmycm_ink_bits {
    KCMYCM_BLACK = 0x20,
    KCMYCM_CYAN = 0x10,
    KCMYCM_MAGENTA = 0x08,
    KCMYCM_YELLOW = 0x04,
    KCMYCM_LIGHT_CYAN = 0x02,
    KCMYCM_LIGHT_MAGENTA = 0x01
};

// Turns one RGB pixel into one byte of six one-bit inks (black, cyan,
// magenta, yellow, light cyan, light magenta), ordered-dithered at column x
// and row y. Light cyan and magenta print the pale third of each ink's range
// where the dark ink stays off. Returns dst.
unsigned char *RGB8toKCMYcm(const unsigned char *src, unsigned char *dst, unsigned int x,
                            unsigned int y);
