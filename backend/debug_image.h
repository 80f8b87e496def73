// Debug pictures of prepared pages in /dev/shm.
#pragma once

// Writes `path` as a one-bit BMP of the picture and a raw dump of its `len`
// bytes named from w, h and the BMP row stride; the picture's dump of the
// page before goes when its name differs, and the first picture of a job
// removes the dumps that earlier jobs left (those that the dump record
// lists, and only while they are the files it lists). A dump that cannot
// be listed is not kept. Failures are silent but for one line: the page is
// prepared and printed all the same.
void saveImage(const unsigned char *data, int len, int w, int h, const char *path);

// Paths of the two pictures.
extern const char *const kPreparedImagePath;  // "/dev/shm/b.bmp"
extern const char *const kFittedImagePath;    // "/dev/shm/c.bmp"
