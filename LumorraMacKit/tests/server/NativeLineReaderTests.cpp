/*
 * Checks how a byte stream is cut into lines: terminators removed, ill-formed UTF-8 repaired,
 * over-long lines dropped whole. The table test feeds the reader by hand and ends with finish; the
 * last test lets it read a pipe until the other end closes. In both, finished lines reach the test
 * through the callback given to the reader.
 */
#include "LumorraMacKit/server/NativeLineReader.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <thread>

using lumorra::mackit::NativeLineReader;

namespace {

const std::string fffd = "\xef\xbf\xbd";

std::vector<std::string> linesOf(std::string_view input, std::size_t chunk) {
    std::vector<std::string> lines;
    NativeLineReader reader([&lines](std::string line) { lines.push_back(std::move(line)); }, 8);
    // The pieces may cut a character or a CR LF pair in two, so the reader has to carry state
    // between calls. The finish call then releases a last line that has no terminator.
    for (std::size_t i = 0; i < input.size(); i += chunk) reader.feed(input.substr(i, chunk));
    reader.finish();
    return lines;
}

}  // namespace

// A limit of 8 bytes stands in for 65,536: the rules do not depend on its size.
TEST(NativeLineReader, CutsTerminatesRepairsAndLimitsLines) {
    using Lines = std::vector<std::string>;
    // The limit applies to the repaired text: "123456" and a bad byte are 7 bytes on arrival, but
    // U+FFFD takes three, which makes 9 and drops the line.
    const struct {
        const char* name;
        std::string input;
        Lines lines;
    } cases[] = {
        {"nothing", "", {}},
        {"LF and CR LF end lines, empty lines count", "a\nb\r\n\n\r\n", {"a", "b", "", ""}},
        {"a lone CR is text", "a\rb\n\r", {"a\rb", "\r"}},
        {"only the last CR before LF goes", "a\r\r\n", {"a\r"}},
        {"a last line without terminator", "a\nbc", {"a", "bc"}},
        {"ill-formed bytes become U+FFFD", "\xff" "a\xe2\x82\n", {fffd + "a" + fffd}},
        {"a truncated sequence ends at the terminator", "\xe2\n\x82\xac\n", {fffd, fffd + fffd}},
        {"exactly the limit, also before CR LF and at the end", "12345678\n12345678\r\n12345678",
         {"12345678", "12345678", "12345678"}},
        {"one byte over is dropped, the next line is not", "123456789\nok\n", {"ok"}},
        {"a line far over the limit", std::string(100, 'x') + "\r\nok", {"ok"}},
        {"over the limit only after repair", "123456\xff\n", {}},
        {"a CR that is no terminator counts toward the limit", "12345678\r", {}},
        {"an over-long last line", "ok\n123456789", {"ok"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The first size passes the whole input at once; 1 splits each multi-byte sequence and CR
        // LF pair. The lines must come out the same.
        for (const std::size_t chunk : {c.input.size() + 1, std::size_t{1}, std::size_t{3}}) {
            SCOPED_TRACE(chunk);
            EXPECT_EQ(linesOf(c.input, chunk), c.lines);
        }
    }
}

TEST(NativeLineReader, ReadsADescriptorToItsEnd) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // Far more than a pipe holds, so the reader takes it in many reads.
    std::string input = "first\n" + std::string(1 << 20, 'x') + "\n" + std::string(65536, 'y') + "\nlast";
    // Writing needs its own thread: a full pipe blocks the writer until someone reads, and the
    // reading happens below on this thread.
    std::thread writer([&] {
        std::string_view rest = input;
        while (!rest.empty()) {
            const ssize_t n = ::write(fds[1], rest.data(), rest.size());
            ASSERT_GT(n, 0);
            rest.remove_prefix(static_cast<std::size_t>(n));
        }
        ::close(fds[1]);
    });
    std::vector<std::string> lines;
    NativeLineReader([&lines](std::string line) { lines.push_back(std::move(line)); }).readAll(fds[0]);
    writer.join();
    ::close(fds[0]);
    // The default limit lets the 65,536-byte line through and drops the one of 1,048,576 bytes.
    EXPECT_EQ(lines, (std::vector<std::string>{"first", std::string(65536, 'y'), "last"}));
}
