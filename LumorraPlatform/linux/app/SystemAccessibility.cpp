#include "LumorraPlatform/app/SystemAccessibility.h"

#include "linux/support/GLibLoopThread.h"

#include <atspi/atspi.h>
#include <gio/gio.h>

// After libatspi's headers: Xlib's macros (None, Status) would break them.
#include "linux/capture/X11Screen.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <future>
#include <optional>
#include <type_traits>
#include <unordered_map>

namespace lumorra::platform {

namespace {

// libatspi keeps one connection and one cache for the whole process and is not thread-safe: every call
// into it, and the dispatch of its events, runs on this one loop. It lives as long as the process, as
// libatspi's state does (it cannot be handed to a second loop once the first is gone).
detail::GLibLoopThread& atspiLoop() {
    static auto* loop = new detail::GLibLoopThread();
    return *loop;
}

// Runs `work` on the AT-SPI loop and waits for its result; at once when already there.
template <class Work>
std::invoke_result_t<Work&> onAtspi(Work&& work) {
    using Result = std::invoke_result_t<Work&>;
    detail::GLibLoopThread& loop = atspiLoop();
    if (loop.onLoopThread()) return work();
    std::promise<Result> done;
    auto result = done.get_future();
    loop.invoke([&] {
        try {
            if constexpr (std::is_void_v<Result>) {
                work();
                done.set_value();
            } else {
                done.set_value(work());
            }
        } catch (...) {
            done.set_exception(std::current_exception());
        }
    });
    return result.get();
}

// An accessible object held by reference, named by its bus name and path.
struct AtspiIdentity final : AccessibilityElement::Identity {
    AtspiIdentity(AtspiAccessible* accessible, std::string bus, std::string path)
        : accessible(accessible), bus(std::move(bus)), path(std::move(path)) {}
    ~AtspiIdentity() override {
        // The last reference may finalise the object, which touches libatspi's cache.
        if (accessible) atspiLoop().invoke([object = accessible] { g_object_unref(object); });
    }
    bool equals(const Identity& other) const override {
        const auto* atspi = dynamic_cast<const AtspiIdentity*>(&other);
        return atspi && atspi->bus == bus && atspi->path == path;
    }
    std::size_t hash() const override { return std::hash<std::string>()(bus) * 31 + std::hash<std::string>()(path); }

    AtspiAccessible* accessible;  // null for a program that is not on the bus
    std::string bus;
    std::string path;
    std::int32_t pid = 0;  // of a program that is not on the bus
};

// The X input-focus window of a program that is not on the bus: it has no attributes, so a caller can
// still tell whether the focus stayed where it was.
struct XFocusIdentity final : AccessibilityElement::Identity {
    XFocusIdentity(std::int32_t pid, unsigned long window) : pid(pid), window(window) {}
    bool equals(const Identity& other) const override {
        const auto* focus = dynamic_cast<const XFocusIdentity*>(&other);
        return focus && focus->pid == pid && focus->window == window;
    }
    std::size_t hash() const override { return std::hash<unsigned long>()(window) * 31 + std::hash<std::int32_t>()(pid); }

