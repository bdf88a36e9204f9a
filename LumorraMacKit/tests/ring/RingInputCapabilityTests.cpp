/*
 * Exercises the input capability through two scripted ports, one that resolves a target field and
 * one that tells the time. A request runs configure, capture, release, insert: capture resolves a
 * new Field into `fields`, release makes the token usable, and insert starts a write coroutine on
 * `io`. Nothing runs in the background, so a test starts an insertion, lets `clock` run until
 * idle, then reads the result, the recorded texts and the number of closes. Refusals arrive as
 * NativeFailure codes, which the helpers turn into optional strings for comparison.
 */
#include "ring/RingInputCapability.h"

#include "LumorraCore/async/Timer.h"
#include "LumorraCore/crypto/SeededRandom.h"
#include "LumorraCore/testing/AsyncTesting.h"
#include "LumorraCore/testing/ManualClock.h"
#include "LumorraMacKit/server/NativeFailure.h"

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lumorra::mackit {
namespace {

using namespace std::chrono_literals;
using lumorra::testing::TestTask;

// The three values form one valid scope. Their letter case matters: the account is compared in
// lower case, while the id mixes cases on purpose to show that a lease keeps it as sent.
const std::string account = "6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b";
const std::string recording = "0123456789abcdef0123456789ABCDEF";
const std::string connection = "A1B2C3D4-E5F6-4A7B-8C9D-0E1F2A3B4C5D";

// One scripted field: current until the test says otherwise or it is closed; its write waits 0.12 s
// when asked to and then answers its outcome while the lease still stands.
struct Field {
    bool current = true;
    // A counter and not a flag, so that closing the same field twice shows up as 2.
    int closes = 0;
    bool waits = false;
    std::string outcome = "inserted";
    std::vector<std::string> texts;
};

// Returns nullopt when the call succeeds. An exception of another type is not caught here and
// fails the test.
std::optional<std::string> codeOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const NativeFailure& failure) {
        return failure.code();
    }
    return std::nullopt;
}

// Replaces the key if it is there and adds it otherwise, so one helper serves both for spoiling a
// scope and for extending it.
NativeJSON with(NativeJSON::Object object, const std::string& key, NativeJSON value) {
    object.insert_or_assign(key, std::move(value));
    return NativeJSON(std::move(object));
}

// Public: the table cases act on the fixture.
class RingInputCapabilityTest : public ::testing::Test {
public:
    RingInputCapabilityTest() { clock.attach(io); }
    // The ring goes first, and the queue is then drained while `io`, `clock` and `fields` still
    // exist, because a write that is still suspended refers to them.
    ~RingInputCapabilityTest() override {
        ring.reset();
        clock.runUntilIdle();
    }

    static NativeJSON::Object scope() {
        return {{"account", account}, {"id", recording}, {"connection", connection}};
    }
    // Changes one key and leaves the rest of the scope valid, so a refusal can be put down to that
    // key.
    static NativeJSON scoped(const std::string& key, NativeJSON value) { return with(scope(), key, std::move(value)); }
    static NativeJSON tokened(const std::string& token) { return scoped("token", token); }
    static NativeJSON texted(const std::string& token, NativeJSON text) {
        auto object = scope();
        object.insert_or_assign("token", token);
        return with(std::move(object), "text", std::move(text));
    }

    // A refused capture throws before the token is read, so callers that expect a refusal wrap
    // this in codeOf.
    std::string capture(const NativeJSON& params = NativeJSON(scope())) {
        return *ring->capture(params).find("token")->stringValue();
    }
    // Brings a lease to the state in which insert accepts it; an insert before the release is
    // refused as stale.
    std::string capturedAndReleased() {
        const auto token = capture();
        ring->release(tokened(token));
        return token;
    }
    TestTask<NativeJSON> insert(NativeJSON params) {
        return TestTask<NativeJSON>(io.get_executor(), ring->insert(std::move(params)));
    }
    // Runs the insertion as far as it gets without moving time. The value is read inside codeOf
    // because a failure of the coroutine is rethrown there.
    std::optional<std::string> insertCode(NativeJSON params) {
        auto task = insert(std::move(params));
        clock.runUntilIdle();
        return codeOf([&] { task.value(); });
    }
    std::string outcomeOf(TestTask<NativeJSON>& task) { return *task.value().find("outcome")->stringValue(); }

