/*
 * Checks how MacDictationPasteboard pastes text through the clipboard: it saves the user's
 * contents, places the marked text, posts Control+V and later puts the saved contents back. The
 * fixture joins it to an in-memory board, a fixed list of programs, a secure input probe and a
 * recording sink, all driven by a manual clock. A paste finishes after 500 ms and the restore
 * follows 1000 ms later, so the tests move the clock to points around 500 and 1500 ms. Between
 * those points they change the board, as a user copying something would.
 */
#include "dictation/MacDictationPasteboard.h"

#include "LumorraCore/testing/AsyncTesting.h"
#include "LumorraCore/testing/ManualClock.h"
#include "LumorraPlatform/testing/app/FixedRunningApplications.h"
#include "LumorraPlatform/testing/clipboard/MemoryPasteboard.h"
#include "LumorraPlatform/testing/input/FixedKeyboardLayout.h"
#include "LumorraPlatform/testing/input/RecordingInputEventSink.h"
#include "LumorraPlatform/testing/input/ScriptedSecureInputProbe.h"
#include "dictation/MacDictationFailure.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace lumorra::mackit {
namespace {

// Only the pid is filled in; the other fields keep their defaults.
platform::RunningApplicationInfo program(std::int32_t pid) {
    platform::RunningApplicationInfo info;
    info.pid = pid;
    return info;
}

using namespace std::chrono_literals;
using lumorra::testing::MemoryPasteboard;
using lumorra::testing::TestTask;

std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

class MacDictationPasteboardTest : public ::testing::Test {
protected:
    // The starting point for the tests: program 42 in front, and one user item with two types on
    // the board.
    MacDictationPasteboardTest() {
        clock.attach(io);
        applications.setApplications({program(42), program(7)});
        applications.activate(42);
        board.placeItems({userContents()});
    }
    // Dropping the pasteboard first and then running the clock lets waits that are still open end
    // while io and the clock exist.
    ~MacDictationPasteboardTest() override {
        pasteboard.reset();
        clock.runUntilIdle();
    }

    static MemoryPasteboard::Item userContents() {
        return {{"public.utf8-plain-text", bytes("user text")}, {"public.html", bytes("<b>user</b>")}};
    }
    // The two org.nspasteboard types are a known convention that asks clipboard managers not to
    // keep an item. Tests compare the whole item, so a lost marker fails them just as wrong text
    // does.
    static MemoryPasteboard::Item dictatedItem(std::string_view text) {
        return {{"public.utf8-plain-text", bytes(text)},
                {"org.nspasteboard.TransientType", bytes("")},
                {"org.nspasteboard.ConcealedType", bytes("")},
                {"ai.lumorra.dictation.paste", bytes("")}};
    }

    // Runs whatever is ready without moving time. On return the paste has either ended or is
    // waiting for the clock, and its task can be checked in both states. The default pid is the
    // program the constructor put in front.
    TestTask<> paste(const std::string& text, std::optional<std::int32_t> pid = 42) {
        TestTask<> task(io.get_executor(), pasteboard->paste(text, pid));
        clock.runUntilIdle();
        return task;
    }
    // Gives nothing for a paste that is still running or has succeeded, so a comparison with an
    // expected code fails in those cases too.
    static std::optional<std::string> failureOf(const TestTask<>& task) {
        if (!task.done() || !task.error()) return std::nullopt;
        try {
            std::rethrow_exception(task.error());
        } catch (const MacDictationError& error) {
            return error.code();
        } catch (...) {
            return "other";
        }
    }