    std::int32_t pid;
    unsigned long window;
};

// Bounds the walk up from the focus window to the window that names its owner.
constexpr int kWindowAncestorLimit = 32;

// The X input-focus window, when the program with `pid` owns it (by _NET_WM_PID on it or an ancestor).
AccessibilityValue xFocusOf(const std::string& displayName, std::int32_t pid) {
    Display* display = x11::threadDisplay(displayName);
    if (!display) return AccessibilityStatus::noValue;
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
    const Atom netPid = XInternAtom(display, "_NET_WM_PID", False);
    const Window root = DefaultRootWindow(display);
    std::optional<std::int64_t> owner;
    Window window = focus;
    for (int depth = 0; window > PointerRoot && window != root && depth < kWindowAncestorLimit; ++depth) {
        owner = x11::cardinalProperty(display, window, netPid);
        if (owner) break;
        Window rootOfTree = 0, parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(display, window, &rootOfTree, &parent, &children, &count)) break;
        if (children) XFree(children);
        window = parent;
    }
    const bool failed = x11::XErrors::take(display) != 0;
    if (failed || !owner || *owner != pid) return AccessibilityStatus::noValue;
    return AccessibilityElement(std::make_shared<XFocusIdentity>(pid, focus));
}

// Takes ownership of `accessible` (a new reference).
AccessibilityElement wrap(AtspiAccessible* accessible) {
    if (!accessible) return {};
    const auto* object = ATSPI_OBJECT(accessible);
    std::string bus = object->app && object->app->bus_name ? object->app->bus_name : "";
    std::string path = object->path ? object->path : "";
    // libatspi's cache stays on: it is kept fresh by the events dispatched while every call waits, and
    // without it those event handlers call the bus from inside the dispatch and deadlock.
    return AccessibilityElement(std::make_shared<AtspiIdentity>(accessible, std::move(bus), std::move(path)));
}

AtspiAccessible* accessibleOf(const AccessibilityElement& element) {
    const auto* identity = dynamic_cast<const AtspiIdentity*>(element.identity());
    return identity ? identity->accessible : nullptr;
}

AccessibilityStatus statusOf(GError* error) {
    AccessibilityStatus status = AccessibilityStatus::failure;
    const char* message = error && error->message ? error->message : "";
    if (std::strstr(message, "NoReply") || std::strstr(message, "Timeout") || std::strstr(message, "timed out") ||
        std::strstr(message, "Did not receive a reply")) {
        status = AccessibilityStatus::cannotComplete;
    } else if (std::strstr(message, "UnknownObject") || std::strstr(message, "ServiceUnknown") ||
               std::strstr(message, "UnknownMethod") || std::strstr(message, "no longer exists")) {
        status = AccessibilityStatus::invalidElement;
    }
    if (error) g_error_free(error);
    return status;
}

// A GLib text (freed here) as a value; the error's status when the read failed.
AccessibilityValue textValue(gchar* text, GError* error) {
    if (error) {
        g_free(text);
        return statusOf(error);
    }
    std::string value = text ? text : "";
    g_free(text);
    return value;
}

// One of the element's object attributes (a web element's DOM "id" among them); noValue when absent.
AccessibilityValue objectAttribute(AtspiAccessible* accessible, const char* name) {
    GError* error = nullptr;
    GHashTable* table = atspi_accessible_get_attributes(accessible, &error);
    if (error) {
        if (table) g_hash_table_unref(table);
        return statusOf(error);
    }
    if (!table) return AccessibilityStatus::noValue;
    const auto* found = static_cast<const char*>(g_hash_table_lookup(table, name));
    AccessibilityValue value = AccessibilityStatus::noValue;
    if (found) value = std::string(found);
    g_hash_table_unref(table);
    return value;
}

struct RoleName {
    AtspiRole role;
    const char* name;
};
// The one table of role names.
constexpr RoleName roleNames[] = {
    {ATSPI_ROLE_PUSH_BUTTON, "AXButton"},     {ATSPI_ROLE_CHECK_BOX, "AXCheckBox"},
    {ATSPI_ROLE_RADIO_BUTTON, "AXRadioButton"}, {ATSPI_ROLE_ENTRY, "AXTextField"},
    {ATSPI_ROLE_TEXT, "AXTextArea"},          {ATSPI_ROLE_COMBO_BOX, "AXComboBox"},
    {ATSPI_ROLE_LABEL, "AXStaticText"},       {ATSPI_ROLE_HEADING, "AXHeading"},
    {ATSPI_ROLE_FRAME, "AXWindow"},           {ATSPI_ROLE_DOCUMENT_WEB, "AXWebArea"},
    {ATSPI_ROLE_PASSWORD_TEXT, "AXTextField"}, {ATSPI_ROLE_APPLICATION, "AXApplication"},
};
// Action names that press.
constexpr const char* pressActions[] = {"click", "press", "activate", "toggle"};

bool isPress(const std::string& name) {
    return std::any_of(std::begin(pressActions), std::end(pressActions), [&](const char* press) { return name == press; });
}

std::optional<AtspiRole> roleOf(AtspiAccessible* accessible, AccessibilityStatus& status) {
    GError* error = nullptr;
    const AtspiRole role = atspi_accessible_get_role(accessible, &error);
    if (error) {
        status = statusOf(error);
        return std::nullopt;
    }
    return role;
}

bool hasState(AtspiAccessible* accessible, AtspiStateType state) {
    AtspiStateSet* set = atspi_accessible_get_state_set(accessible);
    if (!set) return false;
    const bool found = atspi_state_set_contains(set, state);
    g_object_unref(set);
    return found;
}

std::vector<std::string> atspiActionNames(AtspiAccessible* accessible) {
    std::vector<std::string> names;
    AtspiAction* action = atspi_accessible_get_action_iface(accessible);
    if (!action) return names;
    GError* error = nullptr;
    const gint count = atspi_action_get_n_actions(action, &error);
    if (error) g_error_free(error), error = nullptr;
    for (gint i = 0; i < count; ++i) {
        gchar* name = atspi_action_get_action_name(action, i, &error);
        if (error) g_error_free(error), error = nullptr;
        names.emplace_back(name ? name : "");
        g_free(name);
    }
    g_object_unref(action);
    return names;
}

// Hands each child (a new reference) to `take` until it answers false; the status when the children cannot
// be counted. Children that cannot be read are passed over.
std::optional<AccessibilityStatus> eachChild(AtspiAccessible* accessible, const std::function<bool(AtspiAccessible*)>& take) {
    GError* error = nullptr;
    const gint count = atspi_accessible_get_child_count(accessible, &error);
    if (error) return statusOf(error);
    for (gint i = 0; i < count; ++i) {
        AtspiAccessible* child = atspi_accessible_get_child_at_index(accessible, i, &error);
        if (error) {
            g_error_free(error), error = nullptr;
            if (child) g_object_unref(child);
            continue;
        }
        if (child && !take(child)) break;
    }
    return std::nullopt;
}

AccessibilityValue children(AtspiAccessible* accessible, bool framesOnly) {
    AccessibilityElementList list;
    const auto failed = eachChild(accessible, [&](AtspiAccessible* child) {
        if (framesOnly) {
            AccessibilityStatus ignored{};
            const auto role = roleOf(child, ignored);
            if (!role || *role != ATSPI_ROLE_FRAME) {
                g_object_unref(child);
                return true;
            }
        }
        list.push_back(wrap(child));
        return true;
    });
    if (failed) return *failed;
    return list;
}

// The application's frame with the active state.
AccessibilityValue activeFrame(AtspiAccessible* application) {
    AccessibilityValue found = AccessibilityStatus::noValue;
    const auto failed = eachChild(application, [&](AtspiAccessible* child) {
        AccessibilityStatus ignored{};
        const auto role = roleOf(child, ignored);
        if (role && *role == ATSPI_ROLE_FRAME && hasState(child, ATSPI_STATE_ACTIVE)) {
            found = wrap(child);
            return false;
        }
        g_object_unref(child);
        return true;
    });
    if (failed) return *failed;
    return found;
}

// Bounds the walk for the focused element: a program's tree can be very large.
constexpr std::size_t kFocusSearchLimit = 4096;

// The focused element below `accessible`, depth first; a new reference or null.
AtspiAccessible* focusedBelow(AtspiAccessible* accessible, std::size_t& budget) {
    AtspiAccessible* found = nullptr;
    eachChild(accessible, [&](AtspiAccessible* child) {
        if (budget == 0) {
            g_object_unref(child);
            return false;
        }
        --budget;
        if (hasState(child, ATSPI_STATE_FOCUSED)) {
            found = child;
            return false;
        }
        found = focusedBelow(child, budget);
        g_object_unref(child);
        return found == nullptr;
    });
    return found;
}

// The focused element of the application's active frame.
AccessibilityValue focusedElement(AtspiAccessible* application) {
    AccessibilityValue frame = activeFrame(application);
    const auto* element = std::get_if<AccessibilityElement>(&frame);
    if (!element) return frame;
    std::size_t budget = kFocusSearchLimit;
    AtspiAccessible* focused = focusedBelow(accessibleOf(*element), budget);
    if (!focused) return AccessibilityStatus::noValue;
    return wrap(focused);
}

AccessibilityValue extents(AtspiAccessible* accessible, bool position) {
    AtspiComponent* component = atspi_accessible_get_component_iface(accessible);
    if (!component) return AccessibilityStatus::attributeUnsupported;
    GError* error = nullptr;
    AtspiRect* rect = atspi_component_get_extents(component, ATSPI_COORD_TYPE_SCREEN, &error);
    g_object_unref(component);
    if (error) {
        if (rect) g_free(rect);
        return statusOf(error);
    }
    if (!rect) return AccessibilityStatus::noValue;
    AccessibilityValue value = position ? AccessibilityValue(AccessibilityPoint{double(rect->x), double(rect->y)})
                                        : AccessibilityValue(AccessibilitySize{double(rect->width), double(rect->height)});
    g_free(rect);
    return value;
}

AccessibilityValue value(AtspiAccessible* accessible) {
    if (AtspiText* text = atspi_accessible_get_text_iface(accessible)) {
        GError* error = nullptr;
        const gint count = atspi_text_get_character_count(text, &error);
        if (error) {
            g_object_unref(text);
            return statusOf(error);
        }
        gchar* contents = atspi_text_get_text(text, 0, count, &error);
        g_object_unref(text);
        return textValue(contents, error);
    }
    if (AtspiValue* number = atspi_accessible_get_value_iface(accessible)) {
        GError* error = nullptr;
        const double current = atspi_value_get_current_value(number, &error);
        g_object_unref(number);
        if (error) return statusOf(error);
        return AccessibilityNumber{current};
    }
    return AccessibilityStatus::noValue;
}

// The UTF-16 offset of a character offset into UTF-8 text (clamped to its end).
std::int64_t utf16Offset(const char* utf8, gint characters) {
    std::int64_t units = 0;
    const gchar* at = utf8;
    for (gint index = 0; index < characters && at && *at; ++index) {
        units += g_utf8_get_char(at) >= 0x10000 ? 2 : 1;
        at = g_utf8_next_char(at);
    }
    return units;
}

// The first selection of the Text interface in characters, else the caret with length 0.
std::optional<std::pair<gint, gint>> selectionOf(AtspiText* text, GError** error) {
    const gint selections = atspi_text_get_n_selections(text, error);
    if (*error) return std::nullopt;
    if (selections > 0) {
        AtspiRange* range = atspi_text_get_selection(text, 0, error);
        if (*error || !range) {
            g_free(range);
            return std::nullopt;
        }
        const std::pair<gint, gint> found{std::min(range->start_offset, range->end_offset),
                                          std::max(range->start_offset, range->end_offset)};
        g_free(range);
        return found;
    }
    const gint caret = atspi_text_get_caret_offset(text, error);
    if (*error || caret < 0) return std::nullopt;
    return std::pair<gint, gint>{caret, caret};
}

// "AXSelectedTextRange" in UTF-16 units.
AccessibilityValue selectedTextRange(AtspiAccessible* accessible) {
    AtspiText* text = atspi_accessible_get_text_iface(accessible);
    if (!text) return AccessibilityStatus::attributeUnsupported;
    GError* error = nullptr;
    const auto selection = selectionOf(text, &error);
    gchar* contents = nullptr;
    if (selection && !error) {
        const gint count = atspi_text_get_character_count(text, &error);
        if (!error) contents = atspi_text_get_text(text, 0, count, &error);
    }
    g_object_unref(text);
    if (error) {
        g_free(contents);
        return statusOf(error);
    }
    if (!selection) {
        g_free(contents);
        return AccessibilityStatus::noValue;
    }
    const std::int64_t start = utf16Offset(contents, selection->first);
    const std::int64_t end = utf16Offset(contents, selection->second);
    g_free(contents);
    return AccessibilityRange{start, end - start};
}

// Replaces the selection (or inserts at the caret): delete it, insert at its start.
AccessibilityStatus setSelectedText(AtspiAccessible* accessible, const std::string& inserted) {
    AtspiText* text = atspi_accessible_get_text_iface(accessible);
    if (!text) return AccessibilityStatus::attributeUnsupported;
    GError* error = nullptr;
    const auto selection = selectionOf(text, &error);
    g_object_unref(text);
    if (error) return statusOf(error);
    if (!selection) return AccessibilityStatus::noValue;
    AtspiEditableText* editable = atspi_accessible_get_editable_text_iface(accessible);
    if (!editable) return AccessibilityStatus::attributeUnsupported;
    bool done = true;
    if (selection->second > selection->first) {
        done = atspi_editable_text_delete_text(editable, selection->first, selection->second, &error);
    }
    if (!error && done) {
        done = atspi_editable_text_insert_text(editable, selection->first, inserted.c_str(),
                                               static_cast<gint>(inserted.size()), &error);
    }
    g_object_unref(editable);
    if (error) return statusOf(error);
    return done ? AccessibilityStatus::success : AccessibilityStatus::failure;
}

// The character offset of a UTF-16 offset into UTF-8 text; none past its end or inside a surrogate pair.
std::optional<gint> characterOffset(const char* utf8, std::int64_t units) {
    if (units < 0) return std::nullopt;
    std::int64_t counted = 0;
    gint characters = 0;
    const gchar* at = utf8;
    while (counted < units) {
        if (!at || !*at) return std::nullopt;
        counted += g_utf8_get_char(at) >= 0x10000 ? 2 : 1;
        at = g_utf8_next_char(at);
        ++characters;
    }
    if (counted != units) return std::nullopt;
    return characters;
}

// Selects the UTF-16 range (a caret when it is empty).
AccessibilityStatus setSelectedTextRange(AtspiAccessible* accessible, const AccessibilityRange& range) {
    AtspiText* text = atspi_accessible_get_text_iface(accessible);
    if (!text) return AccessibilityStatus::attributeUnsupported;
    GError* error = nullptr;
    const gint count = atspi_text_get_character_count(text, &error);
    gchar* contents = error ? nullptr : atspi_text_get_text(text, 0, count, &error);
    std::optional<gint> start;
    std::optional<gint> end;
    if (!error && range.length >= 0) {
        start = characterOffset(contents ? contents : "", range.location);
        end = characterOffset(contents ? contents : "", range.location + range.length);
    }
    g_free(contents);
    AccessibilityStatus status = AccessibilityStatus::success;
    if (error) {
        status = statusOf(error);
    } else if (!start || !end) {
        status = AccessibilityStatus::illegalArgument;
    } else {
        const gint selections = atspi_text_get_n_selections(text, &error);
        gboolean done = !error;
        if (done && *start == *end) {
            for (gint index = selections - 1; done && index >= 0; --index) done = atspi_text_remove_selection(text, index, &error);
            if (done && !error) done = atspi_text_set_caret_offset(text, *start, &error);
        } else if (done) {
            done = selections > 0 ? atspi_text_set_selection(text, 0, *start, *end, &error)
                                  : atspi_text_add_selection(text, *start, *end, &error);
        }
        if (error) status = statusOf(error);
        else if (!done) status = AccessibilityStatus::failure;
    }
    g_object_unref(text);
    return status;
}

AccessibilityValue documentURL(AtspiAccessible* accessible) {
    AtspiDocument* document = atspi_accessible_get_document_iface(accessible);
    if (!document) return AccessibilityStatus::attributeUnsupported;
    GError* error = nullptr;
    gchar name[] = "DocURL";
    gchar* url = atspi_document_get_document_attribute_value(document, name, &error);
    g_object_unref(document);
    if (error) {
        g_free(url);
        return statusOf(error);
    }
    AccessibilityValue result = AccessibilityURL{url ? url : ""};
    g_free(url);
    return result;
}

// The nearest frame, window or dialog above the element; none at the program or past a deep tree.
AccessibilityValue windowOf(AtspiAccessible* accessible) {
    constexpr int kWindowSearchDepth = 256;
    GError* error = nullptr;
    AtspiAccessible* current = atspi_accessible_get_parent(accessible, &error);
    for (int depth = 0; current && !error && depth < kWindowSearchDepth; ++depth) {
        AccessibilityStatus status{};
        const auto role = roleOf(current, status);
        if (!role) {
            g_object_unref(current);
            return status;
        }
        if (*role == ATSPI_ROLE_FRAME || *role == ATSPI_ROLE_WINDOW || *role == ATSPI_ROLE_DIALOG) return wrap(current);
        if (*role == ATSPI_ROLE_APPLICATION) break;
        AtspiAccessible* parent = atspi_accessible_get_parent(current, &error);
        g_object_unref(current);
        current = parent;
    }
    if (current) g_object_unref(current);
    if (error) return statusOf(error);
    return AccessibilityStatus::noValue;
}

// A window's document as text; none when the window shows no document.
AccessibilityValue documentOf(AtspiAccessible* window) {
    AccessibilityValue url = documentURL(window);
    const auto* found = std::get_if<AccessibilityURL>(&url);
    if (!found) return url;
    if (found->absolute.empty()) return AccessibilityStatus::noValue;
    return found->absolute;
}

// Steps the Value interface by its increment (1 when it names none), within its bounds.
AccessibilityStatus step(AtspiAccessible* accessible, double direction) {
    AtspiValue* number = atspi_accessible_get_value_iface(accessible);
    if (!number) return AccessibilityStatus::actionUnsupported;
    GError* error = nullptr;
    const double current = atspi_value_get_current_value(number, &error);
    double increment = error ? 0 : atspi_value_get_minimum_increment(number, &error);
    const double low = error ? 0 : atspi_value_get_minimum_value(number, &error);
    const double high = error ? 0 : atspi_value_get_maximum_value(number, &error);
    if (error) {
        g_object_unref(number);
        return statusOf(error);
    }
    if (!(increment > 0)) increment = 1;
    const double next = std::clamp(current + direction * increment, std::min(low, high), std::max(low, high));
    atspi_value_set_current_value(number, next, &error);
    g_object_unref(number);
    return error ? statusOf(error) : AccessibilityStatus::success;
}

bool valueSettable(AtspiAccessible* accessible) {
    AtspiEditableText* editable = atspi_accessible_get_editable_text_iface(accessible);
    if (!editable) return false;
    g_object_unref(editable);
    return hasState(accessible, ATSPI_STATE_EDITABLE);
}

// The AT-SPI events a notification is told by. A focus change is the focused state's change (every
// toolkit sends it; the older "focus:" event comes as well from some and would tell it twice).
struct NotificationEvent {
    const char* notification;
    const char* atspiType;
    bool gainedOnly;  // only the change to the state being set
};
constexpr NotificationEvent notificationEvents[] = {
    {"AXFocusedWindowChanged", "window:activate", false},
    {"AXFocusedUIElementChanged", "object:state-changed:focused", true},
};

const NotificationEvent* eventOf(std::string_view notification) {
    for (const auto& entry : notificationEvents) {
        if (notification == entry.notification) return &entry;
    }
    return nullptr;
}

// One notification registration. Touched on the AT-SPI loop only.
struct Registration {
    std::string notification;
    std::string eventType;
    bool gainedOnly = false;
    std::string bus;
    std::string path;
    bool wholeProgram = false;
    Accessibility::Notice notice;
    AtspiEventListener* listener = nullptr;
    bool stopped = false;
};

// Bounds the walk up from an event's source to the observed element.
constexpr int kAncestorLimit = 64;

bool isWithin(const Registration& registration, AtspiAccessible* source) {
    const auto* object = ATSPI_OBJECT(source);
    if (!object->app || !object->app->bus_name || registration.bus != object->app->bus_name) return false;
    if (registration.wholeProgram) return true;
    AtspiAccessible* current = static_cast<AtspiAccessible*>(g_object_ref(source));
    for (int depth = 0; current && depth < kAncestorLimit; ++depth) {
        const char* path = ATSPI_OBJECT(current)->path;
        if (path && registration.path == path) {
            g_object_unref(current);
            return true;
        }
        GError* error = nullptr;
        AtspiAccessible* parent = atspi_accessible_get_parent(current, &error);
        g_object_unref(current);
        if (error) g_error_free(error);
        current = parent;
    }
    if (current) g_object_unref(current);
    return false;
}

// libatspi's event callback: nothing may unwind through it.
void deliver(AtspiEvent* event, void* data) {
    try {
        const auto& registration = *static_cast<const Registration*>(data);
        if (event && event->source && !registration.stopped && (!registration.gainedOnly || event->detail1 != 0) &&
            isWithin(registration, event->source)) {
            const AccessibilityElement element = wrap(static_cast<AtspiAccessible*>(g_object_ref(event->source)));
            registration.notice(element, registration.notification);
        }
    } catch (...) {
    }
    if (event) g_boxed_free(ATSPI_TYPE_EVENT, event);
}

// The registrations libatspi may call back with, each kept until it is deregistered. They are ours, not
// the listener's: libatspi may keep a listener past its last unref of ours, and what it then holds must
// not be our memory. Touched on the AT-SPI loop only.
std::unordered_map<const Registration*, std::shared_ptr<Registration>>& liveRegistrations() {
    static auto* live = new std::unordered_map<const Registration*, std::shared_ptr<Registration>>();
    return *live;
}

void deregister(const std::shared_ptr<Registration>& registration) {
    if (!registration->listener) return;
    GError* error = nullptr;
    atspi_event_listener_deregister(registration->listener, registration->eventType.c_str(), &error);
    if (error) g_error_free(error);
    g_object_unref(registration->listener);
    registration->listener = nullptr;
    liveRegistrations().erase(registration.get());
}

// Ends its registration when destroyed: once the destructor returns, no notice is told any more.
class AtspiObserver final : public Accessibility::Observer {
public:
    explicit AtspiObserver(std::shared_ptr<Registration> registration) : registration_(std::move(registration)) {}
    ~AtspiObserver() override {
        auto& loop = atspiLoop();
        if (loop.onLoopThread()) {
            // Inside a notice: libatspi may be walking its listeners, so they are changed once it is done.
            registration_->stopped = true;
            loop.post([registration = registration_] { deregister(registration); });
            return;
        }
        onAtspi([this] {
            registration_->stopped = true;
            deregister(registration_);
        });
    }

private:
    std::shared_ptr<Registration> registration_;
};

}  // namespace

