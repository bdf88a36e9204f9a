// lumorra-remote-session run for a few seconds: what it prints, the picture it writes and what it leaves,
// however it ends.
#include "LumorraCore/testing/ChildProcess.h"
#include "LumorraCore/testing/Eventually.h"
#include "LumorraCore/testing/RealParts.h"
#include "LumorraCore/testing/TemporaryHome.h"
#include "LumorraPlatform/testing/system/XvfbServer.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace lumorra::mackit {
namespace {

using namespace std::chrono_literals;

// Whether a process runs `first` with `second` among its arguments.
bool anyProcessNames(const std::string& first, const std::string& second) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::ifstream in(entry.path() / "cmdline", std::ios::binary);
        const std::string line((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (line.find(first) != std::string::npos && line.find(second + '\0') != std::string::npos) return true;
    }
    return false;
}

std::uint32_t bigEndianAt(const std::string& bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

// Whether a process names `text` anywhere on its command line.
bool anyProcessMentions(const std::string& text) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::ifstream in(entry.path() / "cmdline", std::ios::binary);
        const std::string line((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (line.find(text) != std::string::npos) return true;
    }
    return false;
}

std::string fileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {(std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()};
}

using Rgb = std::array<int, 3>;

// A PNG of 8-bit RGB or RGBA, as the tool and the browser write them, unfiltered row by row.
struct Picture {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::size_t channels = 0;
    std::vector<std::uint8_t> samples;

    Rgb at(std::uint32_t x, std::uint32_t y) const {
        const std::uint8_t* p = samples.data() + (std::size_t(y) * width + x) * channels;
        return {p[0], p[1], p[2]};
    }
};

std::optional<Picture> readPicture(const std::filesystem::path& path) {
    const std::string bytes = fileBytes(path);
    if (bytes.size() < 33 || bytes.substr(0, 8) != std::string("\x89PNG\r\n\x1a\n", 8) || bytes.substr(12, 4) != "IHDR")
        return std::nullopt;
    Picture picture;
    picture.width = bigEndianAt(bytes, 16);
    picture.height = bigEndianAt(bytes, 20);
    const int depth = static_cast<unsigned char>(bytes[24]), type = static_cast<unsigned char>(bytes[25]);
    if (depth != 8 || (type != 2 && type != 6) || bytes[28] != 0) return std::nullopt;
    picture.channels = type == 2 ? 3 : 4;
    std::string packed;
    for (std::size_t at = 8; at + 12 <= bytes.size();) {
        const std::uint32_t length = bigEndianAt(bytes, at);
        if (bytes.substr(at + 4, 4) == "IDAT") packed += bytes.substr(at + 8, length);
        at += 12 + length;
    }
    const std::size_t stride = picture.width * picture.channels;
    std::vector<std::uint8_t> raw((stride + 1) * picture.height);
    uLongf size = raw.size();
    if (uncompress(raw.data(), &size, reinterpret_cast<const Bytef*>(packed.data()), packed.size()) != Z_OK ||
        size != raw.size())
        return std::nullopt;
    picture.samples.resize(stride * picture.height);
    const std::size_t bpp = picture.channels;
    for (std::size_t y = 0; y < picture.height; ++y) {
        const std::uint8_t filter = raw[y * (stride + 1)];
        const std::uint8_t* in = raw.data() + y * (stride + 1) + 1;
        std::uint8_t* out = picture.samples.data() + y * stride;
        const std::uint8_t* above = y > 0 ? out - stride : nullptr;
        for (std::size_t x = 0; x < stride; ++x) {
            const int a = x >= bpp ? out[x - bpp] : 0, b = above ? above[x] : 0, c = above && x >= bpp ? above[x - bpp] : 0;
            int predicted = 0;
            switch (filter) {
                case 0: break;
                case 1: predicted = a; break;
                case 2: predicted = b; break;
                case 3: predicted = (a + b) / 2; break;
                case 4: {
                    const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
                    predicted = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
                    break;
                }
                default: return std::nullopt;
            }
            out[x] = static_cast<std::uint8_t>(in[x] + predicted);
        }
    }
    return picture;
}

// An Xvfb of its own showing a still test pattern: a grid of saturated colours, a different order on each
// row, so that colours, their range and every band of rows show in the picture. Each cell is a window
// with its own background, which the server paints again whenever the tool's input window uncovers it.
class PatternDisplay {
public:
    static constexpr int columns = 8, rows = 6;

    PatternDisplay(int width, int height)
        : xvfb_({"-noreset"}, std::to_string(width) + "x" + std::to_string(height) + "x24"), width_(width), height_(height) {
        if (xvfb_.display.empty() || !(connection_ = XOpenDisplay(xvfb_.display.c_str()))) return;
        static constexpr unsigned long colours[] = {0xFFFFFF, 0xFFFF00, 0x00FFFF, 0x00FF00,
                                                    0xFF00FF, 0xFF0000, 0x0000FF, 0x000000};
        const Window root = DefaultRootWindow(connection_);
        XSetWindowAttributes attributes{};
        attributes.override_redirect = True;
        for (int row = 0; row < rows; ++row) {
            for (int column = 0; column < columns; ++column) {
                attributes.background_pixel = colours[(column + row) % 8];
                const Window cell = XCreateWindow(connection_, root, column * width / columns, row * height / rows,
                                                  static_cast<unsigned>(width / columns + 1),
                                                  static_cast<unsigned>(height / rows + 1), 0, CopyFromParent,
                                                  InputOutput, CopyFromParent, CWBackPixel | CWOverrideRedirect,
                                                  &attributes);
                XMapWindow(connection_, cell);
            }
        }
        XSync(connection_, False);
    }
    ~PatternDisplay() {
        if (connection_) XCloseDisplay(connection_);
    }
    PatternDisplay(const PatternDisplay&) = delete;
    PatternDisplay& operator=(const PatternDisplay&) = delete;

    bool ready() const { return connection_ != nullptr; }
    const std::string& name() const { return xvfb_.display; }
    int width() const { return width_; }
    int height() const { return height_; }

    // What the screen shows at one point, read back from the server.
    Rgb at(int x, int y) const {
        XImage* image = XGetImage(connection_, DefaultRootWindow(connection_), x, y, 1, 1, AllPlanes, ZPixmap);
        if (!image) return {-1, -1, -1};
        const unsigned long pixel = XGetPixel(image, 0, 0);
        XDestroyImage(image);
        return {static_cast<int>((pixel >> 16) & 0xFF), static_cast<int>((pixel >> 8) & 0xFF), static_cast<int>(pixel & 0xFF)};
    }

private:
    lumorra::testing::XvfbServer xvfb_;
    int width_;
    int height_;
    Display* connection_ = nullptr;
};

struct ToolRun {
    int status = -1;
    std::string output;
    std::string error;
};

lumorra::testing::ChildProcess::Options toolOptions(const std::filesystem::path& temporary, const std::string& display) {
    lumorra::testing::ChildProcess::Options options;
    options.environment = {{"DISPLAY", display}, {"TMPDIR", temporary.string()}};
    return options;
}

// The tool on `display` (an Xvfb of its own when empty), its temporary files under `temporary`.
ToolRun runTool(const std::filesystem::path& temporary, std::vector<std::string> arguments,
                const std::string& display = "") {
    lumorra::testing::ChildProcess tool(LUMORRA_REMOTE_SESSION_PROGRAM, std::move(arguments),
                                        toolOptions(temporary, display));
    ToolRun run;
    run.output = tool.readOutputToEnd(180s);
    run.error = tool.readErrorToEnd(5s);
    run.status = tool.wait();
    return run;
}

bool emptyFolder(const std::filesystem::path& folder) {
    return std::filesystem::is_directory(folder) && std::filesystem::is_empty(folder);
}

// How long a TMPDIR the tool takes: as long as the host's sockets allow, which the tool's refusal of a longer
// one tells (asked once). Zero when it did not refuse.
std::size_t longestTemporaryPath() {
    static const std::size_t longest = [] {
        std::string base = (std::filesystem::temp_directory_path() / "XXXXXX").string();
        if (::mkdtemp(base.data()) == nullptr) {
            ADD_FAILURE() << "mkdtemp " << base << ": " << ::strerror(errno);
            return std::size_t{0};
        }
        const auto tooLong = std::filesystem::path(base) / std::string(100, 'd');
        std::filesystem::create_directories(tooLong);
        const ToolRun refused = runTool(tooLong, {"--seconds", "2"});
        std::error_code ignored;
        std::filesystem::remove_all(base, ignored);
        std::smatch match;
        if (!std::regex_search(refused.error, match, std::regex("must be ([0-9]+) bytes shorter"))) {
            ADD_FAILURE() << "no refusal: " << refused.output << refused.error;
            return std::size_t{0};
        }
        return tooLong.native().size() - std::stoul(match[1]);
    }();
    return longest;
}

// The TMPDIR a run of the tool gets: a folder of its own, empty to start with, in TMPDIR where the tool takes
// a folder there, else in /tmp (a TMPDIR about as long as the host allows leaves no room for one); HOME is a
// fresh home meanwhile.
struct ToolTemporary {
    ToolTemporary() : path(make()) {}
    ~ToolTemporary() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    ToolTemporary(const ToolTemporary&) = delete;
    ToolTemporary& operator=(const ToolTemporary&) = delete;

    lumorra::testing::TemporaryHome home;
    const std::filesystem::path path;

private:
    static std::filesystem::path make() {
        std::filesystem::path root = std::filesystem::temp_directory_path();
        if (root.native().size() + std::string_view("/XXXXXX").size() > longestTemporaryPath()) root = "/tmp";
        std::string pattern = (root / "XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
        return pattern;
    }
};

// What a session run leaves: no host, no Xvfb of the tool's, nothing that names its TMPDIR, and nothing in
// it (its scratch folder with the home, the host's sockets and traces, a browser's profile) but `kept`.
void expectNothingLeft(const std::string& output, const std::filesystem::path& temporary,
                       const std::vector<std::filesystem::path>& kept = {}) {
    std::smatch match;
    ASSERT_TRUE(std::regex_search(output, match, std::regex("host started, pid ([0-9]+)"))) << output;
    const pid_t host = static_cast<pid_t>(std::stol(match[1]));
    EXPECT_TRUE(::kill(host, 0) == -1 && errno == ESRCH);
    if (std::regex_search(output, match, std::regex("display (:[0-9]+) \\(Xvfb\\)"))) {
        EXPECT_FALSE(anyProcessNames("Xvfb", match[1]));
    }
    EXPECT_FALSE(anyProcessMentions(temporary.string()));
    for (const auto& entry : std::filesystem::directory_iterator(temporary))
        EXPECT_NE(std::find(kept.begin(), kept.end(), entry.path()), kept.end()) << "left behind: " << entry.path();
}

// What every session run prints and leaves: `controllers` of them saw pictures, the input came through,
// the host exited cleanly, the picture is a whole PNG of the display's size, and nothing outlives the tool.
void expectASessionThatLeftNothing(const ToolRun& run, const std::filesystem::path& temporary,
                                   const std::filesystem::path& png, std::size_t controllers) {
    const std::string& output = run.output;
    ASSERT_EQ(run.status, 0) << output << run.error;
    EXPECT_TRUE(std::regex_search(output, std::regex("display :[0-9]+ \\(Xvfb\\)"))) << output;
    EXPECT_TRUE(std::regex_search(output, std::regex("input round trip: pointer [0-9]+ ms, key [0-9]+ ms"))) << output;
    const std::regex firstFrame("first frame after [0-9]+ ms");
    const std::regex perSecond("frames a second: ([0-9]+)");
    std::size_t framed = 0, moving = 0;
    for (std::sregex_iterator it(output.begin(), output.end(), firstFrame), end; it != end; ++it) ++framed;
    for (std::sregex_iterator it(output.begin(), output.end(), perSecond), end; it != end; ++it)
        if (std::stoul((*it)[1]) > 0) ++moving;
    EXPECT_EQ(framed, controllers) << output;
    EXPECT_GT(moving, 0u) << output;
    EXPECT_TRUE(std::regex_search(output, std::regex("host exited with status 0, [0-9]+ ms after the tool's SIGTERM")))
        << output;

    const std::string bytes = fileBytes(png);
    ASSERT_GT(bytes.size(), 33u);
    EXPECT_EQ(bytes.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    EXPECT_EQ(bytes.substr(12, 4), "IHDR");
    EXPECT_EQ(bigEndianAt(bytes, 16), 640u);
    EXPECT_EQ(bigEndianAt(bytes, 20), 480u);
    EXPECT_EQ(bytes.substr(bytes.size() - 8, 4), "IEND");
    EXPECT_FALSE(std::filesystem::exists(png.string() + ".partial"));

    expectNothingLeft(output, temporary, {png});
}

// The longest TMPDIR at or below `base` that the tool takes, made.
std::filesystem::path longestTemporaryFolder(const std::filesystem::path& base) {
    const std::size_t longest = longestTemporaryPath();
    if (longest == 0) return {};
    if (base.native().size() > longest) {
        ADD_FAILURE() << "the tool takes no TMPDIR as long as " << base;
        return {};
    }
    // A folder below takes a slash and a name.
    if (base.native().size() + 2 > longest) return base;
    const auto folder = base / std::string(longest - base.native().size() - 1, 'l');
    std::filesystem::create_directories(folder);
    return folder;
}

TEST(RemoteSessionTool, RunsASessionOnItsOwnDisplayAndLeavesNothingRunning) {
    if (!std::filesystem::exists("/usr/bin/Xvfb")) LUMORRA_MISSING_REAL_PART("no Xvfb");
    const ToolTemporary temporary;
    const auto png = temporary.path / "last.png";
    // The second controller joins after the first has left.
    const ToolRun run = runTool(temporary.path, {"--seconds", "2", "--reconnect", "--png", png.string()});
    expectASessionThatLeftNothing(run, temporary.path, png, 2);
}

TEST(RemoteSessionTool, WithTheBrowserAsControllerRunsTheSameSessionAndLeavesNoBrowser) {
    if (!std::filesystem::exists("/usr/bin/Xvfb")) LUMORRA_MISSING_REAL_PART("no Xvfb");
    const ToolTemporary temporary;
    const auto png = temporary.path / "last.png";
    const ToolRun run = runTool(temporary.path, {"--seconds", "2", "--browser", "--png", png.string()});
    if (run.status == 69) LUMORRA_MISSING_REAL_PART(run.error);
    EXPECT_NE(run.output.find("controller: Chrom"), std::string::npos) << run.output;
    expectASessionThatLeftNothing(run, temporary.path, png, 1);
}

// The browser's own sockets need room below its TMPDIR that the tool's scratch folder in a TMPDIR as long as
// the host allows leaves none of: the tool gives them a short folder of their own, and the browser runs the
// same session.
TEST(RemoteSessionTool, WithTheBrowserAtTheLongestTemporaryFolderTheHostAllowsRunsTheSameSession) {
    if (!std::filesystem::exists("/usr/bin/Xvfb")) LUMORRA_MISSING_REAL_PART("no Xvfb");
    const ToolTemporary temporary;
    const auto longest = longestTemporaryFolder(temporary.path);
    ASSERT_FALSE(longest.empty());
    const auto png = longest / "last.png";
    const ToolRun run = runTool(longest, {"--seconds", "2", "--browser", "--png", png.string()});
    if (run.status == 69) LUMORRA_MISSING_REAL_PART(run.error);
    EXPECT_NE(run.output.find("controller: Chrom"), std::string::npos) << run.output;
    expectASessionThatLeftNothing(run, longest, png, 1);
}

struct PictureCase {
    int width;
    int height;
    bool browser;

    friend void PrintTo(const PictureCase& c, std::ostream* out) {
        *out << c.width << "x" << c.height << (c.browser ? " with the browser" : " with the native controller");
    }
};

class RemoteSessionToolPicture : public ::testing::TestWithParam<PictureCase> {};

// The picture is the screen at its size: the colours of every cell of the pattern, its video range and
// matrix converted back, within what the coding loses on flat colour. 1024x768 is cut into several slices
// a key frame, and at 720 rows and up the colour matrix is no longer the caps' default.
TEST_P(RemoteSessionToolPicture, ThePictureShowsTheScreensColoursAtItsSize) {
    if (!std::filesystem::exists("/usr/bin/Xvfb")) LUMORRA_MISSING_REAL_PART("no Xvfb");
    const PictureCase& c = GetParam();
    PatternDisplay screen(c.width, c.height);
    ASSERT_TRUE(screen.ready());
    const ToolTemporary temporary;
    const auto png = temporary.path / "last.png";
    std::vector<std::string> arguments{"--seconds", "2", "--png", png.string()};
    if (c.browser) arguments.push_back("--browser");
    const ToolRun run = runTool(temporary.path, arguments, screen.name());
    if (run.status == 69) LUMORRA_MISSING_REAL_PART(run.error);
    ASSERT_EQ(run.status, 0) << run.output << run.error;

    const auto picture = readPicture(png);
    ASSERT_TRUE(picture);
    ASSERT_EQ(picture->width, static_cast<std::uint32_t>(c.width));
    ASSERT_EQ(picture->height, static_cast<std::uint32_t>(c.height));
    constexpr int tolerance = 12;
    for (int row = 0; row < PatternDisplay::rows; ++row) {
        for (int column = 0; column < PatternDisplay::columns; ++column) {
            const int x = (2 * column + 1) * c.width / (2 * PatternDisplay::columns);
            const int y = (2 * row + 1) * c.height / (2 * PatternDisplay::rows);
            const Rgb shown = screen.at(x, y), pictured = picture->at(x, y);
            for (int channel = 0; channel < 3; ++channel)
                EXPECT_NEAR(pictured[channel], shown[channel], tolerance)
                    << "cell " << column << "," << row << " channel " << channel;
        }
    }
    expectNothingLeft(run.output, temporary.path, {png});
}

INSTANTIATE_TEST_SUITE_P(Sizes, RemoteSessionToolPicture,
                         ::testing::Values(PictureCase{640, 480, false}, PictureCase{1024, 768, false},
                                           PictureCase{640, 480, true}, PictureCase{1024, 768, true}),
                         [](const ::testing::TestParamInfo<PictureCase>& info) {
                             return std::to_string(info.param.width) + "x" + std::to_string(info.param.height) +
                                    (info.param.browser ? "Browser" : "Native");
                         });

struct StopCase {
    int signal;
    const char* name;
    bool browser;

    friend void PrintTo(const StopCase& c, std::ostream* out) {
        *out << c.name << (c.browser ? " with the browser" : " with the native controller");
    }
};

class RemoteSessionToolStop : public ::testing::TestWithParam<StopCase> {};

// Reads the tool's lines into `output` up to its first frame rate, the moment the session is watched;
// skips when the tool says a real part is missing, fails on any other early end.
void readUntilWatching(lumorra::testing::ChildProcess& tool, std::string& output) {
    while (const auto line = tool.readLine(120s)) {
        output += *line + "\n";
        if (line->rfind("frames a second: ", 0) == 0) return;
    }
    const std::string error = tool.readErrorToEnd(5s);
    if (tool.wait() == 69) LUMORRA_MISSING_REAL_PART(error);
    FAIL() << output << error;
}

// A signal mid-session (to the tool alone, as kill sends it) ends the session as a finished one ends:
// the host asked with SIGTERM and exiting cleanly, the browser, Xvfb and every server gone, the scratch
// folder removed; then the tool ends by that same signal.
TEST_P(RemoteSessionToolStop, ASignalMidSessionEndsEverythingTheToolStarted) {
    if (!std::filesystem::exists("/usr/bin/Xvfb")) LUMORRA_MISSING_REAL_PART("no Xvfb");
    const StopCase& c = GetParam();
    const ToolTemporary temporary;
    std::vector<std::string> arguments{"--seconds", "600", "--png", (temporary.path / "last.png").string()};
    if (c.browser) arguments.push_back("--browser");
    lumorra::testing::ChildProcess tool(LUMORRA_REMOTE_SESSION_PROGRAM, arguments, toolOptions(temporary.path, ""));
    std::string output;
    readUntilWatching(tool, output);
    if (::testing::Test::IsSkipped() || ::testing::Test::HasFatalFailure()) return;
    ASSERT_EQ(::kill(tool.pid(), c.signal), 0);
    output += tool.readOutputToEnd(120s);
    const std::string error = tool.readErrorToEnd(5s);
    EXPECT_EQ(tool.wait(), 128 + c.signal) << output << error;
    EXPECT_NE(output.find(std::string("stopped by ") + c.name + ": ending the session"), std::string::npos) << output;
    EXPECT_TRUE(std::regex_search(output, std::regex("host exited with status 0, [0-9]+ ms after the tool's SIGTERM")))
        << output;
    expectNothingLeft(output, temporary.path);
    EXPECT_TRUE(emptyFolder(temporary.path)) << "a stopped session writes no picture either";
}

INSTANTIATE_TEST_SUITE_P(Signals, RemoteSessionToolStop,
                         ::testing::Values(StopCase{SIGTERM, "SIGTERM", false}, StopCase{SIGINT, "SIGINT", true},
                                           StopCase{SIGHUP, "SIGHUP", false}),
                         [](const ::testing::TestParamInfo<StopCase>& info) {
                             return std::string(info.param.name) + (info.param.browser ? "Browser" : "Native");
                         });

// The state letter of `pid` in /proc ('T' stopped, 'Z' ended and not reaped); 0 when there is no such process.
char processState(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return 0;
    const auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() ? line[close + 2] : 0;
}

// Whether `signal` waits, not yet taken, for `pid` (sent to it or to its process).
bool signalPending(pid_t pid, int signal) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("SigPnd:", 0) != 0 && line.rfind("ShdPnd:", 0) != 0) continue;
        if ((std::stoull(line.substr(7), nullptr, 16) >> (signal - 1)) & 1) return true;
    }
    return false;
}

// The child of `parent` that has `argument` on its command line.
std::optional<pid_t> childWithArgument(pid_t parent, const std::string& argument) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
        std::ifstream status(entry.path() / "status");
        std::string line;
        while (std::getline(status, line) && line.rfind("PPid:", 0) != 0) {
        }
        if (line.empty() || std::stol(line.substr(5)) != parent) continue;
        std::ifstream in(entry.path() / "cmdline", std::ios::binary);
        const std::string arguments((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (arguments.find(argument + '\0') != std::string::npos) return static_cast<pid_t>(std::stol(name));
    }
    return std::nullopt;
}

// The value of `name` in the environment `pid` was started with.
std::optional<std::string> environmentOf(pid_t pid, const std::string& name) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
    for (std::string entry; std::getline(in, entry, '\0');)
        if (entry.rfind(name + "=", 0) == 0) return entry.substr(name.size() + 1);
    return std::nullopt;
}

