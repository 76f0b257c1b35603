#include <gtest/gtest.h>
TEST(AppTest, Placeholder) { SUCCEED(); }
