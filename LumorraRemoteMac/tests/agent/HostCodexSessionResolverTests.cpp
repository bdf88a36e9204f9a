/*
 * Drives the resolver that finds the Codex session behind a window by pressing the app's copy-link
 * chord and reading the link from the clipboard. The fixture plays the other side: posted key
 * events trigger scripted clipboard writes, and a manual clock decides when they land. One journal
 * records both the resolver's clipboard calls and the posted events, so tests can check their
 * order. Tests set scripts and conditions first, then run a resolution and compare the answer, the
 * log, the clipboard and the suppression state. A recurring rule is that the user's former
 * clipboard returns after a resolution, unless somebody else has written to it meanwhile.
 */
#include "LumorraRemoteMac/agent/HostCodexSessionResolver.h"

#include "LumorraCore/async/Runtime.h"
#include "LumorraCore/async/Timer.h"
#include "LumorraCore/testing/AsyncTesting.h"
#include "LumorraCore/testing/ManualClock.h"
#include "LumorraCore/testing/TemporaryHome.h"
#include "LumorraPlatform/testing/app/FakeAccessibility.h"
#include "LumorraPlatform/testing/app/FakeProcessTable.h"
#include "LumorraPlatform/testing/app/FixedRunningApplications.h"
#include "LumorraPlatform/testing/capture/ScriptedWindowServer.h"
#include "LumorraPlatform/testing/clipboard/MemoryPasteboard.h"
#include "LumorraPlatform/testing/input/FixedKeyboardLayout.h"
#include "LumorraPlatform/testing/input/RecordingInputEventSink.h"
#include "LumorraPlatform/testing/input/ScriptedInputState.h"
#include "tests/agent/CodexAsarArchive.h"
#include "tests/capture/ShareableContentFixture.h"

#include <boost/asio/detached.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace lumorra::host {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::PasteboardType;
using protocol::RemoteAgentContext;
using protocol::RemoteAgentEngine;
using protocol::RemoteAgentResolutionFailure;
using Resolver = HostCodexSessionResolver;

// The default surface "app-412" spells this number out in text, so the two must change together.
constexpr std::int32_t kPid = 412;
const std::string kSession = "0f6a3c9e-1b2d-4e5f-8a9b-0c1d2e3f4a5b";
const std::string kOtherSession = "9a8b7c6d-5e4f-4a3b-8c2d-1e0f9a8b7c6d";
std::string link(const std::string& session) { return "codex://threads/" + session; }

std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

// The board as another program's reads and writes see it, with every call of the resolver in a journal.
class JournalPasteboard final : public platform::Pasteboard {
public:
    JournalPasteboard(testing::MemoryPasteboard& board, std::vector<std::string>& journal)
        : board_(board), journal_(journal) {}

    // The comma operator makes the note first and then forwards the call, so the journal keeps
    // call order even where the result is unused.
    std::int64_t changeCount() const override { return note("changeCount"), board_.changeCount(); }
    std::optional<std::vector<std::string>> types() const override { return note("types"), board_.types(); }
    std::optional<std::string> string(std::string_view type) const override {
        return note("string"), board_.string(type);
    }
    std::optional<std::vector<std::uint8_t>> data(std::string_view type) const override {
        return note("data"), board_.data(type);
    }
    std::int64_t clearContents() override { return note("clear"), board_.clearContents(); }
    bool setString(std::string_view string, std::string_view type) override {
        return note("set"), board_.setString(string, type);
    }
    bool setData(std::span<const std::uint8_t> data, std::string_view type) override {
        return note("set"), board_.setData(data, type);
    }
    std::optional<std::vector<std::vector<std::string>>> itemTypes() const override {
        return note("itemTypes"), board_.itemTypes();
    }
    std::optional<std::vector<std::uint8_t>> itemData(std::size_t item, std::string_view type) const override {
        return note("itemData"), board_.itemData(item, type);
    }
    // This one leaves no entry, so asking for the capacity does not show in the journal.
    std::size_t itemCapacity() const override { return board_.itemCapacity(); }
    bool writeItems(std::span<const platform::PasteboardItem> items) override {
        return note("write"), board_.writeItems(items);
    }

private:
    // A const method may append here because the journal is held by reference, and constness does
    // not reach through it.
    void note(const char* call) const { journal_.emplace_back(call); }
    testing::MemoryPasteboard& board_;
    std::vector<std::string>& journal_;
};

