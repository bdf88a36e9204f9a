#include "LumorraRemoteMac/agent/HostCodexCopyCatalog.h"

#include "LumorraCore/json/JsonReader.h"
#include "LumorraCore/json/StrictJson.h"
#include "LumorraRemoteProtocol/agent/RemoteCodexCopyPolicy.h"

#include <algorithm>
#include <charconv>
#include <string>
#include <string_view>

namespace lumorra::host::HostCodexCopyCatalog {

namespace {

using Json = nlohmann::json;

// The archive's first 16 bytes: four little-endian words.
constexpr std::size_t prefixBytes = 16;
// Where the scripts live in the archive's index.
constexpr std::string_view indexPath[] = {"files", ".vite", "files", "build", "files"};

struct Entry {
    std::string name;
    std::optional<std::int64_t> size;
    std::optional<std::string> offset;
    std::optional<bool> unpacked;
    std::optional<std::string> link;
};

// Reads against the decision's byte budget, checking `isCurrent` around every chunk.
class BudgetedReads {
public:
    BudgetedReads(std::uint64_t fileSize, const std::function<bool()>& isCurrent, const Read& read)
        : fileSize_(fileSize), isCurrent_(isCurrent), read_(read) {}

    std::optional<std::vector<std::uint8_t>> take(std::uint64_t offset, std::uint64_t count) {
        if (count > remaining_ || offset > fileSize_ || fileSize_ - offset < count) return std::nullopt;
        remaining_ -= count;
        std::vector<std::uint8_t> bytes;
        bytes.reserve(count);
        while (bytes.size() < count) {
            if (!isCurrent_()) return std::nullopt;
            const std::size_t step = static_cast<std::size_t>(std::min<std::uint64_t>(chunkBytes, count - bytes.size()));
            const auto chunk = read_(offset + bytes.size(), step);
            if (!chunk || chunk->size() != step) return std::nullopt;
            bytes.insert(bytes.end(), chunk->begin(), chunk->end());
        }
        if (!isCurrent_()) return std::nullopt;
        return bytes;
    }

private:
    std::uint64_t fileSize_;
    std::uint64_t remaining_ = budgetBytes;
    const std::function<bool()>& isCurrent_;
    const Read& read_;
};

std::uint32_t word(const std::vector<std::uint8_t>& bytes, std::size_t index) {
    const std::size_t at = index * 4;
    return static_cast<std::uint32_t>(bytes[at]) | static_cast<std::uint32_t>(bytes[at + 1]) << 8 |
           static_cast<std::uint32_t>(bytes[at + 2]) << 16 | static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

// The entries of the scripts' folder; none when the index does not decode (a missing key on the way,
// a member of the wrong type).
std::optional<std::vector<Entry>> decodeIndex(const std::vector<std::uint8_t>& header) {
    try {
        const Json root = core::parseStrictJson(std::span<const std::uint8_t>(header));
        core::JsonReader folder(root);
        std::vector<core::JsonReader> path;  // keeps every step's reader alive
        for (std::string_view key : indexPath) {
            path.push_back(path.empty() ? folder.field(key) : path.back().field(key));
        }
        const Json& files = path.back().value();
        if (!files.is_object()) return std::nullopt;
        std::vector<Entry> entries;
        for (const auto& [name, value] : files.items()) {
            const core::JsonReader entry(value);
            if (!value.is_object()) return std::nullopt;
            entries.push_back({name, entry.optional<std::int64_t>("size"), entry.optional<std::string>("offset"),
                               entry.optional<bool>("unpacked"), entry.optional<std::string>("link")});
        }
        return entries;
    } catch (const core::StrictJsonError&) {
        return std::nullopt;
    } catch (const core::JsonReadError&) {
        return std::nullopt;
    }
}

bool isCandidate(const Entry& entry) {
    return entry.name.ends_with(".js") && entry.name.find('/') == std::string::npos && entry.unpacked != true &&
           !entry.link && entry.size && *entry.size >= 1 && static_cast<std::uint64_t>(*entry.size) <= maximumScriptBytes;
}

// A decimal offset of ASCII digits only that fits 64 bits.
std::optional<std::uint64_t> offsetOf(const std::optional<std::string>& text) {
    if (!text || text->empty()) return std::nullopt;
    if (!std::all_of(text->begin(), text->end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
    if (error != std::errc() || end != text->data() + text->size()) return std::nullopt;
    return value;
}

}  // namespace

std::optional<bool> supportsCopy(std::uint64_t fileSize, const std::function<bool()>& isCurrent, const Read& read) {
    BudgetedReads reads(fileSize, isCurrent, read);
    if (fileSize < prefixBytes) return false;
    const auto prefix = reads.take(0, prefixBytes);
    if (!prefix) return std::nullopt;
    const std::uint32_t headerSize = word(*prefix, 1);
    const std::uint32_t jsonBytes = word(*prefix, 3);
    if (word(*prefix, 0) != 4 || headerSize < 8 || headerSize > maximumHeaderBytes ||
        word(*prefix, 2) != headerSize - 4 || jsonBytes == 0 || jsonBytes > headerSize - 8 ||
        (headerSize - 8) - jsonBytes > 3) {
        return false;
    }
    const std::uint64_t dataStart = std::uint64_t{headerSize} + 8;
    if (fileSize < dataStart) return false;

    const auto header = reads.take(prefixBytes, jsonBytes);
    if (!header) return std::nullopt;
    auto entries = decodeIndex(*header);
    if (!entries || entries->size() > maximumEntries) return false;
    if (!isCurrent()) return std::nullopt;

    std::vector<Entry> candidates;
    std::copy_if(entries->begin(), entries->end(), std::back_inserter(candidates), isCandidate);
    std::sort(candidates.begin(), candidates.end(), [](const Entry& a, const Entry& b) {
        return *a.size != *b.size ? *a.size < *b.size : a.name < b.name;
    });
    const std::uint64_t region = fileSize - dataStart;
    for (const Entry& candidate : candidates) {
        if (!isCurrent()) return std::nullopt;
        const auto offset = offsetOf(candidate.offset);
        if (!offset) return false;
        const auto size = static_cast<std::uint64_t>(*candidate.size);
        if (*offset > region || size > region - *offset) return false;
        const auto script = reads.take(dataStart + *offset, size);
        if (!script) return std::nullopt;
        const bool declares = protocol::RemoteCodexCopyPolicy::supportsDefaultCopyDeeplink(*script);
        if (!isCurrent()) return std::nullopt;
        if (declares) return true;
    }
    return false;
}

}  // namespace lumorra::host::HostCodexCopyCatalog
