/*
 * Converts file messages between their typed form, a flat record of optional fields, and JSON.
 * Writing runs Checker, then Writer, inside the record's constructor, and toJson emits the fields
 * that are set. Reading goes back in two stages: fromJson only parses the JSON types, then
 * message() finds the kind, lets Reader demand that kind's keys and runs Checker on the result. An
 * unknown type ends as Ignored and not as an error, while a broken message of a known kind throws.
 */
#include "LumorraRemoteProtocol/files/RemoteFileWireMessage.h"

#include "LumorraRemoteProtocol/files/RemoteFileFrameCodec.h"
#include "LumorraRemoteProtocol/files/RemoteFileNaming.h"
#include "LumorraRemoteProtocol/files/RemoteFilePath.h"
#include "LumorraRemoteProtocol/files/RemoteFileTransferLimits.h"
#include "LumorraRemoteProtocol/wire/RemoteWireError.h"

#include <algorithm>
#include <cstddef>
#include <limits>
#include <type_traits>

namespace lumorra::protocol {

namespace {

using Message = RemoteFileMessage;
using Wire = RemoteFileMessage::WireMessage;
using Kind = RemoteFileMessage::Kind;
namespace Limits = RemoteFileTransferLimits;

// The largest page value a reader takes.
constexpr std::uint64_t kMaximumReadPageValue = std::numeric_limits<std::int32_t>::max();
// Applies to the name in taskEnd, which is held to a length and the absence of NUL instead of the
// rules for a file name.
constexpr std::size_t kMaximumTaskNameBytes = 510;

[[noreturn]] void invalid(const std::string& what) { throw RemoteWireError::invalidValue(what); }

// Takes a plain literal, so no string is built unless the check fails.
void require(bool condition, const char* what) {
    if (!condition) invalid(what);
}

bool isName(const std::string& text) noexcept { return RemoteFileNaming::isValidWireName(text); }
// Lets an empty text pass, because isValidWirePath does.
bool isAbsolute(const std::string& text) noexcept { return RemoteFilePath::isValidWirePath(text); }
// For places where an empty path must not stand in for a location: delete, get and the target of
// an entry.
bool isNonEmptyAbsolute(const std::string& text) noexcept { return !text.empty() && isAbsolute(text); }

bool withinPage(std::size_t count) noexcept { return count <= static_cast<std::size_t>(Limits::maximumPageEntries); }

bool areNames(const std::vector<std::string>& names) noexcept {
    return std::all_of(names.begin(), names.end(), isName);
}

// The checks of each kind. Some apply in one direction only: writing limits a version-1 offer's size,
// reading checks a listing's entry names and caps page values at 2^31 - 1.
struct Checker {
    // True for a message that was received, false for one about to be sent.
    bool reading;

    void page(std::int64_t value, const char* what) const {
        // Comes before the cast below, which would turn -1 into 2^64 - 1.
        require(value >= 0, what);
        // 2147483647 is accepted and 2147483648 refused, but only when reading.
        if (reading) require(static_cast<std::uint64_t>(value) <= kMaximumReadPageValue, what);
    }

