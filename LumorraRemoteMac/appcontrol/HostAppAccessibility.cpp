/*
 * Lists applications, their windows and browser web areas as targets, then reads and operates them
 * through the accessibility interface. observe() walks a target's tree and keeps two maps by
 * random element id: the elements that can be acted on, with the signature and scope seen then,
 * and all the recorded ones. apply() takes an id from the first map and acts only if the live
 * element still matches; evaluate() takes an id from the second or searches by text. All three
 * validate the target first, and the tree walks are bounded by time and counts.
 */
#include "LumorraRemoteMac/appcontrol/HostAppAccessibility.h"

#include "LumorraCore/crypto/Uuid.h"
#include "LumorraCore/text/Utf8.h"
#include "LumorraRemoteMac/appcontrol/HostAppControlError.h"
#include "appcontrol/HostAppElements.h"
#include "appcontrol/HostAppWindowImage.h"

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <deque>
#include <unordered_set>

namespace lumorra::host {

using platform::AccessibilityElement;
using platform::RunningApplicationInfo;

namespace {

// Checked when an observation is made and again in apply(), so an action outside this list is
// neither recorded nor performed, even if the element offers it.
constexpr std::string_view allowedActions[] = {"AXPress", "AXIncrement", "AXDecrement", "AXShowMenu", "AXConfirm", "AXCancel"};
// A role outside this list is never reported as settable, whatever the element itself answers.
constexpr std::string_view settableRoles[] = {"AXTextField", "AXTextArea", "AXComboBox"};
constexpr std::string_view searchAttributes[] = {"AXTitle", "AXDescription", "AXValue", "AXIdentifier"};
// Roles whose value is their selection.
constexpr std::string_view selectionValueRoles[] = {"AXCheckBox", "AXRadioButton"};
constexpr const char* tabLimitation =
    "Exposed web area only; navigation or tab switching requires discovering and binding a fresh target.";

template <std::size_t N>
bool among(const std::string_view (&table)[N], std::string_view text) {
    return std::find(std::begin(table), std::end(table), text) != std::end(table);
}

core::Duration seconds(double value) {
    return std::chrono::duration_cast<core::Duration>(std::chrono::duration<double>(value));
}

// Full folding can change the length of a text: the German sharp s becomes "ss". Positions in the
// result therefore do not map back to the input, and both sides of a comparison have to be folded.
std::u16string folded(std::string_view text) {
    icu::UnicodeString unicode =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    unicode.foldCase(U_FOLD_CASE_DEFAULT);
    return {unicode.getBuffer(), static_cast<std::size_t>(unicode.length())};
}

// The needle must already be folded. Only the text is folded here, so a caller folds its query
// once for a whole walk.
bool foldedContains(std::string_view text, const std::u16string& foldedNeedle) {
    return folded(text).find(foldedNeedle) != std::u16string::npos;
}

// A case-insensitive "contains" by full Unicode case folding (the root locale's rules).
class QueryMatch {
public:
    // An empty query is stored as none, so inForce() is false and the walk records without
    // filtering.
    explicit QueryMatch(const std::optional<std::string>& query) {
        if (query && !query->empty()) query_ = folded(*query);
    }
    bool inForce() const noexcept { return query_.has_value(); }
    // Call only when inForce() is true: the optional is dereferenced without a test.
    bool in(std::string_view text) const { return foldedContains(text, *query_); }

private:
    std::optional<std::u16string> query_;
};

std::int64_t millisecondsSince1970(core::WallPoint point) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(point.time_since_epoch()).count();
}

// The pointer refers to the string inside the object, so it holds only while the object lives
// unchanged. Null stands both for a missing key and for a value that is not text.
const std::string* textAt(const nlohmann::json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string()) return nullptr;
    return found->get_ptr<const std::string*>();
}

bool contains(const std::vector<std::string>& list, std::string_view text) {
    return std::find(list.begin(), list.end(), text) != list.end();
}

