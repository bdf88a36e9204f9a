/*
 * Runs the localPrivacy methods through their method table and the live backend, with a fake host
 * and in-memory preferences underneath. Each call gets its own io_context and runs to its end, and
 * its events and its reply go into one log, so the tests can check their order. Preferences, fake
 * host and backend last for a whole test, so later calls see what earlier ones stored or
 * installed. Tests also change the fake directly, to act as the host: they post changes, press the
 * hotkey or make a step fail.
 */
#include "LumorraMacKit/privacy/LiveNativeLocalPrivacy.h"
#include "LumorraMacKit/privacy/LocalPrivacyMethods.h"
#include "LumorraMacKit/server/NativeErrorCode.h"
#include "tests/support/FakeHostLocalPrivacy.h"
#include "LumorraPlatform/testing/defaults/MemoryUserDefaults.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <gtest/gtest.h>

using namespace lumorra::mackit;
using lumorra::testing::FakeHostLocalPrivacy;
using lumorra::testing::MemoryUserDefaults;
using Object = NativeJSON::Object;

namespace {

// One method call's outcome; `log` holds "event" for each event and then "result" or the error code.
struct Outcome {
    // Set only on success. After a failure it stays empty and `error` holds the reply code, which
    // is otherwise the empty string.
    std::optional<NativeJSON> result;
    std::string error;
};

struct LocalPrivacy : testing::Test {
    std::shared_ptr<MemoryUserDefaults> defaults = std::make_shared<MemoryUserDefaults>();
    std::shared_ptr<FakeHostLocalPrivacy> privacy = std::make_shared<FakeHostLocalPrivacy>();
    // Shares `defaults` and `privacy` with the fixture, so tests can change either behind the
    // backend's back. Both have to be declared before it.
    std::shared_ptr<LiveNativeLocalPrivacy> backend = std::make_shared<LiveNativeLocalPrivacy>(defaults, privacy);
    NativeMethodTable table = LocalPrivacyMethods::handlers(backend);
    std::vector<std::string> log;
    std::vector<NativeJSON> events;

    // Events of this call go to `sink` (the shared log when none is given).
    NativeEvents emitter(std::vector<NativeJSON>* sink = nullptr) {
        // Install keeps its emitter after the call has returned, so a sink passed in must live for
        // as long as the backend may still report.
        return {[this, sink](std::string_view name, const NativeJSON& data) {
            EXPECT_EQ(name, "localPrivacy.changed");
            // Logged whichever sink receives the data, so the log shows the order of events and
            // replies.
            log.emplace_back("event");
            (sink ? *sink : events).push_back(data);
        }};
    }

    Outcome call(const std::string& method, NativeJSON params = Object{}, std::vector<NativeJSON>* sink = nullptr) {
        boost::asio::io_context io;
        Outcome outcome;
        // at() throws for a name missing from the table, so a renamed method fails the test
        // instead of being skipped.
        boost::asio::co_spawn(io, table.at(method)(std::move(params), emitter(sink)),
                              [&](std::exception_ptr error, NativeJSON value) {
                                  if (error) {
                                      outcome.error = NativeErrorCode::replyCode(method, error);
                                      log.push_back(outcome.error);
                                  } else {
                                      outcome.result = std::move(value);
                                      log.emplace_back("result");
                                  }
                              });
        // Returns once the coroutine has ended and its handler has filled `outcome`, which makes
        // each call synchronous for the tests.
        io.run();
        return outcome;
    }

    std::optional<std::string> storedLanguage() const { return defaults->string("dorvane_language"); }
};

// Does no range check, so that the tests can send values the method has to refuse.
NativeJSON hotkeyJSON(int keyCode, int modifiers) { return Object{{"keyCode", keyCode}, {"modifiers", modifiers}}; }

NativeJSON statusWith(bool active, bool skipConfirm, NativeJSON hotkey) {
    return Object{{"active", active}, {"supported", true}, {"skipConfirm", skipConfirm}, {"hotkey", std::move(hotkey)}};
}

// The status expected while no release hotkey is stored. The three escaped bytes are the UTF-8
// form of U+2318, the command sign; a plain key has a null name.
const NativeJSON defaultHotkeyStatus = Object{
    {"keyCode", 35},
    {"modifiers", 14},
    {"display", "chord 35/14"},
    {"keycaps", NativeJSON::Array{Object{{"id", "command"}, {"symbol", "\xe2\x8c\x98"}, {"name", "command"}},
                                  Object{{"id", "key"}, {"symbol", "k35"}, {"name", nullptr}}}},
};

}  // namespace