    void operator()(const Message::Offer& m) const {
        require(isName(m.name), "offer name is not a valid name");
        require(RemoteFileFrameCodec::isValidDigest(m.sha256), "offer sha256 is not a digest");
        // A larger offer from the other side is still delivered, so the code that handles it sees
        // the size and can answer.
        if (!reading) require(m.size <= Limits::maximumFileBytes, "offer size above 2 GiB");
    }
    void operator()(const Message::Done& m) const { require(isName(m.savedName), "savedName is not a valid name"); }
    void operator()(const Message::List& m) const {
        require(RemoteFileNaming::isValidPath(m.path), "list path is not a component path");
    }
    void operator()(const Message::Listing& m) const {
        require(RemoteFileNaming::isValidPath(m.listing.path), "listing path is not a component path");
        // An exactly full listing of maximumListEntries passes, which is what the browser's list
        // produces after cutting.
        require(m.listing.entries.size() <= static_cast<std::size_t>(Limits::maximumListEntries),
                "listing holds more than 400 entries");
        if (reading)
            for (const RemoteFileEntry& entry : m.listing.entries)
                require(isName(entry.name), "listing entry name is not a valid name");
    }
    void operator()(const Message::Fetch& m) const {
        // Empty is refused in addition, since it stands for the root's folder and a fetch names a
        // file.
        require(!m.path.empty() && RemoteFileNaming::isValidPath(m.path), "fetch path is not a component path");
    }
    void operator()(const Message::Ls& m) const {
        require(isAbsolute(m.path), "ls path is not a wire path");
        page(m.offset, "ls offset is not a page value");
    }
    void operator()(const Message::LsResult& m) const {
        require(isAbsolute(m.path), "lsResult path is not a wire path");
        page(m.offset, "lsResult offset is not a page value");
        page(m.total, "lsResult total is not a page value");
        require(withinPage(m.entries.size()), "lsResult holds more than 400 entries");
        // Unlike in Listing, entry names are checked in both directions here.
        for (const RemoteFileEntry& entry : m.entries) {
            require(isName(entry.name), "lsResult entry name is not a valid name");
            // A target may be missing, but one that is present must be a real path and not an
            // empty text.
            if (entry.target) require(isNonEmptyAbsolute(*entry.target), "lsResult entry target is not a wire path");
        }
    }
    void operator()(const Message::Mkdir& m) const {
        require(isAbsolute(m.path), "mkdir path is not a wire path");
        require(isName(m.name), "mkdir name is not a valid name");
    }
    void operator()(const Message::Rename& m) const {
        require(isAbsolute(m.path), "rename path is not a wire path");
        require(isName(m.from) && isName(m.to), "rename from or to is not a valid name");
    }
    void operator()(const Message::Delete& m) const {
        // The count comes first, so an oversized request is refused before its paths are examined.
        require(!m.paths.empty() && withinPage(m.paths.size()), "delete needs 1 to 400 paths");
        require(std::all_of(m.paths.begin(), m.paths.end(), isNonEmptyAbsolute), "delete path is not a wire path");
    }
    void operator()(const Message::OpDone& m) const {
        if (m.name) require(isName(*m.name), "opDone name is not a valid name");
    }
    void operator()(const Message::OpFailed& m) const {
        // Leaving the list out is fine; a single invalid name in it refuses the whole message.
        if (m.failedNames)
            require(withinPage(m.failedNames->size()) && areNames(*m.failedNames),
                    "failedNames must be at most 400 valid names");
    }
    void operator()(const Message::Exists& m) const {
        require(isAbsolute(m.path), "exists path is not a wire path");
        require(!m.names.empty() && withinPage(m.names.size()) && areNames(m.names),
                "exists needs 1 to 400 valid names");
    }
    void operator()(const Message::ExistsResult& m) const {
        require(withinPage(m.existing.size()) && areNames(m.existing), "existing must be at most 400 valid names");
    }
    void operator()(const Message::Scan& m) const {
        require(isAbsolute(m.path), "scan path is not a wire path");
        page(m.offset, "scan offset is not a page value");
    }
    void operator()(const Message::ScanResult& m) const {
        page(m.offset, "scanResult offset is not a page value");
        page(m.total, "scanResult total is not a page value");
        // Limits the items of this one page; total is not compared with them, as it may count more
        // than the page holds.
        require(withinPage(m.items.size()), "scanResult holds more than 400 items");
        for (const RemoteFileScanItem& item : m.items)
            require(RemoteFilePath::isValidRelative(item.rel), "scan item rel is not a relative path");
    }
    void operator()(const Message::Put& m) const {
        // Both a missing and an empty destination pass; only a text that is present and malformed
        // is refused.
        if (m.put.dest) require(isAbsolute(*m.put.dest), "put dest is not a wire path");
        require(RemoteFilePath::isValidRelative(m.put.rel), "put rel is not a relative path");
        // Holds in both directions, in contrast to the size of an offer.
        require(m.put.size <= Limits::maximumV2FileBytes, "put size above 2^62");
    }
    void operator()(const Message::Get& m) const { require(isNonEmptyAbsolute(m.path), "get path is not a wire path"); }
    void operator()(const Message::Eof& m) const {
        require(RemoteFileFrameCodec::isValidDigest(m.sha256), "eof sha256 is not a digest");
    }
    void operator()(const Message::TaskEnd& m) const {
        const RemoteFileTaskEnd& end = m.taskEnd;
        // The counters are signed on the wire, so negative numbers do arrive here and have to be
        // refused.
        require(end.ok >= 0 && end.failed >= 0 && end.count >= 0, "taskEnd ok, failed and count must be at least 0");
        require(isAbsolute(end.dir), "taskEnd dir is not a wire path");
        // An empty name passes, which the check for file names is not asked about here.
        require(end.name.size() <= kMaximumTaskNameBytes && end.name.find('\0') == std::string::npos,
                "taskEnd name must be at most 510 bytes without NUL");
    }
    // The record's constructor runs this check first, so Ignored is refused before its wire text
    // is needed. A kind without an overload of its own falls to the template below and passes
    // unchecked, so a new kind with rules needs one here.
    void operator()(const Message::Ignored&) const { invalid("an ignored message is never written"); }
    // Accept, Reject, Failed, Cancel, ListFailed, Reveal, Pause, Skipped and Hashing have no checks.
    template <class T>
    void operator()(const T&) const {}
};

// A page value for the wire; negative values have been refused by then.
std::uint64_t pageOut(std::int64_t value) { return static_cast<std::uint64_t>(value); }

// Sets "type" and exactly the kind's keys.
struct Writer {
    // The record being filled. It must start empty: only the fields of one kind are set, and
    // whatever is left unset is later absent from the JSON. There is no catch-all overload, so a
    // new kind does not compile until its fields are written here.
    Wire& wire;

