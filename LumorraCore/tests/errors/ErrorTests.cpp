/*
 * Checks that an Error keeps its code exact while the detail appears somewhere in its message.
 */
#include "LumorraCore/errors/Error.h"

#include <gtest/gtest.h>

using lumorra::core::Error;

TEST(Error, CarriesItsWireCodeApartFromDetail) {
    try {
        throw Error("invalid_wire_value", "field sdp");
    } catch (const Error& e) {
        EXPECT_EQ(e.code(), "invalid_wire_value");
        EXPECT_NE(std::string(e.what()).find("field sdp"), std::string::npos);
    }
}
