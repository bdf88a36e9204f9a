/*
 * Tests X11Clipboard from both sides of the X selection protocol on a private Xvfb server.
 * ForeignCopy plays another program that owns the clipboard, rawRead plays one that reads it, and
 * in other tests two X11Clipboard objects exchange data with each other. Ownership changes reach a
 * clipboard as events, so the tests poll changeCount where they depend on one having been noticed.
 * Clipboards are released before the server they are connected to.
 */
#include "LumorraPlatform/clipboard/X11Clipboard.h"

#include "LumorraCore/testing/Eventually.h"
#include "LumorraPlatform/testing/system/XvfbServer.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

// Last: Xlib's macros (None, Bool, Status) would break the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

using lumorra::platform::PasteboardType;
using lumorra::platform::X11Clipboard;
using lumorra::testing::eventually;

namespace {

// Another program's copy of a text: owns CLIPBOARD and answers TARGETS and UTF8_STRING (plus the
// extra targets it is given, which it refuses, and "x-test/numbers" as 32-bit INTEGER items when given
// numbers) from a thread of its own, the plain way, without INCR.
class ForeignCopy {
public:
    // Does all its Xlib work before the thread starts; from then until the join the connection
    // belongs to the thread alone, so it needs no lock. XSync makes sure that the server knows the
    // new owner before the constructor returns, so a test may read at once: a request that arrives
    // before the thread runs simply waits in the connection.
    ForeignCopy(const std::string& display, std::string text, std::vector<std::string> extraTargets = {},
                std::vector<long> numbers = {})
        : text_(std::move(text)), numbers_(std::move(numbers)), display_(XOpenDisplay(display.c_str())) {
        Display* d = display_;
        window_ = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
        clipboard_ = XInternAtom(d, "CLIPBOARD", False);
        targets_ = XInternAtom(d, "TARGETS", False);
        utf8_ = XInternAtom(d, "UTF8_STRING", False);
        numbersTarget_ = XInternAtom(d, "x-test/numbers", False);
        // This order is the one in which TARGETS is answered, and the tests of itemTypes expect
        // the forms in it: text, then the numbers, then the extras.
        offered_ = {targets_, utf8_};
        if (!numbers_.empty()) offered_.push_back(numbersTarget_);
        for (const std::string& extra : extraTargets) offered_.push_back(XInternAtom(d, extra.c_str(), False));
        XSetSelectionOwner(d, clipboard_, window_, CurrentTime);
        XSync(d, False);
        thread_ = std::thread([this] { serve(); });
    }
    // The thread must have ended before the connection closes under it. Closing destroys the
    // window, and with it the ownership, so afterwards the clipboard has no owner unless someone
    // else has taken it.
    ~ForeignCopy() {
        stop_ = true;
        thread_.join();
        XCloseDisplay(display_);
    }

private:
    void serve() {
        while (!stop_) {
            // Drains Xlib's own queue before polling: an event already read from the socket would
            // not wake poll. The 20 ms timeout bounds how long a set stop_ goes unnoticed.
            while (XPending(display_) > 0) {
                XEvent event;
                XNextEvent(display_, &event);
                if (event.type == SelectionRequest) answer(event.xselectionrequest);
            }
            pollfd fd{ConnectionNumber(display_), POLLIN, 0};
            ::poll(&fd, 1, 20);
        }
    }
    // Follows the order the protocol needs: first the data goes into the property on the
    // requestor's window, then SelectionNotify says that it is there. The reply repeats the
    // request's selection, target and time, by which the requestor can match it.
    void answer(const XSelectionRequestEvent& request) {
        XEvent reply{};
        reply.xselection.type = SelectionNotify;
        reply.xselection.requestor = request.requestor;
        reply.xselection.selection = request.selection;
        reply.xselection.target = request.target;
        reply.xselection.property = request.property;
        reply.xselection.time = request.time;
        if (request.target == targets_) {
            // Copied into longs, the item type Xlib expects for format 32.
            std::vector<long> list(offered_.begin(), offered_.end());
            XChangeProperty(display_, request.requestor, request.property, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(list.data()), static_cast<int>(list.size()));
        } else if (request.target == utf8_) {
            // With format 8 the count is in bytes, so a character such as ✓ counts as three.
            XChangeProperty(display_, request.requestor, request.property, utf8_, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(text_.data()), static_cast<int>(text_.size()));
        } else if (request.target == numbersTarget_ && !numbers_.empty()) {
            XChangeProperty(display_, request.requestor, request.property, XA_INTEGER, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(numbers_.data()), static_cast<int>(numbers_.size()));
        } else {
            // None as the property is the protocol's refusal. The extra targets end here: they are
            // listed in TARGETS but yield no data.
            reply.xselection.property = None;
        }
        // The mask is empty, so the event goes to the client that created the requestor's window,
        // whatever events it selected.
        XSendEvent(display_, request.requestor, False, NoEventMask, &reply);
        XFlush(display_);
    }