// What a party writes to the board, some time after a press of the chord.
struct Write {
    core::Duration after;
    std::string text;
};

class HostCodexSessionResolverTest : public ::testing::Test {
protected:
    // Arranges a state in which each check before the press succeeds. A test then breaks one
    // condition at a time, so a failure points to that condition.
    void SetUp() override {
        writeArchive();
        // The environment sets no CODEX_HOME and the temporary home has no keybindings file, so
        // the default shortcut applies.
        processes->processes[kPid].argumentArea = testing::FakeProcessTable::area("/app", {"app"}, {"HOME=/x"});

        // The displays stand side by side and meet at x = 1920. The window below spans x from 100
        // to 900, wholly on display 1, which is the one requests name by default.
        windows->displays[1] = {{1920, 1080}, {0, 0, 1920, 1080}};
        windows->displays[2] = {{1920, 1080}, {1920, 0, 1920, 1080}};
        const auto application = accessibility->addApplication(kPid, "Codex");
        window = accessibility->add(application, "AXWindow",
                                    {{"AXPosition", platform::AccessibilityPoint{100, 100}},
                                     {"AXSize", platform::AccessibilitySize{800, 600}}});
        accessibility->set(application, "AXFocusedWindow", window);
        front(kPid, std::string(Resolver::bundleIdentifier));

        // One item with two representations, text and image, so a restore that kept only the text
        // would be noticed.
        memory.placeItems({{{std::string(PasteboardType::string), bytes("the user's words")},
                            {std::string(PasteboardType::png), std::vector<std::uint8_t>{1, 2, 3}}}});
        original = memory.items();

        // The Codex app: each press of the chord plays the next script of writes.
        sink->onPost([this](const platform::InputEvent& event) {
            journal.push_back("post");
            // Sampled during the press itself, because the suppression is over again by the time a
            // test can look.
            suppressedAtPress = suppression.snapshot().active;
            const auto* key = std::get_if<platform::KeyInputEvent>(&event.body);
            // A press counts on key up only. The down event returns here, so down and up together
            // play one script.
            if (!key || key->isDown) return;
            // A press beyond the last script gets no reply, which is how tests model a silent app.
            if (presses < scripts.size()) {
                // The text is copied into the callback because a delayed write runs after this
                // loop, when the script may have been replaced.
                for (const Write& write : scripts[presses]) at(write.after, [this, text = write.text] { place(text); });
            }
            // Counted after the script is chosen, so the first press plays scripts[0]. Tests that
            // run several resolutions reset the count to play a script again.
            ++presses;
        });
    }

    // The installed app's resource archive, binding the copy-link command to its default chord.
    void writeArchive() {
        fs::create_directories(archive.parent_path());
        std::string data;
        const auto index = testsupport::CodexAsarArchive::index(
            {{"main.js", testsupport::CodexAsarArchive::place(data, testsupport::declaringScript)}});
        const auto asar = testsupport::CodexAsarArchive::bytes(index, data);
        std::ofstream(archive, std::ios::binary).write(reinterpret_cast<const char*>(asar.data()),
                                                       static_cast<std::streamsize>(asar.size()));
    }

    // Replaces the whole list of running applications with this one, so the former front app is no
    // longer running either.
    void front(std::int32_t pid, std::string identifier) {
        platform::RunningApplicationInfo info;
        info.pid = pid;
        info.bundleIdentifier = std::move(identifier);
        info.bundleURL = bundle.string();
        apps->setApplications({info});
        apps->activate(pid);
    }

    // Writes to the memory board directly and not through the journal, as another program would.
    // Each call raises the change count by one, which the revisionDelta values in the log reflect.
    void place(const std::string& text) { memory.place({{std::string(PasteboardType::string), bytes(text)}}); }

    // Runs `action` that long from now, on the clock; at once (within the press) when it is zero.
    void at(core::Duration after, std::function<void()> action) {
        // A zero delay must not go through the timer: the write has to land before the post call
        // returns, ahead of the resolver's next look.
        if (after == core::Duration::zero()) return action();
        auto later = [this, after, action = std::move(action)]() -> core::asio::awaitable<void> {
            co_await core::Timer(clock).wait(after);
            action();
        };
        // The lambda itself is passed, not the result of calling it. Asio then keeps the closure
        // alive until the coroutine ends, and the coroutine uses its captures after the wait.
        core::asio::co_spawn(runtime.main(), std::move(later), core::asio::detached);
    }