// A selection state exposed as a number: its integer part, 0 or not.
std::optional<std::string> selectionOfNumber(const platform::AccessibilityValue& value) {
    if (const auto* flag = std::get_if<bool>(&value)) return *flag ? "true" : "false";
    const auto* number = std::get_if<platform::AccessibilityNumber>(&value);
    if (!number) return std::nullopt;
    if (const auto* integer = std::get_if<std::int64_t>(&number->value)) return *integer != 0 ? "true" : "false";
    const double real = std::get<double>(number->value);
    // NaN compares unequal to 0 and would read as "true" without this test.
    if (!std::isfinite(real)) return std::nullopt;
    // 0.5 truncates to 0 and reads "false"; -1.5 truncates to -1 and reads "true".
    return std::trunc(real) != 0 ? "true" : "false";
}

}  // namespace

// The launch date is read through this->app because the parameter of the same name has already
// been moved from. This relies on the member app being declared before launchDate, since members
// are initialised in declaration order.
HostAppAccessibility::Target::Target(std::string id, RunningApplicationInfo app, AccessibilityElement root,
                                     std::optional<AccessibilityElement> window, std::string kind,
                                     std::optional<std::string> url, std::string title, nlohmann::json metadata)
    : HostAppControlTarget(std::move(id), std::move(metadata)),
      app(std::move(app)),
      launchDate(this->app.launchDate),
      root(std::move(root)),
      window(std::move(window)),
      kind(std::move(kind)),
      url(std::move(url)),
      title(std::move(title)) {}

HostAppAccessibility::Observation::Observation(nlohmann::json fields, std::map<std::string, Element> elements,
                                               std::map<std::string, AccessibilityElement> readable)
    : HostAppControlObservation(std::move(fields)), elements(std::move(elements)), readable(std::move(readable)) {}

// These are compared as plain text with a program's bundle identifier, the two paths included. A
// set given to the constructor replaces this one rather than adding to it.
std::set<std::string> HostAppAccessibility::defaultBrowserIdentifiers() {
    return {"com.apple.Safari",          "com.google.Chrome",       "com.google.Chrome.canary",
            "org.chromium.Chromium",     "com.microsoft.edgemac",   "com.brave.Browser",
            "company.thebrowser.Browser", "com.operasoftware.Opera", "/usr/lib/firefox-esr/firefox-esr",
            "/usr/lib/chromium/chromium"};
}

HostAppAccessibility::HostAppAccessibility(Services services, std::optional<std::set<std::string>> browserBundleIdentifiers)
    : services_(std::move(services)),
      browserIdentifiers_(browserBundleIdentifiers ? std::move(*browserBundleIdentifiers) : defaultBrowserIdentifiers()) {
    // The methods below dereference the clock unchecked and rely on this fallback. The other
    // services have none here and must be set by the caller.
    if (!services_.clock) services_.clock = &core::defaultClock();
}

HostAppAccessibility::~HostAppAccessibility() = default;

