#pragma once

// The large tray model line both tray benchmarks feed: 2,000 sessions padded through their sublabels
// to 1 MiB, as the UI shell sends it when an account has that many sessions.
#include "TrayPanelKit/model/PanelModel.h"
#include "TrayPanelKit/testing/PanelModelWriter.h"

#include <cstdint>
#include <string>

namespace lumorra::tray::bench {

inline constexpr std::size_t kLargeModelSessions = 2000;
inline constexpr std::size_t kLargeModelLineBytes = 1 << 20;

inline PanelEntry largeModelSession(std::size_t i, const std::string& padding) {
    PanelEntry entry;
    entry.type = "item";
    entry.label = "R\xc3\xa9sum\xc3\xa9 session " + std::to_string(i) + " \xc3\xa9t\xc3\xa9 caf\xc3\xa9";
    entry.icon = "message-square";
    entry.sublabel = padding;
    entry.action = static_cast<std::int64_t>(i);
    entry.checked = i % 7 == 0;
    entry.tone = "online";
    entry.logos = std::vector<std::string>{"codex", "grok"};
    entry.quota = std::vector<PanelQuotaRing>{{"codex", 42.5, false, "Codex 42%", true, false},
                                              {"grok", 7.0, true, "Grok 7%", std::nullopt, true}};
    return entry;
}

inline PanelModel largeModel(std::int64_t revision, const std::string& padding) {
    PanelModel model;
    model.revision = revision;
    model.language = "en";
    model.panel.emplace();
    model.panel->scope = "account";
    for (std::size_t i = 0; i < kLargeModelSessions; ++i) model.panel->sessions.push_back(largeModelSession(i, padding));
    return model;
}

// The line (no line feed) of a model at `revision`, padded to about 1 MiB.
inline std::string largeModelLine(std::int64_t revision) {
    const std::size_t bare = testing::writePanelModelLine(largeModel(revision, "")).size();
    const std::size_t pad = kLargeModelLineBytes > bare ? (kLargeModelLineBytes - bare) / kLargeModelSessions : 0;
    return testing::writePanelModelLine(largeModel(revision, std::string(pad, 'x')));
}

}  // namespace lumorra::tray::bench