    static RemoteAgentContext request(std::string surface = "app-412", std::string display = "1") {
        return {.engine = RemoteAgentEngine::codex, .sourceDeviceId = "dev", .displayId = std::move(display),
                .surfaceId = std::move(surface)};
    }

    // Reads the flag anew on each call, so a test can withdraw the request while a resolution is
    // under way.
    Resolver::IsCurrent isCurrent() {
        return [this]() -> core::asio::awaitable<bool> { co_return current; };
    }

    // Starts without moving the clock, for tests that need to step in halfway.
    testing::TestTask<Resolver::Answer> start(RemoteAgentContext asked = request()) {
        return {runtime.main(), resolver->read(std::move(asked), isCurrent())};
    }

    // The whole resolution, with the clock moved far past its budget.
    Resolver::Answer read(RemoteAgentContext asked = request()) {
        auto task = start(std::move(asked));
        // The resolver's budget is 3 s, so 5 s carries a resolution to its end whatever the
        // outcome. Delayed actions must be arranged before this call, since their delays count
        // from when they are set.
        clock.advance(5s);
        EXPECT_TRUE(task.done());
        return task.value();
    }

    // The context is that of the default request. A test that asks with other fields has to copy
    // them into the expected answer.
    static Resolver::Answer failure(std::string step, RemoteAgentResolutionFailure why) {
        auto context = request();
        context.resolutionFailure = why;
        return {context, std::move(step)};
    }
    static Resolver::Answer resolved(std::string session = kSession) {
        auto context = request();
        context.sessionId = std::move(session);
        return {context, "resolved"};
    }

    std::vector<std::string> linesWith(std::string_view part) const {
        std::vector<std::string> found;
        for (const auto& line : log->lines()) {
            if (line.find(part) != std::string::npos) found.push_back(line);
        }
        return found;
    }
    // Counts events and not presses: one press is a down and an up, so it adds 2.
    std::size_t routed(const platform::InputEventRoute& route) const {
        const auto posted = sink->posted();
        return static_cast<std::size_t>(
            std::count_if(posted.begin(), posted.end(), [&](const auto& p) { return p.route == route; }));
    }
    // Looks only at what went through the journaling board, so the scripted writes of the app or
    // the user do not count.
    bool boardWritten() const {
        return std::any_of(journal.begin(), journal.end(), [](const auto& c) { return c == "clear" || c == "write"; });
    }

    // The order of these members is a dependency order. The clock needs the runtime, the board
    // needs memory and journal, and the resolver comes after the services it is given; destruction
    // runs the other way round.
    core::Runtime runtime{0, 0};
    testing::ManualClock clock{runtime};
    testing::TemporaryHome home;
    fs::path bundle = home.path() / "Applications" / "Codex.app";
    fs::path archive = bundle / "Contents" / "Resources" / "app.asar";
    std::shared_ptr<testing::FakeAccessibility> accessibility = std::make_shared<testing::FakeAccessibility>();
    std::shared_ptr<testing::FixedRunningApplications> apps = std::make_shared<testing::FixedRunningApplications>();
    std::shared_ptr<testing::ScriptedWindowServer> windows = std::make_shared<testing::ScriptedWindowServer>();
    testing::MemoryPasteboard memory;
    std::vector<std::string> journal;
    std::shared_ptr<JournalPasteboard> board = std::make_shared<JournalPasteboard>(memory, journal);
    std::shared_ptr<testing::RecordingInputEventSink> sink = std::make_shared<testing::RecordingInputEventSink>();
    std::shared_ptr<testing::ScriptedInputState> input = std::make_shared<testing::ScriptedInputState>();
    std::shared_ptr<testing::FakeProcessTable> processes = std::make_shared<testing::FakeProcessTable>();
    std::shared_ptr<testing::FixedKeyboardLayout> layout =
        std::make_shared<testing::FixedKeyboardLayout>("com.apple.keylayout.US");
    std::shared_ptr<testsupport::RecordingDiagLog> log = std::make_shared<testsupport::RecordingDiagLog>();
    HostClipboardSuppression suppression;
    // The worker and main executors both belong to the test's runtime, so the tests move all the
    // work along through the clock.
    std::shared_ptr<Resolver> resolver = std::make_shared<Resolver>(Resolver::Services{
        runtime.workers(), runtime.main(), apps, accessibility, windows, board, sink, input, processes, layout,
        home.path(), log, clock, suppression});

