#include "LumorraMacKit/engines/AgentBridgeRuntimeProbe.h"

#include "LumorraMacKit/engines/AgentCLIPathSelection.h"

#include "LumorraCore/text/StandardizedPath.h"
#include "LumorraPlatform/app/RunningApplications.h"
#include "LumorraPlatform/system/PlatformPaths.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <string_view>
#include <utility>

namespace lumorra::mackit {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMaximumNodeVersions = 64;

enum class Root { home, homebrew, usrLocal, applications };

struct Place {
    Root root;
    std::string_view relative;
};

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// "v<major>.<minor>.<patch>", each a run of ASCII digits.
bool isNodeVersionName(std::string_view name) {
    if (name.size() < 2 || name.front() != 'v') return false;
    int numbers = 0;
    std::size_t at = 1;
    while (true) {
        const std::size_t start = at;
        while (at < name.size() && isDigit(name[at])) ++at;
        if (at == start) return false;
        ++numbers;
        if (at == name.size()) return numbers == 3;
        if (name[at] != '.' || numbers == 3) return false;
        ++at;
    }
}

// Digit runs compare by value ("v20.9.0" before "v20.11.1"), everything else by byte.
bool numericAwareLess(std::string_view a, std::string_view b) {
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a.size() && j < b.size()) {
        if (isDigit(a[i]) && isDigit(b[j])) {
            std::size_t iEnd = i;
            std::size_t jEnd = j;
            while (iEnd < a.size() && isDigit(a[iEnd])) ++iEnd;
            while (jEnd < b.size() && isDigit(b[jEnd])) ++jEnd;
            std::string_view x = a.substr(i, iEnd - i);
            std::string_view y = b.substr(j, jEnd - j);
            while (x.size() > 1 && x.front() == '0') x.remove_prefix(1);
            while (y.size() > 1 && y.front() == '0') y.remove_prefix(1);
            if (x.size() != y.size()) return x.size() < y.size();
            if (x != y) return x < y;
            i = iEnd;
            j = jEnd;
            continue;
        }
        if (a[i] != b[j]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
        ++i;
        ++j;
    }
    return a.size() - i < b.size() - j;
}

const std::vector<Place>& fixedPlaces(AgentEngine engine) {
    using enum Root;
    static const std::vector<Place> claude{{home, "Library/pnpm/claude"},  {home, ".local/bin/claude"},
                                           {home, ".npm-global/bin/claude"}, {home, ".volta/bin/claude"},
                                           {homebrew, "bin/claude"},         {usrLocal, "bin/claude"}};
    static const std::vector<Place> codex{{home, ".codex/packages/standalone/current/codex"},
                                          {home, ".local/bin/codex"},
                                          {home, ".npm-global/bin/codex"},
                                          {home, ".volta/bin/codex"},
                                          {homebrew, "bin/codex"},
                                          {usrLocal, "bin/codex"},
                                          {applications, "ChatGPT.app/Contents/Resources/codex-cli/bin/codex"},
                                          {applications, "Codex.app/Contents/Resources/codex-cli/bin/codex"},
                                          {applications, "Codex.app/Contents/Resources/codex"},
                                          {applications, "ChatGPT.app/Contents/Resources/codex"}};
    static const std::vector<Place> cursor{
        {home, ".local/bin/cursor-agent"},
        {home, "Library/Application Support/Lumorra/CursorAgent/home/.local/bin/cursor-agent"},
        {applications, "Cursor.app/Contents/MacOS/Cursor"},
        {home, "Applications/Cursor.app/Contents/MacOS/Cursor"}};
    static const std::vector<Place> grok{
        {home, ".grok/bin/grok"}, {home, ".local/bin/grok"}, {homebrew, "bin/grok"}, {usrLocal, "bin/grok"}};
    static const std::vector<Place> kimi{{home, ".kimi-code/bin/kimi"},  {home, ".local/bin/kimi"},
                                         {home, ".npm-global/bin/kimi"}, {home, ".volta/bin/kimi"},
                                         {home, "Library/pnpm/kimi"},    {homebrew, "bin/kimi"},
                                         {usrLocal, "bin/kimi"},
                                         {home, ".local/share/fnm/aliases/default/bin/kimi"},
                                         {home, "Library/Application Support/fnm/aliases/default/bin/kimi"},
                                         {home, ".fnm/aliases/default/bin/kimi"}};
    static const std::vector<Place> opencode{{home, ".opencode/bin/opencode"},
                                             {home, ".local/bin/opencode"},
                                             {home, ".npm-global/bin/opencode"},
                                             {homebrew, "bin/opencode"},
                                             {usrLocal, "bin/opencode"}};
    static const std::vector<Place> antigravity{{home, ".local/bin/agy"}, {homebrew, "bin/agy"}, {usrLocal, "bin/agy"}};
    static const std::vector<Place> qvt{{home, ".local/bin/qvt"},
                                        {home, ".npm-global/bin/qvt"},
                                        {home, ".volta/bin/qvt"},
                                        {home, "Library/pnpm/qvt"},
                                        {home, "Library/Application Support/fnm/aliases/default/bin/qvt"},
                                        {home, ".local/share/fnm/aliases/default/bin/qvt"},
                                        {homebrew, "bin/qvt"},
                                        {usrLocal, "bin/qvt"}};
    static const std::vector<Place> pi{{home, ".local/bin/pi"},
                                       {home, ".pi/agent/bin/pi"},
                                       {home, ".npm-global/bin/pi"},
                                       {home, ".volta/bin/pi"},
                                       {home, "Library/pnpm/pi"},
                                       {homebrew, "bin/pi"},
                                       {usrLocal, "bin/pi"},
                                       {home, ".lumorra/pi-cli/1.5.1/pi"},
                                       {home, ".local/share/fnm/aliases/default/bin/pi"},
                                       {home, "Library/Application Support/fnm/aliases/default/bin/pi"},
                                       {home, ".fnm/aliases/default/bin/pi"}};
    switch (engine) {
        case AgentEngine::claude: return claude;
        case AgentEngine::codex: return codex;
        case AgentEngine::cursor: return cursor;
        case AgentEngine::grok: return grok;
        case AgentEngine::kimi: return kimi;
        case AgentEngine::opencode: return opencode;
        case AgentEngine::antigravity: return antigravity;
        case AgentEngine::qvt: return qvt;
        case AgentEngine::pi: return pi;
    }
    return claude;
}

// Desktop applications that make an engine available without a program of its own.
bool runsWithoutProgram(AgentEngine engine, const std::set<std::string>& running) {
    const auto any = [&](std::initializer_list<std::string_view> identifiers) {
        return std::any_of(identifiers.begin(), identifiers.end(),
                           [&](std::string_view id) { return running.contains(std::string(id)); });
    };
    if (engine == AgentEngine::codex) return any({"com.openai.codex", "com.openai.chat"});
    if (engine == AgentEngine::cursor) return any({"com.todesktop.230313mzl4w4u92"});
    return false;
}

}  // namespace

