/*
 * Turns property list bytes into a label, an argument list and an environment. The tree from
 * parsePlist stays under one owner, which frees it on each way out, while the texts are gathered
 * into the job's own strings. The three fields are read independently, so a malformed one stays
 * unset and leaves the others intact.
 */
#include "jobs/DesktopJobPlist.h"

#include "jobs/PlistNodes.h"

#include "LumorraCore/errors/Error.h"

#include <plist/plist.h>

#include <memory>

namespace lumorra::mackit {

DesktopJobPlist DesktopJobPlist::parse(const std::vector<std::uint8_t>& data, const std::filesystem::path& source) {
    plist_t root = parsePlist(data);
    if (!root) throw core::Error("desktop_job_plist_invalid", source.string());
    const std::unique_ptr<void, void (*)(plist_t)> owner(root, plist_free);
    DesktopJobPlist job;
    if (plist_get_node_type(root) != PLIST_DICT) return job;
    job.label = plistText(plist_dict_get_item(root, "Label"));

    if (plist_t array = plist_dict_get_item(root, "ProgramArguments"); array && plist_get_node_type(array) == PLIST_ARRAY) {
        std::vector<std::string> arguments;
        const std::uint32_t count = plist_array_get_size(array);
        bool texts = true;
        // The first element that is no text ends the loop and drops the whole list: ["a", 5, "b"]
        // leaves arguments unset, not ["a"].
        for (std::uint32_t i = 0; i < count && texts; ++i) {
            auto text = plistText(plist_array_get_item(array, i));
            texts = text.has_value();
            if (texts) arguments.push_back(std::move(*text));
        }
        if (texts && !arguments.empty()) job.arguments = std::move(arguments);
    }

    if (plist_t dict = plist_dict_get_item(root, "EnvironmentVariables"); dict && plist_get_node_type(dict) == PLIST_DICT) {
        std::map<std::string, std::string> environment;
        const bool texts = forEachPlistEntry(dict, [&](const char* key, plist_t value) {
            auto text = plistText(value);
            if (!text) return false;
            environment.emplace(key, std::move(*text));
            return true;
        });
        // Kept only when the walk reports success, so a half-filled map is not passed on.
        if (texts) job.environment = std::move(environment);
    }
    return job;
}

}  // namespace lumorra::mackit