SystemAccessibility::SystemAccessibility(std::string display) : display_(std::move(display)) {
    initialised_ = onAtspi([] {
        // 0 when it connected now, 1 when it was already; anything else leaves the service unusable. An
        // earlier failed start answers 1 too, and libatspi aborts the process on a call without its bus,
        // so the first answer is kept for every later service.
        static std::optional<bool> usable;
        const int result = atspi_init();
        if (result == 0 || !usable) usable = (result == 0 || result == 1) && atspi_get_a11y_bus() != nullptr;
        if (!*usable) return false;
        // Its bus is read and its events dispatched on the AT-SPI loop, not on the default context that
        // nothing here iterates. Without an accessibility bus there is nothing to move (and libatspi would
        // hand a null connection to libdbus).
        static bool dispatching = false;
        if (!dispatching && atspi_get_a11y_bus()) {
            atspi_set_main_context(atspiLoop().context());
            dispatching = true;
        }
        return true;
    });
}

SystemAccessibility::~SystemAccessibility() = default;

bool SystemAccessibility::isProcessTrusted() {
    if (!initialised_) return false;
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        if (error) g_error_free(error);
        return false;
    }
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", "org.a11y.Status", "IsEnabled"), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START,
        1000, nullptr, &error);
    g_object_unref(bus);
    if (!reply) {
        if (error) g_error_free(error);
        return false;
    }
    GVariant* boxed = nullptr;
    g_variant_get(reply, "(v)", &boxed);
    const bool enabled = boxed && g_variant_is_of_type(boxed, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(boxed);
    if (boxed) g_variant_unref(boxed);
    g_variant_unref(reply);
    return enabled;
}

