#pragma once

#include "LumorraCore/files/FileSystem.h"
#include "LumorraPlatform/defaults/UserDefaults.h"
#include "LumorraPlatform/system/PlatformPaths.h"

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace lumorra::platform {

// A domain kept as one JSON object in ~/Library/Preferences/<domain>.json, owner-only and replaced
// atomically on every change. Before each read the file's identity (inode, size, modification time) is
// checked, so a change by another process is seen at the next read; each change re-reads the file under
// a lock that cooperating processes share, so changes of different keys from two processes both stay.
// A file that is missing, unreadable, larger than maximumFileBytes or not a JSON object reads as an empty
// domain. Data values are stored as {"$data": "<base64>"}; a key beginning with "$", at the top or in a
// dictionary, gets one more "$" in the file, and loses it again when read.
class SystemUserDefaults final : public UserDefaults {
public:
    static constexpr std::size_t maximumFileBytes = 4 * 1024 * 1024;

    // The domain every process of the app shares: the app's bundle identifier.
    static constexpr const char* standardDomain = "com.varnicle.dorvane.mac";
    // The standard domain of this user, on the paths of the environment at first use.
    static std::shared_ptr<SystemUserDefaults> standard();

    // Throws core::Error "user_defaults_domain_invalid" for a domain that is not one plain file name.
    // Touches no file.
    SystemUserDefaults(const PlatformPaths& paths, std::string domain,
                       core::FileSystem& fs = core::FileSystem::system());

    const std::filesystem::path& file() const { return file_; }

private:
    struct Stamp {
        bool exists = false;
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        long long modifiedSeconds = 0;
        long modifiedNanoseconds = 0;
        bool operator==(const Stamp&) const = default;
    };

    std::optional<Value> load(const std::string& key) const override;
    void store(const std::string& key, Value value) override;
    void erase(const std::string& key) override;

    Stamp stampOfFile() const;
    void refreshLocked() const;
    // `change` edits a copy of the values and tells whether it changed anything.
    template <typename Change>
    void change(Change&& change);

    std::filesystem::path file_;
    std::filesystem::path lockFile_;
    core::FileSystem* fs_;
    mutable std::mutex mutex_;
    mutable Value values_ = Value::object();
    mutable std::optional<Stamp> stamp_;
};

}  // namespace lumorra::platform
