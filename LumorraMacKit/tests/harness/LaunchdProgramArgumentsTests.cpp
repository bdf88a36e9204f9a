/*
 * Checks how a job's command line is recovered from launchctl's printed text, using fixed samples
 * alone.
 */
#include "LumorraMacKit/harness/LaunchdProgramArguments.h"

#include <gtest/gtest.h>


namespace lumorra::mackit {
namespace {

using Arguments = std::optional<std::vector<std::string>>;

TEST(LaunchdProgramArguments, ReadsTheArgumentsBlockElseTheProgramLine) {
    // The arguments block wins when it has entries; an empty one falls back to the program line.
    // That line is one argument even with a space inside, while spaces at its end are dropped. A
    // program line without a value gives nothing.
    const std::pair<std::string, Arguments> cases[] = {
        {"job = {\n\tprogram = /a/b\n\targuments = {\n\t\t/a/b\n\t\t--remote-host\n\t}\n}\n",
         std::vector<std::string>{"/a/b", "--remote-host"}},
        {"job = {\n\targuments = {\n\t}\n\tprogram = /a/b\n}\n", std::vector<std::string>{"/a/b"}},
        {"job = {\n\tprogram = /Applications/My App/x  \n}\n", std::vector<std::string>{"/Applications/My App/x"}},
        {"job = {\n\tstate = running\n}\n", std::nullopt},
        {"job = {\n\tprogram =\n}\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(LaunchdProgramArguments::loaded(text), expected);
    }
}

}  // namespace
}  // namespace lumorra::mackit
