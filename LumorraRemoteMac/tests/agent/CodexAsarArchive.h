#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lumorra::host::testsupport {

// Overrides of an archive's header words, to make broken archives.
struct AsarWords {
    std::optional<std::uint32_t> first = std::nullopt;
    std::optional<std::uint32_t> headerSize = std::nullopt;
    std::optional<std::uint32_t> payloadSize = std::nullopt;
    std::optional<std::uint32_t> jsonBytes = std::nullopt;
    std::uint32_t padding = 0;  // extra padding bytes beyond the four-byte alignment
};

// The Codex app's resource archive as its packer writes it: four little-endian words (4, the header
// size h, h - 4, the JSON length j), the JSON index padded to four bytes, then the files' bytes at h + 8.
struct CodexAsarArchive {
    using Words = AsarWords;

    // `build` holds the entries of the scripts' folder (".vite/build").
    static nlohmann::json index(nlohmann::json build) {
        return {{"files", {{".vite", {{"files", {{"build", {{"files", std::move(build)}}}}}}}}}};
    }

    // An entry of `content` placed at the end of `data`.
    static nlohmann::json place(std::string& data, const std::string& content) {
        nlohmann::json entry = {{"size", content.size()}, {"offset", std::to_string(data.size())}};
        data += content;
        return entry;
    }

    static std::vector<std::uint8_t> bytes(const nlohmann::json& index, const std::string& data, Words words = {}) {
        const std::string json = index.dump();
        const auto j = static_cast<std::uint32_t>(json.size());
        const std::uint32_t padding = (4 - j % 4) % 4 + words.padding;
        const std::uint32_t h = words.headerSize.value_or(8 + j + padding);
        std::vector<std::uint8_t> out;
        for (std::uint32_t word : {words.first.value_or(4), h, words.payloadSize.value_or(h - 4), words.jsonBytes.value_or(j)}) {
            for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(word >> shift));
        }
        out.insert(out.end(), json.begin(), json.end());
        out.resize(out.size() + padding);
        out.insert(out.end(), data.begin(), data.end());
        return out;
    }
};

// A script that declares the copy-link command with its default chord, and one that does not.
inline const std::string declaringScript =
    "var c=[{id:\"copyDeeplink\",title:\"Copy link\",defaultKeybindings:[{key:\"CmdOrCtrl+Alt+L\"}]}];";
inline const std::string plainScript = "var c=[{id:\"newThread\",defaultKeybindings:[{key:\"CmdOrCtrl+N\"}]}];";

}  // namespace lumorra::host::testsupport