    // The field and the text are parameters, so the coroutine frame owns them across the wait even
    // if the target that started the write is gone. The clock is held by reference and has to
    // outlive the write.
    static core::asio::awaitable<std::string> write(std::shared_ptr<Field> field, core::Clock& clock,
                                                    std::string text, std::function<bool()> stillCurrent) {
        field->texts.push_back(std::move(text));
        if (field->waits) {
            const core::Timer timer(clock, core::TimeBase::uptime);
            co_await timer.wait(120ms);
        }
        // Asked after the wait, so a lease dropped meanwhile turns the answer into "uncertain"
        // although the text has already been recorded.
        if (!stillCurrent()) co_return std::string("uncertain");
        co_return field->outcome;
    }

    RingInputCapability::Target resolve() {
        // Thrown before a Field is added, so a failed resolve takes no index in `fields`.
        if (resolveFailure) throw NativeFailure(*resolveFailure);
        // A copy taken at capture time: later changes to `nextField` affect the next capture and
        // leave earlier fields as they were.
        auto field = std::make_shared<Field>(nextField);
        fields.push_back(field);
        RingInputCapability::Target target;
        target.current = [field] { return field->current && field->closes == 0; };
        target.close = [field] { ++field->closes; };
        target.insert = [field, this](std::string text, std::function<bool()> stillCurrent) {
            return write(field, clock, std::move(text), std::move(stillCurrent));
        };
        return target;
    }

    core::asio::io_context io;
    lumorra::testing::ManualClock clock;
    core::SeededRandom random{314};
    // Seconds for the age of a lease, separate from `clock`, which drives the write's timer.
    // Advancing one does not move the other.
    double now = 1000;
    Field nextField;
    std::optional<std::string> resolveFailure;
    std::vector<std::shared_ptr<Field>> fields;
    // Declared last because its initializer passes `random` and its ports read the members above.
    std::shared_ptr<RingInputCapability> ring =
        RingInputCapability::make({[this] { return resolve(); }, [this] { return now; }}, random);
};

