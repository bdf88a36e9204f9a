/*
 * Feeds a recording launch control canned replies and checks which of them `copy` turns into a
 * JSON dictionary. One reply variable, captured by reference, is reassigned before each call, so a
 * single dictionary object meets both good and bad answers.
 */
#include "LumorraPlatform/app/SystemLaunchdJobDictionary.h"

#include "LumorraPlatform/testing/app/RecordingLaunchControl.h"

#include <gtest/gtest.h>

namespace lumorra::platform {
namespace {

LaunchControlOutput answer(int status, const std::string& text) {
    return {status, std::vector<std::uint8_t>(text.begin(), text.end())};
}

TEST(SystemLaunchdJobDictionary, AsksForTheLabelsDictionaryAndTakesOnlyAnObjectAnsweredWithStatusZero) {
    const auto launchctl = std::make_shared<lumorra::testing::RecordingLaunchControl>();
    SystemLaunchdJobDictionary dictionary(launchctl, 501);
    std::optional<LaunchControlOutput> next;
    launchctl->answer = [&](const std::vector<std::string>&) { return next; };

    next = answer(0, R"({"Label":"job","Program":"/bin/sh","ProgramArguments":["sh"],"PID":42})" "\n");
    EXPECT_EQ(dictionary.copy("job"),
              (nlohmann::json{{"Label", "job"}, {"Program", "/bin/sh"}, {"ProgramArguments", {"sh"}}, {"PID", 42}}));
    // The target joins the user id given to the constructor with the label: 501 and "job" become
    // gui/501/job.
    EXPECT_EQ(launchctl->runs(), (std::vector<std::vector<std::string>>{{"dictionary", "gui/501/job"}}));

    // The status 1 reply carries a well-formed object, so its status alone must refuse it. The
    // reply with two "Label" members must fail too, although a lenient parser would keep one of
    // them.
    const std::optional<LaunchControlOutput> refused[] = {
        answer(113, ""),
        answer(1, R"({"Label":"job"})"),
        answer(0, R"(["job"])"),
        answer(0, R"({"Label":"job","Label":"other"})"),
        answer(0, "{\"Label\":"),
        std::nullopt,
    };
    for (const auto& reply : refused) {
        next = reply;
        EXPECT_EQ(dictionary.copy("job"), std::nullopt);
    }
    // A label that would name another target is never asked about.
    const std::size_t asked = launchctl->runs().size();
    EXPECT_EQ(dictionary.copy("job/other"), std::nullopt);
    EXPECT_EQ(dictionary.copy(""), std::nullopt);
    // `next` is still nullopt from the loop, so the two results above would be nullopt even if
    // launchctl had been asked. The unchanged count is what proves the label was refused first.
    EXPECT_EQ(launchctl->runs().size(), asked);
}

}  // namespace
}  // namespace lumorra::platform