AccessibilityElement SystemAccessibility::applicationElement(std::int32_t pid) {
    return onAtspi([&]() -> AccessibilityElement {
        if (initialised_) {
            if (AtspiAccessible* desktop = atspi_get_desktop(0)) {
                AccessibilityElement found;
                eachChild(desktop, [&](AtspiAccessible* app) {
                    GError* error = nullptr;
                    const guint owner = atspi_accessible_get_process_id(app, &error);
                    if (error) g_error_free(error);
                    if (!error && static_cast<std::int64_t>(owner) == pid) {
                        found = wrap(app);
                        return false;
                    }
                    g_object_unref(app);
                    return true;
                });
                g_object_unref(desktop);
                if (found) return found;
            }
        }
        // A handle that names the program but reads nothing (its X focus window aside).
        auto absent = std::make_shared<AtspiIdentity>(nullptr, "", "pid:" + std::to_string(pid));
        absent->pid = pid;
        return AccessibilityElement(std::move(absent));
    });
}

AccessibilityValue SystemAccessibility::copyAttribute(const AccessibilityElement& element, std::string_view attribute) {
    if (dynamic_cast<const XFocusIdentity*>(element.identity())) return AccessibilityStatus::attributeUnsupported;
    if (const auto* absent = dynamic_cast<const AtspiIdentity*>(element.identity());
        absent && !absent->accessible && absent->pid > 0 && attribute == "AXFocusedUIElement") {
        return xFocusOf(display_, absent->pid);
    }
    return onAtspi([&]() -> AccessibilityValue {
        AtspiAccessible* accessible = accessibleOf(element);
        if (!accessible) return AccessibilityStatus::invalidElement;
        AccessibilityStatus status = AccessibilityStatus::failure;
        const auto role = roleOf(accessible, status);
        if (!role) return status;
        GError* error = nullptr;
        if (attribute == "AXRole") {
            // GTK 3 gives its one-line entries the text role, with the single-line state.
            if (*role == ATSPI_ROLE_TEXT && hasState(accessible, ATSPI_STATE_SINGLE_LINE)) return std::string("AXTextField");
            for (const auto& entry : roleNames) {
                if (entry.role == *role) return std::string(entry.name);
            }
            return std::string("AXUnknown");
        }
        if (attribute == "AXSubrole") {
            if (*role == ATSPI_ROLE_PASSWORD_TEXT) return std::string("AXSecureTextField");
            return AccessibilityStatus::noValue;
        }
        if (attribute == "AXTitle") return textValue(atspi_accessible_get_name(accessible, &error), error);
        if (attribute == "AXDescription") return textValue(atspi_accessible_get_description(accessible, &error), error);
        if (attribute == "AXIdentifier") return textValue(atspi_accessible_get_accessible_id(accessible, &error), error);
        if (attribute == "AXDOMIdentifier") return objectAttribute(accessible, "id");
        if (attribute == "AXValue") return value(accessible);
        if (attribute == "AXSelectedTextRange") return selectedTextRange(accessible);
        if (attribute == "AXEnabled") return hasState(accessible, ATSPI_STATE_SENSITIVE);
        if (attribute == "AXSelected") {
            return hasState(accessible, ATSPI_STATE_CHECKED) || hasState(accessible, ATSPI_STATE_SELECTED);
        }
        if (attribute == "AXPosition") return extents(accessible, true);
        if (attribute == "AXSize") return extents(accessible, false);
        if (attribute == "AXChildren") return children(accessible, false);
        if (attribute == "AXWindows") {
            if (*role != ATSPI_ROLE_APPLICATION) return AccessibilityStatus::attributeUnsupported;
            return children(accessible, true);
        }
        if (attribute == "AXFocusedWindow" || attribute == "AXFocusedUIElement") {
            if (*role != ATSPI_ROLE_APPLICATION) return AccessibilityStatus::attributeUnsupported;
            return attribute == "AXFocusedWindow" ? activeFrame(accessible) : focusedElement(accessible);
        }
        if (attribute == "AXURL") return documentURL(accessible);
        if (attribute == "AXWindow") return windowOf(accessible);
        if (attribute == "AXDocument") return documentOf(accessible);
        if (attribute == "AXParent") {
            // A program's parent is the bus's desktop, which is no element of the program.
            if (*role == ATSPI_ROLE_APPLICATION) return AccessibilityStatus::noValue;
            AtspiAccessible* parent = atspi_accessible_get_parent(accessible, &error);
            if (error) {
                if (parent) g_object_unref(parent);
                return statusOf(error);
            }
            if (!parent) return AccessibilityStatus::noValue;
            return wrap(parent);
        }
        return AccessibilityStatus::attributeUnsupported;
    });
}