    platform::AccessibilityElement window;
    std::vector<testing::MemoryPasteboard::Item> original;
    std::vector<std::vector<Write>> scripts;  // per press of the chord
    std::size_t presses = 0;
    bool current = true;
    bool suppressedAtPress = false;
};

TEST_F(HostCodexSessionResolverTest, TheAppsLinkResolvesAndTheClipboardComesBack) {
    sink->setSourceState(0x4C4D, 0x100);  // what a shared source would carry
    // A link 30 ms after the press that then has to stand for 100 ms gives the lower bound of 130
    // ms checked at the end.
    scripts = {{{30ms, link(kSession)}}};
    EXPECT_EQ(read(), resolved());

    // One press to the app alone: L with Command and Option, no injection mark, down then up.
    const auto posted = sink->posted();
    ASSERT_EQ(posted.size(), 2u);
    // The index doubles as the direction: event 0 must be the down and event 1 the up.
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(posted[i].route, platform::InputEventRoute::process(kPid));
        // Must be 0 although the sink's source state was set to another value above, so the press
        // does not pick up that state.
        EXPECT_EQ(posted[i].event.userData, 0);
        EXPECT_EQ(posted[i].event.body,
                  platform::InputEvent::Body(platform::KeyInputEvent{37, i == 0, 0x180000}));
    }
    EXPECT_EQ(memory.items(), original);
    // The backup is read before the press and written back after it.
    const auto press = std::find(journal.begin(), journal.end(), "post");
    EXPECT_NE(std::find(journal.begin(), press, "itemData"), press);
    EXPECT_EQ(std::find(journal.begin(), press, "write"), press);
    EXPECT_NE(std::find(press, journal.end(), "write"), journal.end());

    // The clipboard sync was quiet throughout: one window, opened and closed.
    EXPECT_TRUE(suppressedAtPress);
    // The number stands at 2 after one opening and one closing; a second window would push it
    // higher.
    EXPECT_EQ(suppression.snapshot(), (HostClipboardSuppression::Snapshot{false, 2}));

    // Confirmed only once the link stood for 0.1 s.
    const auto outcome = linesWith("agent resolution codex outcome=");
    ASSERT_EQ(outcome.size(), 1u);
    ASSERT_TRUE(outcome[0].starts_with("agent resolution codex outcome=resolved elapsedMs="));
    // The 10 skips the length of "elapsedMs=", leaving the digits for stoi.
    EXPECT_GE(std::stoi(outcome[0].substr(outcome[0].find("elapsedMs=") + 10)), 130);
}

TEST_F(HostCodexSessionResolverTest, ALateLinkIsTakenAfterOneRepressThroughTheHidTap) {
    // The second script is empty, so the link at 510 ms is still the answer to the first press. It
    // arrives after the re-press and has to be accepted all the same.
    scripts = {{{510ms, link(kSession)}}, {}};
    EXPECT_EQ(read(), resolved());
    // Two events on each route, which is one press to the process and one through the HID tap.
    EXPECT_EQ(routed(platform::InputEventRoute::process(kPid)), 2u);
    EXPECT_EQ(routed(platform::InputEventRoute::hidTap()), 2u);
    EXPECT_EQ(memory.items(), original);
}

TEST_F(HostCodexSessionResolverTest, ABusyResolverAnswersAtOnceAndTouchesNothing) {
    auto first = start();
    clock.runUntilIdle();  // pressed, polling
    ASSERT_FALSE(first.done());
    // Taken while the first resolution waits. Any clipboard call or suppression change by the
    // second one would show as a difference.
    const auto seen = journal.size();
    const auto suppressed = suppression.snapshot();

    auto second = start();
    // Time does not move here, so the second request has to be turned down without any waiting.
    clock.runUntilIdle();
    ASSERT_TRUE(second.done());
    EXPECT_EQ(second.value(), failure("busy", RemoteAgentResolutionFailure::busy));
    EXPECT_EQ(journal.size(), seen);
    EXPECT_EQ(suppression.snapshot(), suppressed);
    EXPECT_EQ(linesWith("outcome=busy"), std::vector<std::string>{"agent resolution codex outcome=busy"});

    clock.advance(5s);
    ASSERT_TRUE(first.done());
    // With no script there is no reply, so the first resolution runs out its own time, undisturbed
    // by the refused one.
    EXPECT_EQ(first.value().second, "timeout_or_cancelled");
}

