// The exec agent's reading of its command line, on arbitrary words (the input split at each NUL, as the
// kernel hands argv over). Nothing may crash. Only the words after the first "--exec-agent" decide; a request
// is exactly what its words name (a terminal client with allowed words, the browser host with a served
// origin, a known bridge alone), and the words written back from a request ask for the same request. Allowed
// terminal-client words stay allowed without their last word, and never break the limits they must keep.
#include "LumorraMacKit/execagent/ExecAgentLauncher.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using lumorra::mackit::ExecAgentLauncher;
using lumorra::mackit::ExecAgentRequest;
using Kind = ExecAgentRequest::Kind;
using Words = std::vector<std::string>;

namespace {

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "ExecAgentRequestFuzz: %s\n", what);
    std::abort();
}

Words split(const std::uint8_t* data, std::size_t size) {
    Words words;
    const std::string text(reinterpret_cast<const char*>(data), size);
    for (std::size_t start = 0;;) {
        const std::size_t end = text.find('\0', start);
        words.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos || words.size() >= 256) return words;
        start = end + 1;
    }
}

// The words after "--exec-agent" that ask for `request`; none for one that asks for nothing.
std::optional<Words> wordsOf(const ExecAgentRequest& request) {
    switch (request.kind) {
        case Kind::computerHarness: return Words{"computer-harness"};
        case Kind::hermesBridge: return Words{"hermes-bridge"};
        case Kind::browserHost: return Words{"browser-host", request.origin};
        case Kind::bridge: return Words{request.agent->name};
        case Kind::tui: {
            Words words{"lumorra-tui"};
            words.insert(words.end(), request.arguments.begin(), request.arguments.end());
            return words;
        }
        case Kind::notRequested:
        case Kind::unsupported: return std::nullopt;
    }
    return std::nullopt;
}

void checkTuiWords(const Words& words) {
    if (!ExecAgentLauncher::tuiArgumentsAreAllowed(words)) return;
    if (words.size() > ExecAgentLauncher::maximumTuiArguments) fail("more terminal words than allowed");
    int permissions = 0;
    for (const std::string& word : words) {
        if (word.size() > ExecAgentLauncher::maximumTuiArgumentBytes) fail("a terminal word longer than allowed");
        if (std::any_of(word.begin(), word.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }))
            fail("a terminal word with a control character");
        if (word == "--socket" || word.starts_with("--socket=")) fail("a terminal word that names the socket");
        if (word == "--permission" || word.starts_with("--permission=")) ++permissions;
    }
    if (permissions > 1) fail("more than one permission option");
    if (!words.empty() && !ExecAgentLauncher::tuiArgumentsAreAllowed(Words(words.begin(), words.end() - 1)))
        fail("allowed words are refused without their last");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Words arguments = split(data, size);
    const ExecAgentRequest request = ExecAgentLauncher::request(arguments);
    checkTuiWords(arguments);

    const auto flag = std::find(arguments.begin(), arguments.end(), "--exec-agent");
    if (flag == arguments.end()) {
        if (request != ExecAgentRequest{}) fail("a request without the flag");
        return 0;
    }
    const Words words(flag + 1, arguments.end());
    Words again{"/Applications/Lumorra.app/Contents/MacOS/Lumorra", "--exec-agent"};
    again.insert(again.end(), words.begin(), words.end());
    if (ExecAgentLauncher::request(again) != request) fail("words before the flag change the request");

    switch (request.kind) {
        case Kind::notRequested: fail("the flag is there but nothing is requested");
        case Kind::unsupported:
            if (!request.arguments.empty() || !request.origin.empty() || request.agent) fail("an unsupported request with values");
            return 0;
        case Kind::tui:
            if (words.front() != "lumorra-tui" || request.arguments != Words(words.begin() + 1, words.end()) ||
                !ExecAgentLauncher::tuiArgumentsAreAllowed(request.arguments))
                fail("a terminal client request that its words do not make");
            break;
        case Kind::browserHost: {
            const auto& origins = ExecAgentLauncher::browserExtensionOrigins();
            if (words.size() != 2 || words[1] != request.origin ||
                std::find(origins.begin(), origins.end(), request.origin) == origins.end())
                fail("a browser host request for an origin that is not served");
            break;
        }
        case Kind::bridge:
            if (!request.agent || words != Words{request.agent->name}) fail("a bridge request that its words do not make");
            break;
        case Kind::computerHarness:
        case Kind::hermesBridge:
            if (words.size() != 1) fail("a runtime request with more words");
            break;
    }
    Words written{"--exec-agent"};
    const auto requested = wordsOf(request);
    written.insert(written.end(), requested->begin(), requested->end());
    if (ExecAgentLauncher::request(written) != request) fail("a request's own words ask for another");
    return 0;
}