std::variant<AccessibilityStatus, std::int32_t> SystemAccessibility::processIdentifier(const AccessibilityElement& element) {
    return onAtspi([&]() -> std::variant<AccessibilityStatus, std::int32_t> {
        AtspiAccessible* accessible = accessibleOf(element);
        if (!accessible) return AccessibilityStatus::invalidElement;
        GError* error = nullptr;
        const guint pid = atspi_accessible_get_process_id(accessible, &error);
        if (error) return statusOf(error);
        if (pid == 0 || pid > static_cast<guint>(std::numeric_limits<std::int32_t>::max())) {
            return AccessibilityStatus::failure;
        }
        return static_cast<std::int32_t>(pid);
    });
}

std::variant<AccessibilityStatus, std::vector<std::string>> SystemAccessibility::actionNames(
    const AccessibilityElement& element) {
    return onAtspi([&]() -> std::variant<AccessibilityStatus, std::vector<std::string>> {
        AtspiAccessible* accessible = accessibleOf(element);
        if (!accessible) return AccessibilityStatus::invalidElement;
        std::vector<std::string> names;
        const auto add = [&names](const char* name) {
            if (std::find(names.begin(), names.end(), name) == names.end()) names.emplace_back(name);
        };
        for (const auto& name : atspiActionNames(accessible)) {
            if (isPress(name)) add("AXPress");
            if (name == "showmenu") add("AXShowMenu");
        }
        if (AtspiValue* number = atspi_accessible_get_value_iface(accessible)) {
            g_object_unref(number);
            add("AXIncrement");
            add("AXDecrement");
        }
        return names;
    });
}

