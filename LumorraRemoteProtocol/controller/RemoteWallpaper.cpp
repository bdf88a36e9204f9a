#include "LumorraRemoteProtocol/controller/RemoteWallpaper.h"

#include "LumorraRemoteProtocol/host/RemoteHostCoverPolicy.h"

#include "wire/Base64Json.h"

#include "LumorraCore/errors/Error.h"
#include "LumorraCore/json/CanonicalJson.h"
#include "LumorraCore/json/StrictJson.h"
#include "LumorraCore/text/Base64.h"

#include <algorithm>

namespace lumorra::protocol {

namespace {

bool isLowerHexDigit(char c) noexcept { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// A chunk that may belong to a picture: a version, an index within 1 to 6 chunks, and as many bytes
// as its place allows.
bool isWellFormed(const RemoteWallpaper::Chunk& chunk) noexcept {
    if (!RemoteWallpaper::isVersion(chunk.version)) return false;
    if (chunk.total < 1 || chunk.total > RemoteWallpaper::maxChunks) return false;
    if (chunk.index < 0 || chunk.index >= chunk.total) return false;
    if (chunk.bytes.empty() || chunk.bytes.size() > RemoteWallpaper::chunkBytes) return false;
    const bool last = chunk.index == chunk.total - 1;
    return last || chunk.bytes.size() == RemoteWallpaper::chunkBytes;
}

}  // namespace

bool RemoteWallpaper::isVersion(std::string_view text) noexcept {
    return text.size() == 64 && std::all_of(text.begin(), text.end(), isLowerHexDigit);
}

nlohmann::json RemoteWallpaper::Request::toJson() const { return {{"known", known}}; }

RemoteWallpaper::Request RemoteWallpaper::Request::fromJson(const core::JsonReader& reader) {
    return {reader.required<std::string>("known")};
}

nlohmann::json RemoteWallpaper::Chunk::toJson() const {
    return {{"version", version}, {"index", index}, {"total", total}, {"bytes", core::base64Encode(bytes)}};
}

RemoteWallpaper::Chunk RemoteWallpaper::Chunk::fromJson(const core::JsonReader& reader) {
    return {reader.required<std::string>("version"), reader.required<std::int64_t>("index"),
            reader.required<std::int64_t>("total"), detail::requiredBase64(reader, "bytes")};
}

std::optional<RemoteWallpaper::Chunk> RemoteWallpaper::Chunk::decode(std::span<const std::uint8_t> frame) {
    try {
        const nlohmann::json value = core::parseStrictJson(frame);
        return fromJson(core::JsonReader(value));
    } catch (const core::Error&) {
        return std::nullopt;
    }
}

std::vector<std::vector<std::uint8_t>> RemoteWallpaper::frames(std::string_view version,
                                                               std::span<const std::uint8_t> jpeg) {
    std::vector<std::vector<std::uint8_t>> result;
    if (!isVersion(version) || !RemoteHostCoverPolicy::isAcceptableJpeg(jpeg)) return result;
    const std::size_t count = (jpeg.size() + chunkBytes - 1) / chunkBytes;
    result.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const auto part = jpeg.subspan(i * chunkBytes, std::min(chunkBytes, jpeg.size() - i * chunkBytes));
        const Chunk chunk{std::string(version), static_cast<std::int64_t>(i), static_cast<std::int64_t>(count),
                          {part.begin(), part.end()}};
        // "/" unescaped, so the Base64 text goes out as it is.
        const std::string text = core::writeCanonicalJson(chunk.toJson(), {core::JsonSlash::unescaped});
        result.emplace_back(text.begin(), text.end());
    }
    return result;
}

std::optional<RemoteWallpaper::Picture> RemoteWallpaper::Receiver::receive(std::span<const std::uint8_t> frame) {
    std::optional<Chunk> chunk;
    if (frame.size() <= maxFrameBytes) chunk = Chunk::decode(frame);
    if (!chunk || !isWellFormed(*chunk)) {
        reset();
        return std::nullopt;
    }
    return append(std::move(*chunk));
}

std::optional<RemoteWallpaper::Picture> RemoteWallpaper::Receiver::append(Chunk chunk) {
    if (chunk.index == 0) {
        reset();
        version_ = chunk.version;
        total_ = chunk.total;
    }
    const bool continues = version_ == chunk.version && total_ == chunk.total && next_ == chunk.index;
    if (!continues || jpeg_.size() + chunk.bytes.size() > RemoteHostCoverPolicy::maxBytes) {
        reset();
        return std::nullopt;
    }
    jpeg_.insert(jpeg_.end(), chunk.bytes.begin(), chunk.bytes.end());
    next_ = chunk.index + 1;
    if (next_ != total_) return std::nullopt;

    Picture picture{std::move(*version_), std::move(jpeg_)};
    reset();
    if (!RemoteHostCoverPolicy::isAcceptableJpeg(picture.jpeg)) return std::nullopt;
    return picture;
}

void RemoteWallpaper::Receiver::reset() noexcept {
    version_.reset();
    total_ = 0;
    next_ = 0;
    jpeg_.clear();
}

}  // namespace lumorra::protocol