TEST_F(HostCodexSessionResolverTest, IneligibleRequestsMakeNoPlatformCall) {
    auto withSession = request();
    withSession.sessionId = kSession;
    auto cursor = request();
    cursor.engine = RemoteAgentEngine::cursor;
    const auto calls = accessibility->calls();
    // Besides a request that already has its session and one for another engine, these are
    // malformed numbers: a leading zero, zero itself, a plus sign, no digits, a missing prefix,
    // and displays that are no plain number.
    const RemoteAgentContext cases[] = {withSession,         cursor,          request("app-0123"), request("app-0"),
                                        request("app-+412"), request("app-"), request("412"),
                                        request("app-412", "x"), request("app-412", "-1"), request("app-412", "")};
    for (const auto& asked : cases) {
        // The expected context has no session, so the request that came with one must get its
        // answer without it.
        auto expected = failure("ineligible", RemoteAgentResolutionFailure::unavailable);
        expected.first->engine = asked.engine;
        expected.first->surfaceId = asked.surfaceId;
        expected.first->displayId = asked.displayId;
        EXPECT_EQ(read(asked), expected) << asked.surfaceId << " " << asked.displayId;
    }
    // The counter was read before the loop, so equality means that not one accessibility call was
    // made for all ten requests.
    EXPECT_EQ(accessibility->calls(), calls);
    EXPECT_TRUE(journal.empty());
    EXPECT_EQ(input->queries(), 0u);
    EXPECT_TRUE(sink->posted().empty());

    // The request itself is well formed here; the missing accessibility permission alone makes it
    // ineligible.
    accessibility->trusted = false;
    EXPECT_EQ(read(), failure("ineligible", RemoteAgentResolutionFailure::unavailable));
    EXPECT_TRUE(journal.empty());
}

TEST_F(HostCodexSessionResolverTest, TheAppInFrontMustBeTheCodexProcessAsked) {
    // The request asks for process 412 throughout. The last case has the right identifier but pid
    // 999, which gets a step of its own.
    const struct {
        std::int32_t pid;
        std::string identifier;
        std::string step;
    } cases[] = {{kPid, "com.apple.Terminal", "foreground_not_codex"},
                 {kPid, "com.openai.codex.helper", "foreground_not_codex"},
                 {999, std::string(Resolver::bundleIdentifier), "foreground_pid_changed"}};
    for (const auto& c : cases) {
        front(c.pid, c.identifier);
        EXPECT_EQ(read(), failure(c.step, RemoteAgentResolutionFailure::targetChanged)) << c.identifier;
    }
    // The right app is put back in front as well, so the withdrawn request is the only reason left
    // to refuse.
    current = false;
    front(kPid, std::string(Resolver::bundleIdentifier));
    EXPECT_EQ(read(), failure("not_current", RemoteAgentResolutionFailure::targetChanged));
    // Holds over all the cases together, so these checks come before the first look at the
    // clipboard.
    EXPECT_TRUE(journal.empty());
    EXPECT_TRUE(sink->posted().empty());
}

