#include <gtest/gtest.h>
TEST(ApeEncoder, Placeholder) {}
