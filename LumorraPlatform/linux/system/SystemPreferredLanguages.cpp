/*
 * Works out the user's preferred languages from the locale variables. The message locale is
 * settled first and decides whether there is an answer at all. The LANGUAGE list is then read in
 * its own order, and the message locale is added as the last choice unless the list already named
 * it.
 */
#include "LumorraPlatform/system/SystemPreferredLanguages.h"

#include <algorithm>

namespace lumorra::platform {

namespace {

// "zh_TW.UTF-8@euro" -> "zh-TW"; nothing for the portable locale.
std::optional<std::string> tagOf(std::string_view localeName) {
    localeName = localeName.substr(0, localeName.find_first_of(".@"));
    if (localeName.empty() || localeName == "C" || localeName == "POSIX") return std::nullopt;
    std::string tag(localeName);
    std::replace(tag.begin(), tag.end(), '_', '-');
    return tag;
}

}  // namespace

SystemPreferredLanguages::SystemPreferredLanguages() : SystemPreferredLanguages(processEnvironment()) {}

std::vector<std::string> SystemPreferredLanguages::preferredLanguages() const {
    std::optional<std::string> messages;
    // The first non-empty variable wins even if it names the portable locale, so LC_ALL=C hides
    // LANG=de_DE.
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const auto value = environment_(name);
        if (value && !value->empty()) {
            messages = *value;
            break;
        }
    }
    const std::optional<std::string> messagesTag = messages ? tagOf(*messages) : std::nullopt;
    // LANGUAGE counts for nothing without a usable message locale: LANG=C with LANGUAGE=de gives
    // an empty list.
    if (!messagesTag) return {};

    std::vector<std::string> tags;
    const auto add = [&tags](std::optional<std::string> tag) {
        if (tag && std::find(tags.begin(), tags.end(), *tag) == tags.end()) tags.push_back(std::move(*tag));
    };
    const std::string list = environment_("LANGUAGE").value_or("");
    for (std::size_t start = 0; start <= list.size();) {
        // Clamping turns "not found" into the list's end, so the last entry moves start past
        // size() and ends the loop. An empty entry, as in "de::fr", yields no tag.
        const std::size_t end = std::min(list.find(':', start), list.size());
        add(tagOf(std::string_view(list).substr(start, end - start)));
        start = end + 1;
    }
    add(messagesTag);
    return tags;
}

}  // namespace lumorra::platform
