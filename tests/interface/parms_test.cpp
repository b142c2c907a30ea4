#include <gtest/gtest.h>

#include "interface/parms.h"

TEST(Smoke, Builds) { EXPECT_EQ(ScanIntegerWord("2 7", 1), 7); }
