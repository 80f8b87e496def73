// Whole small files as text, for the tests of the fixed-name files.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

inline std::string readFile(const char *path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void writeFile(const char *path, const char *text)
{
    FILE *fp = fopen(path, "w");
    ASSERT_NE(fp, nullptr);
    fputs(text, fp);
    fclose(fp);
}
