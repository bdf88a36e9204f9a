#include "LumorraRemoteMac/agent/ClipboardBackup.h"

#include "LumorraCore/testing/Eventually.h"
#include "LumorraPlatform/clipboard/X11Clipboard.h"
#include "LumorraPlatform/testing/clipboard/MemoryPasteboard.h"
#include "LumorraPlatform/testing/system/XvfbServer.h"
#include "tests/capture/ShareableContentFixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lumorra::host {
namespace {

using testing::MemoryPasteboard;
using Bytes = std::vector<std::uint8_t>;
using Item = MemoryPasteboard::Item;

constexpr std::string_view utf8 = "public.utf8-plain-text";
constexpr std::string_view utf16 = "public.utf16-plain-text";
const std::string link = "codex://threads/e621e1f8-c36c-495a-93fc-0c247a3e6e5f";

Bytes bytes(std::string_view text) { return {text.begin(), text.end()}; }

std::vector<std::string> declinedWith(std::string_view reason) {
    return {"agent resolution codex clipboard backup outcome=declined reason=" + std::string(reason)};
}

// The app's reply: its own write of the link, as the copy shortcut makes it; answers the change count
// at which it shows.
std::int64_t appCopiesLink(platform::Pasteboard& board) {
    board.clearContents();
    board.setString(link, platform::PasteboardType::string);
    return board.changeCount();
}

TEST(ClipboardBackup, TextAliasesWithoutDataArePreservedThroughTheUtf8Text) {
    MemoryPasteboard board;
    board.placeItems({{{std::string(utf8), bytes("ab")}, {std::string(utf16), std::nullopt},
                       {"com.apple.traditional-mac-plain-text", std::nullopt}, {std::string(utf8), bytes("ab")}},
                      {{"public.png", bytes("png")}, {"com.trolltech.anymime.text--plain", std::nullopt},
                       {std::string(utf8), bytes("c")}}});
    testsupport::RecordingDiagLog log;
    const auto backup = snapshotClipboard(board, log);
    ASSERT_TRUE(backup);
    EXPECT_EQ(backup->changeCount, board.changeCount());
    const std::vector<platform::PasteboardItem> expected{{{std::string(utf8), bytes("ab")}},
                                                         {{"public.png", bytes("png")}, {std::string(utf8), bytes("c")}}};
    EXPECT_EQ(backup->items, expected);
    // A repeated type is read, and counted, twice.
    EXPECT_EQ(log.lines(), std::vector<std::string>{"agent resolution codex clipboard backup outcome=preserved "
                                                    "missingTextAliases=3 items=2 bytes=8"});
}

TEST(ClipboardBackup, ABoardOfReadableFormsIsCopiedSilently) {
    MemoryPasteboard board;
    testsupport::RecordingDiagLog log;
    EXPECT_EQ(snapshotClipboard(board, log), (ClipboardBackup{board.changeCount(), {}}));
    board.placeItems({{{"public.html", bytes("<b>")}, {std::string(utf8), bytes("\xff")}}});
    const auto backup = snapshotClipboard(board, log);
    ASSERT_TRUE(backup);
    EXPECT_EQ(backup->items.size(), 1u);
    EXPECT_TRUE(log.lines().empty());
}

TEST(ClipboardBackup, CopiesPastALimitOrAnUnreadableFormAreDeclined) {
    const auto text = [](std::string_view t) { return Item{{std::string(utf8), bytes(t)}}; };
    Item manyTypes;
    for (int i = 0; i < 65; ++i) manyTypes.emplace_back("type." + std::to_string(i), bytes("x"));
    Item mostTypes(manyTypes.begin(), manyTypes.end() - 1);
    const Bytes large(ClipboardBackup::maximumBytes - 1, 'x');
    const struct {
        std::string name;
        std::vector<Item> items;
        std::string reason;  // empty: copied
        std::size_t capacity = SIZE_MAX;
    } cases[] = {
        {"alias without UTF-8", {{{std::string(utf16), std::nullopt}, {"public.rtf", bytes("r")}}}, "missing_utf8_fallback"},
        {"alias with ill-formed UTF-8", {{{std::string(utf16), std::nullopt}, {std::string(utf8), bytes("\xc3")}}},
         "missing_utf8_fallback"},
        {"unreadable other type", {text("a"), {{std::string(utf8), bytes("a")}, {"public.png", std::nullopt}}},
         "unreadable_format"},
        {"33 items", std::vector<Item>(33, text("a")), "item_limit"},
        {"32 items", std::vector<Item>(32, text("a")), ""},
        {"more items than the board holds", {text("a"), text("b")}, "item_limit", 1},
        {"65 types", {manyTypes}, "format_limit"},
        {"64 types", {mostTypes}, ""},
        {"an item without types", {text("a"), {}}, "format_limit"},
        {"16,777,217 bytes", {{{"public.tiff", large}}, text("ab")}, "byte_limit"},
        {"16,777,216 bytes", {{{"public.tiff", large}}, text("a")}, ""},
    };
    for (const auto& c : cases) {
        MemoryPasteboard board;
        board.setItemCapacity(c.capacity);
        board.placeItems(c.items);
        testsupport::RecordingDiagLog log;
        const auto backup = snapshotClipboard(board, log);
        if (c.reason.empty()) {
            ASSERT_TRUE(backup) << c.name;
            EXPECT_EQ(backup->items.size(), c.items.size()) << c.name;
            EXPECT_TRUE(log.lines().empty()) << c.name;
        } else {
            EXPECT_EQ(backup, std::nullopt) << c.name;
            EXPECT_EQ(log.lines(), declinedWith(c.reason)) << c.name;
        }
    }
}

TEST(ClipboardBackup, AWriteDuringTheCopyDeclinesIt) {
    MemoryPasteboard board;
    board.placeItems({{{std::string(utf8), bytes("a")}, {"public.html", bytes("<a>")}}});
    int reads = 0;
    board.onDataRead([&] {
        if (++reads == 2) board.bump();
    });
    testsupport::RecordingDiagLog log;
    EXPECT_EQ(snapshotClipboard(board, log), std::nullopt);
    EXPECT_EQ(log.lines(), declinedWith("clipboard_changed"));
}

class ClipboardRestore : public ::testing::Test {
protected:
    void SetUp() override {
        board.placeItems(before);
        backup = snapshotClipboard(board, log);
        ASSERT_TRUE(backup);
        replyRevision = appCopiesLink(board);
    }

