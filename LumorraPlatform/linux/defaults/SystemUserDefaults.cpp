#include "LumorraPlatform/defaults/SystemUserDefaults.h"

#include "LumorraCore/errors/Error.h"
#include "LumorraCore/files/ExclusiveFileLock.h"
#include "LumorraCore/files/FileError.h"
#include "LumorraCore/files/OwnerOnlyFiles.h"
#include "LumorraCore/json/CanonicalJson.h"
#include "LumorraCore/json/StrictJson.h"
#include "LumorraCore/text/Base64.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace lumorra::platform {

namespace {

using Value = UserDefaults::Value;

constexpr const char* dataTag = "$data";

// A key beginning with "$" gets one more in the file, at every level, so that no key reads as a tag.
std::string keyInFile(const std::string& key) { return key.starts_with('$') ? "$" + key : key; }
std::string keyFromFile(const std::string& key) { return key.starts_with('$') ? key.substr(1) : key; }

Value toFile(const Value& value) {
    if (value.is_binary()) return {{dataTag, core::base64Encode(value.get_binary())}};
    if (value.is_array()) {
        Value array = Value::array();
        for (const auto& element : value) array.push_back(toFile(element));
        return array;
    }
    if (value.is_object()) {
        Value object = Value::object();
        for (const auto& [key, element] : value.items()) object[keyInFile(key)] = toFile(element);
        return object;
    }
    return value;
}

// nullopt for what no writer of ours produces; the caller then drops the whole entry.
std::optional<Value> fromFile(const Value& value) {
    if (value.is_array()) {
        Value array = Value::array();
        for (const auto& element : value) {
            auto decoded = fromFile(element);
            if (!decoded) return std::nullopt;
            array.push_back(std::move(*decoded));
        }
        return array;
    }
    if (value.is_object()) {
        if (value.size() == 1 && value.contains(dataTag)) {
            const auto& text = value[dataTag];
            auto bytes = text.is_string() ? core::base64Decode(text.get_ref<const std::string&>()) : std::nullopt;
            if (!bytes) return std::nullopt;
            return Value::binary(std::move(*bytes));
        }
        Value object = Value::object();
        for (const auto& [key, element] : value.items()) {
            auto decoded = fromFile(element);
            if (!decoded) return std::nullopt;
            object[keyFromFile(key)] = std::move(*decoded);
        }
        return object;
    }
    if (!UserDefaults::isStorable(value)) return std::nullopt;
    return value;
}

Value decodeDomain(const std::vector<std::uint8_t>& bytes) {
    Value values = Value::object();
    Value parsed;
    try {
        parsed = core::parseStrictJson(bytes);
    } catch (const core::StrictJsonError&) {
        return values;
    }
    if (!parsed.is_object()) return values;
    for (const auto& [key, element] : parsed.items()) {
        if (auto decoded = fromFile(element)) values[keyFromFile(key)] = std::move(*decoded);
    }
    return values;
}

std::vector<std::uint8_t> encodeDomain(const Value& values) {
    // The file's established form: two spaces, "/" as it is, doubles that read back as doubles.
    std::string text =
        core::writeIndentedCanonicalJson(toFile(values), {2, core::JsonSlash::unescaped, true}) + "\n";
    return {text.begin(), text.end()};
}

bool plainFileName(const std::string& name) {
    return !name.empty() && name.size() <= 200 && name != "." && name != ".." &&
           name.find_first_of(std::string("/\0", 2)) == std::string::npos;
}

}  // namespace

std::shared_ptr<SystemUserDefaults> SystemUserDefaults::standard() {
    static const std::shared_ptr<SystemUserDefaults> defaults =
        std::make_shared<SystemUserDefaults>(PlatformPaths::fromEnvironment(), standardDomain);
    return defaults;
}

SystemUserDefaults::SystemUserDefaults(const PlatformPaths& paths, std::string domain, core::FileSystem& fs)
    : fs_(&fs) {
    if (!plainFileName(domain)) throw core::Error("user_defaults_domain_invalid", domain);
    file_ = paths.preferences() / (domain + ".json");
    lockFile_ = paths.preferences() / (domain + ".json.lock");
}

SystemUserDefaults::Stamp SystemUserDefaults::stampOfFile() const {
    struct ::stat status {};
    if (::lstat(file_.c_str(), &status) != 0) return {};
    return {true, status.st_dev, status.st_ino, status.st_size, status.st_mtim.tv_sec, status.st_mtim.tv_nsec};
}

void SystemUserDefaults::refreshLocked() const {
    auto stamp = stampOfFile();
    if (stamp_ == stamp) return;
    values_ = Value::object();
    if (stamp.exists) {
        try {
            if (auto bytes = core::readRegularFile(file_, maximumFileBytes)) values_ = decodeDomain(*bytes);
        } catch (const core::FileError&) {
            // An unreadable domain reads as empty, as a damaged one does.
        }
    }
    stamp_ = stamp;
}

std::optional<UserDefaults::Value> SystemUserDefaults::load(const std::string& key) const {
    std::scoped_lock lock(mutex_);
    refreshLocked();
    auto found = values_.find(key);
    if (found == values_.end()) return std::nullopt;
    return *found;
}

template <typename Change>
void SystemUserDefaults::change(Change&& change) {
    std::scoped_lock lock(mutex_);
    core::createPrivateDirectory(file_.parent_path(), {.durable = true}, *fs_);
    // flock on a sibling that is never replaced (the domain file itself is, with every write).
    const core::ExclusiveFileLock crossProcess(lockFile_);
    refreshLocked();
    Value next = values_;
    if (!change(next)) return;
    auto bytes = encodeDomain(next);
    if (bytes.size() > maximumFileBytes) throw core::FileError(core::FileError::Kind::tooLarge, file_);
    core::writeFileAtomically(file_, bytes, {}, *fs_);
    values_ = std::move(next);
    stamp_ = stampOfFile();
}

void SystemUserDefaults::store(const std::string& key, Value value) {
    change([&](Value& values) {
        values[key] = std::move(value);
        return true;
    });
}

void SystemUserDefaults::erase(const std::string& key) {
    change([&](Value& values) { return values.erase(key) > 0; });
}

}  // namespace lumorra::platform
