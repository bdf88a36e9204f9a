#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace lumorra::mackit {

// How a dictated text is committed into the frontmost program.
enum class MacDictationCommitRoute {
    accessibilityOrPaste,  // write by accessibility; paste when that writes or changes nothing
    pasteOnly,             // paste at once
    accessibilityOrKeys,   // write by accessibility; type keys when that writes or changes nothing; never paste
};

std::string_view toText(MacDictationCommitRoute route);

// Programs that must never receive a paste.
const std::set<std::string, std::less<>>& dictationNoPasteBundles();
// Programs whose fields behave like those of Electron programs: multi-line text there is pasted.
const std::set<std::string, std::less<>>& dictationOpaqueHosts();

// The first matching rule wins: no-paste programs, terminals, multi-line text into Electron-like programs.
MacDictationCommitRoute decideDictationCommitRoute(std::optional<std::string_view> bundleId, bool isElectron,
                                                   std::string_view text);

}  // namespace lumorra::mackit