TEST_F(LocalPrivacy, StatusReportsTheModeThePreferencesAndTheReleaseHotkey) {
    EXPECT_EQ(call("localPrivacy.status").result, statusWith(false, false, defaultHotkeyStatus));

    // Changed in the fake and the preferences directly, without a method call: the next status has
    // to read them afresh and not repeat the first answer.
    privacy->active = true;
    defaults->setBoolean("lumorra.localPrivacy.skipConfirm", true);
    privacy->storedRelease = HostPrivacyHotkey{12, 2};
    const NativeJSON hotkey = Object{{"keyCode", 12},
                                     {"modifiers", 2},
                                     {"display", "chord 12/2"},
                                     {"keycaps", NativeJSON::Array{Object{{"id", "key"}, {"symbol", "k12"}, {"name", nullptr}}}}};
    EXPECT_EQ(call("localPrivacy.status").result, statusWith(true, true, hotkey));
    EXPECT_TRUE(events.empty());
}

// Matching forgives outer spaces, case, an underscore and a region: zh_TW becomes zh-Hant and
// EN-us becomes en. A language without a match is refused and not replaced by a default.
TEST_F(LocalPrivacy, LanguageIsStoredAsTheMatchedTagWithoutAnEvent) {
    const struct {
        NativeJSON language;
        std::optional<std::string> stored;
    } cases[] = {
        {"zh_TW", "zh-Hant"},
        {" EN-us ", "en"},
        {"de", "de"},
        {"pt-BR", std::nullopt},
        {"", std::nullopt},
        {7, std::nullopt},
        {nullptr, std::nullopt},
    };
    for (const std::string method : {"localPrivacy.setLanguage", "localPrivacy.install"}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(method + " " + testing::PrintToString(c.language.toJson().dump()));
            // Without this, a tag stored by the previous case would hide the fact that a refused
            // one stores nothing.
            defaults->remove("dorvane_language");
            const Outcome outcome = call(method, Object{{"language", c.language}});
            EXPECT_EQ(storedLanguage(), c.stored);
            EXPECT_EQ(outcome.error, c.stored ? "" : "local_privacy_language_invalid");
        }
        SCOPED_TRACE(method);
        // A missing language gets the same error as an invalid one.
        EXPECT_EQ(call(method).error, "local_privacy_language_invalid");
    }
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(privacy->hotkeyInstalls, 1);  // the first valid install only
}

TEST_F(LocalPrivacy, InstallRegistersOnceAndKeepsTheFirstCallsReporter) {
    std::vector<NativeJSON> first, second;
    EXPECT_EQ(call("localPrivacy.install", Object{{"language", "fr"}}, &first).result,
              statusWith(false, false, defaultHotkeyStatus));
    // A repeated install still stores its language, but neither registers again nor replaces the
    // reporter: all later events go to `first`.
    EXPECT_EQ(call("localPrivacy.install", Object{{"language", "ja"}}, &second).error, "");
    EXPECT_EQ(storedLanguage(), "ja");
    EXPECT_EQ(privacy->hotkeyInstalls, 1);
    EXPECT_EQ(privacy->observers.size(), 1u);
    EXPECT_TRUE(first.empty());

    privacy->postChanged();
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0], statusWith(false, false, defaultHotkeyStatus));

    privacy->pressEnterHotkey();
    ASSERT_EQ(first.size(), 2u);
    // The hotkey has no caller waiting for a reply, so the change is visible only through the
    // reporter.
    EXPECT_EQ(first[1], statusWith(true, false, defaultHotkeyStatus));

    // Setting the fake's flag posts nothing, so the next event can only come from the key press.
    privacy->active = false;
    privacy->nextEnter = HostLocalPrivacyEnterResult::needsAccessibility;
    privacy->pressEnterHotkey();
    ASSERT_EQ(first.size(), 3u);
    // For the same reason a failed enter by hotkey puts its error code inside the event.
    EXPECT_EQ(first[2].find("error")->toJson(), "local_privacy_accessibility_required");
    EXPECT_TRUE(second.empty());
}

