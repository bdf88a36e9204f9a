/*
 * Turns a panel model into one line of JSON by walking it from the root through its sections down
 * to nested entries and quota rings. Required fields are always written, while optional ones pass
 * through put or an explicit check and leave no key when absent.
 */
#include "TrayPanelKit/testing/PanelModelWriter.h"

#include <nlohmann/json.hpp>

namespace lumorra::tray::testing {

namespace {

using nlohmann::json;

// An empty optional adds no key at all, not a null, while a present false or zero is still
// written.
template <class T>
void put(json& object, const char* key, const std::optional<T>& value) {
    if (value) object[key] = *value;
}

json ringJson(const PanelQuotaRing& ring) {
    json out = {{"brand", ring.brand}, {"stale", ring.stale}, {"label", ring.label}};
    put(out, "remaining", ring.remaining);
    put(out, "preferred", ring.preferred);
    put(out, "busy", ring.busy);
    return out;
}

// Declared ahead because an entry can hold entries: the two functions call each other until a
// level has no children.
json entriesJson(const std::vector<PanelEntry>& entries);

json entryJson(const PanelEntry& entry) {
    json out = {{"type", entry.type}};
    put(out, "label", entry.label);
    put(out, "icon", entry.icon);
    put(out, "sublabel", entry.sublabel);
    put(out, "enabled", entry.enabled);
    put(out, "checked", entry.checked);
    put(out, "accelerator", entry.accelerator);
    put(out, "action", entry.action);
    put(out, "logos", entry.logos);
    // Rings are structs that need ringJson, so put can't write them. A present but empty list
    // still comes out as an empty array.
    if (entry.quota) {
        json rings = json::array();
        for (const PanelQuotaRing& ring : *entry.quota) rings.push_back(ringJson(ring));
        out["quota"] = std::move(rings);
    }
    put(out, "tone", entry.tone);
    put(out, "folderId", entry.folderId);
    put(out, "collapsed", entry.collapsed);
    if (entry.entries) out["entries"] = entriesJson(*entry.entries);
    return out;
}

json entriesJson(const std::vector<PanelEntry>& entries) {
    // Starting from an explicit array makes an empty list print as [], where a default json value
    // would print as null.
    json out = json::array();
    for (const PanelEntry& entry : entries) out.push_back(entryJson(entry));
    return out;
}

}  // namespace

std::string writePanelModelLine(const PanelModel& model) {
    json root = {{"revision", model.revision}, {"language", model.language}, {"badge", model.badge},
                 {"entries", entriesJson(model.entries)}};
    if (model.panel) {
        const PanelSections& p = *model.panel;
        json panel = {{"scope", p.scope},
                      {"prefix", entriesJson(p.prefix)},
                      {"header", entriesJson(p.header)},
                      {"navigation", entriesJson(p.navigation)},
                      {"sessions", entriesJson(p.sessions)},
                      {"workspace", entriesJson(p.workspace)},
                      {"controls", entriesJson(p.controls)},
                      {"footer", entriesJson(p.footer)}};
        if (p.stage) {
            json stage = {{"mood", p.stage->mood}, {"title", p.stage->title}};
            put(stage, "detail", p.stage->detail);
            put(stage, "dim", p.stage->dim);
            panel["stage"] = std::move(stage);
        }
        root["panel"] = std::move(panel);
    }
    // Called without an indent, dump puts everything on one line and escapes line breaks inside
    // strings. It adds no newline at the end and throws if a string isn't valid UTF-8.
    return root.dump();
}

}  // namespace lumorra::tray::testing
