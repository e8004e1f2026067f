// MulDiv: a 64-bit product, rounded half away from zero, -1 for a zero divisor or a result
// outside the 32-bit range. Divisors of INT_MIN are left out: the reference platform negates
// them in 32 bits and gets answers that no caller should depend on.
#include <gtest/gtest.h>

#include <windows.h>

#include <limits.h>

namespace {

struct MulDivCase {
  int number, numerator, denominator, expected;
};

TEST(MulDiv, RoundsHalvesAwayFromZeroAndRefusesWhatDoesNotFit) {
  const MulDivCase cases[] = {
      {3, 1, 2, 2},       {-3, 1, 2, -2},    {3, -1, 2, -2},     {3, 1, -2, -2},
      {-3, -1, -2, -2},   {-3, -1, 2, 2},    {5, 1, 4, 1},       {7, 1, 4, 2},
      {-7, 1, 4, -2},     {1, 1, 3, 0},      {2, 1, 3, 1},       {-1, 1, 3, 0},
      {-2, 1, 3, -1},     {0, -5, 3, 0},     {8192, 176400, 44100, 32768},
      // the product needs 64 bits, the quotient does not
      {INT_MAX, INT_MAX, INT_MAX, INT_MAX}, {1000000, 1000000, 1000, 1000000000},
      {INT_MAX, 1, 1, INT_MAX}, {-INT_MAX, 1, 1, -INT_MAX},
      // divisor 0, and results beyond INT_MAX or at INT_MIN
      {1, 1, 0, -1},      {0, 0, 0, -1},     {INT_MAX, 2, 1, -1}, {INT_MIN, 1, 1, -1},
      {INT_MIN, -1, 1, -1}, {INT_MIN, 1, -1, -1}, {1, 1, INT_MAX, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.expected, MulDiv(c.number, c.numerator, c.denominator))
        << "MulDiv(" << c.number << ", " << c.numerator << ", " << c.denominator << ")";
  }
}

}  // namespace
