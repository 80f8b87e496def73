// The program that GoogleTest's precompiled header is built with; every
// test binary reuses that header.
#include <gtest/gtest.h>