TEST_F(HostCodexSessionResolverTest, ChecksBeforeThePressStopWithTheirSteps) {
    using Failure = RemoteAgentResolutionFailure;
    // Copied before the table is built because the undo action captures it by value, and the
    // arranging step erases the entry.
    const auto area = processes->processes[kPid].argumentArea;
    // Each case breaks one condition and mends it before the next. In the display case the window
    // moves to x = 1800 and, being 800 wide, reaches 2600, across the edge at 1920. The board case
    // stands last because its undo leaves an empty clipboard and not the original one.
    const struct {
        std::string name;
        std::function<void()> arrange;
        std::function<void()> undo;
        std::string step;
        Failure failure;
    } cases[] = {
        {"archive", [this] { fs::remove(archive); }, [this] { writeArchive(); }, "copy_route_unavailable",
         Failure::unavailable},
        {"layout", [this] { layout->set("com.apple.keylayout.German"); },
         [this] { layout->set("com.apple.keylayout.US"); }, "unsupported_keyboard_layout", Failure::unsupported},
        {"keymap", [this] { processes->processes[kPid].argumentArea = std::nullopt; },
         [this, area] { processes->processes[kPid].argumentArea = area; }, "shortcut_overridden_or_unreadable",
         Failure::unsupported},
        {"two displays", [this] { accessibility->set(window, "AXPosition", platform::AccessibilityPoint{1800, 100}); },
         [this] { accessibility->set(window, "AXPosition", platform::AccessibilityPoint{100, 100}); },
         "window_unavailable", Failure::unavailable},
        {"board", [this] { memory.advertiseOnly("com.example.unreadable"); },
         [this] { memory.placeItems({}); }, "clipboard_unavailable", Failure::unavailable},
    };
    for (const auto& c : cases) {
        c.arrange();
        EXPECT_EQ(read(), failure(c.step, c.failure)) << c.name;
        c.undo();
    }
    EXPECT_TRUE(sink->posted().empty());
    // The journal is not cleared between the cases, so this covers all of them. Reading the
    // clipboard for a backup is allowed; writing is not.
    EXPECT_FALSE(boardWritten());
}

TEST_F(HostCodexSessionResolverTest, HeldInputStopsThePressAndLeavesTheBoard) {
    // Keys 0 and 127 are the two ends of the scan, so a loop that stops one short would miss a
    // case. Caps lock is a state and not a held key, and must not block the press.
    const struct {
        std::string name;
        std::function<void()> hold;
        bool pressed;
    } cases[] = {
        {"a", [this] { input->holdKey(0); }, false},
        {"key 127", [this] { input->holdKey(127); }, false},
        {"shift", [this] { input->holdModifiers(platform::InputState::shiftFlag); }, false},
        {"command", [this] { input->holdModifiers(platform::InputState::commandFlag); }, false},
        {"centre button", [this] { input->holdButton(2); }, false},
        {"caps lock is no held modifier", [this] { input->holdModifiers(platform::InputState::capsLockFlag); }, true},
    };
    for (const auto& c : cases) {
        // Released at the start of each round, since the input state would otherwise pile up from
        // case to case.
        input->releaseAll();
        journal.clear();
        // The sink keeps events from former rounds, so only growth beyond this count tells of a
        // new press.
        const auto before = sink->posted().size();
        c.hold();
        const auto answer = read();
        EXPECT_EQ(sink->posted().size() > before, c.pressed) << c.name;
        if (!c.pressed) {
            EXPECT_EQ(answer, failure("input_or_focus_changed", RemoteAgentResolutionFailure::targetChanged)) << c.name;
            EXPECT_FALSE(boardWritten()) << c.name;
        }
        // Holds for the caps lock case too: there the press gets no reply, and the clipboard ends
        // as it was.
        EXPECT_EQ(memory.items(), original) << c.name;
    }
}

TEST_F(HostCodexSessionResolverTest, WhatTheUserCopiesAfterThePressStays) {
    // The limit for a reply lies at 128 characters. A text of 128 is examined and rejected as no
    // link, while one of 129 ends as a timeout without a rejection line.
    const struct {
        std::string text;
        std::string step;
        RemoteAgentResolutionFailure failure;
    } cases[] = {
        {"hello", "clipboard_reply_rejected", RemoteAgentResolutionFailure::unconfirmed},
        {std::string(128, 'x'), "clipboard_reply_rejected", RemoteAgentResolutionFailure::unconfirmed},
        {std::string(129, 'x'), "timeout_or_cancelled", RemoteAgentResolutionFailure::timedOut},
    };
    for (const auto& c : cases) {
        log->clear();
        // Without the reset the second case would look for a script past the end and get no reply.
        presses = 0;
        // The copy lands within the press itself, so the first look at the clipboard already finds
        // it.
        scripts = {{{0ms, c.text}}};
        EXPECT_EQ(read(), failure(c.step, c.failure)) << c.text.size();
        // The backup must not be written over this text, because it is newer than the press.
        EXPECT_EQ(memory.string(PasteboardType::string), c.text);
        const auto outcome = linesWith("codex outcome=");
        ASSERT_EQ(outcome.size(), 1u);
        // Even the timeout case reports 0 ms: the oversized text ends the attempt at once and does
        // not wait out the budget.
        EXPECT_EQ(outcome[0], "agent resolution codex outcome=" + c.step + " elapsedMs=0");
        std::vector<std::string> rejected;
        if (c.step == "clipboard_reply_rejected") {
            // One write after the press gives a delta of 1, so the content is the reason for the
            // rejection and not the number of changes.
            rejected.push_back("agent resolution codex clipboard rejected reason=invalid_link revisionDelta=1 "
                               "canonicalLink=false globalRetry=false");
        }
        EXPECT_EQ(linesWith("clipboard rejected"), rejected) << c.text.size();
    }
}