    std::string text_;
    std::vector<long> numbers_;
    Display* display_;
    Window window_ = 0;
    Atom clipboard_ = 0, targets_ = 0, utf8_ = 0, numbersTarget_ = 0;
    std::vector<Atom> offered_;
    // Written by the destructor's thread and read by the serving one, hence atomic.
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// What another client reads of `target`: the property's type name, its format and its items.
struct RawReply {
    std::string type;
    int format = 0;
    // Filled for format 32 only; for text the type and format are set and this stays empty.
    std::vector<long> items;
    bool operator==(const RawReply&) const = default;
};

// Reads the clipboard with bare Xlib, so a test sees the type and format that X11Clipboard puts on
// the wire, which its own read methods do not return. A refusal and a timeout both give an
// untouched RawReply: empty type, format 0, no items.
RawReply rawRead(const std::string& display, const char* target) {
    Display* d = XOpenDisplay(display.c_str());
    const Window window = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    const Atom property = XInternAtom(d, "RAW_READ", False);
    XConvertSelection(d, XInternAtom(d, "CLIPBOARD", False), XInternAtom(d, target, False), property, window,
                      CurrentTime);
    XFlush(d);
    RawReply reply;
    // Keeps a silent owner from hanging the test run.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (XEvent event; std::chrono::steady_clock::now() < deadline;) {
        // Also sends buffered requests and reads what has arrived, so the poll below starts only
        // when no event is queued.
        if (XPending(d) == 0) {
            pollfd fd{ConnectionNumber(d), POLLIN, 0};
            ::poll(&fd, 1, 20);
            continue;
        }
        XNextEvent(d, &event);
        if (event.type != SelectionNotify) continue;
        if (event.xselection.property == None) break;
        Atom type = None;
        unsigned long count = 0;
        unsigned long after = 0;
        unsigned char* value = nullptr;
        // The length is counted in units of four bytes, so 1 << 20 allows 4 MiB in one read. True
        // deletes the property once it has been read to its end.
        XGetWindowProperty(d, window, property, 0, 1 << 20, True, AnyPropertyType, &type, &reply.format, &count,
                           &after, &value);
        // A property that does not exist has the type None, which has no name to ask for.
        if (char* name = type == None ? nullptr : XGetAtomName(d, type)) {
            reply.type = name;
            XFree(name);
        }
        // Xlib hands out format 32 items as longs, so count is the number of longs, not of bytes.
        if (value && reply.format == 32) reply.items.assign(reinterpret_cast<long*>(value), reinterpret_cast<long*>(value) + count);
        if (value) XFree(value);
        break;
    }
    XCloseDisplay(d);
    return reply;
}

// No list at all counts as not containing the type.
bool contains(const std::optional<std::vector<std::string>>& types, std::string_view type) {
    return types && std::find(types->begin(), types->end(), type) != types->end();
}

}  // namespace

TEST(X11Clipboard, WithoutAServerThereIsNoClipboard) {
    // A display that cannot be opened gives a null pointer, so callers have to check before use.
    EXPECT_EQ(X11Clipboard::open(":4711"), nullptr);
}

TEST(X11Clipboard, ReadsAnotherProgramsCopyAndCountsTheChange) {
    const lumorra::testing::XvfbServer server;
    ASSERT_FALSE(server.display.empty()) << "Xvfb did not start (scripts/install-deps.sh installs it)";
    auto clipboard = X11Clipboard::open(server.display);
    ASSERT_NE(clipboard, nullptr);
    // Without an owner the answer is nullopt, which differs from an empty list of types.
    EXPECT_EQ(clipboard->types(), std::nullopt);
    EXPECT_EQ(clipboard->string(PasteboardType::string), std::nullopt);
    const auto before = clipboard->changeCount();
    {
        const ForeignCopy copy(server.display, "copied elsewhere ✓");
        EXPECT_TRUE(eventually([&] { return clipboard->changeCount() > before; }));
        // The owner also lists TARGETS itself, but that is a question about the selection and must
        // not show up as a type.
        EXPECT_EQ(clipboard->types(), std::vector<std::string>{"public.utf8-plain-text"});
        EXPECT_EQ(clipboard->string(PasteboardType::string), "copied elsewhere ✓");
        EXPECT_EQ(clipboard->data(PasteboardType::png), std::nullopt);  // refused
    }
    // The first copy ended with its block, so this one takes a free clipboard. Two of the extra
    // names are translated: the password manager hint becomes the concealed type and text/uri-list
    // the file URL type, while text/html keeps its name. The types come from the TARGETS list
    // alone, so it does not matter that the extras would be refused.
    const ForeignCopy secret(server.display, "pa55", {"x-kde-passwordManagerHint", "text/uri-list", "text/html"});
    const auto types = clipboard->types();
    EXPECT_TRUE(contains(types, "org.nspasteboard.ConcealedType"));
    EXPECT_TRUE(contains(types, "public.file-url"));
    EXPECT_TRUE(contains(types, "text/html"));
    clipboard.reset();  // before the server goes
}

