#include "LumorraCore/text/ShortestDecimal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>

using lumorra::core::shortestDecimal;

TEST(ShortestDecimal, DefaultNotationOfADouble) {
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {12, "12.0"},
        {12.5, "12.5"},
        {0.1, "0.1"},
        {0, "0.0"},
        {-0.0, "-0.0"},
        {-3, "-3.0"},
        {1e15, "1000000000000000.0"},
        {9007199254740991.0, "9007199254740991.0"},  // the last integral value in fixed form
        {9007199254740992.0, "9.007199254740992e+15"},
        {-9007199254740992.0, "-9.007199254740992e+15"},
        {1e300, "1e+300"},
        {0.0001, "0.0001"},
        {0.00001, "1e-05"},
        {1.0 / 3, "0.3333333333333333"},
        {16.666666666666668, "16.666666666666668"},
        {5e-324, "5e-324"},
    };
    for (const auto& c : cases) EXPECT_EQ(shortestDecimal(c.value), c.text) << c.text;
}

TEST(ShortestDecimal, EveryFiniteOutputReadsBackToItsInput) {
    const double values[] = {12, 12.5, 0.1, 1e15, 9007199254740992.0, 0.00001, 0.1 + 0.2, 1e-4 * (1 - 1e-16),
                             123456789.123456789, -2.5e-7, std::numeric_limits<double>::max(),
                             std::numeric_limits<double>::min(), std::numeric_limits<double>::denorm_min()};
    for (double value : values) {
        const std::string text = shortestDecimal(value);
        EXPECT_EQ(std::strtod(text.c_str(), nullptr), value) << text;
    }
}

TEST(ShortestDecimal, NamesTheValuesThatAreNoNumber) {
    EXPECT_EQ(shortestDecimal(std::nan("")), "nan");
    EXPECT_EQ(shortestDecimal(std::numeric_limits<double>::infinity()), "inf");
    EXPECT_EQ(shortestDecimal(-std::numeric_limits<double>::infinity()), "-inf");
}
