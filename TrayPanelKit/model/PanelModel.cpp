/*
 * Turns one JSON document into a PanelModel or throws PanelModelError. decodePanelModel parses the
 * bytes strictly, and readModel then descends through the sections to the entries, which may nest.
 * Each reader returns a finished value and errors travel as exceptions, so a caller gets a whole
 * model or none.
 */
#include "TrayPanelKit/model/PanelModel.h"

#include "LumorraCore/json/JsonReader.h"
#include "LumorraCore/json/StrictJson.h"

namespace lumorra::tray {

namespace {

using core::JsonReader;

// A list member: every element must decode.
template <class Element, class Read>
std::vector<Element> readList(const JsonReader& list, Read read) {
    std::vector<Element> out;
    // A read that throws leaves the loop at once, so a list with one bad element is not shortened
    // but fails the whole document.
    for (const JsonReader& element : list.elements()) out.push_back(read(element));
    return out;
}

// Keeps a missing member apart from an empty list: the first gives nullopt, the second an empty
// vector.
template <class Element, class Read>
std::optional<std::vector<Element>> optionalList(const JsonReader& object, std::string_view key, Read read) {
    const std::optional<JsonReader> member = object.optionalField(key);
    if (!member) return std::nullopt;
    return readList<Element>(*member, read);
}

std::string readString(const JsonReader& reader) { return reader.read<std::string>(); }

PanelQuotaRing readRing(const JsonReader& value) {
    const JsonReader ring = value.object();
    PanelQuotaRing out;
    out.brand = ring.required<std::string>("brand");
    out.remaining = ring.optional<double>("remaining");
    out.stale = ring.required<bool>("stale");
    out.label = ring.required<std::string>("label");
    out.preferred = ring.optional<bool>("preferred");
    out.busy = ring.optional<bool>("busy");
    return out;
}

// Recursion is bounded by the parser's depth limit.
PanelEntry readEntry(const JsonReader& value) {
    // Strings such as type and tone are stored as they come; their values are not checked against
    // a known set here.
    const JsonReader entry = value.object();
    PanelEntry out;
    out.type = entry.required<std::string>("type");
    out.label = entry.optional<std::string>("label");
    out.icon = entry.optional<std::string>("icon");
    out.sublabel = entry.optional<std::string>("sublabel");
    out.enabled = entry.optional<bool>("enabled");
    out.checked = entry.optional<bool>("checked");
    out.accelerator = entry.optional<std::string>("accelerator");
    out.action = entry.optional<std::int64_t>("action");
    out.logos = optionalList<std::string>(entry, "logos", readString);
    out.quota = optionalList<PanelQuotaRing>(entry, "quota", readRing);
    out.tone = entry.optional<std::string>("tone");
    out.folderId = entry.optional<std::string>("folderId");
    out.collapsed = entry.optional<bool>("collapsed");
    // Children are read by the same function. An entry without this member keeps nullopt, which
    // PanelEntry::children shows as an empty list.
    out.entries = optionalList<PanelEntry>(entry, "entries", readEntry);
    return out;
}

std::vector<PanelEntry> requiredEntries(const JsonReader& object, std::string_view key) {
    return readList<PanelEntry>(object.field(key), readEntry);
}

PanelStage readStage(const JsonReader& value) {
    const JsonReader stage = value.object();
    return PanelStage{
        .mood = stage.required<std::string>("mood"),
        .title = stage.required<std::string>("title"),
        .detail = stage.optional<std::string>("detail"),
        .dim = stage.optional<bool>("dim"),
    };
}

PanelSections readSections(const JsonReader& value) {
    const JsonReader panel = value.object();
    PanelSections out;
    out.scope = panel.required<std::string>("scope");
    if (const auto stage = panel.optionalField("stage")) out.stage = readStage(*stage);
    out.prefix = requiredEntries(panel, "prefix");
    out.header = requiredEntries(panel, "header");
    out.navigation = requiredEntries(panel, "navigation");
    out.sessions = requiredEntries(panel, "sessions");
    out.workspace = requiredEntries(panel, "workspace");
    out.controls = requiredEntries(panel, "controls");
    out.footer = requiredEntries(panel, "footer");
    return out;
}

PanelModel readModel(const JsonReader& value) {
    const JsonReader root = value.object();
    PanelModel out;
    out.revision = root.required<std::int64_t>("revision");
    out.language = root.required<std::string>("language");
    out.badge = root.required<bool>("badge");
    out.entries = requiredEntries(root, "entries");
    // Without this member out.panel stays empty, and scope() then answers with the signed-out
    // scope.
    if (const auto panel = root.optionalField("panel")) out.panel = readSections(*panel);
    return out;
}

}  // namespace

// Gives a scope with or without a panel, so PanelController::receive can bind its state in either
// case.
std::string PanelModel::scope() const { return panel ? panel->scope : std::string(kSignedOutScope); }

PanelModel decodePanelModel(std::span<const std::uint8_t> bytes) {
    // Parse errors and read errors both become PanelModelError, the one type
    // PanelController::receive catches. Other exceptions pass through unchanged.
    try {
        const nlohmann::json value = core::parseStrictJson(bytes);
        return readModel(JsonReader(value));
    } catch (const core::StrictJsonError& error) {
        throw PanelModelError(error.description());
    } catch (const core::JsonReadError& error) {
        throw PanelModelError(error.description());
    }
}

// Views the same characters as bytes without copying them; the text has to last only for the call.
PanelModel decodePanelModel(std::string_view text) {
    return decodePanelModel(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

}  // namespace lumorra::tray