    void operator()(const Message::Offer& m) const {
        wire.id = m.id;
        wire.name = m.name;
        wire.size = m.size;
        wire.sha256 = m.sha256;
    }
    void operator()(const Message::Accept& m) const {
        wire.id = m.id;
        // Copied as it is, because this offset is already unsigned and has no page limit.
        wire.offset = m.offset;
    }
    void operator()(const Message::Reject& m) const {
        wire.id = m.id;
        // The raw text goes out, while reading maps it back through the known codes.
        wire.reason = m.reason.rawValue;
    }
    void operator()(const Message::Done& m) const {
        wire.id = m.id;
        wire.savedName = m.savedName;
    }
    void operator()(const Message::Failed& m) const {
        wire.id = m.id;
        wire.reason = m.reason.rawValue;
    }
    void operator()(const Message::Cancel& m) const { wire.id = m.id; }
    void operator()(const Message::List& m) const {
        wire.requestId = m.requestId;
        wire.root = m.root;
        // Stores the list form of the path field; kinds that address an absolute location store
        // the text form in the same field.
        wire.path = m.path;
    }
    void operator()(const Message::Listing& m) const {
        wire.requestId = m.requestId;
        // The nested listing is spread over the flat record, next to the request's own field.
        wire.root = m.listing.root;
        wire.path = m.listing.path;
        wire.entries = m.listing.entries;
        wire.truncated = m.listing.truncated;
    }
    void operator()(const Message::ListFailed& m) const {
        wire.requestId = m.requestId;
        wire.reason = m.reason.rawValue;
    }
    void operator()(const Message::Fetch& m) const {
        wire.id = m.id;
        wire.root = m.root;
        wire.path = m.path;
    }
    void operator()(const Message::Reveal& m) const { wire.id = m.id; }
    void operator()(const Message::Ls& m) const {
        wire.requestId = m.requestId;
        // Stores the text form of the path field, which Reader asks for again through absolute().
        wire.path = m.path;
        wire.offset = pageOut(m.offset);
    }
    void operator()(const Message::LsResult& m) const {
        wire.requestId = m.requestId;
        wire.path = m.path;
        wire.entries = m.entries;
        wire.offset = pageOut(m.offset);
        wire.total = pageOut(m.total);
    }
    void operator()(const Message::Mkdir& m) const {
        wire.requestId = m.requestId;
        wire.path = m.path;
        wire.name = m.name;
    }
    void operator()(const Message::Rename& m) const {
        wire.requestId = m.requestId;
        wire.path = m.path;
        wire.from = m.from;
        wire.to = m.to;
    }
    void operator()(const Message::Delete& m) const {
        wire.requestId = m.requestId;
        wire.paths = m.paths;
    }
    void operator()(const Message::OpDone& m) const {
        wire.requestId = m.requestId;
        // Assigns optional to optional, so a missing name stays missing and its key is not
        // written.
        wire.name = m.name;
    }
    void operator()(const Message::OpFailed& m) const {
        wire.requestId = m.requestId;
        wire.reason = m.reason.rawValue;
        // A list that was never given differs from an empty one: only the latter is written, as
        // [].
        wire.failedNames = m.failedNames;
    }
    void operator()(const Message::Exists& m) const {
        wire.requestId = m.requestId;
        wire.path = m.path;
        wire.names = m.names;
    }
    void operator()(const Message::ExistsResult& m) const {
        wire.requestId = m.requestId;
        wire.existing = m.existing;
    }
    void operator()(const Message::Scan& m) const {
        wire.requestId = m.requestId;
        wire.path = m.path;
        wire.offset = pageOut(m.offset);
    }
    void operator()(const Message::ScanResult& m) const {
        wire.requestId = m.requestId;
        wire.items = m.items;
        wire.offset = pageOut(m.offset);
        wire.total = pageOut(m.total);
    }
    void operator()(const Message::Put& m) const {
        const RemoteFilePut& put = m.put;
        wire.id = put.id;
        wire.task = put.task;
        // Stays unset without a destination, so the receiver can tell that apart from an empty
        // text.
        wire.dest = put.dest;
        wire.rel = put.rel;
        // The dir field holds a bool here and a text in taskEnd; the kind of the message decides
        // which.
        wire.dir = put.isDirectory;
        wire.size = put.size;
        wire.modifiedMs = put.modifiedMs;
        wire.conflict = put.conflict;
    }
    void operator()(const Message::Get& m) const {
        wire.id = m.id;
        wire.task = m.task;
        wire.path = m.path;
    }
    void operator()(const Message::Eof& m) const {
        wire.id = m.id;
        wire.sha256 = m.sha256;
    }
    void operator()(const Message::Pause& m) const { wire.id = m.id; }
    void operator()(const Message::Skipped& m) const { wire.id = m.id; }
    void operator()(const Message::TaskEnd& m) const {
        const RemoteFileTaskEnd& end = m.taskEnd;
        wire.task = end.task;
        wire.direction = end.direction;
        wire.ok = end.ok;
        wire.failed = end.failed;
        wire.name = end.name;
        wire.count = end.count;
        // The text form of dir: a wire path, where put has a flag under the same key.
        wire.dir = end.dir;
    }
    void operator()(const Message::Hashing& m) const { wire.id = m.id; }
    void operator()(const Message::Ignored&) const {}
};

// Reading: the required keys, the path and dir forms, the defaults and the reason.
class Reader {
public:
    // Keeps only a reference, so the record must outlive the reader.
    explicit Reader(const Wire& wire) : wire_(wire) {}

