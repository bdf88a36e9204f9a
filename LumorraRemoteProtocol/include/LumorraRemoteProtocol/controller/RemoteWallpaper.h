#pragma once

#include "LumorraCore/json/JsonReader.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lumorra::protocol {

// The host's desktop picture on the session's "wallpaper-v1" channel: the controller's request, and
// the JPEG split into at most six JSON chunk frames that the controller reassembles.
struct RemoteWallpaper {
    // The size of every chunk but the last.
    static constexpr std::size_t chunkBytes = 16384;
    static constexpr std::int64_t maxChunks = 6;
    // A full chunk frame is about 22,000 bytes.
    static constexpr std::size_t maxFrameBytes = 24000;

    // 64 characters "0"-"9" / "a"-"f": the fingerprint of the picture's file. Upper case is not one.
    static bool isVersion(std::string_view text) noexcept;

    // {"known": the version the controller already shows, or ""}.
    struct Request {
        std::string known;

        nlohmann::json toJson() const;
        static Request fromJson(const core::JsonReader& reader);
        bool operator==(const Request&) const = default;
    };

    // One frame: {"version", "index", "total", "bytes" (standard Base64)}, all required.
    struct Chunk {
        std::string version;
        std::int64_t index = 0;
        std::int64_t total = 0;
        std::vector<std::uint8_t> bytes;

        nlohmann::json toJson() const;
        static Chunk fromJson(const core::JsonReader& reader);
        // A frame read strictly as a chunk, whatever its sizes and indices; none when it does not read.
        static std::optional<Chunk> decode(std::span<const std::uint8_t> frame);
        bool operator==(const Chunk&) const = default;
    };

    struct Picture {
        std::string version;
        std::vector<std::uint8_t> jpeg;
        bool operator==(const Picture&) const = default;
    };

    // The frames of a picture in index order (UTF-8 JSON, "/" unescaped); none for a version that is
    // not one or a JPEG the cover policy refuses.
    static std::vector<std::vector<std::uint8_t>> frames(std::string_view version, std::span<const std::uint8_t> jpeg);

    // Reassembles the frames of one picture. Any frame that does not continue the picture in order
    // drops all progress; a frame with index 0 always starts over.
    class Receiver {
    public:
        // The picture once its last chunk has arrived and it passes the cover policy's JPEG check.
        std::optional<Picture> receive(std::span<const std::uint8_t> frame);

        const std::optional<std::string>& version() const noexcept { return version_; }
        std::int64_t total() const noexcept { return total_; }
        std::int64_t next() const noexcept { return next_; }
        const std::vector<std::uint8_t>& jpeg() const noexcept { return jpeg_; }

        bool operator==(const Receiver&) const = default;

    private:
        void reset() noexcept;
        std::optional<Picture> append(Chunk chunk);

        std::optional<std::string> version_;
        std::int64_t total_ = 0;
        std::int64_t next_ = 0;
        std::vector<std::uint8_t> jpeg_;
    };
};

}  // namespace lumorra::protocol