TEST_F(RingInputCapabilityTest, ScopeRules) {
    struct Case {
        std::string name;
        std::optional<std::string> configured;
        NativeJSON params;
        bool accepted;
    };
    std::string upper = account;
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // `recording` has 32 digits, so dropping the first gives 31 and appending one gives 33. The
    // "g" case keeps the length at 32 and spoils one digit, which separates the length rule from
    // the digit rule.
    const std::vector<Case> cases{
        {"before configure", std::nullopt, NativeJSON(scope()), false},
        {"upper-case account", account, scoped("account", upper), false},
        {"another account", account, scoped("account", "00000000-0000-4000-8000-000000000000"), false},
        {"id of 31", account, scoped("id", recording.substr(1)), false},
        {"id of 33", account, scoped("id", recording + "0"), false},
        {"id with g", account, scoped("id", "g" + recording.substr(1)), false},
        {"id a number", account, scoped("id", 12), false},
        {"connection not a uuid", account, scoped("connection", "not-a-uuid"), false},
        {"no connection", account, NativeJSON(NativeJSON::Object{{"account", account}, {"id", recording}}), false},
        {"not an object", account, NativeJSON("params"), false},
        {"upper-case hex id", account, scoped("id", "ABCDEF0123456789ABCDEF0123456789"), true},
        {"lower-case connection kept", account, scoped("connection", "a1b2c3d4-e5f6-4a7b-8c9d-0e1f2a3b4c5d"), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ring->configure(c.configured);
        const auto code = codeOf([&] { ring->capture(c.params); });
        if (c.accepted) {
            EXPECT_EQ(code, std::nullopt);
            // An assertion that ends the test, since the next lines dereference the lease.
            ASSERT_TRUE(ring->lease());
            // Both values are compared as sent: neither the id nor the connection changes its
            // letter case on the way into the lease.
            EXPECT_EQ(ring->lease()->id, *c.params.find("id")->stringValue());
            EXPECT_EQ(ring->lease()->connection, *c.params.find("connection")->stringValue());
        } else {
            EXPECT_EQ(code, "ring_target_stale");
            EXPECT_FALSE(ring->lease());
        }
        // Drops the lease of an accepted case, so that the next case starts with none and its
        // lease check speaks for itself.
        ring->configure(std::nullopt);
    }
}

TEST_F(RingInputCapabilityTest, TokenOrderAndOneInsertion) {
    ring->configure(account);
    const auto token = capture();
    ASSERT_EQ(token.size(), 36u);
    // The token survives parsing and upper-case formatting unchanged, so it is a UUID in upper
    // case: 32 digits and 4 hyphens make the 36 characters.
    EXPECT_EQ(core::Uuid::fromText(token)->upperText(), token);

    std::string lower = token;
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The same UUID in lower case is refused, so a token has to come back exactly as it was
    // issued.
    EXPECT_EQ(codeOf([&] { ring->release(tokened(lower)); }), "ring_target_stale");
    EXPECT_EQ(codeOf([&] { ring->release(scoped("id", "ffffffffffffffffffffffffffffffff")); }), "ring_target_stale");
    // Insert before release: stale, and the lease stays usable.
    EXPECT_EQ(insertCode(texted(token, "hello")), "ring_target_stale");
    ASSERT_TRUE(ring->lease());
    EXPECT_EQ(ring->release(tokened(token)), NativeJSON(NativeJSON::Object{{"valid", true}}));
    // Releasing again gives the same answer and leaves the field open; the insertion is what
    // closes it.
    EXPECT_EQ(ring->release(tokened(token)), NativeJSON(NativeJSON::Object{{"valid", true}}));
    EXPECT_EQ(fields[0]->closes, 0);

    auto task = insert(texted(token, "hello"));
    clock.runUntilIdle();
    EXPECT_EQ(outcomeOf(task), "inserted");
    EXPECT_EQ(fields[0]->texts, std::vector<std::string>{"hello"});
    EXPECT_EQ(fields[0]->closes, 1);
    EXPECT_FALSE(ring->lease());
    // The first insertion used up the lease, so the same token no longer matches anything.
    EXPECT_EQ(insertCode(texted(token, "again")), "ring_target_stale");
}

TEST_F(RingInputCapabilityTest, FreshnessDropsTheLease) {
    struct Case {
        std::string name;
        std::function<void(RingInputCapabilityTest&)> change;
        std::optional<std::string> code;
    };
    // With a capture at 1000, an insertion at 1150 passes, while one at 1151 or at 999 is refused.
    // A clock that has gone backwards counts as stale instead of as a fresh lease.
    const std::vector<Case> cases{
        {"150 s", [](RingInputCapabilityTest& t) { t.now += 150; }, std::nullopt},
        {"151 s", [](RingInputCapabilityTest& t) { t.now += 151; }, "ring_target_changed"},
        {"clock before creation", [](RingInputCapabilityTest& t) { t.now -= 1; }, "ring_target_changed"},
        {"field no longer current", [](RingInputCapabilityTest& t) { t.fields.back()->current = false; },
         "ring_target_changed"},
    };
    ring->configure(account);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Set back before the capture, because the lease takes its creation time from this value
        // and the previous case has shifted it.
        now = 1000;
        const auto token = capturedAndReleased();
        c.change(*this);
        EXPECT_EQ(insertCode(texted(token, "hello")), c.code);
        EXPECT_FALSE(ring->lease());
        EXPECT_EQ(fields.back()->closes, 1);
        // The text list is empty exactly when a code is expected: the freshness check comes before
        // the write.
        EXPECT_EQ(fields.back()->texts.empty(), c.code.has_value());
    }
}

