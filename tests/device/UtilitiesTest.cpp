#include <gtest/gtest.h>
TEST(DeviceUtilitiesTest, Placeholder) { SUCCEED(); }
