#pragma once

#include "TrayPanelKit/model/PanelEntry.h"
#include "TrayPanelKit/model/PanelModel.h"
#include "TrayPanelKit/stage/LumoFrames.h"
#include "TrayPanelKit/ui/DelayedCall.h"
#include "TrayPanelKit/ui/Label.h"
#include "TrayPanelKit/ui/StackView.h"
#include "TrayPanelKit/ui/View.h"

#include "LumorraCore/async/Asio.h"
#include "LumorraCore/async/Clock.h"
#include "LumorraCore/crypto/Random.h"
#include "LumorraPlatform/desktop/TrayDesktop.h"

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumorra::tray {

// The moods the stage shows and how each moves.
struct StageMotion {
    static constexpr std::array<std::string_view, 9> kKnown = {"idle",       "work",    "ask",  "listen", "dispatch",
                                                                "connecting", "offline", "oops", "sleep"};
    static constexpr std::array<std::string_view, 5> kBlinking = {"idle", "work", "dispatch", "connecting", "listen"};
    static bool known(std::string_view mood) noexcept;
    static bool blinks(std::string_view mood) noexcept;
};

// What the stage's motion runs on: the main executor and clock for its timers, the random source of the
// blink delays, and the desktop whose reduce-motion setting it follows.
struct StageServices {
    core::asio::any_io_executor mainExecutor;
    core::Clock* clock = &core::defaultClock();
    core::Random* random = &core::systemRandom();
    const platform::TrayDesktop* desktop = nullptr;  // none: motion is never reduced
};

// The card at the top of the panel: the mascot drawn from sprite frames on the left, name, status dot, title
// and detail beside it, and a bar of switches in the top right corner. The card draws y upwards, as its
// layers' geometry is given; the mascot moves with its mood (loops, blinks, squash, entrance and exit).
// Main thread only. Made only by create(), which the timers' weak holds need.
class PanelStageView : public ui::View {
public:
    static constexpr double kHeight = 92;
    static constexpr double kInitialWidth = 320;
    static constexpr ui::Rgba kInk{44 / 255.0, 42 / 255.0, 40 / 255.0, 1};
    static constexpr ui::Rgba kCream{1, 243 / 255.0, 223 / 255.0, 1};
    static constexpr ui::Rgba kMuted{168 / 255.0, 153 / 255.0, 138 / 255.0, 1};
    static constexpr double kDimmedOpacity = 0.42;
    static constexpr double kBlinkSeconds = 0.13;
    static constexpr double kLandingSeconds = 0.7;
    static constexpr double kBlinkMinSeconds = 2.2;
    static constexpr double kBlinkMaxSeconds = 4.6;

    using Pick = std::function<void(const PanelEntry&)>;

    static std::shared_ptr<PanelStageView> create(std::optional<LumoFrames> frames, StageServices services);

    // Texts, dot, accessibility label and, when needed, the mood from the model's stage (or none).
    void apply(const std::optional<PanelStage>& stage, const std::string& fallbackTitle);
    // Rebuilds the switch bar; a press on an unselected switch calls pick with its entry.
    void setSwitches(const std::vector<PanelEntry>& entries, Pick pick);
    // Where the emblem lies, in the card's coordinates (y upwards); zero without frames or emblem.
    ui::Rect emblemRect() const;

    // Panel opening and closing, as the controller frames them.
    void beginEntrance();
    void land();
    void beginExit();
    void stop();

    // For the controller (and tests): the layers and views of the card.
    const std::shared_ptr<ui::Layer>& figure() const noexcept { return figure_; }
    const std::shared_ptr<ui::Layer>& rig() const noexcept { return rig_; }
    const std::shared_ptr<ui::Layer>& body() const noexcept { return body_; }
    const std::shared_ptr<ui::Layer>& emblemLayer() const noexcept { return emblemLayer_; }
    const ui::Label& nameLabel() const noexcept { return *name_; }
    const ui::Label& titleLabel() const noexcept { return *title_; }
    const ui::Label& detailLabel() const noexcept { return *detail_; }
    const ui::View& dot() const noexcept { return *dot_; }
    const ui::StackView& switchBar() const noexcept { return *switches_; }
    const std::optional<LumoFrames>& frames() const noexcept { return frames_; }

    const std::string& mood() const noexcept { return mood_; }
    bool dimmed() const noexcept { return dimmed_; }
    bool landing() const noexcept { return landing_; }
    bool blinkArmed() const noexcept { return blinkTimer_ && blinkTimer_->pending(); }
    // The rasterised frame under the name, if it was shown once and could be drawn.
    ui::ImagePtr frameImage(const std::string& name) const;

    void layout() override;

    // Use create().
    PanelStageView(std::optional<LumoFrames> frames, StageServices services);

private:
    void build();
    void show(const std::string& frame);
    void setMood(const std::string& mood, bool dim, bool pop);
    void startLoops();
    void squash(double y, double x);
    void scheduleBlink();
    void after(double seconds, std::function<void(PanelStageView&)> step);
    bool reduceMotion() const;
    bool windowVisible() const;
    core::UptimePoint now() const;

    std::optional<LumoFrames> frames_;
    StageServices services_;
    std::shared_ptr<ui::Layer> figure_, rig_, body_, emblemLayer_;
    std::shared_ptr<ui::Label> name_, title_, detail_;
    std::shared_ptr<ui::View> dot_;
    std::shared_ptr<ui::StackView> row_, texts_, switches_;
    std::map<std::string, ui::ImagePtr> images_;
    std::string mood_ = "idle";
    bool dimmed_ = false;
    std::unique_ptr<ui::DelayedCall> blinkTimer_;
    bool landing_ = false;
    std::optional<PanelStage> stage_;
    // The delayed steps of blinks and landings; each holds the card weakly and checks again when it runs.
    std::vector<std::unique_ptr<ui::DelayedCall>> steps_;
};

}  // namespace lumorra::tray
