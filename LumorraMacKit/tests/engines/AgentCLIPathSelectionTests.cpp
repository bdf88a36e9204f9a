/*
 * Checks how AgentCLIPathSelection turns the user's explicit choice into a program path. The
 * configuration file is judged first: a malformed one is a failure, a custom entry decides alone,
 * and the environment variable is read only when the file leaves the engine open. A custom path
 * must be absolute, runnable and recorded with the current fingerprint, while a path from the
 * variable needs no fingerprint. The fixture writes real files in a temporary home, and run()
 * folds the three possible results into one value that the tests compare as text.
 */
#include "LumorraMacKit/engines/AgentCLIPathSelection.h"

#include "LumorraCore/testing/TemporaryHome.h"
#include "tests/bridges/support/AgentProgramFiles.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/stat.h>

#include <map>
#include <optional>
#include <string>
#include <variant>

namespace lumorra::mackit {
namespace {

namespace fs = std::filesystem;
using Failure = AgentCLIPathSelection::Failure;
using Case = Failure::Case;
using testing::MapEnvironment;
using testing::makeLink;
using testing::makeProgram;
using testing::writeFile;

// Nothing, a program, or a failure.
using Outcome = std::variant<std::monostate, fs::path, Case>;

// Gives each outcome a readable text, so a failed comparison prints a path or a failure name
// instead of an opaque variant.
std::string describe(const Outcome& outcome) {
    if (std::holds_alternative<std::monostate>(outcome)) return "nothing";
    if (const auto* path = std::get_if<fs::path>(&outcome)) return path->string();
    return std::string(Failure::text(std::get<Case>(outcome)));
}

class AgentCLIPathSelectionTest : public ::testing::Test {
protected:
    fs::path home() const { return home_.path(); }
    fs::path config() const { return AgentCLIPathSelection::configFile(home()); }

    void writeConfig(std::string_view text) const { writeFile(config(), text); }
    // A whole file whose "engines" member is `engines`.
    void writeEngines(const nlohmann::json& engines, int schemaVersion = 1) const {
        // The revision is always written because a file without one is refused.
        writeConfig(nlohmann::json{{"schemaVersion", schemaVersion}, {"revision", "r1"}, {"engines", engines}}.dump());
    }
    // Without a fingerprint the entry has no `validation` member at all, which is the state of a
    // path that was never checked.
    static nlohmann::json custom(const fs::path& path, std::optional<std::string> fingerprint = std::nullopt) {
        nlohmann::json selection{{"mode", "custom"}, {"path", path.string()}};
        if (fingerprint) selection["validation"] = {{"fingerprint", *fingerprint}, {"version", "1.0"}};
        return selection;
    }

    // Maps an empty result to monostate, a path to itself and a thrown Failure to its case. The
    // default runnable check is the probe's real one; a test may pass its own to count the calls.
    Outcome run(AgentEngine engine, const MapEnvironment& environment,
                const AgentCLIPathSelection::Runnable& runnable = AgentBridgeRuntimeProbe::isRunnableFile) const {
        try {
            auto found = AgentCLIPathSelection::executable(engine, home(), environment.lookup(), runnable);
            if (!found) return std::monostate{};
            return *found;
        } catch (const Failure& failure) {
            // Every failure that any test provokes also has its code and description checked here.
            EXPECT_EQ(failure.code(), Failure::text(failure.which()));
            EXPECT_EQ(failure.description(), Failure::caseName(failure.which()));
            return failure.which();
        }
    }