TEST_F(LocalPrivacy, AFailedHotkeyRegistrationLeavesNothingInstalled) {
    privacy->hotkeyRegisters = false;
    EXPECT_EQ(call("localPrivacy.install", Object{{"language", "ko"}}).error, "local_privacy_hotkey_failed");
    // The language is stored before the hotkey is registered, and a failed registration does not
    // take it back.
    EXPECT_EQ(storedLanguage(), "ko");
    // No observer may remain after the failure; otherwise the change posted below would be
    // reported although install had failed.
    EXPECT_TRUE(privacy->observers.empty());
    privacy->postChanged();
    EXPECT_TRUE(events.empty());

    privacy->hotkeyRegisters = true;
    EXPECT_EQ(call("localPrivacy.install", Object{{"language", "ko"}}).error, "");
    // The fake counts attempts, the failed one included. The second attempt shows that the failure
    // was not remembered as an install.
    EXPECT_EQ(privacy->hotkeyInstalls, 2);
    privacy->postChanged();
    EXPECT_EQ(events.size(), 1u);
}

TEST_F(LocalPrivacy, EnterReportsTheChangeBeforeItsAnswer) {
    // In the second round the mode is already active, and even so the call has to report and
    // answer in the same way.
    for (const auto result : {HostLocalPrivacyEnterResult::entered, HostLocalPrivacyEnterResult::alreadyActive}) {
        log.clear();
        events.clear();
        privacy->nextEnter = result;
        const Outcome outcome = call("localPrivacy.enter");
        EXPECT_EQ(log, (std::vector<std::string>{"event", "result"}));
        EXPECT_EQ(outcome.result, statusWith(true, false, defaultHotkeyStatus));
        // Exactly one event, equal to the reply, so a listener and the caller see the same status.
        EXPECT_EQ(events, std::vector<NativeJSON>{*outcome.result});
    }

    log.clear();
    events.clear();
    privacy->active = false;
    privacy->nextEnter = HostLocalPrivacyEnterResult::needsAccessibility;
    call("localPrivacy.enter");
    // A refused enter also reports first, and only then answers with its error.
    EXPECT_EQ(log, (std::vector<std::string>{"event", "local_privacy_accessibility_required"}));
    // The object is copied while the temporary status still exists, then gets the one extra key
    // that a failed enter adds.
    NativeJSON::Object withError = *statusWith(false, false, defaultHotkeyStatus).objectValue();
    withError.emplace("error", "local_privacy_accessibility_required");
    EXPECT_EQ(events, std::vector<NativeJSON>{withError});
}

