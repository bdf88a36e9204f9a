/*
 * Keeps an in-memory tree of accessibility nodes and answers the platform's accessibility calls
 * from it. A handle carries only a node number, so each lookup goes through nodes_ and a handle
 * shows whatever the node holds at that moment. Tests shape the tree with the setup methods from
 * addApplication onwards, which are not counted as calls. The platform calls first pass through
 * called(), which counts them and runs a hook, and then take lock_ for their own work. Hooks and
 * notices are copied under lock_ and run after it is released, so they may change the tree in the
 * middle of a call.
 */
#include "LumorraPlatform/testing/app/FakeAccessibility.h"

#include <algorithm>

namespace lumorra::testing {

using platform::AccessibilityElement;
using platform::AccessibilityStatus;
using platform::AccessibilityValue;

namespace {

// Compares by node number, not by object, so two handles made at different times for one node are
// equal and hash alike.
struct FakeIdentity final : AccessibilityElement::Identity {
    explicit FakeIdentity(std::int64_t node) : node(node) {}
    bool equals(const Identity& other) const override {
        // The cast gives null for any other kind of Identity, which then counts as unequal.
        const auto* fake = dynamic_cast<const FakeIdentity*>(&other);
        return fake && fake->node == node;
    }
    std::size_t hash() const override { return std::hash<std::int64_t>()(node); }
    std::int64_t node;
};

// Well-formed UTF-8 to UTF-16 and back; the fake's fields hold test texts only.
std::u16string toUTF16(const std::string& text) {
    std::u16string units;
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        // The lead byte tells the sequence length: 0x41 gives 1, 0xC3 gives 2, 0xE2 gives 3 and
        // 0xF0 gives 4.
        const std::size_t length = byte < 0x80 ? 1 : byte < 0xE0 ? 2 : byte < 0xF0 ? 3 : 4;
        char32_t point = length == 1 ? byte : length == 2 ? (byte & 0x1F) : length == 3 ? (byte & 0x0F) : (byte & 0x07);
        // Each continuation byte adds six bits. For C3 A9 the lead leaves 3, and (3 << 6) | 0x29
        // is 0xE9. The second bound stops the read at the end of the text.
        for (std::size_t k = 1; k < length && i + k < text.size(); ++k) {
            point = (point << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        }
        i += length;
        if (point >= 0x10000) {
            // Points beyond 16 bits become a surrogate pair: 0x1F600 less 0x10000 is 0xF600, whose
            // upper bits 0x3D give D83D and lower ten bits 0x200 give DE00.
            point -= 0x10000;
            units.push_back(static_cast<char16_t>(0xD800 + (point >> 10)));
            units.push_back(static_cast<char16_t>(0xDC00 + (point & 0x3FF)));
        } else {
            units.push_back(static_cast<char16_t>(point));
        }
    }
    return units;
}

std::string toUTF8(const std::u16string& units) {
    std::string text;
    for (std::size_t i = 0; i < units.size(); ++i) {
        char32_t point = units[i];
        if (point >= 0xD800 && point < 0xDC00 && i + 1 < units.size()) {
            // The increment consumes the low half here, so the loop does not encode it a second
            // time.
            point = 0x10000 + ((point - 0xD800) << 10) + (units[++i] - 0xDC00);
        }
        if (point < 0x80) {
            text += static_cast<char>(point);
        } else if (point < 0x800) {
            // The reverse of the decoding above: 0xE9 splits into 3 and 0x29 and is written as C3
            // A9.
            text += static_cast<char>(0xC0 | (point >> 6));
            text += static_cast<char>(0x80 | (point & 0x3F));
        } else if (point < 0x10000) {
            text += static_cast<char>(0xE0 | (point >> 12));
            text += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
            text += static_cast<char>(0x80 | (point & 0x3F));
        } else {
            text += static_cast<char>(0xF0 | (point >> 18));
            text += static_cast<char>(0x80 | ((point >> 12) & 0x3F));
            text += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
            text += static_cast<char>(0x80 | (point & 0x3F));
        }
    }
    return text;
}

}  // namespace

// Ties a notice to one node and one notification name for as long as the caller keeps the
// observer. The owner holds a plain pointer to it and the destructor uses the owner, so the fake
// must outlive its observers.
struct FakeAccessibility::Registration final : Observer {
    Registration(FakeAccessibility* owner, std::int64_t node, std::string notification, Notice notice)
        : owner(owner), node(node), notification(std::move(notification)), notice(std::move(notice)) {}
    ~Registration() override {
        // Taken so that the entry cannot vanish while notify walks the list under the same lock.
        std::scoped_lock hold(owner->lock_);
        std::erase(owner->registrations_, this);
    }
    FakeAccessibility* owner;
    std::int64_t node;
    std::string notification;
    Notice notice;
};

// An element whose identity is null or of another kind gives 0.
std::int64_t FakeAccessibility::nodeOf(const AccessibilityElement& element) {
    const auto* fake = dynamic_cast<const FakeIdentity*>(element.identity());
    return fake ? fake->node : 0;
}

// Does not check that the node exists; a handle to an unknown number is valid to hold and fails on
// lookup.
AccessibilityElement FakeAccessibility::handle(std::int64_t node) const {
    return AccessibilityElement(std::make_shared<FakeIdentity>(node));
}

// Builds a separate identity object with the same number, which shows whether code compares
// elements by value or by pointer.
AccessibilityElement FakeAccessibility::sameAs(const AccessibilityElement& element) const {
    return handle(nodeOf(element));
}

// Must be entered without lock_ held. The hook runs before the calling method looks anything up,
// so a hook that removes an element makes that same call see it as gone.
void FakeAccessibility::called() {
    std::function<void()> hook;
    {
        std::scoped_lock hold(lock_);
        ++calls_;
        hook = beforeCall;
    }
    if (hook) hook();
}

// The caller must hold lock_ and use the pointer only while holding it. Removed nodes are still in
// the map but are reported as null, like unknown ones.
FakeAccessibility::Node* FakeAccessibility::find(const AccessibilityElement& element) {
    const auto found = nodes_.find(nodeOf(element));
    if (found == nodes_.end() || found->second.removed) return nullptr;
    return &found->second;
}

// The caller must hold lock_. Links both directions, the node's parent and the parent's child
// list, which the other methods expect to agree. Children keep the order in which they were
// inserted.
std::int64_t FakeAccessibility::insert(std::optional<std::int64_t> parent, Node node) {
    const std::int64_t id = next_++;
    node.parent = parent;
    nodes_[id] = std::move(node);
    if (parent) nodes_[*parent].children.push_back(id);
    return id;
}

bool FakeAccessibility::isProcessTrusted() {
    called();
    std::scoped_lock hold(lock_);
    return trusted;
}

AccessibilityElement FakeAccessibility::applicationElement(std::int32_t pid) {
    called();
    std::scoped_lock hold(lock_);
    // An unknown pid maps to -pid - 1, so 500 gives -501 and 0 gives -1. Repeated requests for one
    // pid therefore still give equal handles. Widening first keeps the negation from overflowing.
    const auto found = applications_.find(pid);
    // A program nobody added: a handle whose reads fail.
    if (found == applications_.end()) return handle(-static_cast<std::int64_t>(pid) - 1);
    return handle(found->second);
}

// The first match wins: a missing node, a planned failure, a stored value, then the three
// attributes derived from the tree. A test can thus override AXParent, AXChildren or AXWindows by
// storing a value under that name.
AccessibilityValue FakeAccessibility::copyAttribute(const AccessibilityElement& element, std::string_view attribute) {
    called();
    std::function<void(std::int64_t, std::string_view)> hook;
    {
        std::scoped_lock hold(lock_);
        hook = beforeRead;
    }
    // Runs before the lookup and without the lock, so it can change or remove the element just
    // ahead of this read.
    if (hook) hook(nodeOf(element), attribute);
    std::scoped_lock hold(lock_);
    Node* node = find(element);
    if (!node) return AccessibilityStatus::invalidElement;
    if (const auto failure = node->failures.find(attribute); failure != node->failures.end()) return failure->second;
    if (const auto value = node->attributes.find(attribute); value != node->attributes.end()) return value->second;
    if (attribute == "AXParent") {
        if (!node->parent) return AccessibilityStatus::noValue;
        return handle(*node->parent);
    }
    if (attribute == "AXChildren") {
        platform::AccessibilityElementList children;
        for (const auto child : node->children) children.push_back(handle(child));
        return children;
    }
    // Looks at direct children only and goes by their stored AXRole, so a window nested deeper is
    // not listed.
    if (attribute == "AXWindows") {
        platform::AccessibilityElementList windows;
        for (const auto child : node->children) {
            const auto& attributes = nodes_[child].attributes;
            const auto role = attributes.find("AXRole");
            if (role != attributes.end() && role->second == AccessibilityValue(std::string("AXWindow"))) {
                windows.push_back(handle(child));
            }
        }
        return windows;
    }
    return AccessibilityStatus::attributeUnsupported;
}

std::variant<AccessibilityStatus, std::int32_t> FakeAccessibility::processIdentifier(const AccessibilityElement& element) {
    called();
    std::scoped_lock hold(lock_);
    const Node* node = find(element);
    if (!node) return AccessibilityStatus::invalidElement;
    // Climbs from the element to the nearest node registered as an application. With a button 3 in
    // window 2 of application 1 under pid 500, it tries 3, then 2, then 1 and returns 500.
    for (std::int64_t id = nodeOf(element);;) {
        for (const auto& [pid, application] : applications_) {
            if (application == id) return pid;
        }
        const auto& current = nodes_[id];
        // A root that is no application ends the climb. This is what a child of a removed window
        // meets, since remove cuts the window's parent link but leaves the child in place.
        if (!current.parent) return AccessibilityStatus::failure;
        id = *current.parent;
    }
}

std::variant<AccessibilityStatus, std::vector<std::string>> FakeAccessibility::actionNames(
    const AccessibilityElement& element) {
    called();
    std::scoped_lock hold(lock_);
    Node* node = find(element);
    if (!node) return AccessibilityStatus::invalidElement;
    // The name "actions" shares the failure table with the attributes, so fail(element, "actions",
    // status) makes this call fail.
    if (const auto failure = node->failures.find("actions"); failure != node->failures.end()) return failure->second;
    return node->actions;
}

// Performing an action changes nothing in the tree by itself; a visible effect has to come from
// the afterPerform hook. A refusal is checked before the action list, so it also hides that an
// action is unsupported.
AccessibilityStatus FakeAccessibility::performAction(const AccessibilityElement& element, std::string_view action) {
    called();
    std::function<void(std::int64_t, const std::string&)> hook;
    {
        std::scoped_lock hold(lock_);
        Node* node = find(element);
        if (!node) return AccessibilityStatus::invalidElement;
        if (node->refusal) return *node->refusal;
        if (std::find(node->actions.begin(), node->actions.end(), action) == node->actions.end()) {
            return AccessibilityStatus::actionUnsupported;
        }
        // Reached only by accepted actions, so performed() leaves out refused and unsupported
        // ones. The entry is already there when the hook runs.
        performed_.emplace_back(nodeOf(element), std::string(action));
        hook = afterPerform;
    }
    if (hook) hook(nodeOf(element), std::string(action));
    return AccessibilityStatus::success;
}

std::variant<AccessibilityStatus, bool> FakeAccessibility::isAttributeSettable(const AccessibilityElement& element,
                                                                             std::string_view attribute) {
    called();
    std::scoped_lock hold(lock_);
    Node* node = find(element);
    if (!node) return AccessibilityStatus::invalidElement;
    // Ignores any refusal, so an element can report an attribute as settable and still reject the
    // write.
    return node->settable.contains(attribute);
}

AccessibilityStatus FakeAccessibility::setAttribute(const AccessibilityElement& element, std::string_view attribute,
                                                    const AccessibilityValue& value) {
    called();
    std::scoped_lock hold(lock_);
    Node* node = find(element);
    if (!node) return AccessibilityStatus::invalidElement;
    if (node->refusal) return *node->refusal;
    if (!node->settable.contains(attribute)) return AccessibilityStatus::attributeUnsupported;
    // Only fields prepared by textField take this path, and only for AXSelectedText. Elsewhere the
    // value is stored as given, whatever its type.
    if (node->textWrite && attribute == "AXSelectedText") {
        const auto* text = std::get_if<std::string>(&value);
        if (!text) return AccessibilityStatus::illegalArgument;
        writeSelectedText(*node, *text);
        return AccessibilityStatus::success;
    }
    node->attributes.insert_or_assign(std::string(attribute), value);
    return AccessibilityStatus::success;
}

// The caller must hold lock_ and have checked that textWrite is set. The edit is done in UTF-16
// because the selected range is counted in those units: an accented letter of two UTF-8 bytes
// takes up one position.
void FakeAccessibility::writeSelectedText(Node& node, const std::string& text) {
    auto& attributes = node.attributes;
    const auto read = [&](std::string_view name) -> const AccessibilityValue* {
        const auto found = attributes.find(name);
        return found == attributes.end() ? nullptr : &found->second;
    };
    // A missing or non-text AXValue counts as empty text.
    const auto* current = read("AXValue") ? std::get_if<std::string>(read("AXValue")) : nullptr;
    std::u16string value = current ? toUTF16(*current) : std::u16string();
    const std::u16string inserted = toUTF16(text);
    switch (*node.textWrite) {
    case SelectedTextWrite::replaces: {
        // Without a stored range the caret is taken to be at the end, so the text is appended.
        platform::AccessibilityRange range{static_cast<std::int64_t>(value.size()), 0};
        if (const auto* held = read("AXSelectedTextRange")) {
            if (const auto* selected = std::get_if<platform::AccessibilityRange>(held)) range = *selected;
        }
        // Clamps the range to the text, since replace throws for a start beyond the end. With
        // "hello" and the range {3, 10}, the start stays 3 and the length becomes 2; inserting "p"
        // gives "help".
        const auto at = std::min<std::size_t>(static_cast<std::size_t>(std::max<std::int64_t>(range.location, 0)), value.size());
        const auto length = std::min<std::size_t>(static_cast<std::size_t>(std::max<std::int64_t>(range.length, 0)), value.size() - at);
        value.replace(at, length, inserted);
        attributes.insert_or_assign("AXValue", toUTF8(value));
        // Leaves an empty selection just after the inserted text, at 4 in that example, so that a
        // following write continues from there.
        attributes.insert_or_assign("AXSelectedTextRange",
                                    platform::AccessibilityRange{static_cast<std::int64_t>(at + inserted.size()), 0});
        break;
    }
    // The caller still gets success, so only reading AXValue back shows that nothing was written.
    case SelectedTextWrite::ignored:
        break;
    // Adds the text after a space at the end and leaves the selection alone: "hello" and "x" give
    // "hello x" wherever the caret was.
    case SelectedTextWrite::elsewhere:
        attributes.insert_or_assign("AXValue", toUTF8(value + u" " + inserted));
        break;
    // The write reports success, but later reads of AXValue fail with cannotComplete.
    case SelectedTextWrite::unreadable:
        node.failures.insert_or_assign("AXValue", AccessibilityStatus::cannotComplete);
        break;
    }
}

void FakeAccessibility::textField(const AccessibilityElement& element, SelectedTextWrite behaviour) {
    std::scoped_lock hold(lock_);
    auto& node = nodes_[nodeOf(element)];
    node.textWrite = behaviour;
    // Needed because setAttribute rejects attributes that are not settable before it looks at
    // textWrite.
    node.settable.insert("AXSelectedText");
}

// Records the request without looking the element up, so it succeeds for removed and unknown
// elements too.
AccessibilityStatus FakeAccessibility::setMessagingTimeout(const AccessibilityElement& element, double seconds) {
    called();
    std::scoped_lock hold(lock_);
    timeouts_.emplace_back(nodeOf(element), seconds);
    return AccessibilityStatus::success;
}

std::variant<AccessibilityStatus, std::unique_ptr<platform::Accessibility::Observer>> FakeAccessibility::observe(
    const AccessibilityElement& element, std::string_view notification, Notice notice) {
    called();
    // Declared before the lock so that it is destroyed after it. On the invalidElement return the
    // lock is already released when the destructor takes it.
    auto registration = std::make_unique<Registration>(this, nodeOf(element), std::string(notification), std::move(notice));
    std::scoped_lock hold(lock_);
    if (!find(element)) return AccessibilityStatus::invalidElement;
    // The pointer stays valid when ownership moves to the caller, since the object itself does not
    // move.
    registrations_.push_back(registration.get());
    return std::unique_ptr<Observer>(std::move(registration));
}

AccessibilityElement FakeAccessibility::addApplication(std::int32_t pid, const std::string& name) {
    std::scoped_lock hold(lock_);
    Node node;
    node.attributes.emplace("AXRole", std::string("AXApplication"));
    node.attributes.emplace("AXTitle", name);
    const auto id = insert(std::nullopt, std::move(node));
    // Adding a pid again points it at the new node; handles to the earlier node keep working.
    applications_[pid] = id;
    return handle(id);
}

AccessibilityElement FakeAccessibility::add(const AccessibilityElement& parent, const std::string& role,
                                            Attributes attributes, std::vector<std::string> actions) {
    std::scoped_lock hold(lock_);
    Node node;
    node.attributes = std::move(attributes);
    // The role argument wins over any AXRole among the attributes.
    node.attributes.insert_or_assign("AXRole", role);
    node.actions = std::move(actions);
    return handle(insert(nodeOf(parent), std::move(node)));
}

// Writes directly, without regard to settable or refusal, and sends no notification.
void FakeAccessibility::set(const AccessibilityElement& element, const std::string& attribute, AccessibilityValue value) {
    std::scoped_lock hold(lock_);
    nodes_[nodeOf(element)].attributes.insert_or_assign(attribute, std::move(value));
}

// The failure hides a stored value without erasing it. Among the methods here, only recycle clears
// it, by replacing the whole node.
void FakeAccessibility::fail(const AccessibilityElement& element, const std::string& attribute, AccessibilityStatus status) {
    std::scoped_lock hold(lock_);
    nodes_[nodeOf(element)].failures.insert_or_assign(attribute, status);
}

void FakeAccessibility::setSettable(const AccessibilityElement& element, const std::string& attribute, bool settable) {
    std::scoped_lock hold(lock_);
    auto& node = nodes_[nodeOf(element)];
    if (settable) {
        node.settable.insert(attribute);
    } else {
        node.settable.erase(attribute);
    }
}

void FakeAccessibility::setActions(const AccessibilityElement& element, std::vector<std::string> actions) {
    std::scoped_lock hold(lock_);
    nodes_[nodeOf(element)].actions = std::move(actions);
}

// Affects performAction and setAttribute only; reads go on as before.
void FakeAccessibility::refuse(const AccessibilityElement& element, AccessibilityStatus status) {
    std::scoped_lock hold(lock_);
    nodes_[nodeOf(element)].refusal = status;
}

// Marks the node instead of erasing it, so old handles get invalidElement and recycle can bring
// the number back. Children are neither marked nor detached.
void FakeAccessibility::remove(const AccessibilityElement& element) {
    std::scoped_lock hold(lock_);
    const auto id = nodeOf(element);
    auto& node = nodes_[id];
    if (node.parent) std::erase(nodes_[*node.parent].children, id);
    node.parent.reset();
    node.removed = true;
}

// Gives an existing number to a new element, so handles held from before now reach the new one.
// The old actions, failures, settable names and child list are dropped.
void FakeAccessibility::recycle(const AccessibilityElement& element, const AccessibilityElement& parent,
                                const std::string& role, Attributes attributes) {
    std::scoped_lock hold(lock_);
    const auto id = nodeOf(element);
    auto& old = nodes_[id];
    // The old link must go before the node is overwritten, while its parent is still known.
    // Otherwise a recycle under the same parent would list the number twice.
    if (old.parent) std::erase(nodes_[*old.parent].children, id);
    Node fresh;
    fresh.attributes = std::move(attributes);
    fresh.attributes.insert_or_assign("AXRole", role);
    fresh.parent = nodeOf(parent);
    nodes_[id] = std::move(fresh);
    nodes_[nodeOf(parent)].children.push_back(id);
}

// Reaches observers registered on the element itself or on one of its ancestors, if the
// notification name matches exactly.
void FakeAccessibility::notify(const AccessibilityElement& element, const std::string& notification) {
    std::vector<Notice> targets;
    {
        std::scoped_lock hold(lock_);
        std::set<std::int64_t> chain;
        // Stops at a root, at an unknown number, or at a number already in the chain, so a loop of
        // parents cannot keep it running.
        for (std::optional<std::int64_t> at = nodeOf(element); at && chain.insert(*at).second;) {
            const auto found = nodes_.find(*at);
            at = found == nodes_.end() ? std::nullopt : found->second.parent;
        }
        for (const Registration* registration : registrations_) {
            if (registration->notification == notification && chain.contains(registration->node)) {
                targets.push_back(registration->notice);
            }
        }
    }
    // Runs on copies without the lock, so a notice may add or drop observers. One dropped by an
    // earlier notice in this round is still called.
    for (auto& target : targets) target(element, notification);
}

std::vector<std::pair<std::int64_t, std::string>> FakeAccessibility::performed() const {
    std::scoped_lock hold(lock_);
    return performed_;
}

std::vector<std::pair<std::int64_t, double>> FakeAccessibility::timeouts() const {
    std::scoped_lock hold(lock_);
    return timeouts_;
}

std::size_t FakeAccessibility::calls() const {
    std::scoped_lock hold(lock_);
    return calls_;
}

// Counts observers still alive, so a test can check that they were released.
std::size_t FakeAccessibility::observers() const {
    std::scoped_lock hold(lock_);
    return registrations_.size();
}

}  // namespace lumorra::testing
