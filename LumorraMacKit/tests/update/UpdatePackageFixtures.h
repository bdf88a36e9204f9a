#pragma once
// Update packages built on disk for the tests: an app bundle with its agent runtime, zips of it.

#include "LumorraCore/crypto/Sha256.h"
#include "LumorraCore/text/Hex.h"
#include "LumorraCore/text/Utf8.h"

#include <sys/stat.h>
#include <zip.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace lumorra::testing {

namespace fs = std::filesystem;

inline void writeText(const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

inline std::string sha256Hex(std::string_view text) { return core::hexEncode(core::Sha256::hash(core::asBytes(text))); }

inline const std::vector<std::string>& requiredRuntimeFiles() {
    static const std::vector<std::string> files{"bin/node", "lumorra-remote-controller.cjs",
                                                "computer-harness/dist/cli.js", "computer-harness/dist/read-history.js",
                                                "computer-harness/qvt/lib/bin.js"};
    return files;
}

inline std::string infoPlist(std::string_view version, std::string_view build) {
    return std::string(R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0"><dict>
<key>CFBundleShortVersionString</key><string>)") +
           std::string(version) + "</string>\n<key>CFBundleVersion</key><string>" + std::string(build) +
           "</string>\n</dict></plist>\n";
}

constexpr std::string_view controllerScript = "console.log('controller');\n";

// The runtime manifest's "files" object as JSON text, every value a digest of the right length
// and the controller's the digest of its content.
inline std::string runtimeManifest(std::map<std::string, std::string> overrides = {}) {
    std::map<std::string, std::string> files;
    for (const std::string& f : requiredRuntimeFiles()) files[f] = std::string(64, 'a');
    files["lumorra-remote-controller.cjs"] = sha256Hex(controllerScript);
    for (auto& [k, v] : overrides) files[k] = v;
    std::string json = "{\"files\":{";
    bool first = true;
    for (const auto& [k, v] : files) {
        json += (first ? "\"" : ",\"") + k + "\":" + (v.starts_with('#') ? v.substr(1) : "\"" + v + "\"");
        first = false;
    }
    return json + "}}";
}

// A complete app bundle at `app`.
inline void writeApp(const fs::path& app, std::string_view manifest = {}, std::string_view plist = {}) {
    const fs::path runtime = app / "Contents" / "Resources" / "AgentBridgeRuntime";
    for (const std::string& f : requiredRuntimeFiles()) writeText(runtime / f, "x");
    writeText(runtime / "lumorra-remote-controller.cjs", controllerScript);
    writeText(runtime / "manifest.json", manifest.empty() ? runtimeManifest() : std::string(manifest));
    writeText(app / "Contents" / "Info.plist", plist.empty() ? infoPlist("2.4.0", "240") : std::string(plist));
}

// Entries of a zip built by hand; a link's content is its target.
struct ZipEntry {
    enum class Kind { file, folder, link };
    ZipEntry(Kind kind, std::string name, std::string content, std::optional<mode_t> mode = std::nullopt)
        : kind(kind), name(std::move(name)), content(std::move(content)), mode(mode) {}
    Kind kind;
    std::string name;
    std::string content;
    std::optional<mode_t> mode;  // the Unix mode stored in place of the kind's own
};

// How the Unix modes of a zip's entries are written: with their file-type bits, or only the permission
// bits (as some writers, Python's zipfile among them, store them).
enum class ZipModes { typed, permissionsOnly };

inline void addEntry(zip_t* zip, const ZipEntry& e, ZipModes modes = ZipModes::typed) {
    zip_int64_t index;
    if (e.kind == ZipEntry::Kind::folder) {
        index = zip_dir_add(zip, e.name.c_str(), ZIP_FL_ENC_UTF_8);
    } else {
        // libzip frees a handed-over buffer only when it holds bytes, so an empty entry hands over none.
        void* data = nullptr;
        if (!e.content.empty()) {
            data = std::malloc(e.content.size());
            std::memcpy(data, e.content.data(), e.content.size());
        }
        zip_source_t* source = zip_source_buffer(zip, data, e.content.size(), data != nullptr);
        index = zip_file_add(zip, e.name.c_str(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
    }
    ASSERT_GE(index, 0) << e.name << ": " << zip_strerror(zip);
    mode_t mode = e.mode ? *e.mode
                  : e.kind == ZipEntry::Kind::link   ? (S_IFLNK | 0777)
                  : e.kind == ZipEntry::Kind::folder ? (S_IFDIR | 0755)
                                                     : (S_IFREG | 0644);
    if (modes == ZipModes::permissionsOnly) mode &= 07777;
    ASSERT_EQ(zip_file_set_external_attributes(zip, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                               static_cast<zip_uint32_t>(mode) << 16),
              0);
}

// Zips the tree under `root` (its entries named from `root`, files with their permission bits), then
// the extra entries.
inline void writeZip(const fs::path& out, const fs::path& root, const std::vector<ZipEntry>& extra = {},
                     ZipModes modes = ZipModes::typed) {
    int error = 0;
    zip_t* zip = zip_open(out.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(zip, nullptr);
    if (!root.empty()) {
        for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
            const std::string name = it->path().lexically_relative(root).generic_string();
            if (it->is_symlink()) {
                addEntry(zip, {ZipEntry::Kind::link, name, fs::read_symlink(it->path()).string()}, modes);
            } else if (it->is_directory()) {
                addEntry(zip, {ZipEntry::Kind::folder, name + "/", ""}, modes);
            } else {
                std::ifstream in(it->path(), std::ios::binary);
                const auto permissions = static_cast<mode_t>(it->status().permissions() & fs::perms::mask);
                addEntry(zip, {ZipEntry::Kind::file, name, std::string(std::istreambuf_iterator<char>(in), {}),
                               S_IFREG | permissions},
                         modes);
            }
        }
    }
    for (const ZipEntry& e : extra) addEntry(zip, e, modes);
    ASSERT_EQ(zip_close(zip), 0) << zip_strerror(zip);
}

}  // namespace lumorra::testing