TEST_F(LocalPrivacy, SetPreferencesRefusesBadValuesBeforeStoringAnything) {
    // A known stored value: an overwrite by any refused call below would show at the end.
    privacy->storedRelease = HostPrivacyHotkey{12, 8};
    // Modifiers fit four bits, so 16 is the first value too large; key codes end at 65535. The
    // first and last cases pair a bad value with a good one, in both directions, so storing the
    // good half before checking the other would be noticed. A null skipConfirm is an error,
    // whereas a null hotkey is a request for the default.
    const struct {
        const char* name;
        NativeJSON params;
        const char* error;
    } cases[] = {
        {"skipConfirm a string, valid hotkey", Object{{"skipConfirm", "yes"}, {"hotkey", hotkeyJSON(3, 8)}},
         "local_privacy_preferences_invalid"},
        {"skipConfirm null", Object{{"skipConfirm", nullptr}}, "local_privacy_preferences_invalid"},
        {"skipConfirm a number", Object{{"skipConfirm", 1}}, "local_privacy_preferences_invalid"},
        {"modifiers 16", Object{{"hotkey", hotkeyJSON(3, 16)}}, "local_privacy_hotkey_invalid"},
        {"modifiers negative", Object{{"hotkey", hotkeyJSON(3, -1)}}, "local_privacy_hotkey_invalid"},
        {"key code negative", Object{{"hotkey", hotkeyJSON(-1, 8)}}, "local_privacy_hotkey_invalid"},
        {"key code 65536", Object{{"hotkey", hotkeyJSON(65536, 8)}}, "local_privacy_hotkey_invalid"},
        {"key code a fraction", Object{{"hotkey", Object{{"keyCode", 3.5}, {"modifiers", 8}}}},
         "local_privacy_hotkey_invalid"},
        {"modifiers missing", Object{{"hotkey", Object{{"keyCode", 3}}}}, "local_privacy_hotkey_invalid"},
        {"key code a string", Object{{"hotkey", Object{{"keyCode", "3"}, {"modifiers", 8}}}},
         "local_privacy_hotkey_invalid"},
        {"hotkey an array", Object{{"hotkey", NativeJSON::Array{3, 8}}}, "local_privacy_hotkey_invalid"},
        {"hotkey a number", Object{{"hotkey", 3}}, "local_privacy_hotkey_invalid"},
        {"not acceptable: option only", Object{{"hotkey", hotkeyJSON(3, 4)}}, "local_privacy_hotkey_invalid"},
        {"not acceptable: the enter chord", Object{{"skipConfirm", true}, {"hotkey", hotkeyJSON(37, 6)}},
         "local_privacy_hotkey_invalid"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(call("localPrivacy.setPreferences", c.params).error, c.error);
    }
    EXPECT_EQ(privacy->storedRelease, (HostPrivacyHotkey{12, 8}));
    // Compared with nullopt and not with false, so that even a stored false would fail.
    EXPECT_EQ(defaults->value("lumorra.localPrivacy.skipConfirm"), std::nullopt);
    EXPECT_TRUE(events.empty());
}

TEST_F(LocalPrivacy, SetPreferencesStoresWhatItIsGivenAndReportsEveryCall) {
    // The steps build on each other: a key missing from the parameters leaves its preference as
    // the step before set it. 37 with 6 is refused above as the enter chord, while 37 with 7
    // differs by one bit and is accepted.
    const struct {
        const char* name;
        NativeJSON params;
        std::optional<HostPrivacyHotkey> stored;
        bool skipConfirm;
    } steps[] = {
        {"a hotkey and skipConfirm", Object{{"skipConfirm", true}, {"hotkey", hotkeyJSON(3, 10)}},
         HostPrivacyHotkey{3, 10}, true},
        {"the enter key with shift added", Object{{"hotkey", hotkeyJSON(37, 7)}}, HostPrivacyHotkey{37, 7}, true},
        {"nothing", Object{}, HostPrivacyHotkey{37, 7}, true},
        {"null restores the default", Object{{"hotkey", nullptr}, {"skipConfirm", false}}, std::nullopt, false},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        events.clear();
        const Outcome outcome = call("localPrivacy.setPreferences", step.params);
        ASSERT_EQ(outcome.error, "");
        EXPECT_EQ(privacy->storedRelease, step.stored);
        EXPECT_EQ(defaults->boolean("lumorra.localPrivacy.skipConfirm").value_or(false), step.skipConfirm);
        // Even the empty step, which changes nothing, gives one event equal to its reply.
        EXPECT_EQ(events, std::vector<NativeJSON>{*outcome.result});
    }
    // With the stored hotkey gone, the status shows the default 35 with 14 again.
    EXPECT_EQ(call("localPrivacy.status").result, statusWith(false, false, defaultHotkeyStatus));
}

TEST_F(LocalPrivacy, ShutdownStopsReportingAndLeavesTheMode) {
    call("localPrivacy.install", Object{{"language", "en"}});
    privacy->active = true;
    backend->shutdown();
    // Shutdown leaves an active mode by itself and passes the host this reason.
    EXPECT_EQ(privacy->exits, std::vector<std::string>{"helper_eof"});
    EXPECT_FALSE(privacy->active);
    // With the observer gone, later changes in the host no longer reach the backend.
    EXPECT_TRUE(privacy->observers.empty());

    privacy->pressEnterHotkey();  // the hotkey stays registered and still enters, silently
    EXPECT_TRUE(privacy->active);
    // Covers both the exit made by the shutdown and the key press after it: neither may reach the
    // reporter that install had kept.
    EXPECT_TRUE(events.empty());
}