TEST_F(RingInputCapabilityTest, TextRules) {
    struct Case {
        std::string name;
        NativeJSON text;
        bool accepted;
    };
    // The limit counts bytes. Both long texts have 16384 characters, but the accented letter takes
    // two bytes in UTF-8, so the second one reaches 16383 + 2 = 16385.
    const std::vector<Case> cases{
        {"16384 bytes", std::string(16383, 'a') + "\n", true},
        {"16385 bytes", std::string(16383, 'a') + "\u00E9", false},
        {"carriage return", "one\r\ntwo", false},
        {"line feeds and tabs", "one\n\ttwo\n", true},
        {"blanks only", " \n\t\u00A0\u2028 ", false},
        {"other control character", "bell\a", false},
        {"not a string", 42, false},
        {"missing", nullptr, false},
    };
    ring->configure(account);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto token = capturedAndReleased();
        // A null in the table stands for leaving the "text" key out of the request.
        NativeJSON params = c.text.isNull() ? tokened(token) : texted(token, c.text);
        const auto code = insertCode(params);
        if (c.accepted) {
            EXPECT_EQ(code, std::nullopt);
            EXPECT_EQ(fields.back()->texts, std::vector<std::string>{*c.text.stringValue()});
        } else {
            EXPECT_EQ(code, "ring_target_stale");
            EXPECT_TRUE(fields.back()->texts.empty());
            // Unlike a lost target, a refused text keeps the lease, so the caller can try again
            // with the same token. The next case's capture replaces it.
            EXPECT_TRUE(ring->lease());
        }
    }
}

TEST_F(RingInputCapabilityTest, CaptureReplacesAndFailsWithoutLease) {
    ring->configure(account);
    capture();
    // Another scope still closes the first field.
    capture(scoped("id", "ffffffffffffffffffffffffffffffff"));
    EXPECT_EQ(fields[0]->closes, 1);
    EXPECT_EQ(fields[1]->closes, 0);

    nextField.current = false;
    // The new target resolves but is not current. Capture closes it as well as the one it was
    // replacing, and no lease remains.
    EXPECT_EQ(codeOf([&] { capture(); }), "ring_target_changed");
    EXPECT_EQ(fields[1]->closes, 1);
    EXPECT_EQ(fields[2]->closes, 1);
    EXPECT_FALSE(ring->lease());

    nextField.current = true;
    capture();
    resolveFailure = "ring_accessibility";
    EXPECT_EQ(codeOf([&] { capture(); }), "ring_accessibility");
    // The previous field is closed even though resolving failed. The failed attempt added no
    // entry, so the next capture gets index 4.
    EXPECT_EQ(fields[3]->closes, 1);
    EXPECT_FALSE(ring->lease());

    // A scope failure changes nothing.
    resolveFailure.reset();
    capture();
    EXPECT_EQ(codeOf([&] { capture(scoped("id", "short")); }), "ring_target_stale");
    EXPECT_TRUE(ring->lease());
    // The scope is checked before the old lease is touched, which is why a malformed request
    // leaves the field open.
    EXPECT_EQ(fields[4]->closes, 0);
}