    // Builds the message for a kind, or throws on a missing key or a wrong form. Braces evaluate
    // left to right, so an offer without name and size reports "name" first. Keys that the kind
    // does not use are ignored. The arguments are positional and must follow the field order of
    // each struct; swapping two of the same type, such as from and to in rename, would compile and
    // mix up the values.
    Message read(Kind kind) const {
        switch (kind) {
            case Kind::offer:
                return {Message::Offer{need(wire_.id, "id"), need(wire_.name, "name"), need(wire_.size, "size"),
                                       need(wire_.sha256, "sha256")}};
            // The offset is taken without the page limit, which applies to the ls and scan
            // messages and their results.
            case Kind::accept: return {Message::Accept{need(wire_.id, "id"), need(wire_.offset, "offset")}};
            // Needs no reason key: a missing one is replaced by ioError.
            case Kind::reject: return {Message::Reject{need(wire_.id, "id"), reason()}};
            case Kind::done: return {Message::Done{need(wire_.id, "id"), need(wire_.savedName, "savedName")}};
            case Kind::failed: return {Message::Failed{need(wire_.id, "id"), reason()}};
            case Kind::cancel: return {Message::Cancel{need(wire_.id, "id")}};
            case Kind::list: return {Message::List{need(wire_.requestId, "requestId"), need(wire_.root, "root"), components()}};
            case Kind::listing:
                // Only truncated has a default; a listing without it counts as complete.
                return {Message::Listing{need(wire_.requestId, "requestId"),
                                         RemoteFileListing{need(wire_.root, "root"), components(),
                                                           need(wire_.entries, "entries"),
                                                           wire_.truncated.value_or(false)}}};
            case Kind::listFailed: return {Message::ListFailed{need(wire_.requestId, "requestId"), reason()}};
            case Kind::fetch: return {Message::Fetch{need(wire_.id, "id"), need(wire_.root, "root"), components()}};
            case Kind::reveal: return {Message::Reveal{need(wire_.id, "id")}};
            case Kind::ls:
                return {Message::Ls{need(wire_.requestId, "requestId"), absolute(), page(wire_.offset, "offset")}};
            case Kind::lsResult:
                return {Message::LsResult{need(wire_.requestId, "requestId"), absolute(), need(wire_.entries, "entries"),
                                          page(wire_.offset, "offset"), page(wire_.total, "total")}};
            case Kind::mkdir:
                return {Message::Mkdir{need(wire_.requestId, "requestId"), absolute(), need(wire_.name, "name")}};
            case Kind::rename:
                return {Message::Rename{need(wire_.requestId, "requestId"), absolute(), need(wire_.from, "from"),
                                        need(wire_.to, "to")}};
            case Kind::delete_: return {Message::Delete{need(wire_.requestId, "requestId"), need(wire_.paths, "paths")}};
            // The name is passed on as an optional, since not all operations need to report one.
            case Kind::opDone: return {Message::OpDone{need(wire_.requestId, "requestId"), wire_.name}};
            case Kind::opFailed:
                return {Message::OpFailed{need(wire_.requestId, "requestId"), reason(), wire_.failedNames}};
            case Kind::exists:
                return {Message::Exists{need(wire_.requestId, "requestId"), absolute(), need(wire_.names, "names")}};
            case Kind::existsResult:
                return {Message::ExistsResult{need(wire_.requestId, "requestId"), need(wire_.existing, "existing")}};
            case Kind::scan:
                return {Message::Scan{need(wire_.requestId, "requestId"), absolute(), page(wire_.offset, "offset")}};
            case Kind::scanResult:
                return {Message::ScanResult{need(wire_.requestId, "requestId"), need(wire_.items, "items"),
                                            page(wire_.offset, "offset"), page(wire_.total, "total")}};
            case Kind::put:
                // The destination may be absent, and a missing conflict rule means keepBoth. Note
                // that dir must be a bool: a text parses as JSON but is refused here.
                return {Message::Put{RemoteFilePut{
                    need(wire_.id, "id"), need(wire_.task, "task"), wire_.dest, need(wire_.rel, "rel"),
                    dirAs<bool>(), need(wire_.size, "size"), need(wire_.modifiedMs, "modifiedMs"),
                    wire_.conflict.value_or(RemoteFileConflictStrategy::keepBoth)}}};
            case Kind::get:
                return {Message::Get{need(wire_.id, "id"), need(wire_.task, "task"), absolute()}};
            case Kind::eof: return {Message::Eof{need(wire_.id, "id"), need(wire_.sha256, "sha256")}};
            case Kind::pause: return {Message::Pause{need(wire_.id, "id")}};
            case Kind::skipped: return {Message::Skipped{need(wire_.id, "id")}};
            case Kind::taskEnd:
                // Here dir must be a text. All seven keys are required, with no defaults.
                return {Message::TaskEnd{RemoteFileTaskEnd{
                    need(wire_.task, "task"), need(wire_.direction, "direction"), need(wire_.ok, "ok"),
                    need(wire_.failed, "failed"), need(wire_.name, "name"), need(wire_.count, "count"),
                    dirAs<std::string>()}}};
            case Kind::hashing: return {Message::Hashing{need(wire_.id, "id")}};
            // Listed by name in place of a default label, so a compiler can warn when a new kind
            // is not handled.
            case Kind::ignored: break;
        }
        return {Message::Ignored{}};
    }

private:
    template <class T>
    static const T& need(const std::optional<T>& field, const char* key) {
        // Only presence is tested; whether the value is acceptable is decided later by Checker.
        if (!field) invalid(std::string("missing \"") + key + "\"");
        // Refers into the record, without a copy; the message makes its own when it is built.
        return *field;
    }