    const std::vector<Item> before{{{std::string(utf8), bytes("mine")}, {"org.nspasteboard.ConcealedType", bytes("")},
                                    {"public.html", bytes("<i>mine</i>")}},
                                   {{"public.png", bytes("\x89PNG")}}};
    MemoryPasteboard board;
    testsupport::RecordingDiagLog log;
    std::optional<ClipboardBackup> backup;
    std::int64_t replyRevision = 0;
};

TEST_F(ClipboardRestore, PutsBackExactlyWhatTheBoardHeldWhileItShowsTheReply) {
    restoreIfUnchanged(*backup, replyRevision, link, board);
    EXPECT_EQ(board.items(), before);
    EXPECT_GT(board.changeCount(), replyRevision);

    ClipboardBackup empty{.changeCount = 0, .items = {}};
    restoreIfUnchanged(empty, appCopiesLink(board), link, board);
    EXPECT_EQ(board.itemTypes(), std::nullopt);
}

TEST_F(ClipboardRestore, LeavesAnythingWrittenSinceTheReply) {
    const auto onlyLink = std::vector<Item>{{{std::string(utf8), bytes(link)}}};
    ASSERT_EQ(board.items(), onlyLink);
    // The reply itself, but at another change count or with another text.
    restoreIfUnchanged(*backup, replyRevision + 1, link, board);
    restoreIfUnchanged(*backup, replyRevision, link + " ", board);
    EXPECT_EQ(board.items(), onlyLink);

    board.place({{std::string(utf8), bytes("copied by the user")}});
    restoreIfUnchanged(*backup, replyRevision, link, board);
    EXPECT_EQ(board.contents().at(std::string(utf8)), bytes("copied by the user"));

    board.place({{std::string(utf8), bytes(link)}});  // the same link copied again
    restoreIfUnchanged(*backup, replyRevision, link, board);
    EXPECT_EQ(board.items(), onlyLink);
}

TEST(ClipboardBackup, TheXClipboardIsCopiedAndPutBackWhole) {
    const lumorra::testing::XvfbServer server;
    ASSERT_FALSE(server.display.empty()) << "Xvfb did not start (scripts/install-deps.sh installs it)";
    auto board = platform::X11Clipboard::open(server.display);
    auto user = platform::X11Clipboard::open(server.display);
    ASSERT_TRUE(board && user);
    const std::vector<platform::PasteboardItem> copied{
        {{std::string(utf8), bytes("user text ✓")}, {"text/html", bytes("<b>user</b>")}}};
    const auto before = board->changeCount();
    ASSERT_TRUE(user->writeItems(copied));
    ASSERT_TRUE(lumorra::testing::eventually([&] { return board->changeCount() > before; }));

    testsupport::RecordingDiagLog log;
    const auto backup = snapshotClipboard(*board, log);
    ASSERT_TRUE(backup);
    const auto userNow = user->changeCount();
    const std::int64_t reply = appCopiesLink(*board);
    ASSERT_TRUE(lumorra::testing::eventually([&] { return user->changeCount() > userNow; }));
    ASSERT_EQ(user->string(platform::PasteboardType::string), link);

    restoreIfUnchanged(*backup, reply, link, *board);
    EXPECT_EQ(user->string(platform::PasteboardType::string), "user text ✓");
    EXPECT_EQ(user->itemData(0, "text/html"), bytes("<b>user</b>"));
    EXPECT_TRUE(log.lines().empty());
    board.reset();
    user.reset();
}

}  // namespace
}  // namespace lumorra::host
