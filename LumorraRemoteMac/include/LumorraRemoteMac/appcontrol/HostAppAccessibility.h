#pragma once

#include "LumorraCore/async/Clock.h"
#include "LumorraPlatform/app/Accessibility.h"
#include "LumorraPlatform/app/RunningApplications.h"
#include "LumorraPlatform/capture/WindowServer.h"
#include "LumorraRemoteMac/appcontrol/HostAppControlBackend.h"

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace lumorra::host {

// The accessibility backend of app control: lists applications, windows and browser tabs as targets,
// re-identifies them and observes their element trees, with an optional window or tab screenshot; presses
// observed elements or sets their values through accessibility actions and attribute writes, and reads
// expectations. It never posts input events.
class HostAppAccessibility final : public HostAppControlBackend {
public:
    struct Services {
        std::shared_ptr<platform::Accessibility> accessibility;
        std::shared_ptr<const platform::RunningApplications> applications;
        std::shared_ptr<platform::WindowServer> windows;
        core::Clock* clock = nullptr;  // defaultClock() when null
    };

    // An element's scope: each window or web area above it (itself included) with its title and URL digest.
    using ScopeStamps = std::vector<std::pair<platform::AccessibilityElement, std::string>>;

    class Target final : public HostAppControlTarget {
    public:
        Target(std::string id, platform::RunningApplicationInfo app, platform::AccessibilityElement root,
               std::optional<platform::AccessibilityElement> window, std::string kind, std::optional<std::string> url,
               std::string title, nlohmann::json metadata);

        const platform::RunningApplicationInfo app;
        const std::optional<std::chrono::system_clock::time_point> launchDate;
        const platform::AccessibilityElement root;
        const std::optional<platform::AccessibilityElement> window;
        const std::string kind;  // "app", "window" or "tab"
        const std::optional<std::string> url;
        const std::string title;
    };

    // What an action on an observed element must find unchanged.
    struct Element {
        platform::AccessibilityElement ax;
        std::map<std::string, std::string> signature;
        std::vector<std::string> actions;
        bool settable = false;
        ScopeStamps scope;
    };

    class Observation final : public HostAppControlObservation {
    public:
        Observation(nlohmann::json fields, std::map<std::string, Element> elements,
                    std::map<std::string, platform::AccessibilityElement> readable);

        // The elements that can be acted on, and every recorded element, by element id.
        const std::map<std::string, Element> elements;
        const std::map<std::string, platform::AccessibilityElement> readable;
    };

    static constexpr double messagingTimeout = 0.15;
    static constexpr std::size_t maxTargets = 240;
    static constexpr double listingSeconds = 4;
    static constexpr std::size_t maxWindows = 16;
    static constexpr std::size_t maxRecords = 400;
    static constexpr std::size_t maxVisited = 2000;
    static constexpr int maxDepth = 20;
    static constexpr double observeSeconds = 2;
    static constexpr std::size_t maxChildren = 400;
    static constexpr int jpegQuality = 75;
    static constexpr std::size_t maxValueCharacters = 16384;
    static constexpr double findSeconds = 1;
    static constexpr std::size_t maxFindExamined = 1500;

    // The browsers whose windows are searched for tabs: the desktop's common ones and, here, the executables
    // of Debian's firefox-esr and chromium.
    static std::set<std::string> defaultBrowserIdentifiers();

    explicit HostAppAccessibility(Services services,
                                  std::optional<std::set<std::string>> browserBundleIdentifiers = std::nullopt);
    ~HostAppAccessibility() override;

    std::vector<std::shared_ptr<HostAppControlTarget>> targets(const std::optional<std::string>& app) override;
    bool validate(const HostAppControlTarget& target) override;
    std::shared_ptr<HostAppControlObservation> observe(const HostAppControlTarget& target, bool screenshot,
                                                       std::int64_t maxEdge,
                                                       const std::optional<std::string>& query) override;
    nlohmann::json apply(const nlohmann::json& action, const HostAppControlTarget& target,
                         const HostAppControlObservation& observation) override;
    HostAppExpectReading evaluate(const HostAppExpect& expect, const HostAppControlTarget& target,
                                  const HostAppControlObservation* observation) override;

    const std::set<std::string>& browserIdentifiers() const noexcept { return browserIdentifiers_; }

private:
    class Walk;

    // The first element under `root`, breadth first, one of whose search attributes contains the query
    // regardless of case; secure subtrees are passed over.
    std::optional<platform::AccessibilityElement> find(const std::string& query,
                                                       const platform::AccessibilityElement& root);
    HostAppExpectReading read(const HostAppExpect& expect, const Target& target,
                              const HostAppControlObservation* observation);

    Services services_;
    std::set<std::string> browserIdentifiers_;
};

}  // namespace lumorra::host