AccessibilityStatus SystemAccessibility::performAction(const AccessibilityElement& element, std::string_view action) {
    return onAtspi([&]() -> AccessibilityStatus {
        AtspiAccessible* accessible = accessibleOf(element);
        if (!accessible) return AccessibilityStatus::invalidElement;
        if (action == "AXIncrement") return step(accessible, 1);
        if (action == "AXDecrement") return step(accessible, -1);
        if (action != "AXPress" && action != "AXShowMenu") return AccessibilityStatus::actionUnsupported;
        const auto names = atspiActionNames(accessible);
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (action == "AXPress" ? !isPress(names[i]) : names[i] != "showmenu") continue;
            AtspiAction* iface = atspi_accessible_get_action_iface(accessible);
            if (!iface) break;
            GError* error = nullptr;
            const gboolean done = atspi_action_do_action(iface, static_cast<gint>(i), &error);
            g_object_unref(iface);
            if (error) return statusOf(error);
            // The program answered that it did not act (an insensitive or hidden widget).
            return done ? AccessibilityStatus::success : AccessibilityStatus::failure;
        }
        return AccessibilityStatus::actionUnsupported;
    });
}

std::variant<AccessibilityStatus, bool> SystemAccessibility::isAttributeSettable(const AccessibilityElement& element,
                                                                               std::string_view attribute) {
    if (dynamic_cast<const XFocusIdentity*>(element.identity())) return false;
    return onAtspi([&]() -> std::variant<AccessibilityStatus, bool> {
        AtspiAccessible* accessible = accessibleOf(element);
        if (!accessible) return AccessibilityStatus::invalidElement;
        if (attribute == "AXSelectedTextRange") {
            AtspiText* text = atspi_accessible_get_text_iface(accessible);
            if (text) g_object_unref(text);
            return text != nullptr;
        }
        return (attribute == "AXValue" || attribute == "AXSelectedText") && valueSettable(accessible);
    });
}

