/*
 * Checks the two sources of a launchd job's command line: the text launchctl prints for a loaded
 * job, and the bytes of its property list. Both prefer the full argument list and fall back to the
 * single program path, which then becomes a list of one. When neither is usable the result is an
 * empty optional, never an empty list.
 */
#include "LumorraMacKit/jobs/LaunchdProgramArguments.h"

#include <gtest/gtest.h>


namespace lumorra::mackit {
namespace {

using Arguments = std::optional<std::vector<std::string>>;
using namespace std::string_literals;

// The order of the lines does not matter: an arguments block wins even after a program line, and
// an empty block falls back to a program line below it. Trailing blanks are cut from the program,
// while the space in "My App" stays.
TEST(LaunchdProgramArguments, ReadsTheArgumentsBlockElseTheProgramLine) {
    const std::pair<std::string, Arguments> cases[] = {
        {"job = {\n\tprogram = /a/b\n\targuments = {\n\t\t/a/b\n\t\t--remote-host\n\t}\n}\n",
         std::vector<std::string>{"/a/b", "--remote-host"}},
        {"job = {\n\targuments = {\n\t}\n\tprogram = /a/b\n}\n", std::vector<std::string>{"/a/b"}},
        {"job = {\n\tprogram = /Applications/My App/x  \n}\n", std::vector<std::string>{"/Applications/My App/x"}},
        {"job = {\n\tstate = running\n}\n", std::nullopt},
        {"job = {\n\tprogram =\n}\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(LaunchdProgramArguments::loaded(text), expected);
    }
}

// Copies the full length of the string, so NUL bytes inside it reach the parser.
std::vector<std::uint8_t> bytesOf(const std::string& text) { return {text.begin(), text.end()}; }

// Members are inserted as raw XML, so a case writes &amp; where it wants an ampersand in the
// value.
std::string xmlPlist(const std::string& members) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
           "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n<plist version=\"1.0\">\n<dict>" +
           members + "</dict>\n</plist>\n";
}

// A list with an integer in it is treated like an empty one and gives way to Program. A NUL is
// stricter: it refuses the whole file, with no fallback.
TEST(LaunchdProgramArguments, ReadsThePropertyListsArgumentsElseItsProgram) {
    // Cases with \0 need the s suffix on their literal. Without it the string would be built from
    // a char pointer and end at the NUL, and the test would see merely broken XML.
    const std::pair<std::optional<std::vector<std::uint8_t>>, Arguments> cases[] = {
        {bytesOf(xmlPlist("<key>ProgramArguments</key><array><string>/bin/sh</string><string>/w &amp; x</string></array>"
                          "<key>Program</key><string>/ignored</string>")),
         std::vector<std::string>{"/bin/sh", "/w & x"}},
        {bytesOf(xmlPlist("<key>ProgramArguments</key><array/><key>Program</key><string>/only</string>")),
         std::vector<std::string>{"/only"}},
        {bytesOf(xmlPlist("<key>ProgramArguments</key><array><integer>1</integer></array>"
                          "<key>Program</key><string>/only</string>")),
         std::vector<std::string>{"/only"}},
        {bytesOf(xmlPlist("<key>ProgramArguments</key><string>/not-an-array</string>")), std::nullopt},
        {bytesOf(xmlPlist("<key>Label</key><string>x</string>")), std::nullopt},
        {bytesOf("<?xml version=\"1.0\"?><plist version=\"1.0\"><array><string>/x</string></array></plist>"), std::nullopt},
        // A text holding a NUL byte refuses the file, also where a good "Program" stands beside it.
        {bytesOf(xmlPlist("<key>Program</key><string>a\0b</string>"s)), std::nullopt},
        {bytesOf(xmlPlist("<key>ProgramArguments</key><array><string>/bin/sh</string><string>a\0b</string></array>"
                          "<key>Program</key><string>/only</string>"s)),
         std::nullopt},
        // So does a key holding one, which the library's lookups would take for the key cut at the NUL.
        {bytesOf(xmlPlist("<key>Program\0x</key><string>/cut</string>"s)), std::nullopt},
        {bytesOf("not a property list"), std::nullopt},
        {std::vector<std::uint8_t>{}, std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const auto& [data, expected] : cases) {
        // Absent data gets its own label, since an empty vector, which is a separate case, would
        // trace as empty text.
        SCOPED_TRACE(data ? std::string(data->begin(), data->end()) : "(none)");
        EXPECT_EQ(LaunchdProgramArguments::plist(data), expected);
    }
}

// The binary form is read as well as XML.
TEST(LaunchdProgramArguments, ReadsABinaryPropertyList) {
    // bplist00 of {"Program": "/bin/true"}.
    const std::vector<std::uint8_t> binary = {
        0x62, 0x70, 0x6c, 0x69, 0x73, 0x74, 0x30, 0x30, 0xd1, 0x01, 0x02, 0x57, 0x50, 0x72, 0x6f, 0x67, 0x72, 0x61,
        0x6d, 0x59, 0x2f, 0x62, 0x69, 0x6e, 0x2f, 0x74, 0x72, 0x75, 0x65, 0x08, 0x0b, 0x13, 0x00, 0x00, 0x00, 0x00,
        0x00, 0x00, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x1d};
    EXPECT_EQ(LaunchdProgramArguments::plist(binary), (std::vector<std::string>{"/bin/true"}));
}

}  // namespace
}  // namespace lumorra::mackit
