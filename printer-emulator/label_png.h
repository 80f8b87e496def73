// Printed labels as 1-bit greyscale PNG pictures: black is a printed dot.
#pragma once

#include <cstdint>
#include <vector>

// A one-bit image: rows of rowBytes bytes, most significant bit leftmost, a
// set bit a printed dot.
struct LabelImage {
    int rowBytes;
    int rows;
    std::vector<uint8_t> bits;
};

// 0 on success, -1 when the file cannot be written.
int writeLabelPng(const char *path, const LabelImage &image);
// 0 on success, -1 when the file is not a 1-bit greyscale PNG as written above.
int readLabelPng(const char *path, LabelImage &image);