// Processes the test stopped, let go again however it ends, so that none stays stopped after the tool.
struct StoppedProcesses {
    std::vector<pid_t> pids;
    ~StoppedProcesses() {
        for (const pid_t pid : pids) ::kill(pid, SIGCONT);
    }
};

// A second SIGINT while the session is still ending (its host and browser slow to go: the test stops them)
// ends what the tool started without waiting, though no destructor of the tool runs: the host, the browser
// and Xvfb gone, the scratch folder removed, and so is the short folder the tool made outside TMPDIR for the
// browser's sockets, found as the browser's own TMPDIR; then the tool ends by SIGINT.
TEST(RemoteSessionTool, ASecondSIGINTWhileTheSessionEndsRemovesTheBrowsersSocketFolderToo) {
    if (!std::filesystem::exists("/usr/bin/Xvfb")) LUMORRA_MISSING_REAL_PART("no Xvfb");
    const ToolTemporary temporary;
    // A TMPDIR as long as the host allows leaves no room below it for the browser's sockets.
    const auto longest = longestTemporaryFolder(temporary.path);
    ASSERT_FALSE(longest.empty());
    lumorra::testing::ChildProcess tool(LUMORRA_REMOTE_SESSION_PROGRAM, {"--seconds", "600", "--browser"},
                                        toolOptions(longest, ""));
    std::string output;
    readUntilWatching(tool, output);
    if (::testing::Test::IsSkipped() || ::testing::Test::HasFatalFailure()) return;
    std::smatch match;
    ASSERT_TRUE(std::regex_search(output, match, std::regex("host started, pid ([0-9]+)"))) << output;
    const pid_t host = static_cast<pid_t>(std::stol(match[1]));
    const auto browser = childWithArgument(tool.pid(), "--remote-debugging-pipe");
    ASSERT_TRUE(browser) << "no browser among the tool's children";
    const auto sockets = environmentOf(*browser, "TMPDIR");
    ASSERT_TRUE(sockets) << "the browser has no TMPDIR";
    const std::filesystem::path socketFolder = std::filesystem::path(*sockets).parent_path();
    ASSERT_TRUE(std::filesystem::is_directory(*sockets)) << *sockets;
    ASSERT_NE(sockets->rfind(longest.string(), 0), 0u) << *sockets << " is not the tool's own folder for the sockets";

    StoppedProcesses stopped{{host, *browser}};
    for (const pid_t pid : stopped.pids) {
        ASSERT_EQ(::kill(pid, SIGSTOP), 0);
        ASSERT_TRUE(lumorra::testing::eventually([&] { return processState(pid) == 'T'; })) << pid << " never stopped";
    }
    ASSERT_EQ(::kill(tool.pid(), SIGINT), 0);
    // The tool has taken the first signal once it has asked the host to end, which the stopped host keeps
    // pending; the session then waits for the browser and the host.
    ASSERT_TRUE(lumorra::testing::eventually([&] { return signalPending(host, SIGTERM); }))
        << "the tool never asked the host to end";
    ASSERT_EQ(::kill(tool.pid(), SIGINT), 0);
    output += tool.readOutputToEnd(120s);
    const std::string error = tool.readErrorToEnd(5s);
    EXPECT_EQ(tool.wait(), 128 + SIGINT) << output << error;
    EXPECT_NE(error.find("SIGINT: ending what the session started without waiting for it"), std::string::npos) << error;
    EXPECT_FALSE(std::filesystem::exists(*sockets)) << "left behind: the browser's TMPDIR " << *sockets;
    EXPECT_FALSE(std::filesystem::exists(socketFolder)) << "left behind: the folder of the browser's sockets " << socketFolder;
    for (const auto& entry : std::filesystem::directory_iterator(longest)) ADD_FAILURE() << "left behind: " << entry.path();
    // What the tool killed goes a moment after it, reaped by init.
    const auto gone = [](pid_t pid) {
        const char state = processState(pid);
        return state == 0 || state == 'Z';
    };
    std::string display;
    if (std::regex_search(output, match, std::regex("display (:[0-9]+) \\(Xvfb\\)"))) display = match[1];
    EXPECT_TRUE(lumorra::testing::eventually([&] {
        return gone(host) && gone(*browser) && (display.empty() || !anyProcessNames("Xvfb", display)) &&
               !anyProcessMentions(longest.string());
    })) << "a process the tool started outlived it";
}