TEST_F(HostCodexSessionResolverTest, SilenceEndsInOneRepressThenTheBudget) {
    // A key held at 0.35 s puts the re-press off to the first look after it is let go.
    at(300ms, [this] { input->holdKey(12); });
    at(410ms, [this] { input->releaseAll(); });
    EXPECT_EQ(read(), failure("timeout_or_cancelled", RemoteAgentResolutionFailure::timedOut));
    // Two events are one press, so the delayed re-press happens once and is not repeated in the
    // remaining time.
    ASSERT_EQ(routed(platform::InputEventRoute::hidTap()), 2u);
    EXPECT_EQ(presses, 2u);
    const auto outcome = linesWith("codex outcome=");
    ASSERT_EQ(outcome.size(), 1u);
    // The clock moved 5 s, but the resolution ended at 3 s; the postponed re-press did not extend
    // the budget.
    EXPECT_EQ(outcome[0], "agent resolution codex outcome=timeout_or_cancelled elapsedMs=3000");
    EXPECT_EQ(memory.items(), original);

    // A later rejection tells of the re-press.
    log->clear();
    presses = 0;
    // The first press stays silent and only the second is answered, so the rejection must carry
    // globalRetry=true.
    scripts = {{}, {{30ms, "hello"}}};
    EXPECT_EQ(read(), failure("clipboard_reply_rejected", RemoteAgentResolutionFailure::unconfirmed));
    EXPECT_EQ(linesWith("clipboard rejected"),
              std::vector<std::string>{"agent resolution codex clipboard rejected reason=invalid_link revisionDelta=1 "
                                       "canonicalLink=false globalRetry=true"});
}

TEST_F(HostCodexSessionResolverTest, AColdBurstGetsOneFreshAttemptAndTheUsersClipboardBack) {
    // Two writes within one press raise the change count by 2. That is a revision jump, and it is
    // refused although the text is a proper link. The second press then answers normally with
    // another session, which shows which reply was used.
    scripts = {{{0ms, link(kOtherSession)}, {0ms, link(kOtherSession)}}, {{30ms, link(kSession)}}};
    EXPECT_EQ(read(), resolved());
    EXPECT_EQ(presses, 2u);
    // Four events to the process are two ordinary presses: the fresh attempt starts over with the
    // direct route and does not count as the re-press.
    EXPECT_EQ(routed(platform::InputEventRoute::process(kPid)), 4u);
    EXPECT_EQ(linesWith("clipboard rejected"),
              std::vector<std::string>{"agent resolution codex clipboard rejected reason=revision_jump revisionDelta=2 "
                                       "canonicalLink=true globalRetry=false"});
    EXPECT_EQ(linesWith("fresh attempt").size(), 1u);
    const auto outcome = linesWith("codex outcome=");
    ASSERT_EQ(outcome.size(), 2u);
    // The fresh attempt logs its result first, and the line of the attempt that led to it follows.
    EXPECT_TRUE(outcome[0].starts_with("agent resolution codex outcome=resolved "));
    EXPECT_TRUE(outcome[1].starts_with("agent resolution codex outcome=cold_burst_retried "));
    // Not the burst's link: what the user had before the first press.
    EXPECT_EQ(memory.items(), original);
    // Still a single opening and closing, so both attempts share one suppression window and the
    // sync does not wake between them.
    EXPECT_EQ(suppression.snapshot(), (HostClipboardSuppression::Snapshot{false, 2}));
}

