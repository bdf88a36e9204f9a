/*
 * Feeds made-up environments to SystemPreferredLanguages through a lookup function and checks the
 * language tags it returns, so the real environment plays no part.
 */
#include "LumorraPlatform/system/SystemPreferredLanguages.h"

#include <gtest/gtest.h>

#include <map>

using lumorra::platform::SystemPreferredLanguages;

TEST(SystemPreferredLanguages, ReadsTheMessagesLocaleAsGettextDoes) {
    using Env = std::map<std::string, std::string, std::less<>>;
    // LC_ALL beats LC_MESSAGES, which beats LANG, and an empty LC_ALL counts as unset. LANGUAGE
    // goes first, but only if the locale is set and is neither C nor POSIX. In "zh_TW:zh_CN::en"
    // the empty item is skipped, and zh-TW from LANG is not added a second time.
    const struct {
        Env env;
        std::vector<std::string> languages;
    } cases[] = {
        {{}, {}},
        {{{"LANG", "de_DE.UTF-8"}}, {"de-DE"}},
        {{{"LANG", "de_DE.UTF-8"}, {"LC_MESSAGES", "fr_CA"}}, {"fr-CA"}},
        {{{"LANG", "de_DE"}, {"LC_MESSAGES", "fr_CA"}, {"LC_ALL", "ja_JP.eucJP"}}, {"ja-JP"}},
        {{{"LANG", "de_DE"}, {"LC_ALL", ""}}, {"de-DE"}},
        {{{"LANG", "zh_TW.UTF-8"}, {"LANGUAGE", "zh_TW:zh_CN::en"}}, {"zh-TW", "zh-CN", "en"}},
        {{{"LANG", "sr_RS.UTF-8@latin"}, {"LANGUAGE", "ko"}}, {"ko", "sr-RS"}},
        {{{"LANG", "C.UTF-8"}, {"LANGUAGE", "de"}}, {}},
        {{{"LC_ALL", "POSIX"}, {"LANG", "de_DE"}}, {}},
        {{{"LANGUAGE", "de"}}, {}},
    };
    for (const auto& c : cases) {
        const auto lookup = [&c](std::string_view name) -> std::optional<std::string> {
            // The map's std::less<> lets find take the string_view without building a string.
            const auto it = c.env.find(name);
            if (it == c.env.end()) return std::nullopt;
            return it->second;
        };
        EXPECT_EQ(SystemPreferredLanguages(lookup).preferredLanguages(), c.languages);
    }
}
