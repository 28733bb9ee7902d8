#include <gtest/gtest.h>
TEST(Bmm, Placeholder) {}