TEST_F(HostCodexSessionResolverTest, AFreshAttemptWithoutReplyStillGivesTheUsersClipboardBack) {
    // Only the first press has a script, so the fresh attempt stays without a reply.
    scripts = {{{0ms, link(kOtherSession)}, {0ms, link(kOtherSession)}}};
    EXPECT_EQ(read(), failure("timeout_or_cancelled", RemoteAgentResolutionFailure::timedOut));
    // The burst's link was on the clipboard when the fresh attempt began. Restoring that instead
    // of the first backup would fail here.
    EXPECT_EQ(memory.items(), original);
}

TEST_F(HostCodexSessionResolverTest, AUserCopyDuringTheFreshAttemptIsKept) {
    // The user's text at 70 ms comes 40 ms after the link, before the link has stood for the
    // required 100 ms, so the link is not confirmed.
    scripts = {{{0ms, link(kOtherSession)}, {0ms, link(kOtherSession)}}, {{30ms, link(kSession)}, {70ms, "mine"}}};
    EXPECT_EQ(read(), failure("clipboard_reply_rejected", RemoteAgentResolutionFailure::unconfirmed));
    // A foreign write during the fresh attempt outranks the backup from before the first press.
    EXPECT_EQ(memory.string(PasteboardType::string), "mine");
    EXPECT_EQ(presses, 2u);  // no third attempt
}

TEST_F(HostCodexSessionResolverTest, ACallerThatGoesMidPollGetsTheClipboardBack) {
    scripts = {{{30ms, link(kSession)}}};
    auto task = start();
    // The link came at 30 ms and could be confirmed at 130 ms at the earliest, so at 60 ms the
    // resolution is between the two.
    clock.advance(60ms);  // the reply is recorded, not yet confirmed
    ASSERT_FALSE(task.done());
    task.cancel();
    // The clock stays put, so the clean-up after a cancellation must not depend on any further
    // waiting.
    clock.runUntilIdle();
    ASSERT_TRUE(task.done());
    EXPECT_EQ(task.value(), failure("timeout_or_cancelled", RemoteAgentResolutionFailure::timedOut));
    // The link was the last thing written, by the app in answer to the press, so it may be
    // replaced by the backup even though nobody waits for the result.
    EXPECT_EQ(memory.items(), original);
    // The suppression must be lifted on this path too, or the clipboard sync would stay quiet
    // afterwards.
    EXPECT_EQ(suppression.snapshot(), (HostClipboardSuppression::Snapshot{false, 2}));

    // A request no longer wanted ends the same way.
    presses = 0;
    // The request is still wanted at the press and withdrawn at 60 ms, so the resolver has to ask
    // again while it polls.
    at(60ms, [this] { current = false; });
    EXPECT_EQ(read(), failure("timeout_or_cancelled", RemoteAgentResolutionFailure::timedOut));
    EXPECT_EQ(memory.items(), original);
}

TEST(HostCodexSessionResolverSteps, EveryStepMapsToItsFailure) {
    using Failure = RemoteAgentResolutionFailure;
    // Each failure with the steps that end in it; any step not named is unconfirmed.
    const std::pair<Failure, std::vector<std::string_view>> groups[] = {
        {Failure::busy, {"busy"}},
        {Failure::unavailable, {"ineligible", "window_unavailable", "clipboard_unavailable", "copy_route_unavailable"}},
        {Failure::targetChanged,
         {"cancelled", "not_current", "foreground_not_codex", "foreground_pid_changed", "input_or_focus_changed",
          "window_changed"}},
        {Failure::unsupported,
         {"unsupported_copy_route", "shortcut_overridden_or_unreadable", "unsupported_keyboard_layout",
          "shortcut_unavailable"}},
        {Failure::timedOut, {"request_expired_before_shortcut_check", "request_expired_before_copy", "timeout_or_cancelled"}},
        {Failure::unconfirmed, {"clipboard_reply_rejected", "cold_burst_retried", "other"}},
    };
    // Covers steps that the tests above do not reach, such as window_changed and the two for an
    // expired request. A new step without a mapping of its own would come out as unconfirmed.
    for (const auto& group : groups) {
        for (const std::string_view step : group.second) EXPECT_EQ(Resolver::failureOf(step), group.first) << step;
    }
}

}  // namespace
}  // namespace lumorra::host
