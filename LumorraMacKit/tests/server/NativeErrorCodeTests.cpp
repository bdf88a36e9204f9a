#include "LumorraMacKit/server/NativeErrorCode.h"

#include "LumorraMacKit/server/NativeFailure.h"
#include "LumorraRemoteProtocol/terminal/TerminalWireError.h"

#include <gtest/gtest.h>

#include <stdexcept>

using lumorra::mackit::NativeErrorCode;
using lumorra::mackit::NativeFailure;

namespace outer {
struct Inner : std::runtime_error {
    using std::runtime_error::runtime_error;
};
struct Plain {};
}  // namespace outer

TEST(NativeErrorCode, CaseNameIsTheLeadingRunOfLettersNumbersAndUnderscores) {
    const struct {
        std::string_view description, caseName;
    } cases[] = {
        {"timeout(after: 5)", "timeout"},
        {"(x", "unknown"},
        {"", "unknown"},
        {" timeout", "unknown"},
        {"not_found", "not_found"},
        {"case2 more", "case2"},
        {"Fehler\xC3\xBC" "ber.x", "Fehler\xC3\xBC" "ber"},
        {"\xD9\xA3x-y", "\xD9\xA3x"},  // an Arabic-Indic digit is a number
        {"e\xCC\x81", "e"},              // a combining mark is neither
        {"a\xFF", "a"},
    };
    for (const auto& c : cases) EXPECT_EQ(NativeErrorCode::caseName(c.description), c.caseName) << c.description;
}

TEST(NativeErrorCode, ReplyCodeKeepsFailuresAndDerivesTheRest) {
    using lumorra::protocol::TerminalWireError;
    using lumorra::protocol::TerminalWireFault;
    const struct {
        std::exception_ptr error;
        std::string_view code;
    } cases[] = {
        {std::make_exception_ptr(NativeFailure("remote_bootstrap_invalid")), "remote_bootstrap_invalid"},
        {std::make_exception_ptr(TerminalWireError(TerminalWireFault::invalidHeader, "detail")),
         "a_b_c_failed:TerminalWireError.invalidHeader"},
        {std::make_exception_ptr(lumorra::core::Error("some_code")), "a_b_c_failed:Error.some_code"},
        {std::make_exception_ptr(outer::Inner("timeout(5 s)")), "a_b_c_failed:Inner.timeout"},
        {std::make_exception_ptr(std::out_of_range("(index")), "a_b_c_failed:out_of_range.unknown"},
        {std::make_exception_ptr(outer::Plain{}), "a_b_c_failed:Plain.unknown"},
        {std::make_exception_ptr(42), "a_b_c_failed:int.unknown"},
    };
    for (const auto& c : cases) EXPECT_EQ(NativeErrorCode::replyCode("a.b.c", c.error), c.code);
    EXPECT_EQ(NativeFailure("x"), NativeFailure("x"));
    EXPECT_FALSE(NativeFailure("x") == NativeFailure("y"));
}
