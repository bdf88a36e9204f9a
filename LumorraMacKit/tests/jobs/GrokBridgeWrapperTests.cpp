/*
 * Checks the text of the grok bridge's shell wrapper from both sides: the script written for a
 * runtime path, and the decision whether a given script belongs to the app. The strict check,
 * isAppWrapper, takes just the current template, while ownership also takes older layouts and
 * reports the egress proxy they set. That proxy can come from export lines in the script or from
 * an environment file, which the tests supply through a reader callback. The line and path rules
 * behind ownership, proxyAssignment and isAppRuntime, have tables of their own.
 */
#include "LumorraMacKit/jobs/GrokBridgeWrapper.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace lumorra::mackit {
namespace {

const std::string kRuntime = "/Applications/Lumorra.app/Contents/Resources/AgentBridgeRuntime";

// The script is compared byte for byte, because isAppWrapper accepts nothing but the exact text; a
// change to the template has to be made here too. For the path /a'b the quoted word becomes
// '/a'\''b/bin/node': the quote closes, an escaped quote follows, and the word opens again.
TEST(GrokBridgeWrapper, TheWrapperRunsTheBundledNodeOrTheSearchPathsOne) {
    EXPECT_EQ(GrokBridgeWrapper::script(kRuntime),
              "#!/bin/sh\n"
              "unset GROK_AGENT\n"
              "NODE='" + kRuntime + "/bin/node'\n"
              "CLI='" + kRuntime + "/cc-bridge/dist/cli.js'\n"
              "export PATH='" + kRuntime + "/bin:/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin'\n"
              "exec \"$NODE\" \"$CLI\" grok-start");
    EXPECT_EQ(GrokBridgeWrapper::script(std::nullopt),
              "#!/bin/sh\nunset GROK_AGENT\nNODE='/usr/bin/env'\nCLI=''\n"
              "export PATH=':/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin'\nexec \"$NODE\" \"$CLI\" grok-start");
    // A quote in a path cannot end the shell word.
    EXPECT_NE(GrokBridgeWrapper::script(std::filesystem::path("/a'b")).find("NODE='/a'\\''b/bin/node'"),
              std::string::npos);
}

// The match is exact: one added line feed is enough for a refusal, and so is a correct NODE line
// followed by other CLI and PATH lines. A script made by script() itself is still refused when its
// runtime is relative, has a quote in its path or lies outside an app bundle.
TEST(GrokBridgeWrapper, OnlyTheExactWrapperOfAnAppBundlesRuntimeIsTheApps) {
    const std::string wrapper = GrokBridgeWrapper::script(kRuntime);
    const std::string copies =
        "/Users/a/Library/Application Support/Lumorra/AgentBridge/versions/1.2.3/AgentBridgeRuntime";
    const std::pair<std::string, bool> cases[] = {
        {wrapper, true},
        {GrokBridgeWrapper::script(std::filesystem::path("/Users/a/Apps/Other.app/Contents/Resources/AgentBridgeRuntime")), true},
        {wrapper + "\n", false},
        {GrokBridgeWrapper::script(std::filesystem::path("/Applications/Lu'morra.app/Contents/Resources/AgentBridgeRuntime")), false},
        {GrokBridgeWrapper::script(std::filesystem::path(copies)), false},
        {GrokBridgeWrapper::script(std::filesystem::path("Lumorra.app/Contents/Resources/AgentBridgeRuntime")), false},
        {GrokBridgeWrapper::script(std::nullopt), false},
        {"#!/bin/sh\nunset GROK_AGENT\nNODE='" + kRuntime + "/bin/node'\nCLI=''\nexport PATH=''\nexec node", false},
        {"NODE='/bin/node'", false},
        {"", false},
    };
    for (const auto& [script, expected] : cases) {
        SCOPED_TRACE(script);
        EXPECT_EQ(GrokBridgeWrapper::isAppWrapper(script), expected);
    }
}



// Used as path text, both for the runtime copies below the home and for the absolute spelling of
// the environment file.
const std::filesystem::path kHome = "/home/ann";
// The bypass list expected with every recognised proxy. Entries from NO_PROXY are appended after
// it, so a.com gives this text plus ",a.com", and an empty NO_PROXY adds nothing.
const std::string kBase = "localhost,127.0.0.1,::1,.lumorra.example,lumorra.example";
// Between set -a and set +a the shell exports whatever the sourced file assigns, which is why
// lines in that file count without the word export. The cases cut and repeat this text, so its
// line feeds matter.
const std::string kEnvBlock =
    "GROK_ENV=\"$HOME/.lumorra/grok-bridge.env\"\n"
    "if [ -f \"$GROK_ENV\" ]; then\n"
    "  set -a\n"
    "  . \"$GROK_ENV\"\n"
    "  set +a\n"
    "fi\n";

// An older wrapper: the two fixed lines, `middle` (whole lines with their line feeds), and the core for `root`.
std::string olderWrapper(const std::string& middle, const std::string& root = kRuntime) {
    // The root is placed between single quotes as it is, so it must not hold a quote. Unlike the
    // output of script(), this text ends in a line feed, and ownership accepts it.
    return "#!/bin/sh\nunset GROK_AGENT\n" + middle + "NODE='" + root + "/bin/node'\nCLI='" + root +
           "/cc-bridge/dist/cli.js'\nexport PATH='" + root +
           "/bin:/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin'\nexec \"$NODE\" \"$CLI\" grok-start\n";
}

// The text is captured by value, so the reader stays valid after this call returns. An empty
// optional stands for a file that does not exist, which is a different answer from a reader that
// throws.
GrokBridgeWrapper::EnvFileReader envFile(std::optional<std::string> text) {
    return [text] {
        return text ? std::optional(std::vector<std::uint8_t>(text->begin(), text->end())) : std::nullopt;
    };
}

TEST(GrokBridgeWrapper, OwnershipRecognisesTheAppsWrappersAndTheProxyTheySet) {
    const std::string url = "http://127.0.0.1:8080";
    // An owned wrapper without a proxy, owned(std::nullopt), is a different result from notOwned.
    const auto owned = [](std::optional<GrokEgressProxySetting> egress) {
        return GrokWrapperOwnership::appWrapper(std::move(egress));
    };
    const GrokWrapperOwnership notOwned = GrokWrapperOwnership::notAppWrapper();
    // Cases that pass this reader and still expect an owned result show that the file has no say
    // when the script has no environment block. With the block present, the same exception makes
    // the wrapper not owned.
    const GrokBridgeWrapper::EnvFileReader unreadable = []() -> std::optional<std::vector<std::uint8_t>> {
        throw std::runtime_error("unreadable");
    };
    struct Case {
        const char* name;
        std::string script;
        GrokBridgeWrapper::EnvFileReader env;
        GrokWrapperOwnership expected;
    };
    const std::string copy = kHome.string() + "/Library/Application Support/Lumorra/AgentBridge/versions/1.2.3";
    // Several variables may name the proxy as long as the unquoted URLs agree: HTTPS_PROXY and a
    // quoted http_proxy with port 8080 give one setting, while ports 8080 and 9 refuse the
    // wrapper. An export after the environment block wins over the file, so 8080 in the script
    // beats 9 in the file. The "two runtimes" case swaps the root in the PATH line alone; the add
    // of 6 skips PATH=' itself. In "no shebang", substr(10) drops the first line with its line
    // feed.
    const Case cases[] = {
        {"current template", GrokBridgeWrapper::script(kRuntime), unreadable, owned(std::nullopt)},
        {"older, no proxy", olderWrapper("# proxies\n\n"), unreadable, owned(std::nullopt)},
        {"older, equal urls", olderWrapper("export HTTPS_PROXY=" + url + "\nexport http_proxy='" + url + "'\n"),
         envFile(std::nullopt), owned(GrokEgressProxySetting{url, kBase})},
        {"older, runtime copy", olderWrapper("export ALL_PROXY=\"" + url + "\"\nexport NO_PROXY=a.com\n", copy),
         envFile(std::nullopt), owned(GrokEgressProxySetting{url, kBase + ",a.com"})},
        {"different urls", olderWrapper("export HTTPS_PROXY=" + url + "\nexport http_proxy=http://127.0.0.1:9\n"),
         envFile(std::nullopt), notOwned},
        {"indented export", olderWrapper(" export HTTPS_PROXY=" + url + "\n"), envFile(std::nullopt), notOwned},
        {"assignment without export", olderWrapper("HTTPS_PROXY=" + url + "\n"), envFile(std::nullopt), notOwned},
        {"other variable", olderWrapper("export PATH=/bin\n"), envFile(std::nullopt), notOwned},
        {"token in NO_PROXY", olderWrapper("export HTTPS_PROXY=" + url + "\nexport NO_PROXY=a.legacy-token.b\n"),
         envFile(std::nullopt), notOwned},
        {"token type word in NO_PROXY", olderWrapper("export HTTPS_PROXY=" + url + "\nexport NO_PROXY=lpt.x\n"),
         envFile(std::nullopt), notOwned},
        {"two bypass lists", olderWrapper("export HTTPS_PROXY=" + url + "\nexport NO_PROXY=a\nexport no_proxy=b\n"),
         envFile(std::nullopt), notOwned},
        {"proxy with a user", olderWrapper("export HTTPS_PROXY=http://u@127.0.0.1:1\n"), envFile(std::nullopt), notOwned},
        {"environment file", olderWrapper(kEnvBlock), envFile("# mine\n\tHTTPS_PROXY=" + url + " \nexport NO_PROXY=\n"),
         owned(GrokEgressProxySetting{url, kBase})},
        {"environment file at its absolute path",
         olderWrapper("GROK_ENV='/home/ann/.lumorra/grok-bridge.env'" + kEnvBlock.substr(kEnvBlock.find('\n'))),
         envFile("HTTPS_PROXY=" + url), owned(GrokEgressProxySetting{url, kBase})},
        {"wrapper overrides the file", olderWrapper(kEnvBlock + "export HTTPS_PROXY=" + url + "\n"),
         envFile("HTTPS_PROXY=http://127.0.0.1:9"), owned(GrokEgressProxySetting{url, kBase})},
        {"missing environment file", olderWrapper(kEnvBlock), envFile(std::nullopt), owned(std::nullopt)},
        {"unreadable environment file", olderWrapper(kEnvBlock), unreadable, notOwned},
        {"other variable in the file", olderWrapper(kEnvBlock), envFile("FOO=1\n"), notOwned},
        {"file not UTF-8", olderWrapper(kEnvBlock), envFile("# \xff\n"), notOwned},
        {"block cut short", olderWrapper(kEnvBlock.substr(0, kEnvBlock.rfind("fi\n"))), envFile(std::nullopt), notOwned},
        {"second block", olderWrapper(kEnvBlock + kEnvBlock), envFile(std::nullopt), notOwned},
        {"two runtimes", olderWrapper("").replace(olderWrapper("").find("PATH='") + 6, kRuntime.size(),
                                                  "/Applications/Other.app/Contents/Resources/AgentBridgeRuntime"),
         unreadable, owned(std::nullopt)},
        {"runtime path with ..",
         olderWrapper("", "/Applications/../Lumorra.app/Contents/Resources/AgentBridgeRuntime"), unreadable, notOwned},
        {"runtime outside an app", olderWrapper("", "/opt/runtime"), unreadable, notOwned},
        {"no shebang", olderWrapper("").substr(10), unreadable, notOwned},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The token is passed in so that a bypass list containing it can be refused, as
        // a.legacy-token.b is.
        EXPECT_EQ(GrokBridgeWrapper::ownership(c.script, kHome, "legacy-token", c.env), c.expected);
    }
}

// A line counts only if its value can be taken literally, without running a shell. Anything the
// shell would expand, split or join, such as "$X", a;b or a backslash in double quotes, yields no
// pair.
TEST(GrokBridgeWrapper, ProxyAssignmentsAreThoseTheShellReadsAsWritten) {
    using Pair = std::optional<std::pair<std::string, std::string>>;
    // The flag says whether the word export is required: NO_PROXY=a.com is refused with it set,
    // while NO_PROXY= passes without it and gives an empty value. Names must be all upper or all
    // lower case, so Http_Proxy is refused. A lone quote cannot serve as both the opening and the
    // closing one.
    const std::tuple<std::string, bool, Pair> cases[] = {
        {"NO_PROXY=", false, std::pair<std::string, std::string>{"NO_PROXY", ""}},
        {"export no_proxy='a b'", true, std::pair<std::string, std::string>{"no_proxy", "a b"}},
        {"export ALL_PROXY=\"socks5://[::1]\"", true, std::pair<std::string, std::string>{"ALL_PROXY", "socks5://[::1]"}},
        {"NO_PROXY=a.com", true, std::nullopt},
        {"export HTTP_PROXY=\"$X\"", true, std::nullopt},
        {"export HTTP_PROXY=\"a\\b\"", true, std::nullopt},
        {"export HTTP_PROXY='a'b'", true, std::nullopt},
        {"export HTTP_PROXY=a;b", true, std::nullopt},
        {"export HTTP_PROXY='", true, std::nullopt},
        {"export Http_Proxy=a", true, std::nullopt},
        {"export HTTP_PROXY", true, std::nullopt},
    };
    for (const auto& [line, requireExport, expected] : cases) {
        SCOPED_TRACE(line);
        EXPECT_EQ(GrokBridgeWrapper::proxyAssignment(line, requireExport), expected);
    }
}

// A copy is exactly one component below the versions directory: 1.2.3 passes, while the directory
// itself, 1.2.3/x and .. do not. The paths are judged as text, so a dot component is refused even
// where it would lead to a good bundle.
TEST(GrokBridgeWrapper, AppRuntimesAreAppBundlesOrOneRuntimeCopy) {
    const std::string versions = kHome.string() + "/Library/Application Support/Lumorra/AgentBridge/versions/";
    const std::pair<std::string, bool> cases[] = {
        {kRuntime, true},
        {versions + "1.2.3", true},
        {versions, false},
        {versions + "1.2.3/x", false},
        {versions + "..", false},
        {"/Applications/./Lumorra.app/Contents/Resources/AgentBridgeRuntime", false},
        {"Lumorra.app/Contents/Resources/AgentBridgeRuntime", false},
        {"/Applications/Lu'morra.app/Contents/Resources/AgentBridgeRuntime", false},
    };
    for (const auto& [path, expected] : cases) {
        SCOPED_TRACE(path);
        EXPECT_EQ(GrokBridgeWrapper::isAppRuntime(path, kHome), expected);
    }
}

}  // namespace
}  // namespace lumorra::mackit