// Without a filter only the applications themselves are listed; windows and tabs are looked up
// just for the ones a filter matches. The filter is compared exactly with the bundle identifier,
// the name and the decimal process id, so two running copies of one program both match by name,
// while "412" picks a single process. A list cut short by time or count is returned as it stands.
std::vector<std::shared_ptr<HostAppControlTarget>> HostAppAccessibility::targets(const std::optional<std::string>& app) {
    platform::Accessibility& ax = *services_.accessibility;
    core::Clock& clock = *services_.clock;
    if (!ax.isProcessTrusted()) throw HostAppControlError("accessibility_permission_required");
    HostAppElements elements(ax, clock);
    const core::UptimePoint start = clock.uptime();
    const core::UptimePoint budgetEnd = start + seconds(listingSeconds);
    std::vector<std::shared_ptr<HostAppControlTarget>> list;
    // Tested between applications and between windows. The tabs of one window are added together,
    // so maxTargets is the point at which listing stops rather than an exact ceiling.
    const auto exhausted = [&] { return list.size() >= maxTargets || clock.uptime() > budgetEnd; };

    const auto add = [&](const RunningApplicationInfo& application, AccessibilityElement root,
                         std::optional<AccessibilityElement> window, const char* kind, std::optional<std::string> url,
                         std::string title) {
        // The id is random and made anew by each call, so one window has a different id in each
        // listing.
        std::string id = core::Uuid::random().upperText();
        nlohmann::json metadata = {{"targetId", id},
                                   {"kind", kind},
                                   {"app", application.localizedName.value_or("")},
                                   {"bundleId", application.bundleIdentifier.value_or("")},
                                   {"pid", application.pid},
                                   {"title", title},
                                   {"driver", "macos_accessibility"},
                                   {"globalInput", false}};
        if (url) metadata["url"] = *url;
        if (std::string_view(kind) == "tab") metadata["limitation"] = tabLimitation;
        // The metadata took its own copies of the id, title and URL above, so the originals can be
        // moved from here.
        list.push_back(std::make_shared<Target>(std::move(id), application, std::move(root), std::move(window), kind,
                                                std::move(url), std::move(title), std::move(metadata)));
    };

    for (const RunningApplicationInfo& application : services_.applications->runningApplications()) {
        if (application.activationPolicy != platform::ActivationPolicy::regular || application.terminated) continue;
        if (exhausted()) break;
        if (app && *app != application.bundleIdentifier.value_or("") && *app != application.localizedName.value_or("") &&
            *app != std::to_string(application.pid)) {
            continue;
        }
        const AccessibilityElement element = ax.applicationElement(application.pid);
        // Set before the AXWindows query below, so that the limit already applies to it.
        ax.setMessagingTimeout(element, messagingTimeout);
        add(application, element, std::nullopt, "app", std::nullopt, application.localizedName.value_or(""));
        if (!app) continue;

        auto windows = elements.children(element, "AXWindows");
        if (windows.size() > maxWindows) windows.resize(maxWindows);
        const bool browser = browserIdentifiers_.contains(application.bundleIdentifier.value_or(""));
        for (const AccessibilityElement& window : windows) {
            // A window target has one element as both root and window. A tab target has the web
            // area as root and the enclosing window beside it, which lets validate() check the two
            // separately.
            add(application, window, window, "window", std::nullopt, elements.string(window, "AXTitle"));
            if (browser) {
                // The search for web areas shares the deadline of the whole listing, so a slow
                // window leaves less time for those after it.
                for (const AccessibilityElement& area : elements.webAreas(window, budgetEnd)) {
                    add(application, area, window, "tab", elements.string(area, "AXURL"),
                        elements.string(area, "AXTitle"));
                }
            }
            if (exhausted()) return list;
        }
    }
    return list;
}

// Tells whether the target still stands for the same running program and the same place in it. The
// process is checked first, then the root element, the window and, for a tab, the URL and
// position. An application target is settled once its root answers, a window target once its
// window is found in the application's list. Callers ask again around slow work, because windows
// can close and pages can change in between.
bool HostAppAccessibility::validate(const HostAppControlTarget& candidate) {
    platform::Accessibility& ax = *services_.accessibility;
    const auto* target = dynamic_cast<const Target*>(&candidate);
    if (!ax.isProcessTrusted() || !target) return false;
    if (target->app.terminated) return false;
    std::optional<RunningApplicationInfo> now;
    for (auto& application : services_.applications->runningApplications()) {
        if (application.pid == target->app.pid) now = std::move(application);
    }
    if (!now || now->terminated) return false;
    // A process id can be reused once its program has ended. If process 500 ends and another
    // program gets 500, the launch date differs and the old target fails here.
    if (now->launchDate != target->launchDate) return false;
    if (now->bundleURL != target->app.bundleURL || now->executableURL != target->app.executableURL) return false;
    HostAppElements elements(ax, *services_.clock);
    // An empty role is taken to mean that the element no longer answers; visit() and read() use
    // the same sign.
    if (elements.string(target->root, "AXRole").empty()) return false;
    if (!target->window) return true;

    const AccessibilityElement application = ax.applicationElement(target->app.pid);
    ax.setMessagingTimeout(application, messagingTimeout);
    const auto windows = elements.children(application, "AXWindows");
    if (std::find(windows.begin(), windows.end(), *target->window) == windows.end()) return false;
    if (target->kind == "window") return true;

    // A page that has navigated reports another URL, so its tab target ends here even if the web
    // area element is still the same. A new listing is needed to bind the new page.
    if (!target->url || *target->url != elements.string(target->root, "AXURL")) return false;
    if (!elements.descendant(target->root, *target->window)) return false;
    // This search has one second of its own, apart from the budget of the caller. If it returns
    // without the root, the tab counts as changed.
    const auto areas = elements.webAreas(*target->window, services_.clock->uptime() + seconds(1));
    return std::find(areas.begin(), areas.end(), target->root) != areas.end();
}