TEST(X11Clipboard, WhatOneClientWritesAnotherReadsBackAlsoInIncrements) {
    const lumorra::testing::XvfbServer server;
    ASSERT_FALSE(server.display.empty());
    auto writer = X11Clipboard::open(server.display);
    auto reader = X11Clipboard::open(server.display);
    ASSERT_TRUE(writer && reader);

    const auto readerBefore = reader->changeCount();
    const auto writerBefore = writer->changeCount();
    // The returned count is already above the old one; the writer need not wait for an event to
    // see its own change.
    EXPECT_GT(writer->clearContents(), writerBefore);
    ASSERT_TRUE(writer->setString("written ✓", PasteboardType::string));
    EXPECT_TRUE(eventually([&] { return reader->changeCount() > readerBefore; }));
    EXPECT_EQ(reader->types(), std::vector<std::string>{"public.utf8-plain-text"});
    EXPECT_EQ(reader->string(PasteboardType::string), "written ✓");

    // 3 MiB: far above the core request size, so the reply goes in INCR steps.
    std::vector<std::uint8_t> big(3 * 1024 * 1024);
    // i * 31 repeats every 256 bytes, so the second term adds one after every 4096: byte 0 is 0
    // and byte 4096 is 1. Neighbouring blocks therefore differ, and swapped or repeated ones show
    // up in the comparison.
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i * 31 + (i >> 12));
    writer->clearContents();
    ASSERT_TRUE(writer->setData(big, PasteboardType::png));
    // The text written before is gone after clearContents; the PNG is the one form left.
    EXPECT_EQ(reader->types(), std::vector<std::string>{"public.png"});
    EXPECT_EQ(reader->data(PasteboardType::png), big);
    EXPECT_EQ(writer->data(PasteboardType::png), big);  // reading its own selection
    // HTML goes by text/html in these tests; the name public.html is turned down with false.
    EXPECT_FALSE(writer->setData(big, "public.html"));

    // The reader takes the selection: the writer sees the change and serves nothing more.
    const auto writerNow = writer->changeCount();
    ASSERT_TRUE(reader->setString("theirs", PasteboardType::string));
    EXPECT_TRUE(eventually([&] { return writer->changeCount() > writerNow; }));
    // The text must come from the new owner, not from what the writer stored earlier.
    EXPECT_EQ(writer->string(PasteboardType::string), "theirs");
    writer.reset();
    reader.reset();
}

// Covers the item view of the clipboard: X has one selection, so there is one item, and its forms
// are the targets that carry data.
TEST(X11Clipboard, TheSelectionIsOneItemOfItsForms) {
    const lumorra::testing::XvfbServer server;
    ASSERT_FALSE(server.display.empty());
    auto clipboard = X11Clipboard::open(server.display);
    ASSERT_NE(clipboard, nullptr);
    EXPECT_EQ(clipboard->itemCapacity(), 1u);
    EXPECT_EQ(clipboard->itemTypes(), std::nullopt);
    {
        // Targets that only ask about the selection are no forms; a refused one cannot be read.
        const ForeignCopy copy(server.display, "text", {"TIMESTAMP", "MULTIPLE", "text/html"});
        const auto items = clipboard->itemTypes();
        // Offered are TARGETS, UTF8_STRING, TIMESTAMP, MULTIPLE and text/html, in this order;
        // without the three that carry no content two forms remain, still in the owner's order.
        EXPECT_EQ(items, (std::vector<std::vector<std::string>>{{"public.utf8-plain-text", "text/html"}}));
        const auto text = clipboard->itemData(0, PasteboardType::string);
        EXPECT_EQ(text, (std::vector<std::uint8_t>{'t', 'e', 'x', 't'}));
        // Being listed is no promise: the owner refuses this target, so itemData gives nullopt and
        // callers must handle a listed form without data.
        EXPECT_EQ(clipboard->itemData(0, "text/html"), std::nullopt);
        // An index past the single item gives nullopt too.
        EXPECT_EQ(clipboard->itemData(1, PasteboardType::string), std::nullopt);
    }

    auto reader = X11Clipboard::open(server.display);
    ASSERT_NE(reader, nullptr);
    const std::vector<std::uint8_t> html{'<', 'b', '>'};
    const std::vector<std::uint8_t> other{'o'};
    // Two items for a clipboard that holds one. Their HTML differs, so the read below tells which
    // of them was kept.
    const std::vector<lumorra::platform::PasteboardItem> items{
        {{"public.utf8-plain-text", {'h', 'i'}}, {"text/html", html}, {"public.png", {1, 2}}},
        {{"text/html", other}}};
    ASSERT_TRUE(clipboard->writeItems(items));
    // Both text targets are served; the second keeps its own name, so that reading and writing back
    // serves them again. The second item is dropped.
    EXPECT_EQ(reader->itemTypes(), (std::vector<std::vector<std::string>>{
                                       {"public.utf8-plain-text", "text/plain;charset=utf-8", "text/html", "public.png"}}));
    EXPECT_EQ(reader->itemData(0, "text/plain;charset=utf-8"), (std::vector<std::uint8_t>{'h', 'i'}));
    EXPECT_EQ(reader->itemData(0, "text/html"), html);
    EXPECT_EQ(reader->itemData(0, "public.png"), (std::vector<std::uint8_t>{1, 2}));
    // This list holds one item without forms, so there is nothing to offer and the write reports
    // false.
    EXPECT_FALSE(clipboard->writeItems(std::vector<lumorra::platform::PasteboardItem>{{}}));
    reader.reset();
    clipboard.reset();
}

