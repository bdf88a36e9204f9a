#pragma once

#include "LumorraCore/async/Asio.h"
#include "LumorraPlatform/desktop/CoverWindowServer.h"
#include "LumorraRemoteMac/agentcontrol/HostAgentBarView.h"
#include "LumorraRemoteMac/agentcontrol/HostAgentIndicatorPolicy.h"
#include "LumorraRemoteMac/agentcontrol/HostAgentIndicatorPort.h"
#include "LumorraRemoteProtocol/text/LumorraLocale.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lumorra::host {

// While an agent controls the computer: a bar at the top of the primary screen saying who is in control,
// with Stop (and Continue while paused), and a thin amber border around every screen. The bar never takes
// focus, the borders let every click through, and capture leaves all of them out (registered before
// anything shows). A press made by the agent's own marked input is ignored. Every operation runs on the
// main context; show and hide return once their animations have finished.
class HostAgentIndicator final : public HostAgentIndicatorPort, public std::enable_shared_from_this<HostAgentIndicator> {
public:
    static constexpr const char* barTitle = "Lumorra Agent Control";
    static constexpr const char* borderTitle = "Lumorra Agent Border";
    static constexpr double borderWidth = 3;

    struct Dependencies {
        core::asio::any_io_executor main;
        std::shared_ptr<platform::CoverWindowServer> server;
        protocol::LumorraLanguageSources languages;  // read when no locale is fixed
    };

    // `locale`: a fixed language tag; none follows the user's setting.
    static std::shared_ptr<HostAgentIndicator> create(Dependencies dependencies,
                                                      std::optional<std::string> locale = std::nullopt);
    static std::shared_ptr<HostAgentIndicator> create(Dependencies dependencies, const char* locale) {
        return create(std::move(dependencies), std::optional<std::string>(locale));
    }
    // The older form: Chinese or English.
    static std::shared_ptr<HostAgentIndicator> create(Dependencies dependencies, bool zh);

    // The fixed tag, else the user's choice or the system's languages, read afresh.
    std::string locale() const;

    core::asio::awaitable<bool> show(protocol::AgentControlState state, std::string reason, std::function<void()> onResume,
                                     std::function<void()> onStop) override;
    core::asio::awaitable<void> update(protocol::AgentControlState state) override;
    core::asio::awaitable<void> hide() override;
    core::asio::awaitable<std::vector<HostRect>> blockedRects() override;

    // A press of a bar button; `userData` is the press's user-data field.
    void perform(HostAgentIndicatorPolicy::Action action, std::int64_t userData);

    // For the main context's own readers.
    bool shown() const { return bar_.has_value(); }
    const std::string& reason() const { return reason_; }
    std::optional<platform::CoverWindowServer::Panel> bar() const { return bar_; }
    std::shared_ptr<const HostAgentBarView> barView() const { return barView_; }
    // Each screen's four sides, in the order of the screen list.
    const std::vector<std::array<platform::CoverWindowServer::Panel, 4>>& borders() const { return borders_; }

private:
    HostAgentIndicator(Dependencies dependencies, std::optional<std::string> locale);

    core::asio::awaitable<bool> showHere(protocol::AgentControlState state, std::string reason,
                                         std::function<void()> onResume, std::function<void()> onStop);
    core::asio::awaitable<void> updateHere(protocol::AgentControlState state);
    core::asio::awaitable<void> hideHere();
    std::vector<HostRect> blockedRectsHere() const;

    std::array<platform::CoverWindowServer::Panel, 4> makeBorder(const platform::CoverScreen& screen);
    void registerExclusions();
    template <class F>
    void forEachBorder(F f) const {
        for (const auto& sides : borders_)
            for (const auto side : sides) f(side);
    }
    core::asio::awaitable<void> animate(double seconds, std::function<void()> changes);

    Dependencies deps_;
    std::optional<std::string> preferredLocale_;
    std::optional<platform::CoverWindowServer::Panel> bar_;
    std::shared_ptr<HostAgentBarView> barView_;
    platform::PlatformRect barFrame_;  // the bar's final frame, origin at the bottom left
    std::vector<std::array<platform::CoverWindowServer::Panel, 4>> borders_;
    std::string reason_;
    std::function<void()> onResume_;
    std::function<void()> onStop_;
};

}  // namespace lumorra::host