// One observation's walk of the element tree, depth first in document order.
class HostAppAccessibility::Walk {
public:
    // Keeps references to the target and the clock, so a walk must not outlive the observe() call
    // that made it.
    Walk(HostAppAccessibility& backend, const Target& target, const std::optional<std::string>& query)
        : clock_(*backend.services_.clock),
          elements_(*backend.services_.accessibility, clock_),
          target_(target),
          query_(query) {}

    // Returns true when a limit cut the walk short. An explicit stack takes the place of
    // recursion, and visit() pushes children in reverse so that the first one is popped first: for
    // children A and B, B is pushed, then A, and everything queued below A is visited before B.
    bool run() {
        const core::UptimePoint end = clock_.uptime() + seconds(observeSeconds);
        std::vector<std::pair<AccessibilityElement, int>> stack{{target_.root, 0}};
        while (!stack.empty()) {
            // Moved out into locals, because the entry is popped next and visit() pushes onto the
            // same stack, which would leave a reference into it dangling.
            auto [element, depth] = std::move(stack.back());
            stack.pop_back();
            // Elements too deep or already seen are skipped before the limits are tested, so a
            // rest made up of only these does not count as truncated. The visited set also ends
            // cycles, where an element turns up again below itself.
            if (depth > maxDepth || visited_.contains(element)) continue;
            // The element just taken still waits: the walk is cut short even when it was the last one.
            if (records_.size() >= maxRecords || visited_.size() >= maxVisited || clock_.uptime() > end) return true;
            // Elements count as visited whether or not they match the query. maxVisited thus
            // bounds the work when little matches, while maxRecords bounds the output.
            visited_.insert(element);
            visit(element, depth, stack);
        }
        return false;
    }

    HostAppElements& elements() noexcept { return elements_; }
    // The take methods move their members out, so each is called once, after run().
    nlohmann::json takeRecords() { return std::move(records_); }
    std::map<std::string, Element> takeActionable() { return std::move(actionable_); }
    std::map<std::string, AccessibilityElement> takeReadable() { return std::move(readable_); }

private:
    // Queues the children of an element and records it if it matches the query. Queuing comes
    // before the query test, so a match below a parent that does not match is still found. The
    // children of a secure element are never queued.
    void visit(const AccessibilityElement& element, int depth, std::vector<std::pair<AccessibilityElement, int>>& stack) {
        const std::string role = elements_.string(element, "AXRole");
        if (role.empty()) return;  // and nothing below it
        std::string id = core::Uuid::random().upperText();
        const bool secure = elements_.isSecure(element);
        std::map<std::string, std::string> signature = elements_.signature(element, secure);
        if (!secure) {
            auto children = elements_.children(element, "AXChildren");
            if (children.size() > maxChildren) children.resize(maxChildren);
            for (auto child = children.rbegin(); child != children.rend(); ++child) stack.emplace_back(*child, depth + 1);
        }
        // For an element that is not secure, the keys looked up here must be ones that signature()
        // sets itself. operator[] adds an empty entry for a missing key, and the stored map would
        // then differ from the fresh one that apply() compares it with.
        const std::string& title = signature["AXTitle"];
        const std::string& description = signature["AXDescription"];
        // A secure element's signature holds no value: a query never matches it by its value.
        const std::string value = secure ? std::string() : signature["AXValue"];
        // A match in one of the four texts is enough. Leaving here, before the actions, scope and
        // bounds are looked up, spares those requests for elements that do not match.
        if (query_.inForce() && !query_.in(role) && !query_.in(title) && !query_.in(description) && !query_.in(value)) {
            return;
        }

        std::vector<std::string> actions;
        bool settable = false;
        if (!secure) {
            for (auto& action : elements_.actions(element)) {
                if (among(allowedActions, action)) actions.push_back(std::move(action));
            }
            // Text fields inside web content are excluded even if they would accept a value.
            if (among(settableRoles, role) && !elements_.isWebContent(element)) {
                const auto answer = elements_.accessibility().isAttributeSettable(element, "AXValue");
                const auto* flag = std::get_if<bool>(&answer);
                // An answer that is not a flag, such as an error, counts as not settable.
                settable = flag && *flag;
            }
        }
        if (!actions.empty() || settable) {
            // Without scope stamps apply() could not tell later whether this is still the same
            // element, so it stays out of the actionable map. Its record still lists its actions,
            // and an attempt to use its id ends in element_not_observed.
            if (auto scope = elements_.scopeStamps(element, target_.root)) {
                actionable_.emplace(id, Element{element, signature, actions, settable, std::move(*scope)});
            }
        }

        nlohmann::json record = {{"elementId", id},
                                 {"depth", depth},
                                 {"role", role},
                                 {"title", title},
                                 {"description", description},
                                 {"value", secure ? std::string("[protected]") : value},
                                 {"actions", actions},
                                 {"settable", settable}};
        const auto enabled = elements_.accessibility().copyAttribute(element, "AXEnabled");
        const auto* flag = std::get_if<bool>(&enabled);
        // An element that does not give AXEnabled as a flag is taken to be enabled; apply() treats
        // it the same way and refuses only an explicit false.
        record["enabled"] = flag ? *flag : true;
        if (const auto frame = elements_.bounds(element)) {
            record["bounds"] = {{"x", frame->x}, {"y", frame->y}, {"width", frame->width}, {"height", frame->height}};
        }
        records_.push_back(std::move(record));
        // The id is moved from last, after the record and the actionable entry have taken their
        // copies.
        readable_.emplace(std::move(id), element);
    }