TEST(X11Clipboard, AListOfIntegersReadsInFourBytesAnItemAndIsWrittenBackInItsOwnItems) {
    const lumorra::testing::XvfbServer server;
    ASSERT_FALSE(server.display.empty());
    auto clipboard = X11Clipboard::open(server.display);
    ASSERT_NE(clipboard, nullptr);
    // Four bytes for each number in the machine's byte order, 12 in all; on a little-endian
    // machine 1 becomes 01 00 00 00. Xlib itself delivers them as longs, which would be 24 bytes
    // where a long has eight.
    std::vector<std::uint8_t> expected;
    for (const std::uint32_t number : {1u, 2u, 0x7fffffffu}) {
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(&number);
        expected.insert(expected.end(), bytes, bytes + 4);
    }
    lumorra::platform::PasteboardItem item;
    {
        const ForeignCopy copy(server.display, "t", {}, {1, 2, 0x7fffffff});
        // Makes sure that the source really serves INTEGER items of 32 bits, so the same
        // comparison after writing back proves that they survived.
        EXPECT_EQ(rawRead(server.display, "x-test/numbers"), (RawReply{"INTEGER", 32, {1, 2, 0x7fffffff}}));
        const auto types = clipboard->itemTypes();
        ASSERT_TRUE(types && types->size() == 1);
        // Has to happen while the copy lives, since the data comes from its owner on request.
        // value() throws if a listed form cannot be read, which fails the test at once.
        for (const std::string& type : types->front()) item.push_back({type, clipboard->itemData(0, type).value()});
    }
    const auto numbers = std::find_if(item.begin(), item.end(), [](const auto& form) { return form.type == "x-test/numbers"; });
    ASSERT_NE(numbers, item.end());
    EXPECT_EQ(numbers->data, expected);

    // The first owner is gone by now, so what is read next can only come from this write.
    ASSERT_TRUE(clipboard->writeItems(std::vector<lumorra::platform::PasteboardItem>{item}));
    // The 12 bytes must leave as three 32-bit items of type INTEGER, not as a row of single bytes;
    // the text next to them stays at format 8.
    EXPECT_EQ(rawRead(server.display, "x-test/numbers"), (RawReply{"INTEGER", 32, {1, 2, 0x7fffffff}}));
    EXPECT_EQ(rawRead(server.display, "UTF8_STRING").format, 8);
    clipboard.reset();
}

TEST(X11Clipboard, AFormAboveTheLargestReadCannotBeRead) {
    const lumorra::testing::XvfbServer server;
    ASSERT_FALSE(server.display.empty());
    auto writer = X11Clipboard::open(server.display);
    auto reader = X11Clipboard::open(server.display);
    ASSERT_TRUE(writer && reader);
    // The limit is inclusive: exactly maximumReadBytes can be read, one byte more cannot. It binds
    // the reader alone, as the writer accepts both sizes.
    std::vector<std::uint8_t> largest(X11Clipboard::maximumReadBytes, 7);
    ASSERT_TRUE(writer->setData(largest, PasteboardType::png));
    EXPECT_EQ(reader->data(PasteboardType::png), largest);
    largest.push_back(8);
    ASSERT_TRUE(writer->setData(largest, PasteboardType::png));
    // Too large gives nullopt, not the data cut off at the limit.
    EXPECT_EQ(reader->data(PasteboardType::png), std::nullopt);
    // The reader is not left in a half read: the next one works.
    ASSERT_TRUE(writer->setString("after", PasteboardType::string));
    EXPECT_EQ(reader->string(PasteboardType::string), "after");
    writer.reset();
    reader.reset();
}
