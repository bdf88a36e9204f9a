#include "LumorraMacKit/harness/DesktopBridgeJobs.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace lumorra::mackit {
namespace {

TEST(DesktopBridgeJobs, OnlyExactlyOneMeansTheAppOwnsItsJobs) {
    const std::pair<std::optional<std::string>, bool> cases[] = {
        {"1", true}, {"true", false}, {"01", false}, {" 1", false}, {"", false}, {std::nullopt, false}};
    for (const auto& [value, enabled] : cases) {
        SCOPED_TRACE(value.value_or("(unset)"));
        EXPECT_EQ(DesktopBridgeJobs::enabled([&](std::string_view name) -> std::optional<std::string> {
                      return name == DesktopBridgeJobs::variable ? value : std::nullopt;
                  }),
                  enabled);
    }
}

}  // namespace
}  // namespace lumorra::mackit
