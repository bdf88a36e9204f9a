/*
 * Turns the bytes of a property list into a job description, or into nothing when a rule of the
 * format is broken. The parse goes field by field over one libplist tree: small helpers read a
 * node as a text, a boolean, a restart policy or an environment, and parse copies their results
 * into the job, so no node outlives the tree. Wrong values are not all treated alike: a bad label,
 * program, policy or environment refuses the whole file, while a flag or throttle of another type
 * falls back to its default.
 */
#include "LaunchdJobFile.h"

#include "LumorraCore/text/PlistParse.h"
#include "LumorraCore/text/PlistText.h"

#include <plist/plist.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <memory>

namespace lumorra::launchd {

namespace {

using KeepAlive = LaunchdJobFile::KeepAlive;

std::optional<std::string> stringItem(plist_t dict, const char* key) {
    return core::plistText(plist_dict_get_item(dict, key));
}

std::optional<bool> boolNode(plist_t node) {
    // The type is checked first because the library's getter reports no mismatch; a null node,
    // which is what a missing key gives, counts as no boolean.
    if (!node || plist_get_node_type(node) != PLIST_BOOLEAN) return std::nullopt;
    std::uint8_t value = 0;
    plist_get_bool_val(node, &value);
    return value != 0;
}

// A missing key and a value of another type both read as false, so such a flag cannot refuse the
// file.
bool boolItem(plist_t dict, const char* key) { return boolNode(plist_dict_get_item(dict, key)).value_or(false); }

// true, false, or a dictionary whose "SuccessfulExit" says which exits restart the job.
std::optional<KeepAlive> keepAliveOf(plist_t dict) {
    plist_t node = plist_dict_get_item(dict, "KeepAlive");
    if (!node) return KeepAlive::never;
    // A plain boolean settles the policy here; past this line the node is a dictionary or the file
    // is refused.
    if (const std::optional<bool> value = boolNode(node)) return *value ? KeepAlive::always : KeepAlive::never;
    if (plist_get_node_type(node) != PLIST_DICT) return std::nullopt;
    plist_t successful = plist_dict_get_item(node, "SuccessfulExit");
    // A dictionary without "SuccessfulExit" names no exit that restarts the job, so it reads like
    // a missing "KeepAlive".
    if (!successful) return KeepAlive::never;
    const std::optional<bool> value = boolNode(successful);
    if (!value) return std::nullopt;
    // The key tells which exit leads to a restart: false means that a failed run is started again
    // and a clean exit is not.
    return *value ? KeepAlive::afterSuccess : KeepAlive::afterFailure;
}

// A dictionary of texts; none when it is anything else.
std::optional<std::map<std::string, std::string>> environmentOf(plist_t dict) {
    std::map<std::string, std::string> entries;
    plist_t node = plist_dict_get_item(dict, "EnvironmentVariables");
    // No dictionary is an empty environment, which is not the same as none: the caller refuses the
    // file on none.
    if (!node) return entries;
    if (plist_get_node_type(node) != PLIST_DICT) return std::nullopt;
    plist_dict_iter iterator = nullptr;
    plist_dict_new_iter(node, &iterator);
    // The library allocates the iterator with malloc and leaves it to the caller, so it is freed
    // here on each way out, the early refusals included.
    const std::unique_ptr<void, void (*)(void*)> iteratorOwner(iterator, std::free);
    for (;;) {
        plist_t value = nullptr;
        plist_dict_next_item(node, iterator, nullptr, &value);
        if (!value) break;
        // The name as the library's lookups see it (its own read of a key holding a NUL ends the process);
        // of names that read alike the first counts, as a lookup finds it.
        const std::optional<std::string> name = core::plistKeyText(plist_dict_item_get_key(value));
        const std::optional<std::string> text = core::plistText(value);
        if (!name || !text || name->empty() || name->find('=') != std::string::npos) return std::nullopt;
        entries.emplace(*name, *text);
    }
    return entries;
}

}  // namespace

std::optional<LaunchdJobFile> LaunchdJobFile::parse(std::span<const std::uint8_t> bytes) {
    // libplist takes its input length as 32 bits, so a longer span is refused instead of being
    // cut.
    if (bytes.empty() || bytes.size() > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    plist_t root = core::parsePlist(bytes);
    if (!root) return std::nullopt;
    const std::unique_ptr<void, void (*)(plist_t)> owner(root, plist_free);
    if (plist_get_node_type(root) != PLIST_DICT) return std::nullopt;
    LaunchdJobFile job;
    const std::optional<std::string> label = stringItem(root, "Label");
    if (!label || label->empty() || label->find('/') != std::string::npos) return std::nullopt;
    job.label = *label;
    if (plist_t list = plist_dict_get_item(root, "ProgramArguments"); list && plist_get_node_type(list) == PLIST_ARRAY) {
        for (std::uint32_t i = 0; i < plist_array_get_size(list); ++i) {
            std::optional<std::string> argument = core::plistText(plist_array_get_item(list, i));
            if (!argument) return std::nullopt;
            job.arguments.push_back(std::move(*argument));
        }
    }
    // This read tells an unusable text from an absent one: the first refuses the file, the second
    // falls back to the argument list.
    const core::PlistTextRead programRead = core::readPlistText(plist_dict_get_item(root, "Program"));
    if (programRead.refused) return std::nullopt;
    const std::optional<std::string>& program = programRead.text;
    if (program) {
        // The program is then both file and argv[0]: "/bin/true" alone gives {"/bin/true",
        // "/bin/true"}, while with the list {"sh", "-c"} the program "/bin/sh" gives {"/bin/sh",
        // "sh", "-c"}.
        if (job.arguments.empty()) job.arguments.push_back(*program);
        // "Program" names the file; the list's first entry stays argv[0].
        job.arguments.insert(job.arguments.begin(), *program);
    } else if (!job.arguments.empty()) {
        // Without "Program" the first word is doubled, {"/bin/sh", "-c"} becoming {"/bin/sh",
        // "/bin/sh", "-c"}, so that entry 0 is the file in both forms.
        job.arguments.insert(job.arguments.begin(), job.arguments.front());
    }
    if (job.arguments.empty() || !std::filesystem::path(job.arguments.front()).is_absolute()) return std::nullopt;
    const auto keepAlive = keepAliveOf(root);
    auto environment = environmentOf(root);
    if (!keepAlive || !environment) return std::nullopt;
    job.keepAlive = *keepAlive;
    job.environment = std::move(*environment);
    job.runAtLoad = boolItem(root, "RunAtLoad");
    job.abandonGroup = boolItem(root, "AbandonProcessGroup");
    if (plist_t node = plist_dict_get_item(root, "ThrottleInterval"); node && plist_get_node_type(node) == PLIST_UINT) {
        std::uint64_t seconds = 0;
        plist_get_uint_val(node, &seconds);
        // The cap is applied while the value is still unsigned, since a huge count would not fit
        // the signed seconds: 100000 becomes 86400, and 0 stays 0.
        job.throttle = std::chrono::seconds(std::min<std::uint64_t>(seconds, maximumThrottle.count()));
    }
    job.standardOut = stringItem(root, "StandardOutPath");
    job.standardError = stringItem(root, "StandardErrorPath");
    for (const auto* path : {&job.standardOut, &job.standardError}) {
        if (*path && !std::filesystem::path(**path).is_absolute()) return std::nullopt;
    }
    return job;
}

}  // namespace lumorra::launchd