AccessibilityStatus SystemAccessibility::setAttribute(const AccessibilityElement& element, std::string_view attribute,
                                                      const AccessibilityValue& value) {
    if (dynamic_cast<const XFocusIdentity*>(element.identity())) return AccessibilityStatus::attributeUnsupported;
    return onAtspi([&]() -> AccessibilityStatus {
        AtspiAccessible* accessible = accessibleOf(element);
        if (!accessible) return AccessibilityStatus::invalidElement;
        if (attribute == "AXSelectedTextRange") {
            const auto* range = std::get_if<AccessibilityRange>(&value);
            if (!range) return AccessibilityStatus::illegalArgument;
            return setSelectedTextRange(accessible, *range);
        }
        const bool selected = attribute == "AXSelectedText";
        if ((attribute != "AXValue" && !selected) || !valueSettable(accessible)) {
            return AccessibilityStatus::attributeUnsupported;
        }
        const auto* text = std::get_if<std::string>(&value);
        if (!text) return AccessibilityStatus::illegalArgument;
        if (selected) return setSelectedText(accessible, *text);
        AtspiEditableText* editable = atspi_accessible_get_editable_text_iface(accessible);
        if (!editable) return AccessibilityStatus::attributeUnsupported;
        GError* error = nullptr;
        const gboolean done = atspi_editable_text_set_text_contents(editable, text->c_str(), &error);
        g_object_unref(editable);
        if (error) return statusOf(error);
        return done ? AccessibilityStatus::success : AccessibilityStatus::failure;
    });
}

