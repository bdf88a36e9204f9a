/*
 * Assembles the JSON schemas of the terminal messages from macro fragments at compile time, then
 * joins and parses them at run time. The admission schema is a document of its own, while the
 * other messages share one "oneOf" document with an index from type name to entry. Both documents
 * are built on first request and live in function-local statics, so the references and pointers
 * handed out stay valid while the program runs. A fragment that breaks the JSON text shows up only
 * when its document is first requested, and then stops the process.
 */
#include "terminal/TerminalCatalogue.h"

#include "LumorraRemoteProtocol/terminal/TerminalWireCodec.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <map>
#include <string>

namespace lumorra::protocol {

namespace {

// The formats of the message fields, each one JSON schema text.
#define LX_IDENTIFIER R"({"type":"string","pattern":"^[A-Za-z0-9][A-Za-z0-9._:-]{0,127}$"})"
// 0 to 18446744073709551615 without sign or leading zeros: by digit count, then by leading digits of the
// 20-digit values.
#define LX_UNSIGNED                                                                                              \
    R"({"type":"string","pattern":"^(?:0|[1-9][0-9]{0,18}|1[0-7][0-9]{18}|18[0-3][0-9]{17}|184[0-3][0-9]{16})" \
    R"(|1844[0-5][0-9]{15}|18446[0-6][0-9]{14}|184467[0-3][0-9]{13}|1844674[0-3][0-9]{12})"                     \
    R"(|184467440[0-6][0-9]{10}|1844674407[0-2][0-9]{9}|18446744073[0-6][0-9]{8}|1844674407370[0-8][0-9]{6})"   \
    R"(|18446744073709[0-4][0-9]{5}|184467440737095[0-4][0-9]{4}|18446744073709550[0-9]{3})"                    \
    R"(|18446744073709551[0-5][0-9]{2}|1844674407370955160[0-9]|1844674407370955161[0-4]|18446744073709551615)$"})"
#define LX_DISPLAY_NAME \
    R"({"type":"string","minLength":1,"maxLength":64,"pattern":"^[^\\u0000-\\u001f\\u007f-\\u009f]+$"})"
// Bounded by length alone; with no pattern here, the schema puts no limit on which characters the
// text holds.
#define LX_SHELL R"({"type":"string","minLength":1,"maxLength":256})"
// Exactly 64 lower-case hex digits, the text form of a 32-byte SHA-256 value; upper-case digits do
// not match.
#define LX_DIGEST R"({"type":"string","pattern":"^[0-9a-f]{64}$"})"
// The range 0x21 to 0x7E is printable ASCII without the space, so a ticket holds no blanks or
// control characters and its character count equals its byte count.
#define LX_TICKET R"({"type":"string","minLength":1,"maxLength":4096,"pattern":"^[\\u0021-\\u007e]+$"})"
// Both bounds are inclusive: 10 and 400 fit, 9 and 401 do not. The type must be a JSON number with
// a whole value, so 80.5 and the string "80" fail as well.
#define LX_COLS R"({"type":"integer","minimum":10,"maximum":400})"
#define LX_ROWS R"({"type":"integer","minimum":2,"maximum":200})"
// The schema checks only the word itself. Which other fields may go with each word depends on its
// value, which these schemas do not express; the codec's checkPurpose tests that after the schema
// has matched.
#define LX_PURPOSE R"({"type":"string","enum":["access","takeover"]})"

// One property of a message, and one required name; each begins with the comma that follows the envelope.
#define LX_FIELD(name, schema) R"(,")" name R"(":)" schema
// LX_NAME("cols") gives the text ,"cols" for the "required" list. A field given with LX_FIELD but
// not named here is optional, as "cursor" is in "list". A name given here without its LX_FIELD
// makes the message impossible to satisfy: leaving the member out breaks "required", and sending
// it breaks the rule that unknown members are refused.
#define LX_NAME(name) R"(,")" name R"(")"

// The properties that all messages in kMessages share. The text starts without a comma because it
// comes first inside "properties", and each LX_FIELD after it brings its own. The `type` argument
// has to be a string literal, since the pieces are joined by literal concatenation. The counters
// travel as decimal strings, so values above 2^53 - 1 keep all their digits even where JSON
// numbers are read as doubles.
#define LX_ENVELOPE(type)                                                                                     \
    R"("v":{"const":1},"requestId":)" LX_IDENTIFIER R"(,"transportId":)" LX_IDENTIFIER R"(,"hostId":)"      \
        LX_IDENTIFIER R"(,"managerEpoch":)" LX_IDENTIFIER R"(,"policyVersion":)" LX_UNSIGNED               \
            R"(,"stopGeneration":)" LX_UNSIGNED R"(,"type":{"const":")" type R"("})"
// Must name the same eight members as LX_ENVELOPE. A member added only there would be optional,
// and a name added only here would make every message in the list fail its schema.
#define LX_ENVELOPE_NAMES R"("v","requestId","transportId","hostId","managerEpoch","policyVersion","stopGeneration","type")"

// `fields` and `names` may be empty literals: LX_MESSAGE("policySynced", "", "") gives an object
// that holds the envelope and nothing else. Neither argument may be left out altogether, and a
// non-empty one has to begin with its comma, or the assembled text is not JSON.
#define LX_MESSAGE(type, fields, names)                                                                   \
    R"({"type":"object","properties":{)" LX_ENVELOPE(type) fields R"(},"required":[)" LX_ENVELOPE_NAMES \
        names R"(],"additionalProperties":false})"

// One element of the "sessions" array in "listed". It carries no envelope, because the surrounding
// message already has one, and all seven of its members are required. The property list and the
// "required" list are written by hand here, so a change to one needs the same change in the other.
#define LX_SESSION_ITEM                                                                                          \
    R"({"type":"object","properties":{"ptyId":)" LX_IDENTIFIER R"(,"name":)" LX_DISPLAY_NAME R"(,"shell":)"    \
        LX_SHELL R"(,"createdAt":)" LX_UNSIGNED R"(,"state":{"type":"string","enum":["running","stopping"]})"   \
            R"(,"occupancy":{"type":"string","enum":["self","other","detached"]},"attachEpoch":)" LX_UNSIGNED \
                R"(},"required":["ptyId","name","shell","createdAt","state","occupancy","attachEpoch"],)"       \
                R"("additionalProperties":false})"

// The first member of both documents, written without braces or a comma so that each builder can
// add its own. The matcher does not read this keyword.
constexpr const char* kSchemaKeyword = R"("$schema":"https://json-schema.org/draft/2020-12/schema")";

// The admission schema's members after "$schema".
constexpr const char* kAdmissionMembers =
    R"("type":"object","properties":{"v":{"const":1},"type":{"const":"terminalAdmission"},"requestId":)" LX_IDENTIFIER
    R"(,"transportId":)" LX_IDENTIFIER R"(,"hostId":)" LX_IDENTIFIER R"(,"ticket":)" LX_TICKET
    R"(},"required":["v","type","requestId","transportId","hostId","ticket"],"additionalProperties":false)";

// One text per message type, in the catalogue's order (kept apart: one literal of all would pass the
// length a compiler must support).
constexpr const char* kMessages[] = {
    LX_MESSAGE("hello",
               LX_FIELD("capabilities", R"({"type":"array","maxItems":16,"items":)" LX_IDENTIFIER "}"),
               LX_NAME("capabilities")),
    LX_MESSAGE("list", LX_FIELD("cursor", LX_IDENTIFIER), ""),
    LX_MESSAGE("listed",
               LX_FIELD("sessions", R"({"type":"array","maxItems":4096,"items":)" LX_SESSION_ITEM "}")
                   LX_FIELD("nextCursor", LX_IDENTIFIER),
               LX_NAME("sessions")),
    LX_MESSAGE("create",
               LX_FIELD("profileId", R"({"const":"default"})") LX_FIELD("cols", LX_COLS) LX_FIELD("rows", LX_ROWS),
               LX_NAME("profileId") LX_NAME("cols") LX_NAME("rows")),
    LX_MESSAGE("created",
               LX_FIELD("ptyId", LX_IDENTIFIER) LX_FIELD("name", LX_DISPLAY_NAME) LX_FIELD("shell", LX_SHELL)
                   LX_FIELD("cols", LX_COLS) LX_FIELD("rows", LX_ROWS),
               LX_NAME("ptyId") LX_NAME("name") LX_NAME("shell") LX_NAME("cols") LX_NAME("rows")),
    LX_MESSAGE("attach", LX_FIELD("ptyId", LX_IDENTIFIER) LX_FIELD("expectedAttachEpoch", LX_UNSIGNED),
               LX_NAME("ptyId") LX_NAME("expectedAttachEpoch")),
    LX_MESSAGE("takeover", LX_FIELD("ptyId", LX_IDENTIFIER) LX_FIELD("expectedAttachEpoch", LX_UNSIGNED),
               LX_NAME("ptyId") LX_NAME("expectedAttachEpoch")),
    LX_MESSAGE("attached",
               LX_FIELD("ptyId", LX_IDENTIFIER) LX_FIELD("attachEpoch", LX_UNSIGNED) LX_FIELD("cols", LX_COLS)
                   LX_FIELD("rows", LX_ROWS) LX_FIELD("snapshotId", LX_IDENTIFIER) LX_FIELD("cutOffset", LX_UNSIGNED)
                       LX_FIELD("historyDropped", LX_UNSIGNED),
               LX_NAME("ptyId") LX_NAME("attachEpoch") LX_NAME("cols") LX_NAME("rows") LX_NAME("snapshotId")
                   LX_NAME("cutOffset") LX_NAME("historyDropped")),
    LX_MESSAGE("input",
               LX_FIELD("ptyId", LX_IDENTIFIER) LX_FIELD("attachEpoch", LX_UNSIGNED) LX_FIELD("inputSeq", LX_UNSIGNED),
               LX_NAME("ptyId") LX_NAME("attachEpoch") LX_NAME("inputSeq")),
    LX_MESSAGE("inputAccepted",
               LX_FIELD("ptyId", LX_IDENTIFIER) LX_FIELD("attachEpoch", LX_UNSIGNED) LX_FIELD("inputSeq", LX_UNSIGNED),
               LX_NAME("ptyId") LX_NAME("attachEpoch") LX_NAME("inputSeq")),
    LX_MESSAGE("resize",
               LX_FIELD("ptyId", LX_IDENTIFIER) LX_FIELD("attachEpoch", LX_UNSIGNED) LX_FIELD("cols", LX_COLS)
                   LX_FIELD("rows", LX_ROWS) LX_FIELD("resizeSeq", LX_UNSIGNED),
               LX_NAME("ptyId") LX_NAME("attachEpoch") LX_NAME("cols") LX_NAME("rows") LX_NAME("resizeSeq")),
    LX_MESSAGE("sizeApplied",
               LX_FIELD("ptyId", LX_IDENTIFIER) LX_FIELD("attachEpoch", LX_UNSIGNED) LX_FIELD("cols", LX_COLS)
                   LX_FIELD("rows", LX_ROWS) LX_FIELD("resizeSeq", LX_UNSIGNED),
               LX_NAME("ptyId") LX_NAME("attachEpoch") LX_NAME("cols") LX_NAME("rows") LX_NAME("resizeSeq")),
    LX_MESSAGE("snapshotBegin",
               LX_FIELD("ptyId", LX_IDENTIFIER) LX_FIELD("attachEpoch", LX_UNSIGNED) LX_FIELD("cols", LX_COLS)
                   LX_FIELD("rows", LX_ROWS) LX_FIELD("snapshotId", LX_IDENTIFIER) LX_FIELD("cutOffset", LX_UNSIGNED)
                       LX_FIELD("totalBytes", R"({"type":"integer","minimum":1,"maximum":8388608})")
                           LX_FIELD("sha256", LX_DIGEST) LX_FIELD("historyDropped", LX_UNSIGNED)
                               LX_FIELD("engine", R"({"const":"6.0.0"})"),
               LX_NAME("ptyId") LX_NAME("attachEpoch") LX_NAME("cols") LX_NAME("rows") LX_NAME("snapshotId")
                   LX_NAME("cutOffset") LX_NAME("totalBytes") LX_NAME("sha256") LX_NAME("historyDropped")
                       LX_NAME("engine")),
    LX_MESSAGE("snapshotChunk",
               LX_FIELD("ptyId", LX_IDENTIFIER) LX_FIELD("attachEpoch", LX_UNSIGNED)
                   LX_FIELD("snapshotId", LX_IDENTIFIER)
                       LX_FIELD("chunkOffset", R"({"type":"integer","minimum":0,"maximum":8388607})"),
               LX_NAME("ptyId") LX_NAME("attachEpoch") LX_NAME("snapshotId") LX_NAME("chunkOffset")),
    LX_MESSAGE("snapshotEnd",
               LX_FIELD("ptyId", LX_IDENTIFIER) LX_FIELD("attachEpoch", LX_UNSIGNED)
                   LX_FIELD("snapshotId", LX_IDENTIFIER),
               LX_NAME("ptyId") LX_NAME("attachEpoch") LX_NAME("snapshotId")),
    LX_MESSAGE("snapshotApplied",
               LX_FIELD("ptyId", LX_IDENTIFIER) LX_FIELD("attachEpoch", LX_UNSIGNED)
                   LX_FIELD("snapshotId", LX_IDENTIFIER) LX_FIELD("cutOffset", LX_UNSIGNED),
               LX_NAME("ptyId") LX_NAME("attachEpoch") LX_NAME("snapshotId") LX_NAME("cutOffset")),
    LX_MESSAGE("output",
               LX_FIELD("ptyId", LX_IDENTIFIER) LX_FIELD("attachEpoch", LX_UNSIGNED) LX_FIELD("offset", LX_UNSIGNED),
               LX_NAME("ptyId") LX_NAME("attachEpoch") LX_NAME("offset")),
    LX_MESSAGE("outputAck",
               LX_FIELD("ptyId", LX_IDENTIFIER) LX_FIELD("attachEpoch", LX_UNSIGNED)
                   LX_FIELD("nextOffset", LX_UNSIGNED),
               LX_NAME("ptyId") LX_NAME("attachEpoch") LX_NAME("nextOffset")),
    LX_MESSAGE("ready",
               LX_FIELD("ptyId", LX_IDENTIFIER) LX_FIELD("attachEpoch", LX_UNSIGNED)
                   LX_FIELD("nextOffset", LX_UNSIGNED),
               LX_NAME("ptyId") LX_NAME("attachEpoch") LX_NAME("nextOffset")),
    LX_MESSAGE("detach", LX_FIELD("ptyId", LX_IDENTIFIER) LX_FIELD("attachEpoch", LX_UNSIGNED),
               LX_NAME("ptyId") LX_NAME("attachEpoch")),
    LX_MESSAGE("rename", LX_FIELD("ptyId", LX_IDENTIFIER) LX_FIELD("name", LX_DISPLAY_NAME),
               LX_NAME("ptyId") LX_NAME("name")),
    LX_MESSAGE("renamed", LX_FIELD("ptyId", LX_IDENTIFIER) LX_FIELD("name", LX_DISPLAY_NAME),
               LX_NAME("ptyId") LX_NAME("name")),
    LX_MESSAGE("terminate", LX_FIELD("ptyId", LX_IDENTIFIER) LX_FIELD("stopId", LX_IDENTIFIER),
               LX_NAME("ptyId") LX_NAME("stopId")),
    LX_MESSAGE("status", LX_FIELD("ptyId", LX_IDENTIFIER) LX_FIELD("stopId", LX_IDENTIFIER),
               LX_NAME("ptyId") LX_NAME("stopId")),
    LX_MESSAGE("stopStatus",
               LX_FIELD("ptyId", LX_IDENTIFIER) LX_FIELD("stopId", LX_IDENTIFIER)
                   LX_FIELD("status", R"({"type":"string","enum":["accepted","stopping","terminated","unknown"]})"),
               LX_NAME("ptyId") LX_NAME("stopId") LX_NAME("status")),
    LX_MESSAGE("exited",
               LX_FIELD("ptyId", LX_IDENTIFIER) LX_FIELD("attachEpoch", LX_UNSIGNED)
                   LX_FIELD("nextOffset", LX_UNSIGNED)
                       LX_FIELD("exitCode", R"({"type":["integer","null"],"minimum":-2147483648,"maximum":2147483647})")
                           LX_FIELD("signal", R"({"type":["string","null"],"maxLength":32})"),
               LX_NAME("ptyId") LX_NAME("attachEpoch") LX_NAME("nextOffset") LX_NAME("exitCode") LX_NAME("signal")),
    LX_MESSAGE("authRequest",
               LX_FIELD("purpose", LX_PURPOSE) LX_FIELD("ptyId", LX_IDENTIFIER)
                   LX_FIELD("expectedAttachEpoch", LX_UNSIGNED),
               LX_NAME("purpose")),
    LX_MESSAGE("authChallenge",
               LX_FIELD("purpose", LX_PURPOSE) LX_FIELD("ptyId", LX_IDENTIFIER)
                   LX_FIELD("expectedAttachEpoch", LX_UNSIGNED) LX_FIELD("challengeId", LX_IDENTIFIER)
                       LX_FIELD("lockEpoch", LX_UNSIGNED) LX_FIELD("expiresAt", LX_UNSIGNED),
               LX_NAME("purpose") LX_NAME("challengeId") LX_NAME("lockEpoch") LX_NAME("expiresAt")),
    LX_MESSAGE("authSubmit", LX_FIELD("challengeId", LX_IDENTIFIER) LX_FIELD("nativeSecretRef", LX_IDENTIFIER),
               LX_NAME("challengeId") LX_NAME("nativeSecretRef")),
    LX_MESSAGE("nativeAuthSubmit", LX_FIELD("challengeId", LX_IDENTIFIER) LX_FIELD("lockEpoch", LX_UNSIGNED),
               LX_NAME("challengeId") LX_NAME("lockEpoch")),
    LX_MESSAGE("authCancel", LX_FIELD("challengeId", LX_IDENTIFIER), LX_NAME("challengeId")),
    LX_MESSAGE("authResult",
               LX_FIELD("challengeId", LX_IDENTIFIER)
                   LX_FIELD("outcome",
                            R"({"type":"string","enum":["success","invalid","cancelled","unsupported","rate_limited","expired"]})"),
               LX_NAME("challengeId") LX_NAME("outcome")),
    LX_MESSAGE("accessSuspended", LX_FIELD("reason", LX_IDENTIFIER), LX_NAME("reason")),
    LX_MESSAGE("policySynced", "", ""),
    LX_MESSAGE("error", LX_FIELD("code", LX_IDENTIFIER), LX_NAME("code")),
};

#undef LX_SESSION_ITEM
#undef LX_MESSAGE
#undef LX_ENVELOPE_NAMES
#undef LX_ENVELOPE
#undef LX_NAME
#undef LX_FIELD
#undef LX_PURPOSE
#undef LX_ROWS
#undef LX_COLS
#undef LX_TICKET
#undef LX_DIGEST
#undef LX_SHELL
#undef LX_DISPLAY_NAME
#undef LX_UNSIGNED
#undef LX_IDENTIFIER

// Does not return, which lets parseDocument end in its catch block without a value. `document` is
// only the word for the message on stderr, "message" or "admission".
[[noreturn]] void abortWith(const char* document, const char* why) {
    std::fprintf(stderr, "the terminal %s schema does not parse: %s\n", document, why);
    std::abort();
}

// Uses the same strict parser as the headers that arrive on the wire, so a repeated key in a
// schema fragment is refused just like a missing comma.
TerminalJSON parseDocument(const std::string& text, const char* document) {
    try {
        TerminalJSON value = TerminalWireCodec::strictJSON(text);
        // An array or a plain value is valid JSON too, but has no members to look up, so it is
        // refused here instead of at a later lookup.
        if (!value.objectValue()) abortWith(document, "not an object");
        return value;
    } catch (const std::exception& error) {
        abortWith(document, error.what());
    }
}

// Owns the parsed message document together with an index into it. The pointers in `byType` refer
// to nodes inside `document`, so the tree must not change once the index is filled, and a copy of
// this object would still point into the tree of the first one. The single instance is the
// constant inside messageCatalogue().
struct MessageCatalogue {
    TerminalJSON document;
    // The transparent comparison std::less<> lets schemaFor search with a string_view without
    // building a std::string for each lookup.
    std::map<std::string, const TerminalJSON*, std::less<>> byType;

    MessageCatalogue() {
        std::string text = "{";
        text.append(kSchemaKeyword).append(R"(,"oneOf":[)");
        bool first = true;
        for (const char* message : kMessages) {
            // The comma goes before every entry but the first, since JSON allows none after the
            // last: two messages A and B give [A,B].
            if (!first) text.push_back(',');
            first = false;
            text.append(message);
        }
        text.append("]}");
        // The tree has to be in its final place before the loop below takes addresses from it;
        // assigning `document` afterwards would leave the index pointing at freed nodes.
        document = parseDocument(text, "message");
        // The first entry for a type wins, as a walk of "oneOf" in order would find it.
        const TerminalJSON* oneOf = document.find("oneOf");
        if (!oneOf || !oneOf->arrayValue()) abortWith("message", "no oneOf list");
        for (const TerminalJSON& entry : *oneOf->arrayValue()) {
            const TerminalJSON* properties = entry.find("properties");
            // Each step passes a null on instead of following it, so an entry that lacks
            // "properties", "type" or "const" is skipped. Such an entry stays in the "oneOf" list,
            // but schemaFor cannot find it.
            const TerminalJSON* type = properties ? properties->find("type") : nullptr;
            const TerminalJSON* name = type ? type->find("const") : nullptr;
            // emplace leaves an existing key alone, which is what makes the first entry win. The
            // name is copied into the map, while the entry is referred to by address.
            if (name && name->stringValue()) byType.emplace(*name->stringValue(), &entry);
        }
    }
};

// The local static is built on the first call, and the language makes other threads wait until
// that is done. Later calls read the finished object without any lock of this code, which works
// because it is constant.
const MessageCatalogue& messageCatalogue() {
    static const MessageCatalogue catalogue;
    return catalogue;
}

}  // namespace

const TerminalJSON& TerminalCatalogue::admissionSchema() {
    // The lambda runs once, as the initializer of the static, and the assembled text is freed when
    // it returns. This schema is not part of the "oneOf" list, so schemaFor("terminalAdmission")
    // gives null and a caller has to come here for it, as TerminalWireCodec::validate does.
    static const TerminalJSON schema = [] {
        std::string text = "{";
        text.append(kSchemaKeyword).append(",").append(kAdmissionMembers).append("}");
        return parseDocument(text, "admission");
    }();
    return schema;
}

// The first call also fills the type index, because document and index are built together.
const TerminalJSON& TerminalCatalogue::messageSchema() { return messageCatalogue().document; }

// The comparison is exact and case-sensitive: "attach" is found, "Attach" is not. The pointer
// belongs to the catalogue, so callers must not free it.
const TerminalJSON* TerminalCatalogue::schemaFor(std::string_view type) {
    const auto& byType = messageCatalogue().byType;
    const auto found = byType.find(type);
    return found == byType.end() ? nullptr : found->second;
}

}  // namespace lumorra::protocol