    // Never fails: a missing reason and one this side does not know both become ioError, so the
    // failure itself still gets through.
    RemoteFileTransferFailure reason() const {
        return RemoteFileTransferFailure::normalized(
            wire_.reason ? std::optional<std::string_view>(*wire_.reason) : std::nullopt);
    }

    // The JSON stage accepts either form of "path" because it does not look at the kind. This is
    // where an ls style text in a list message is refused.
    const std::vector<std::string>& components() const {
        const auto* list = std::get_if<std::vector<std::string>>(&need(wire_.path, "path"));
        if (!list) invalid("\"path\" must be a list of components");
        return *list;
    }
    // The counterpart for absolute paths: {"type":"ls","path":["a"]} parses, but fails here.
    const std::string& absolute() const {
        const auto* text = std::get_if<std::string>(&need(wire_.path, "path"));
        if (!text) invalid("\"path\" must be a wire path");
        return *text;
    }
    // The kind picks the form: bool for put, text for taskEnd.
    template <class T>
    const T& dirAs() const {
        const auto* value = std::get_if<T>(&need(wire_.dir, "dir"));
        if (!value) invalid("\"dir\" has the wrong form for this kind");
        return *value;
    }

    static std::int64_t page(const std::optional<std::uint64_t>& field, const char* key) {
        const std::uint64_t value = need(field, key);
        // Capped while still unsigned, so the cast below cannot produce a negative number. 2^31 -
        // 1 passes and 2^31 does not.
        if (value > kMaximumReadPageValue) invalid(std::string("\"") + key + "\" above 2^31 - 1");
        return static_cast<std::int64_t>(value);
    }