// A TMPDIR so long that the host could not make its sockets in it is refused before anything starts,
// naming the path and how much too long it is; the tool leaves nothing in it.
TEST(RemoteSessionTool, RefusesATemporaryFolderTooLongForTheHostsSocketsNamingThePath) {
    const ToolTemporary temporary;
    const auto deep = temporary.path / std::string(100, 'd');
    std::filesystem::create_directories(deep);
    const ToolRun run = runTool(deep, {"--seconds", "2"});
    EXPECT_EQ(run.status, 1) << run.output << run.error;
    EXPECT_EQ(run.output, "") << "nothing started";
    EXPECT_NE(run.error.find("the host's notification socket would be \"" + deep.string()), std::string::npos)
        << run.error;
    EXPECT_NE(run.error.find("a socket path has at most 107"), std::string::npos) << run.error;
    EXPECT_TRUE(emptyFolder(deep));
}

struct UsageCase {
    std::vector<std::string> arguments;
    int status;
    const char* problem;  // on standard error before the usage; null when the usage goes to standard output
};

// --help anywhere is the usage on standard output, exit 0; a bad argument is the reason and the usage on
// standard error, exit 64. The usage names every option, with the range of --seconds.
TEST(RemoteSessionTool, TheUsageNamesEveryOptionAndABadArgumentIsRefusedWithItsReason) {
    const UsageCase cases[] = {
        {{"--seconds", "2", "--help"}, 0, nullptr},
        {{"-h"}, 0, nullptr},
        {{"--seconds", "0"}, 64, "--seconds takes a whole number from 1 to 3600, not 0"},
        {{"--seconds", "3601"}, 64, "--seconds takes a whole number from 1 to 3600, not 3601"},
        {{"--seconds", "2x"}, 64, "--seconds takes a whole number from 1 to 3600, not 2x"},
        {{"--png"}, 64, "--png needs a value"},
        {{"--bogus"}, 64, "unknown argument --bogus"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.front() + (c.arguments.size() > 1 ? " " + c.arguments[1] : ""));
        lumorra::testing::ChildProcess tool(LUMORRA_REMOTE_SESSION_PROGRAM, c.arguments);
        const std::string output = tool.readOutputToEnd(10s), error = tool.readErrorToEnd(10s);
        EXPECT_EQ(tool.wait(), c.status);
        const std::string& usage = c.problem ? error : output;
        EXPECT_EQ(c.problem ? output : error, "");
        if (c.problem) {
            EXPECT_EQ(error.rfind(std::string("lumorra-remote-session: ") + c.problem + "\n", 0), 0u) << error;
        }
        for (const char* part : {"usage: lumorra-remote-session", "--seconds N", "1 to 3600 (default 10)", "--reconnect",
                                 "--browser", "--png FILE", "--help"})
            EXPECT_NE(usage.find(part), std::string::npos) << part;
    }
}

}  // namespace
}  // namespace lumorra::mackit