    core::asio::io_context io;
    lumorra::testing::ManualClock clock;
    MemoryPasteboard board;
    lumorra::testing::ScriptedSecureInputProbe secureInput;
    lumorra::testing::FixedRunningApplications applications;
    lumorra::testing::RecordingInputEventSink sink;
    lumorra::testing::FixedKeyboardLayout layout;
    MacDictationKeys keys{sink, layout};
    // Built from the members above, so it has to stay below them.
    std::shared_ptr<MacDictationPasteboard> pasteboard =
        MacDictationPasteboard::make(io.get_executor(), {board, secureInput, applications, sink, keys}, clock);
};

TEST_F(MacDictationPasteboardTest, PastesTheMarkedTextAndPutsTheUserContentsBack) {
    // The sink reports shift as held, yet the posted keys must carry control alone. Otherwise a
    // key the user still holds would change the shortcut.
    sink.setSourceState(0, MacModifierFlags::shift);
    auto task = paste("dictated words");
    EXPECT_EQ(board.items(), std::vector<MemoryPasteboard::Item>{dictatedItem("dictated words")});
    const auto posted = sink.posted();
    ASSERT_EQ(posted.size(), 2U);
    EXPECT_EQ(posted[0].event.body, (platform::InputEvent::Body{platform::KeyInputEvent{9, true, MacModifierFlags::control}}));
    EXPECT_EQ(posted[1].event.body, (platform::InputEvent::Body{platform::KeyInputEvent{9, false, MacModifierFlags::control}}));
    EXPECT_EQ(posted[0].route, platform::InputEventRoute::hidTap());

    // Both deadlines are checked one millisecond before and exactly on time: the paste at 499 and
    // 500 ms, the restore at 999 and 1000 ms after that.
    clock.advance(499ms);
    EXPECT_FALSE(task.done());
    clock.advance(1ms);
    ASSERT_TRUE(task.succeeded());
    clock.advance(999ms);
    EXPECT_EQ(board.items(), std::vector<MemoryPasteboard::Item>{dictatedItem("dictated words")});
    EXPECT_TRUE(pasteboard->restorePending());
    clock.advance(1ms);
    EXPECT_EQ(board.items(), std::vector<MemoryPasteboard::Item>{userContents()});
    EXPECT_FALSE(pasteboard->restorePending());
}

TEST_F(MacDictationPasteboardTest, RefusesOrRestoresAtOnceWithoutPostingKeys) {
    struct Case {
        std::string name;
        bool secure;
        std::optional<std::int32_t> front;
        std::string failure;
    };
    const std::vector<Case> cases{
        {"secure input", true, 42, "secureInput"},
        {"another program in front", false, 7, "targetChanged"},
        {"no program in front", false, std::nullopt, "targetChanged"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        secureInput.enabled = c.secure;
        // Pid 0 is not among the listed programs, so it leaves none in front.
        applications.activate(c.front.value_or(0));
        const auto countBefore = board.changeCount();
        auto task = paste("secret words");
        EXPECT_EQ(failureOf(task), c.failure);
        EXPECT_EQ(board.items(), std::vector<MemoryPasteboard::Item>{userContents()});
        // Secure input is refused before the board is written, so even the change count stays. For
        // a changed target only the contents are compared, because the text may have been placed
        // and taken back.
        if (c.secure) {
            EXPECT_EQ(board.changeCount(), countBefore);
        }
        EXPECT_TRUE(sink.posted().empty());
        EXPECT_FALSE(pasteboard->restorePending());
        EXPECT_EQ(clock.pendingWaits(), 0U);
    }
}

TEST_F(MacDictationPasteboardTest, QuickSecondPasteKeepsTheFirstSnapshot) {
    auto first = paste("one");
    clock.advance(300ms);
    auto second = paste("two");
    EXPECT_EQ(board.items(), std::vector<MemoryPasteboard::Item>{dictatedItem("two")});
    // The clock now stands at 1500 ms. The second paste began at 300 ms, so its restore is due at
    // 1800 ms. It must bring back the user's contents and not "one", which was on the board when
    // the second paste started.
    clock.advance(1200ms);  // the first paste's restore would be due now
    EXPECT_EQ(board.items(), std::vector<MemoryPasteboard::Item>{dictatedItem("two")});
    clock.advance(300ms);
    EXPECT_EQ(board.items(), std::vector<MemoryPasteboard::Item>{userContents()});
    EXPECT_TRUE(first.succeeded());
    EXPECT_TRUE(second.succeeded());
}

TEST_F(MacDictationPasteboardTest, APasteAfterTheUserCopiedSavesTheNewContents) {
    auto first = paste("one");
    clock.advance(300ms);
    // This copy replaces the dictated text, so the snapshot of the first paste is out of date. The
    // second paste has to save "copied" and bring that back.
    board.place({{"public.utf8-plain-text", bytes("copied")}});
    auto second = paste("two");
    clock.advance(1500ms);
    EXPECT_EQ(board.items(), (std::vector<MemoryPasteboard::Item>{{{"public.utf8-plain-text", bytes("copied")}}}));
}

TEST_F(MacDictationPasteboardTest, LaterContentsWinAndAnEmptyBoardStaysCleared) {
    auto task = paste("words");
    clock.advance(1s);
    // The paste is finished and its restore is due in another 500 ms, so this copy falls between
    // the two.
    board.place({{"public.utf8-plain-text", bytes("copied")}});
    clock.advance(1s);
    EXPECT_EQ(board.items(), (std::vector<MemoryPasteboard::Item>{{{"public.utf8-plain-text", bytes("copied")}}}));
    EXPECT_FALSE(pasteboard->restorePending());  // the restore ran, and left the board alone

    // With nothing to save, the restore still has to remove the dictated text.
    board.clearContents();
    auto onEmpty = paste("words");
    clock.advance(1500ms);
    EXPECT_TRUE(board.items().empty());
}

TEST_F(MacDictationPasteboardTest, SnapshotLeavesOutUnreadableTypesAndKeepsEveryItem) {
    // This board has to hold two items at once. A type with no value is one that is listed but
    // cannot be read.
    board.setItemCapacity(4);
    board.placeItems({{{"public.utf8-plain-text", bytes("a")}, {"public.rtf", std::nullopt}},
                      {{"public.png", bytes("png")}}});
    auto task = paste("words");
    clock.advance(1500ms);
    EXPECT_EQ(board.items(), (std::vector<MemoryPasteboard::Item>{{{"public.utf8-plain-text", bytes("a")}},
                                                                  {{"public.png", bytes("png")}}}));
}

TEST_F(MacDictationPasteboardTest, AnItemWithNoReadableTypeIsLeftOutOfTheRestore) {
    board.setItemCapacity(4);
    board.placeItems({{{"public.utf8-plain-text", bytes("a")}},
                      {{"public.rtf", std::nullopt}, {"public.tiff", std::nullopt}},
                      {{"public.png", bytes("png")}}});
    auto task = paste("words");
    clock.advance(1500ms);
    // The middle item is dropped entirely, not put back as an item without types, and the other
    // two keep their order.
    EXPECT_EQ(board.items(), (std::vector<MemoryPasteboard::Item>{{{"public.utf8-plain-text", bytes("a")}},
                                                                  {{"public.png", bytes("png")}}}));

    // Nothing readable at all: the board is left cleared, as an empty one is.
    board.placeItems({{{"public.rtf", std::nullopt}}});
    auto unreadable = paste("words");
    clock.advance(1500ms);
    EXPECT_TRUE(board.items().empty());
}

}  // namespace
}  // namespace lumorra::mackit