    core::Clock& clock_;
    HostAppElements elements_;
    const Target& target_;
    QueryMatch query_;
    std::unordered_set<AccessibilityElement, platform::AccessibilityElementHash> visited_;
    nlohmann::json records_ = nlohmann::json::array();
    std::map<std::string, Element> actionable_;
    std::map<std::string, AccessibilityElement> readable_;
};

// The target is validated before the walk and again once the walk and the image are done. A window
// that closes midway thus ends in target_changed instead of an observation that mixes two states.
std::shared_ptr<HostAppControlObservation> HostAppAccessibility::observe(const HostAppControlTarget& candidate,
                                                                         bool screenshot, std::int64_t maxEdge,
                                                                         const std::optional<std::string>& query) {
    const auto* target = dynamic_cast<const Target*>(&candidate);
    if (!target || !validate(*target)) throw HostAppControlError("target_changed");
    Walk walk(*this, *target, query);
    const bool truncated = walk.run();
    nlohmann::json fields = {{"elements", walk.takeRecords()},
                             {"truncated", truncated},
                             {"backgroundInput", "accessibility_only"},
                             {"capturedAt", millisecondsSince1970(services_.clock->wall())}};
    if (screenshot) {
        nlohmann::json image = hostAppWindowImage(*target, maxEdge, walk.elements(), *services_.windows);
        // The image fields join the others at the top level, and one with an equal name would
        // replace the field set above.
        for (auto& [key, value] : image.items()) fields[key] = std::move(value);
    }
    if (!validate(*target)) throw HostAppControlError("target_changed");
    return std::make_shared<Observation>(std::move(fields), walk.takeActionable(), walk.takeReadable());
}