    lumorra::testing::TemporaryHome home_;
};

TEST_F(AgentCLIPathSelectionTest, TheFileIsJudgedBeforeTheVariable) {
    const fs::path program = home() / "bin/claude";
    makeProgram(program);
    // Set for every row, so a row that expects invalidConfig also shows that a bad file is not
    // covered up by a working variable.
    const MapEnvironment variable({{"LUMORRA_CC_CLAUDE_BIN", program.string()}});
    // A choice that would succeed in a well-formed file. The rows with a link and with schema
    // version 2 use it, so their failure comes from the file and not from the entry.
    const nlohmann::json goodEntry{{"claude", custom(program, AgentCLIPathSelection::fingerprint(AgentEngine::claude, program))}};

    struct Row {
        const char* name;
        std::function<void()> arrange;
        Outcome expected;
    };
    // Fills a valid file up to an exact size with trailing spaces, which JSON allows, so the size
    // is the only thing that differs between the two bound rows. `size` must be at least the
    // length of the bare text, since the subtraction is unsigned.
    const auto padded = [&](std::size_t size) {
        std::string text = nlohmann::json{{"schemaVersion", 1}, {"revision", "r"}, {"engines", nlohmann::json::object()}}.dump();
        text.append(size - text.size(), ' ');
        return text;
    };
    // Two depths of checking show here. A member of the wrong type is refused even under an
    // unknown engine, as with mode 3 under `future`. The rule that custom needs a path applies to
    // the engine asked for: codex without one does not disturb claude. In auto mode the path
    // beside it is ignored, even a relative one.
    const Row rows[] = {
        {"no file", [] {}, program},
        {"exactly the bound", [&] { writeConfig(padded(AgentCLIPathSelection::kMaximumConfigBytes)); }, program},
        {"one byte over", [&] { writeConfig(padded(AgentCLIPathSelection::kMaximumConfigBytes + 1)); }, Case::invalidConfig},
        {"a directory", [&] { fs::create_directories(config()); }, Case::invalidConfig},
        {"a link to the file", [&] {
             writeFile(home() / "elsewhere.json", nlohmann::json{{"schemaVersion", 1}, {"revision", "r"}, {"engines", goodEntry}}.dump());
             makeLink(config(), home() / "elsewhere.json");
         }, Case::invalidConfig},
        {"not JSON", [&] { writeConfig("{\"schemaVersion\": 1,"); }, Case::invalidConfig},
        {"duplicate key", [&] { writeConfig(R"({"schemaVersion":1,"schemaVersion":1,"revision":"r","engines":{}})"); }, Case::invalidConfig},
        {"revision missing", [&] { writeConfig(R"({"schemaVersion":1,"engines":{}})"); }, Case::invalidConfig},
        {"schemaVersion a string", [&] { writeConfig(R"({"schemaVersion":"1","revision":"r","engines":{}})"); }, Case::invalidConfig},
        {"schemaVersion 2", [&] { writeEngines(goodEntry, 2); }, Case::invalidConfig},
        {"a bad member under another key", [&] { writeEngines({{"future", {{"mode", 3}}}}); }, Case::invalidConfig},
        {"engine missing", [&] { writeEngines({{"codex", {{"mode", "custom"}}}}); }, program},
        {"auto beside a path", [&] { writeEngines({{"claude", {{"mode", "auto"}, {"path", "relative"}}}}); }, program},
        {"Custom", [&] { writeEngines({{"claude", {{"mode", "Custom"}, {"path", program.string()}}}}); }, Case::invalidConfig},
        {"custom without a path", [&] { writeEngines({{"claude", {{"mode", "custom"}}}}); }, Case::invalidConfig},
        {"custom with a null path", [&] { writeEngines({{"claude", {{"mode", "custom"}, {"path", nullptr}}}}); }, Case::invalidConfig},
        {"custom with an empty path", [&] { writeEngines({{"claude", {{"mode", "custom"}, {"path", ""}}}}); }, Case::invalidConfig},
        {"validation without a version", [&] {
             writeEngines({{"claude", {{"mode", "custom"}, {"path", program.string()}, {"validation", {{"fingerprint", "x"}}}}}});
         }, Case::invalidConfig},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Removes what the row before left, be it a file, a directory or a link, so that the first
        // row's state is the start of each.
        fs::remove_all(home() / ".lumorra");
        row.arrange();
        EXPECT_EQ(describe(run(AgentEngine::claude, variable)), describe(row.expected));
    }
}

TEST_F(AgentCLIPathSelectionTest, AChosenPathMustBeAnAbsoluteRunnableFileAsWritten) {
    // This program exists, so `~/bin/x`, `bin/x` and the path with a line feed fail for how they
    // are written: no home expansion, no relative path and no trimming.
    makeProgram(home() / "bin/x");
    fs::create_directories(home() / "folder");
    writeFile(home() / "plain", "data", 0644);
    const MapEnvironment none;
    const std::string withLineFeed = (home() / "bin/x").string() + "\n";
    // The slash and the maximum number of letters make the path one byte too long.
    const std::string tooLong = "/" + std::string(AgentCLIPathSelection::kMaximumPathBytes, 'a');
    for (const std::string& path : {std::string("~/bin/x"), std::string("bin/x"), withLineFeed, tooLong,
                                    (home() / "folder").string(), (home() / "missing").string(), (home() / "plain").string()}) {
        SCOPED_TRACE(path);
        // The recorded fingerprint is wrong as well, yet the answer is invalidPath and not
        // recheckRequired: the path is judged before the fingerprint.
        writeEngines({{"claude", custom(path, "v1:claude:whatever")}});
        EXPECT_EQ(describe(run(AgentEngine::claude, none)), describe(Case::invalidPath));
    }
}

TEST_F(AgentCLIPathSelectionTest, APinnedProgramIsTrustedOnlyWithItsCurrentFingerprint) {
    const fs::path program = home() / "bin/codex";
    makeProgram(program);
    const MapEnvironment none;

    // A runnable program without a recorded check is held back until it has been checked.
    writeEngines({{"codex", custom(program)}});
    EXPECT_EQ(describe(run(AgentEngine::codex, none)), describe(Case::recheckRequired));

    const std::string before = AgentCLIPathSelection::fingerprint(AgentEngine::codex, program);
    writeEngines({{"codex", custom(program, before)}});
    EXPECT_EQ(describe(run(AgentEngine::codex, none)), program.string());

    // Touched to another time: the recorded check no longer holds.
    const timespec times[2] = {{1'000, 5}, {1'000, 5}};
    ASSERT_EQ(::utimensat(AT_FDCWD, program.c_str(), times, 0), 0);
    EXPECT_EQ(describe(run(AgentEngine::codex, none)), describe(Case::recheckRequired));

    // The current fingerprint with a stale version label is accepted.
    nlohmann::json current = custom(program, AgentCLIPathSelection::fingerprint(AgentEngine::codex, program));
    // Only the fingerprint is compared; the version beside it is a label.
    current["validation"]["version"] = "0.0.1-stale";
    writeEngines({{"codex", current}});
    EXPECT_EQ(describe(run(AgentEngine::codex, none)), program.string());

    // Another engine's fingerprint of the same program does not match.
    writeEngines({{"codex", custom(program, AgentCLIPathSelection::fingerprint(AgentEngine::grok, program))}});
    EXPECT_EQ(describe(run(AgentEngine::codex, none)), describe(Case::recheckRequired));
}

TEST_F(AgentCLIPathSelectionTest, TheVariableIsUsedAsWrittenAndNeverFingerprinted) {
    const fs::path target = home() / "real/grok";
    makeProgram(target);
    const fs::path link = home() / "bin/grok";
    makeLink(link, target);
    // Counts the runnable checks, to show which values are settled without looking at a file.
    int examined = 0;
    const auto counting = [&](const fs::path& path) {
        ++examined;
        return AgentBridgeRuntimeProbe::isRunnableFile(path);
    };

    // An empty variable counts as no choice, not as an invalid path.
    EXPECT_EQ(describe(run(AgentEngine::grok, MapEnvironment(std::map<std::string, std::string>{{"LUMORRA_GROK_BIN", ""}}), counting)), "nothing");
    EXPECT_EQ(describe(run(AgentEngine::grok, MapEnvironment(std::map<std::string, std::string>{{"LUMORRA_GROK_BIN", "bin/grok"}}), counting)),
              describe(Case::invalidPath));
    // Neither the empty value nor the relative path got as far as the file check.
    EXPECT_EQ(examined, 0);
    // The link itself is returned, not its target, and no fingerprint is recorded anywhere in this
    // test.
    EXPECT_EQ(describe(run(AgentEngine::grok, MapEnvironment({{"LUMORRA_GROK_BIN", link.string()}}), counting)),
              link.string());
    EXPECT_EQ(examined, 1);
    // Another engine's variable is not this engine's choice.
    EXPECT_EQ(describe(run(AgentEngine::kimi, MapEnvironment({{"LUMORRA_GROK_BIN", link.string()}}))), "nothing");
}

TEST_F(AgentCLIPathSelectionTest, ACustomChoiceWinsAndTheVariableIsNotRead) {
    const fs::path chosen = home() / "chosen/pi";
    const fs::path other = home() / "other/pi";
    makeProgram(chosen);
    makeProgram(other);
    // The recorded fingerprint is current, so the custom choice holds and nothing is left for the
    // variable to decide.
    writeEngines({{"pi", custom(chosen, AgentCLIPathSelection::fingerprint(AgentEngine::pi, chosen))}});
    const MapEnvironment variable({{"LUMORRA_PI_BIN", other.string()}});
    EXPECT_EQ(describe(run(AgentEngine::pi, variable)), chosen.string());
    // Both programs would run, so the path alone would not show that the environment was never
    // consulted; the count does.
    EXPECT_EQ(variable.reads(), 0);
}

TEST_F(AgentCLIPathSelectionTest, EveryEngineHasItsOwnVariable) {
    // Written out because the names do not all follow the engine's name: claude has CC_CLAUDE and
    // cursor has CURSOR_AGENT.
    const std::pair<AgentEngine, const char*> expected[] = {
        {AgentEngine::claude, "LUMORRA_CC_CLAUDE_BIN"}, {AgentEngine::codex, "LUMORRA_CODEX_BIN"},
        {AgentEngine::cursor, "LUMORRA_CURSOR_AGENT_BIN"}, {AgentEngine::grok, "LUMORRA_GROK_BIN"},
        {AgentEngine::kimi, "LUMORRA_KIMI_BIN"}, {AgentEngine::opencode, "LUMORRA_OPENCODE_BIN"},
        {AgentEngine::antigravity, "LUMORRA_ANTIGRAVITY_BIN"}, {AgentEngine::qvt, "LUMORRA_QVT_BIN"},
        {AgentEngine::pi, "LUMORRA_PI_BIN"},
    };
    const fs::path program = home() / "bin/any";
    makeProgram(program);
    for (const auto& [engine, name] : expected) {
        SCOPED_TRACE(name);
        EXPECT_EQ(AgentCLIPathSelection::environmentVariable(engine), name);
        // No configuration file exists here, so each engine must find the program through its own
        // variable alone.
        EXPECT_EQ(describe(run(engine, MapEnvironment({{name, program.string()}}))), program.string());
    }
}

TEST_F(AgentCLIPathSelectionTest, TheFingerprintNamesTheResolvedTargetAndFollowsEveryChange) {
    const fs::path target = home() / "versions/1/claude";
    makeProgram(target);
    const fs::path link = home() / "bin/claude";
    // A relative link, resolved from the folder that holds it: from bin, one level up and into
    // versions/1.
    makeLink(link, "../versions/1/claude");

    struct stat status {};
    ASSERT_EQ(::stat(target.c_str(), &status), 0);
    // Whole seconds and nanoseconds as one number: 2 s and 5 ns give 2000000005. The LL factor
    // keeps the product in 64 bits.
    const auto ns = [](const timespec& time) { return std::to_string(time.tv_sec * 1'000'000'000LL + time.tv_nsec); };
    // The parts are a format mark, the engine, the resolved path, the size, and the modification
    // and status change times. canonical() is needed because the temporary home may itself be
    // reached through a link. The engine's name in the text is why one engine's fingerprint cannot
    // serve another.
    const std::string expected = "v1:claude:" + fs::canonical(target).string() + ":" + std::to_string(status.st_size) +
                                 ":" + ns(status.st_mtim) + ":" + ns(status.st_ctim);
    EXPECT_EQ(AgentCLIPathSelection::fingerprint(AgentEngine::claude, link), expected);

    std::string last = expected;
    // Moves `last` forward each time, so every step is compared with the state just before it and
    // not with the first one.
    const auto expectChanged = [&](const char* step) {
        SCOPED_TRACE(step);
        const std::string now = AgentCLIPathSelection::fingerprint(AgentEngine::claude, link);
        EXPECT_NE(now, last);
        last = now;
    };
    writeFile(target, "#!/bin/sh\nexit 1\n# longer\n", 0755);
    expectChanged("rewrite");
    const timespec times[2] = {{2'000, 0}, {2'000, 0}};
    // Sets the modification time alone to a chosen value; the system moves the status change time
    // by itself, and a caller cannot set that one here.
    ASSERT_EQ(::utimensat(AT_FDCWD, target.c_str(), times, 0), 0);
    expectChanged("touch");
    const fs::path renamed = home() / "versions/2/claude";
    fs::create_directories(renamed.parent_path());
    // A rename keeps the size and the modification time. The resolved path changes, from
    // versions/1 to versions/2, and with it the fingerprint.
    fs::rename(target, renamed);
    fs::remove(link);
    makeLink(link, renamed);
    expectChanged("rename and re-point");
    const fs::path copy = home() / "versions/3/claude";
    fs::create_directories(copy.parent_path());
    fs::copy_file(renamed, copy);
    // Gives the copy the same modification time as the original. With equal content and size too,
    // what is left to tell them apart is the resolved path and the status change time.
    ASSERT_EQ(::utimensat(AT_FDCWD, copy.c_str(), times, 0), 0);
    fs::remove(link);
    makeLink(link, copy);
    expectChanged("re-point to a copy");

    // Leaves the link pointing at nothing. A target that cannot be resolved has no fingerprint, so
    // the call throws a Failure instead of returning an empty text that might be compared.
    fs::remove(copy);
    EXPECT_THROW(AgentCLIPathSelection::fingerprint(AgentEngine::claude, link), Failure);
}

}  // namespace
}  // namespace lumorra::mackit
