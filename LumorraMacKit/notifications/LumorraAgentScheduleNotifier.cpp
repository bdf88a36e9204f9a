/*
 * Builds the reminder for a schedule notice and reports through one completion whether it was
 * added. The request is made inside a callback handed to the poster, so the callback owns copies
 * of the notice and of the language, whose view may end with the call.
 */
#include "notifications/LumorraAgentScheduleNotifier.h"

#include "LumorraRemoteProtocol/text/MacL10nGenerated.h"
#include "notifications/LumorraAgentSchedulePolicy.h"

#include <memory>

namespace lumorra::mackit {

void LumorraAgentScheduleNotifier::post(const LumorraAgentScheduleNotice& notice, std::string_view language,
                                        const MacNotificationPoster& poster,
                                        std::function<void(bool added)> completion) {
    // Refusal and add result arrive through separate callbacks; sharing the one completion lets
    // both refer to it.
    auto done = std::make_shared<std::function<void(bool)>>(std::move(completion));
    poster.post(
        [notice, language = std::string(language)] {
            platform::NotificationContent content{
                protocol::MacL10nGenerated::textCatalog().text("lumorraAgentScheduleNotifyTitle", language),
                LumorraAgentSchedulePolicy::displayPrompt(notice.prompt, language),
                true,
                {},
                nlohmann::json::object()};
            return platform::NotificationRequest{notice.id(), std::move(content)};
        },
        [done] { (*done)(false); }, [done](std::optional<std::string> error) { (*done)(!error.has_value()); });
}

}  // namespace lumorra::mackit