// Performs one press or set_value on an element of an earlier observation. The tests come first
// and throw a code; the only call meant to change the application is the final performAction() or
// setAttribute(). Success means that the call was accepted, not that it had the wished effect, so
// the result asks for verification.
nlohmann::json HostAppAccessibility::apply(const nlohmann::json& action, const HostAppControlTarget& candidate,
                                           const HostAppControlObservation& observed) {
    const auto* target = dynamic_cast<const Target*>(&candidate);
    const auto* observation = dynamic_cast<const Observation*>(&observed);
    if (!target || !observation || !validate(*target)) throw HostAppControlError("target_changed");

    // Only actionable elements are kept: a read-only record's id names nothing here.
    const std::string* elementId = textAt(action, "elementId");
    if (!elementId) throw HostAppControlError("element_not_observed");
    const auto entry = observation->elements.find(*elementId);
    if (entry == observation->elements.end()) throw HostAppControlError("element_not_observed");
    const Element& remembered = entry->second;

    platform::Accessibility& ax = *services_.accessibility;
    HostAppElements elements(ax, *services_.clock);
    const AccessibilityElement& element = remembered.ax;
    // The order matters: the fresh signature is taken as for a non-secure element, which holds
    // only because isSecure() was asked just before. The signature covers title, description and
    // value, so a button seen as "Send" that now reads "Delete" is refused.
    if (!elements.descendant(element, target->root) || elements.isSecure(element) ||
        elements.signature(element, false) != remembered.signature) {
        throw HostAppControlError("element_changed");
    }
    // Equal texts do not prove that it is the same element, as two rows of a list can hold buttons
    // with one title. The scope stamps must therefore match the remembered ones as well.
    const auto scope = elements.scopeStamps(element, target->root);
    if (!scope || *scope != remembered.scope) throw HostAppControlError("element_changed");

    const auto enabled = ax.copyAttribute(element, "AXEnabled");
    if (const auto* flag = std::get_if<bool>(&enabled); flag && !*flag) throw HostAppControlError("element_disabled");

    const std::optional<RunningApplicationInfo> frontBefore = services_.applications->frontmostApplication();

    const std::string* kind = textAt(action, "kind");
    if (!kind) throw HostAppControlError("background_action_required");
    platform::AccessibilityStatus status = platform::AccessibilityStatus::failure;
    if (*kind == "press") {
        const std::string* named = textAt(action, "action");
        // AXPress is only a default and passes through the same tests, so an element that offers
        // nothing but AXIncrement refuses it. The name must be allowed, have been offered at the
        // observation and still be offered now.
        const std::string name = named ? *named : std::string("AXPress");
        if (!among(allowedActions, name) || !contains(remembered.actions, name) ||
            !contains(elements.actions(element), name)) {
            throw HostAppControlError("background_action_unsupported");
        }
        status = ax.performAction(element, name);
    } else if (*kind == "set_value") {
        const std::string* value = textAt(action, "value");
        // The length is counted in graphemes, so an emoji built from several code points counts as
        // one character.
        if (!remembered.settable || !value || core::graphemeCount(*value) > maxValueCharacters) {
            throw HostAppControlError("background_action_unsupported");
        }
        // Asked again because a field that was settable at the observation may have become
        // read-only since.
        const auto settable = ax.isAttributeSettable(element, "AXValue");
        const auto* flag = std::get_if<bool>(&settable);
        if (!flag || !*flag) throw HostAppControlError("background_action_unsupported");
        status = ax.setAttribute(element, "AXValue", *value);
    } else {
        throw HostAppControlError("background_action_required");
    }

    // The program may or may not have acted when it did not answer in time.
    if (status == platform::AccessibilityStatus::cannotComplete) throw HostAppControlError("result_unknown");
    // The choice of code matters to actMany(): it reports result_unknown as "unknown" and other
    // codes as "rejected".
    if (status != platform::AccessibilityStatus::success) throw HostAppControlError("background_action_unsupported");
    const std::optional<RunningApplicationInfo> frontAfter = services_.applications->frontmostApplication();
    // Only process ids are compared, so a switch between two windows of one program is not a
    // change of focus. The first test also guards the second: with one side empty it is already
    // true, and the process ids are not read.
    const bool focusChanged =
        frontBefore.has_value() != frontAfter.has_value() || (frontBefore && frontBefore->pid != frontAfter->pid);
    return {{"applied", 1}, {"delivery", "accessibility"}, {"focusChanged", focusChanged}, {"verificationRequired", true}};
}

// Turns an exception of whatever type into unknown, so a caller that polls a postcondition need
// not handle failures of the accessibility calls.
HostAppExpectReading HostAppAccessibility::evaluate(const HostAppExpect& expect, const HostAppControlTarget& candidate,
                                                    const HostAppControlObservation* observation) {
    try {
        const auto* target = dynamic_cast<const Target*>(&candidate);
        if (!target) return HostAppExpectReading::unknown;
        return read(expect, *target, observation);
    } catch (...) {
        return HostAppExpectReading::unknown;
    }
}

