/*
 * Answers window server queries from public fields that a test fills in, and logs most queries as
 * text lines. One mutex guards the log, the observer list and the reading of most answers.
 * Observers are registered by raw pointer while the caller owns the returned object, whose
 * destructor takes it off the list again. A reconfiguration is therefore delivered to whatever is
 * registered at the moment the list is copied.
 */
#pragma once

#include "LumorraPlatform/capture/WindowServer.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace lumorra::testing {

// A window server whose answers the test sets; calls are recorded, and reconfigure() tells every
// live observer.
class ScriptedWindowServer final : public platform::WindowServer {
public:
    struct DisplayInfo {
        platform::DisplayPixelSize pixels;
        platform::PlatformRect bounds;
    };

    std::optional<platform::SessionDictionary> sessionDictionary() override {
        std::scoped_lock hold(lock_);
        calls_.push_back("sessionDictionary");
        return session;
    }
    std::uint32_t mainDisplayID() override {
        std::scoped_lock hold(lock_);
        calls_.push_back("mainDisplayID");
        return mainDisplay;
    }
    // The failure flag wins over both lists, then an explicit list, then the map's keys in
    // ascending order. With displays 5 and 2 and no explicit list the answer is 2, 5. An empty map
    // gives an empty list, not nullopt.
    std::optional<std::vector<std::uint32_t>> activeDisplayIDs() override {
        std::scoped_lock hold(lock_);
        calls_.push_back("activeDisplayIDs");
        if (activeDisplaysFail) return std::nullopt;
        if (activeDisplays) return activeDisplays;
        std::vector<std::uint32_t> ids;
        for (const auto& [id, info] : displays) ids.push_back(id);
        return ids;
    }
    // Looks only in `displays`, so an id listed just in `activeDisplays` yields nullopt. The call
    // is logged either way.
    std::optional<platform::DisplayPixelSize> displayPixelSize(std::uint32_t id) override {
        std::scoped_lock hold(lock_);
        calls_.push_back("displayPixelSize " + std::to_string(id));
        const auto found = displays.find(id);
        if (found == displays.end()) return std::nullopt;
        return found->second.pixels;
    }
    std::optional<platform::PlatformRect> displayBounds(std::uint32_t id) override {
        std::scoped_lock hold(lock_);
        calls_.push_back("displayBounds " + std::to_string(id));
        const auto found = displays.find(id);
        if (found == displays.end()) return std::nullopt;
        return found->second.bounds;
    }
    std::vector<platform::PlatformDictionary> windowList() override {
        std::scoped_lock hold(lock_);
        calls_.push_back("windowList");
        return windows;
    }
    // Takes no lock and adds no line to calls().
    std::int64_t modalPanelLevel() override { return modalLevel; }
    // The requested ids affect neither the answer nor the logged line.
    std::optional<platform::BGRAPicture> imageOfWindows(const std::vector<std::uint32_t>&) override {
        std::scoped_lock hold(lock_);
        calls_.push_back("imageOfWindows");
        return windowsImage;
    }
    std::optional<platform::BGRAPicture> imageOfOnScreenWindows(const platform::PlatformRect&) override {
        std::scoped_lock hold(lock_);
        calls_.push_back("imageOfOnScreenWindows");
        return screenImage;
    }
    // The id goes into the log only; every display gets the same picture as
    // imageOfOnScreenWindows.
    std::optional<platform::BGRAPicture> imageOfDisplay(std::uint32_t id) override {
        std::scoped_lock hold(lock_);
        calls_.push_back("imageOfDisplay " + std::to_string(id));
        return screenImage;
    }
    bool preflightScreenCapture() override {
        std::scoped_lock hold(lock_);
        calls_.push_back("preflightScreenCapture");
        return preflight;
    }
    std::unique_ptr<Observation> observeReconfiguration(std::function<void()> changed) override {
        // Created before the lock is taken, so if push_back throws, the lock is released before
        // the destructor of Registered locks the same mutex.
        auto observation = std::make_unique<Registered>(this, std::move(changed));
        std::scoped_lock hold(lock_);
        observers_.push_back(observation.get());
        return observation;
    }

    // Tells every live observer, outside the lock.
    void reconfigure() {
        // The callbacks are copied so that they can run unlocked: one that queries this server or
        // ends its observation would otherwise lock a non-recursive mutex twice.
        std::vector<std::function<void()>> targets;
        {
            std::scoped_lock hold(lock_);
            for (Registered* observer : observers_) targets.push_back(observer->changed);
        }
        for (auto& target : targets) target();
    }

    // Observations of reconfiguration not ended yet.
    std::size_t observers() const {
        std::scoped_lock hold(lock_);
        return observers_.size();
    }

    std::vector<std::string> calls() const {
        std::scoped_lock hold(lock_);
        return calls_;
    }

    // The answers; set them before the calls.
    std::optional<platform::SessionDictionary> session;
    // Independent of `displays`: until an entry with key 1 is added, displayBounds(1) answers
    // nullopt.
    std::uint32_t mainDisplay = 1;
    std::map<std::uint32_t, DisplayInfo> displays;
    // The active displays in order; unset: the keys of `displays`.
    std::optional<std::vector<std::uint32_t>> activeDisplays;
    bool activeDisplaysFail = false;
    std::int64_t modalLevel = 8;
    std::vector<platform::PlatformDictionary> windows;
    std::optional<platform::BGRAPicture> windowsImage;
    std::optional<platform::BGRAPicture> screenImage;
    bool preflight = true;

private:
    struct Registered final : Observation {
        Registered(ScriptedWindowServer* server, std::function<void()> changed) : server(server), changed(std::move(changed)) {}
        // Reaches through a raw pointer, so the server must outlive every observation it handed
        // out.
        ~Registered() override {
            std::scoped_lock hold(server->lock_);
            std::erase(server->observers_, this);
        }
        ScriptedWindowServer* server;
        std::function<void()> changed;
    };

    mutable std::mutex lock_;
    std::vector<std::string> calls_;
    // Not owned; an entry is valid because its destructor erases it.
    std::vector<Registered*> observers_;
};

}  // namespace lumorra::testing