AgentBridgeRuntimeProbe::AgentBridgeRuntimeProbe(fs::path homeDirectory, FileExists fileExists,
                                                 DirectoryContents directoryContents,
                                                 RunningBundleIdentifiers runningBundleIdentifiers, AgentProgramRoots roots,
                                                 platform::EnvironmentLookup environment)
    : homeDirectory_(std::move(homeDirectory)),
      fileExists_(std::move(fileExists)),
      directoryContents_(std::move(directoryContents)),
      runningBundleIdentifiers_(std::move(runningBundleIdentifiers)),
      roots_(std::move(roots)),
      environment_(std::move(environment)) {}

AgentBridgeRuntimeProbe::AgentBridgeRuntimeProbe(const platform::PlatformPaths& paths,
                                                 std::shared_ptr<const platform::RunningApplications> applications)
    : AgentBridgeRuntimeProbe(paths.home(), isRunnableFile, listDirectory, bundleIdentifiersOf(std::move(applications))) {}

bool AgentBridgeRuntimeProbe::isRunnableFile(const fs::path& file) {
    struct stat status {};
    if (::stat(file.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return false;
    return ::faccessat(AT_FDCWD, file.c_str(), X_OK, AT_EACCESS) == 0;
}

std::vector<fs::path> AgentBridgeRuntimeProbe::listDirectory(const fs::path& directory) {
    std::vector<fs::path> entries;
    const auto close = [](DIR* open) { ::closedir(open); };
    const std::unique_ptr<DIR, decltype(close)> listing(::opendir(directory.c_str()), close);
    if (!listing) return entries;
    while (const dirent* entry = ::readdir(listing.get())) {
        if (entry->d_name[0] == '.') continue;
        entries.push_back(directory / entry->d_name);
    }
    return entries;
}

AgentBridgeRuntimeProbe::RunningBundleIdentifiers AgentBridgeRuntimeProbe::bundleIdentifiersOf(
    std::shared_ptr<const platform::RunningApplications> applications) {
    return [applications = std::move(applications)] {
        std::set<std::string> identifiers;
        for (const auto& application : applications->runningApplications()) {
            if (application.bundleIdentifier) identifiers.insert(*application.bundleIdentifier);
        }
        return identifiers;
    };
}

AgentBridgeRuntimeProbe::Choice AgentBridgeRuntimeProbe::explicitChoice(AgentEngine engine) const {
    try {
        return Choice{false, AgentCLIPathSelection::executable(engine, homeDirectory_, environment_, fileExists_)};
    } catch (const AgentCLIPathSelection::Failure&) {
        return Choice{true, std::nullopt};
    }
}

std::vector<fs::path> AgentBridgeRuntimeProbe::qvtNpmPaths() const {
    const fs::path root = homeDirectory_ / ".nvm/versions/node";
    std::vector<fs::path> entries = directoryContents_(root);
    if (entries.size() > kMaximumNodeVersions) entries.resize(kMaximumNodeVersions);
    const fs::path standardRoot = core::standardizedPath(root);
    std::erase_if(entries, [&](const fs::path& entry) {
        return core::standardizedPath(entry.parent_path()) != standardRoot ||
               !isNodeVersionName(entry.filename().native());
    });
    std::stable_sort(entries.begin(), entries.end(), [](const fs::path& a, const fs::path& b) {
        return numericAwareLess(b.filename().native(), a.filename().native());
    });
    for (fs::path& entry : entries) entry = entry / "bin" / "qvt";
    return entries;
}

std::vector<fs::path> AgentBridgeRuntimeProbe::knownPaths(AgentEngine engine) const {
    std::vector<fs::path> paths;
    for (const Place& place : fixedPlaces(engine)) {
        const fs::path* root = &homeDirectory_;
        if (place.root == Root::homebrew) root = &roots_.homebrew;
        if (place.root == Root::usrLocal) root = &roots_.usrLocal;
        if (place.root == Root::applications) root = &roots_.applications;
        paths.push_back(*root / place.relative);
    }
    if (engine == AgentEngine::qvt) {
        for (fs::path& path : qvtNpmPaths()) paths.push_back(std::move(path));
    }
    return paths;
}

// The known places first; claude's versions folder is listed only when none of them passes.
std::optional<fs::path> AgentBridgeRuntimeProbe::search(AgentEngine engine) const {
    for (const fs::path& path : knownPaths(engine)) {
        if (fileExists_(path)) return path;
    }
    if (engine == AgentEngine::claude) {
        for (const fs::path& entry : directoryContents_(homeDirectory_ / ".local/share/claude/versions")) {
            if (fileExists_(entry)) return entry;
        }
    }
    return std::nullopt;
}

std::optional<fs::path> AgentBridgeRuntimeProbe::executable(AgentEngine engine) const {
    Choice choice = explicitChoice(engine);
    if (choice.failed) return std::nullopt;
    if (choice.path) return std::move(choice.path);
    return search(engine);
}

std::set<AgentEngine> AgentBridgeRuntimeProbe::availability() const {
    const std::set<std::string> running = runningBundleIdentifiers_();
    std::set<AgentEngine> available;
    for (const AgentEngine engine : kAllAgentEngines) {
        // The explicit choice decides first: a failed one hides the engine, a found one shows it.
        const Choice choice = explicitChoice(engine);
        if (choice.failed) continue;
        if (choice.path || runsWithoutProgram(engine, running) || search(engine)) available.insert(engine);
    }
    return available;
}

}  // namespace lumorra::mackit