// Finds the element, reads one field as text and compares it. unknown means that the question
// could not be answered; notMet means that it was answered and the condition does not hold.
HostAppExpectReading HostAppAccessibility::read(const HostAppExpect& expect, const Target& target,
                                                const HostAppControlObservation* observation) {
    using Reading = HostAppExpectReading;
    if (!validate(target)) return Reading::unknown;
    HostAppElements elements(*services_.accessibility, *services_.clock);

    std::optional<AccessibilityElement> found;
    if (expect.elementId) {
        const auto* typed = dynamic_cast<const Observation*>(observation);
        if (!typed || typed->readable.empty()) return Reading::unknown;
        const auto entry = typed->readable.find(*expect.elementId);
        // An id that the observation does not contain says nothing about the application, so the
        // answer is unknown rather than notMet.
        if (entry == typed->readable.end()) return Reading::unknown;
        // A recorded element that has left the tree or lost its role leaves found empty, and is
        // judged below as absent.
        if (elements.descendant(entry->second, target.root) && !elements.string(entry->second, "AXRole").empty()) {
            found = entry->second;
        }
    } else if (expect.query) {
        found = find(*expect.query, target.root);
    }

    if (!found) {
        if (std::holds_alternative<HostAppExpect::Absent>(expect.match)) return Reading::met;
        const auto* equals = std::get_if<HostAppExpect::Equals>(&expect.match);
        // This is the second way to ask for absence: the field exists compared with "false". A
        // title compared with "false" does not ask for it, so a missing element gives notMet
        // there.
        const bool absenceStated = equals && expect.field == HostAppExpect::Field::exists && equals->text == "false";
        return absenceStated ? Reading::met : Reading::notMet;
    }

    std::optional<std::string> text;
    switch (expect.field) {
        case HostAppExpect::Field::value:
            // A secure value is not read, so a condition on it can be neither confirmed nor
            // refuted.
            if (elements.isSecure(*found)) return Reading::unknown;
            text = elements.string(*found, "AXValue");
            break;
        case HostAppExpect::Field::title: text = elements.string(*found, "AXTitle"); break;
        case HostAppExpect::Field::selected: {
            const auto selected = services_.accessibility->copyAttribute(*found, "AXSelected");
            // A flag under AXSelected decides. Without one, a check box or radio button is judged
            // by its value, where 1 reads "true" and 0 "false". For other roles the text stays
            // empty and the reading is unknown.
            if (const auto* flag = std::get_if<bool>(&selected)) {
                text = *flag ? "true" : "false";
            } else if (among(selectionValueRoles, elements.string(*found, "AXRole"))) {
                text = selectionOfNumber(services_.accessibility->copyAttribute(*found, "AXValue"));
            }
            break;
        }
        case HostAppExpect::Field::exists: text = "true"; break;
    }
    if (!text) return Reading::unknown;

    // The comparison is exact, unlike the case-folded search that may have found the element:
    // "Saved" does not equal "saved".
    if (const auto* equals = std::get_if<HostAppExpect::Equals>(&expect.match)) {
        return *text == equals->text ? Reading::met : Reading::notMet;
    }
    if (const auto* part = std::get_if<HostAppExpect::Contains>(&expect.match)) {
        return text->find(part->text) != std::string::npos ? Reading::met : Reading::notMet;
    }
    return Reading::notMet;  // absent, yet there it is
}

// Searches breadth first from the root itself, so a match nearer the root wins over a deeper one
// that comes earlier in the document. Secure elements are neither read nor entered. No visited set
// is kept: in a tree with a cycle, the time limit and maxFindExamined end the search.
std::optional<AccessibilityElement> HostAppAccessibility::find(const std::string& query, const AccessibilityElement& root) {
    core::Clock& clock = *services_.clock;
    HostAppElements elements(*services_.accessibility, clock);
    const core::UptimePoint end = clock.uptime() + seconds(findSeconds);
    const std::u16string needle = folded(query);
    std::deque<AccessibilityElement> queue{root};
    std::size_t examined = 0;
    while (!queue.empty() && clock.uptime() <= end) {
        const AccessibilityElement element = std::move(queue.front());
        queue.pop_front();
        if (!elements.isSecure(element)) {
            for (const auto attribute : searchAttributes) {
                if (foldedContains(elements.string(element, attribute), needle)) return element;
            }
            auto children = elements.children(element, "AXChildren");
            if (children.size() > maxChildren) children.resize(maxChildren);
            for (auto& child : children) queue.push_back(std::move(child));
        }
        // Secure elements count as well, since asking whether they are secure takes time too.
        if (++examined >= maxFindExamined) break;
    }
    return std::nullopt;
}

}  // namespace lumorra::host
