#pragma once

#include <cstdint>
#include <memory>
#include <span>

namespace lumorra::platform {

// A short sound held in memory, played on the default output.
class CuePlayer {
public:
    virtual ~CuePlayer() = default;

    // Plays from the beginning; false when playing could not start.
    virtual bool play() = 0;
    virtual double duration() const = 0;  // seconds
    virtual void stop() = 0;
};

class CuePlayerFactory {
public:
    virtual ~CuePlayerFactory() = default;

    // None when the WAV image cannot be read or no player can be made.
    virtual std::unique_ptr<CuePlayer> make(std::span<const std::uint8_t> wav) = 0;
};

}  // namespace lumorra::platform
