/*
 * Checks that a PosixError maps an errno value to its symbolic name, uses that name as its code,
 * and can be caught as the base Error.
 */
#include "LumorraCore/errors/PosixError.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

using lumorra::core::Error;
using lumorra::core::PosixError;

TEST(PosixError, CarriesTheNumberAndItsSymbolicName) {
    for (const int number : {EADDRNOTAVAIL, EHOSTUNREACH, EIO, EAGAIN, ECONNREFUSED}) {
        const PosixError error(number, "sendto");
        EXPECT_EQ(error.number(), number);
        EXPECT_EQ(error.name(), PosixError::nameOf(number));
        EXPECT_EQ(error.typeName(), "POSIXError");
    }
    const PosixError unreachable(EHOSTUNREACH, "getaddrinfo");
    EXPECT_EQ(unreachable.code(), "EHOSTUNREACH");
    // Only containment is checked, so the wording around the failed call's name is free to change.
    EXPECT_NE(std::string(unreachable.what()).find("getaddrinfo"), std::string::npos);
    try {
        throw PosixError(EADDRNOTAVAIL);
    } catch (const Error& e) {
        EXPECT_EQ(e.code(), "EADDRNOTAVAIL");
    }
}

// nameOf answers with an empty string for unknown numbers, while the constructor replaces them
// with EIO. An error therefore has a usable code even for 0 or a negative number.
TEST(PosixError, ANumberWithoutANameBecomesEIO) {
    for (const int number : {0, -1, 100000}) {
        const PosixError error(number);
        EXPECT_EQ(error.number(), EIO) << number;
        EXPECT_EQ(error.code(), "EIO") << number;
    }
    EXPECT_EQ(PosixError::nameOf(0), "");
    EXPECT_EQ(PosixError::nameOf(100000), "");
}
