// Writing and reading labels as 1-bit greyscale PNG pictures with libpng.
#include "label_png.h"

#include <csetjmp>
#include <cstdio>
#include <png.h>

namespace {

// PNG greyscale has 0 for black, the label has a set bit for a dot.
void invertRow(const uint8_t *from, uint8_t *to, int len)
{
    // Bitwise inversion flips every pixel of a byte: a lone leftmost dot, 0x80, becomes 0x7F, one
    // black pixel on white.
    for (int i = 0; i < len; i++)
        to[i] = static_cast<uint8_t>(~from[i]);
}

}  // namespace

int writeLabelPng(const char *path, const LabelImage &image)
{
    FILE *f = fopen(path, "wb");
    if (!f)
        return -1;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    std::vector<uint8_t> row(image.rowBytes);
    int result = -1;
    // libpng reports errors by longjmp back to this setjmp, which then returns non-zero and leaves
    // result at -1; result also stays -1 when either struct could not be made.
    if (info && !setjmp(png_jmpbuf(png))) {
        png_init_io(png, f);
        // Width in pixels is rowBytes * 8 at one bit per pixel, so a 48-byte row gives a 384-pixel
        // picture.
        png_set_IHDR(png, info, image.rowBytes * 8, image.rows, 1, PNG_COLOR_TYPE_GRAY,
                     PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        for (int r = 0; r < image.rows; r++) {
            invertRow(&image.bits[static_cast<size_t>(r) * image.rowBytes], row.data(),
                      image.rowBytes);
            png_write_row(png, row.data());
        }
        png_write_end(png, nullptr);
        result = 0;
    }
    // Reached both after success and after a longjmp, so the structs are destroyed and the file
    // closed either way.
    png_destroy_write_struct(&png, &info);
    fclose(f);
    return result;
}

int readLabelPng(const char *path, LabelImage &image)
{
    FILE *f = fopen(path, "rb");
    if (!f)
        return -1;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    int result = -1;
    if (info && !setjmp(png_jmpbuf(png))) {
        png_init_io(png, f);
        png_read_info(png, info);
        png_uint_32 width = png_get_image_width(png, info);
        png_uint_32 height = png_get_image_height(png, info);
        // Only the layout writeLabelPng makes is accepted; anything else returns -1 without
        // touching image.
        if (png_get_bit_depth(png, info) == 1 && png_get_color_type(png, info) == PNG_COLOR_TYPE_GRAY &&
            width % 8 == 0) {
            image.rowBytes = static_cast<int>(width / 8);
            image.rows = static_cast<int>(height);
            // bits is sized for the whole picture before any row is read; a libpng error part-way
            // leaves it partly filled and returns -1.
            image.bits.assign(static_cast<size_t>(image.rowBytes) * height, 0);
            std::vector<uint8_t> row(image.rowBytes);
            for (png_uint_32 r = 0; r < height; r++) {
                png_read_row(png, row.data(), nullptr);
                invertRow(row.data(), &image.bits[r * image.rowBytes], image.rowBytes);
            }
            result = 0;
        }
    }
    png_destroy_read_struct(&png, &info, nullptr);
    fclose(f);
    return result;
}