AccessibilityStatus SystemAccessibility::setMessagingTimeout(const AccessibilityElement& element, double seconds) {
    return onAtspi([&]() -> AccessibilityStatus {
        if (!std::isfinite(seconds) || seconds < 0) return AccessibilityStatus::illegalArgument;
        // libatspi has one time-out for every call of the process; 0 keeps its default.
        if (seconds > 0) atspi_set_timeout(std::max(1, static_cast<int>(std::lround(seconds * 1000))), -1);
        return AccessibilityStatus::success;
    });
}

std::variant<AccessibilityStatus, std::unique_ptr<Accessibility::Observer>> SystemAccessibility::observe(
    const AccessibilityElement& element, std::string_view notification, Notice notice) {
    const auto* identity = dynamic_cast<const AtspiIdentity*>(element.identity());
    if (!identity || !identity->accessible) return AccessibilityStatus::invalidElement;
    const auto* event = eventOf(notification);
    if (!event || !notice) return AccessibilityStatus::notificationUnsupported;
    return onAtspi([&]() -> std::variant<AccessibilityStatus, std::unique_ptr<Observer>> {
        if (!initialised_) return AccessibilityStatus::apiDisabled;
        auto registration = std::make_shared<Registration>();
        registration->notification = std::string(notification);
        registration->eventType = event->atspiType;
        registration->gainedOnly = event->gainedOnly;
        registration->bus = identity->bus;
        registration->path = identity->path;
        registration->notice = std::move(notice);
        AccessibilityStatus status = AccessibilityStatus::failure;
        const auto role = roleOf(identity->accessible, status);
        if (!role) return status;
        registration->wholeProgram = *role == ATSPI_ROLE_APPLICATION;
        registration->listener = atspi_event_listener_new(deliver, registration.get(), nullptr);
        GError* error = nullptr;
        // Matched by the program's bus name, so only its events cross the bus.
        AtspiAccessible* application = atspi_accessible_get_application(identity->accessible, &error);
        if (error) {
            if (application) g_object_unref(application);
            g_object_unref(registration->listener);
            return statusOf(error);
        }
        // Kept from before the call: a failed registration may still have left libatspi's entry behind.
        liveRegistrations().emplace(registration.get(), registration);
        const gboolean registered = atspi_event_listener_register_with_app(
            registration->listener, registration->eventType.c_str(), nullptr, application, &error);
        if (application) g_object_unref(application);
        if (!registered || error) {
            registration->stopped = true;
            const auto status = error ? statusOf(error) : AccessibilityStatus::failure;
            deregister(registration);
            return status;
        }
        return std::unique_ptr<Observer>(std::make_unique<AtspiObserver>(std::move(registration)));
    });
}

}  // namespace lumorra::platform