TEST_F(RingInputCapabilityTest, CancelAndConfigure) {
    const NativeJSON empty(NativeJSON::Object{});
    ring->configure(account);
    // Cancelling without a lease succeeds with an empty object, as does cancelling a valid scope
    // that is not the one held. A malformed scope is an error.
    EXPECT_EQ(ring->cancel(NativeJSON(scope())), empty);
    capture();
    EXPECT_EQ(ring->cancel(scoped("id", "ffffffffffffffffffffffffffffffff")), empty);
    EXPECT_TRUE(ring->lease());
    EXPECT_EQ(codeOf([&] { ring->cancel(scoped("id", "zz")); }), "ring_target_stale");
    EXPECT_TRUE(ring->lease());
    EXPECT_EQ(ring->cancel(NativeJSON(scope())), empty);
    EXPECT_FALSE(ring->lease());
    EXPECT_EQ(fields[0]->closes, 1);

    capture();
    // Configuring the account that is already set keeps the lease; a different account closes it.
    ring->configure(account);
    EXPECT_TRUE(ring->lease());
    ring->configure("00000000-0000-4000-8000-000000000000");
    EXPECT_FALSE(ring->lease());
    EXPECT_EQ(fields[1]->closes, 1);
}

TEST_F(RingInputCapabilityTest, RequestsDuringTheWrite) {
    struct Case {
        std::string name;
        // Makes the competing request and returns its code, to be compared with `code`. `outcome`
        // is what the insertion already under way has to answer.
        std::function<std::optional<std::string>(RingInputCapabilityTest&, const std::string& token)> meanwhile;
        std::optional<std::string> code;
        std::string outcome;
    };
    const std::vector<Case> cases{
        {"capture", [](RingInputCapabilityTest& t, const std::string&) { return codeOf([&] { t.capture(); }); },
         std::nullopt, "uncertain"},
        {"account change",
         [](RingInputCapabilityTest& t, const std::string&) {
             t.ring->configure(std::nullopt);
             return std::optional<std::string>();
         },
         std::nullopt, "uncertain"},
        {"cancel",
         [](RingInputCapabilityTest& t, const std::string&) { return codeOf([&] { t.ring->cancel(NativeJSON(scope())); }); },
         std::nullopt, "uncertain"},
        {"second insert",
         [](RingInputCapabilityTest& t, const std::string& token) { return t.insertCode(texted(token, "twice")); },
         "ring_target_stale", "inserted"},
        {"release",
         [](RingInputCapabilityTest& t, const std::string& token) {
             return codeOf([&] { t.ring->release(tokened(token)); });
         },
         "ring_target_stale", "inserted"},
    };
    nextField.waits = true;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ring->configure(account);
        const auto token = capturedAndReleased();
        // Kept here because the "capture" case adds another field, after which `fields.back()` is
        // no longer the one being written.
        const auto field = fields.back();
        auto task = insert(texted(token, "hello"));
        clock.runUntilIdle();
        // The write is parked on its 120 ms timer, since running until idle does not advance time.
        // That is the window in which the competing request is made.
        ASSERT_FALSE(task.done());
        EXPECT_EQ(c.meanwhile(*this, token), c.code);
        clock.advance(120ms);
        ASSERT_TRUE(task.done());
        EXPECT_EQ(outcomeOf(task), c.outcome);
        // One text shows that the second insert was refused before it reached the field.
        EXPECT_EQ(field->texts, std::vector<std::string>{"hello"});
        EXPECT_EQ(field->closes, 1);
        // The account has to be set again because the "account change" case cleared it, and cancel
        // would otherwise be refused. The cancel then drops the lease that the "capture" case
        // leaves behind.
        ring->configure(account);
        ring->cancel(NativeJSON(scope()));
    }
}

TEST_F(RingInputCapabilityTest, AnUnknownOutcomeWordIsUncertain) {
    // Not a word the capability passes on: it reports "uncertain" instead, and the lease is used
    // up all the same.
    nextField.outcome = "written";
    ring->configure(account);
    const auto token = capturedAndReleased();
    auto task = insert(texted(token, "hello"));
    clock.runUntilIdle();
    EXPECT_EQ(outcomeOf(task), "uncertain");
    EXPECT_FALSE(ring->lease());
}

}  // namespace
}  // namespace lumorra::mackit