    const Wire& wire_;
};

// --- JSON ---

std::string uuidText(const core::Uuid& id) { return id.upperText(); }

// Malformed text is reported as a JSON read error with its place in the document, not as the wire
// error the later checks use.
core::Uuid readUuid(const core::JsonReader& reader) {
    const std::string text = reader.read<std::string>();
    if (auto id = core::Uuid::fromText(text)) return *id;
    throw core::JsonReadError(core::JsonReadFault::dataCorrupted, reader.codingPath(), "not a UUID: \"" + text + "\"");
}

std::vector<std::string> readStrings(const core::JsonReader& reader) {
    std::vector<std::string> values;
    // A single element that is not a string fails the whole list; none is skipped.
    for (const core::JsonReader& element : reader.elements()) values.push_back(element.read<std::string>());
    return values;
}

// For fields whose type needs a reading function of its own. The function runs only when the
// member was found, so absence stays distinct from a bad value, for which it throws.
template <class T, class Read>
std::optional<T> optionalAs(const core::JsonReader& object, std::string_view key, Read read) {
    auto member = object.optionalField(key);
    if (!member) return std::nullopt;
    return read(*member);
}

template <class T>
std::optional<T> optionalValue(const core::JsonReader& object, std::string_view key) {
    return object.optional<T>(key);
}

template <class T>
std::vector<T> readRecords(const core::JsonReader& reader) {
    std::vector<T> values;
    // Each record type brings its own fromJson, so a broken element fails the list with that
    // type's error.
    for (const core::JsonReader& element : reader.elements()) values.push_back(T::fromJson(element));
    return values;
}

// Used where one key allows two JSON types and neither was found.
[[noreturn]] void wrongType(const core::JsonReader& reader, const char* expected) {
    throw core::JsonReadError(core::JsonReadFault::typeMismatch, reader.codingPath(),
                              std::string("expected ") + expected);
}

// The JSON type alone selects the form, as the kind is not consulted at this stage. A number or an
// object is an error.
Wire::PathField readPathField(const core::JsonReader& reader) {
    if (reader.value().is_string()) return reader.read<std::string>();
    if (reader.value().is_array()) return readStrings(reader);
    wrongType(reader, "string or array of strings");
}

// Strict about types: 1 is not taken as true.
Wire::DirField readDirField(const core::JsonReader& reader) {
    if (reader.value().is_boolean()) return reader.read<bool>();
    if (reader.value().is_string()) return reader.read<std::string>();
    wrongType(reader, "bool or string");
}

template <class T>
nlohmann::json recordsJson(const std::vector<T>& records) {
    // Starts as an array because a default json value is null, and an empty list has to be written
    // as [].
    nlohmann::json array = nlohmann::json::array();
    for (const T& record : records) array.push_back(record.toJson());
    return array;
}

}  // namespace

Wire::WireMessage(const RemoteFileMessage& message) {
    // Comes first, so an invalid message throws before any field is set. It also refuses Ignored,
    // which lets the next line dereference the wire text without a test.
    std::visit(Checker{false}, message.value);
    type = std::string(*toWireText(message.kind()));
    std::visit(Writer{*this}, message.value);
}

RemoteFileMessage Wire::message() const {
    const std::optional<Kind> kind = remoteFileMessageKindFromWireText(type);
    // Returned before any check, so a newer kind from the other side can be skipped whatever its
    // fields contain.
    if (!kind) return {Message::Ignored{}};
    Message message = Reader(*this).read(*kind);
    // Runs after Reader, since the checks work on a complete typed message and not on optional
    // fields.
    std::visit(Checker{true}, message.value);
    return message;
}

// Writes only the fields that are set and has no knowledge of kinds; the constructor has already
// chosen the right ones.
nlohmann::json Wire::toJson() const {
    nlohmann::json object = nlohmann::json::object();
    object["type"] = type;
    // A field without a value leaves its key out altogether, so no null is written, and the
    // converter is not called for it.
    auto put = [&object](const char* key, const auto& field, auto convert) {
        if (field) object[key] = convert(*field);
    };
    auto same = [](const auto& value) { return nlohmann::json(value); };
    auto uuid = [](const core::Uuid& value) { return nlohmann::json(uuidText(value)); };
    auto rawText = [](const auto& value) { return value.toJson(); };
    // The namespace is spelled out because plain toJson would find this member function and not
    // the free ones for the enums.
    auto enumText = [](auto value) { return protocol::toJson(value); };
    // Writes the form the variant currently holds, so a path becomes a string or an array and dir
    // a bool or a string.
    auto variantJson = [](const auto& value) { return std::visit([](const auto& v) { return nlohmann::json(v); }, value); };
    auto records = [](const auto& values) { return recordsJson(values); };

    // The key names are repeated in fromJson and the two lists must be changed together. The order
    // of these calls has no effect, because nlohmann::json keeps object keys sorted.
    put("id", id, uuid);
    put("requestId", requestId, uuid);
    put("name", name, same);
    put("size", size, same);
    put("sha256", sha256, same);
    put("offset", offset, same);
    put("reason", reason, same);
    put("savedName", savedName, same);
    put("root", root, rawText);
    put("path", path, variantJson);
    put("entries", entries, records);
    put("truncated", truncated, same);
    put("total", total, same);
    put("from", from, same);
    put("to", to, same);
    put("paths", paths, same);
    put("names", names, same);
    put("existing", existing, same);
    put("failedNames", failedNames, same);
    put("items", items, records);
    put("task", task, uuid);
    put("dest", dest, same);
    put("rel", rel, same);
    put("dir", dir, variantJson);
    put("modifiedMs", modifiedMs, same);
    put("conflict", conflict, enumText);
    put("direction", direction, enumText);
    put("ok", ok, same);
    put("failed", failed, same);
    put("count", count, same);
    return object;
}

// Only "type" is required, since which other keys are needed depends on the kind and is judged in
// message(). A "path" that is neither string nor array throws here even if the kind does not use
// it, or is unknown.
Wire Wire::fromJson(const core::JsonReader& reader) {
    Wire wire;
    wire.type = reader.required<std::string>("type");
    wire.id = optionalAs<core::Uuid>(reader, "id", readUuid);
    wire.requestId = optionalAs<core::Uuid>(reader, "requestId", readUuid);
    wire.name = optionalValue<std::string>(reader, "name");
    wire.size = optionalValue<std::uint64_t>(reader, "size");
    wire.sha256 = optionalValue<std::string>(reader, "sha256");
    // Parsed as unsigned, though page offsets are signed in the messages; Reader::page caps the
    // value before it converts it.
    wire.offset = optionalValue<std::uint64_t>(reader, "offset");
    wire.reason = optionalValue<std::string>(reader, "reason");
    wire.savedName = optionalValue<std::string>(reader, "savedName");
    wire.root = optionalAs<RemoteFileRoot>(reader, "root", RemoteFileRoot::fromJson);
    // The form is kept as received and compared with the kind later.
    wire.path = optionalAs<PathField>(reader, "path", readPathField);
    wire.entries = optionalAs<std::vector<RemoteFileEntry>>(reader, "entries", readRecords<RemoteFileEntry>);
    wire.truncated = optionalValue<bool>(reader, "truncated");
    wire.total = optionalValue<std::uint64_t>(reader, "total");
    wire.from = optionalValue<std::string>(reader, "from");
    wire.to = optionalValue<std::string>(reader, "to");
    wire.paths = optionalAs<std::vector<std::string>>(reader, "paths", readStrings);
    wire.names = optionalAs<std::vector<std::string>>(reader, "names", readStrings);
    wire.existing = optionalAs<std::vector<std::string>>(reader, "existing", readStrings);
    // Absent stays unset and [] becomes an empty list, so opFailed can tell the two apart.
    wire.failedNames = optionalAs<std::vector<std::string>>(reader, "failedNames", readStrings);
    wire.items = optionalAs<std::vector<RemoteFileScanItem>>(reader, "items", readRecords<RemoteFileScanItem>);
    wire.task = optionalAs<core::Uuid>(reader, "task", readUuid);
    wire.dest = optionalValue<std::string>(reader, "dest");
    wire.rel = optionalAs<std::vector<std::string>>(reader, "rel", readStrings);
    wire.dir = optionalAs<DirField>(reader, "dir", readDirField);
    wire.modifiedMs = optionalValue<std::int64_t>(reader, "modifiedMs");
    // Stays unset when absent; the default keepBoth is filled in by Reader and not here.
    wire.conflict = optionalAs<RemoteFileConflictStrategy>(reader, "conflict", remoteFileConflictStrategyFromJson);
    wire.direction = optionalAs<RemoteFileHostDirection>(reader, "direction", remoteFileHostDirectionFromJson);
    // Read as signed, so a negative number reaches Checker and is refused there with a message of
    // its own.
    wire.ok = optionalValue<std::int64_t>(reader, "ok");
    wire.failed = optionalValue<std::int64_t>(reader, "failed");
    wire.count = optionalValue<std::int64_t>(reader, "count");
    return wire;
}

}  // namespace lumorra::protocol
