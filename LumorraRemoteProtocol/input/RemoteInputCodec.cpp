/*
 * Turns input events into JSON bytes and back, with the same size limit and the same validation in
 * both directions. Decoding first tries a quick reader for the compact form; when that gives up,
 * the strict parser and RemoteInputEvent::fromJson read the same bytes from the start. Giving up
 * is therefore not an error, and the quick reader never throws for malformed text. Both routes end
 * in validate(), since neither reader checks the rules between fields.
 */
#include "LumorraRemoteProtocol/input/RemoteInputCodec.h"

#include "LumorraCore/json/CanonicalJson.h"
#include "LumorraCore/json/StrictJson.h"
#include "LumorraRemoteProtocol/wire/RemoteWireError.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

namespace lumorra::protocol {

namespace {

enum class Field : unsigned {
    kind, sequence, generation, inputEpoch, deltaX, deltaY, scrollUnit, positionX, positionY, motionX, motionY,
    normalizedX, normalizedY, button, isDown, pressedKeys, pressedButtons, keyCode, text, modifiers, displayId,
    frameMarkerToken, clickCount, orderSequence,
};
// Each field gets one bit of a 32-bit set, so the enum may grow to 32 entries before this type
// must widen.
constexpr std::uint32_t bitOf(Field field) { return std::uint32_t{1} << static_cast<unsigned>(field); }

// The compact form an encoder writes, read without building a JSON tree: one object, no whitespace,
// no escapes, ASCII only, each known key once, numbers in plain form and both held lists empty. It
// gives up (nullopt) on anything else, and the strict parser and the reader then decide, so every
// error stays theirs. Whatever it accepts decodes to the event the strict path gives.
class CompactEventReader {
public:
    // The reader keeps pointers into the text and copies nothing, so the text must outlive it.
    explicit CompactEventReader(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

    std::optional<RemoteInputEvent> read() {
        RemoteInputEvent event;
        if (!take('{')) return std::nullopt;
        std::uint32_t seen = 0;
        // A do loop needs at least one member, so an empty object gives up here, as does a comma
        // with no key after it.
        do {
            const std::optional<std::string_view> key = plainString();
            if (!key || !take(':')) return std::nullopt;
            const std::optional<Field> field = fieldNamed(*key);
            if (!field) return std::nullopt;
            const std::uint32_t bit = bitOf(*field);
            // A repeated key gives up before its value is read, which leaves the ruling on
            // duplicates to the strict parser.
            if (seen & bit) return std::nullopt;
            seen |= bit;
            if (!readValue(*field, event)) return std::nullopt;
        } while (take(','));
        if (!take('}') || p_ != end_) return std::nullopt;
        // These are the fields that fromJson requires. If one is missing, the strict path reads
        // the text again and reports it.
        constexpr std::uint32_t required = bitOf(Field::kind) | bitOf(Field::sequence) | bitOf(Field::pressedKeys) |
                                           bitOf(Field::pressedButtons) | bitOf(Field::modifiers);
        if ((seen & required) != required) return std::nullopt;
        return event;
    }

private:
    static std::optional<Field> fieldNamed(std::string_view key) {
        static constexpr std::pair<std::string_view, Field> names[] = {
            {"kind", Field::kind}, {"sequence", Field::sequence}, {"inputEpoch", Field::inputEpoch},
            {"orderSequence", Field::orderSequence}, {"deltaX", Field::deltaX}, {"deltaY", Field::deltaY},
            {"pressedKeys", Field::pressedKeys}, {"pressedButtons", Field::pressedButtons},
            {"modifiers", Field::modifiers}, {"positionX", Field::positionX}, {"positionY", Field::positionY},
            {"motionX", Field::motionX}, {"motionY", Field::motionY}, {"normalizedX", Field::normalizedX},
            {"normalizedY", Field::normalizedY}, {"button", Field::button}, {"isDown", Field::isDown},
            {"keyCode", Field::keyCode}, {"clickCount", Field::clickCount}, {"generation", Field::generation},
            {"scrollUnit", Field::scrollUnit}, {"text", Field::text}, {"displayId", Field::displayId},
            {"frameMarkerToken", Field::frameMarkerToken},
        };
        // The clipboard key is not in the table, so an event that carries clipboard metadata takes
        // the strict path.
        for (const auto& [name, field] : names)
            if (name == key) return field;
        return std::nullopt;
    }

    bool readValue(Field field, RemoteInputEvent& e) {
        switch (field) {
            case Field::kind: return text(e.kind.rawValue);
            case Field::sequence: return unsignedInto(e.sequence);
            case Field::generation: return text(e.generation);
            case Field::inputEpoch: return unsignedInto(e.inputEpoch);
            case Field::deltaX: return number(e.deltaX);
            case Field::deltaY: return number(e.deltaY);
            case Field::scrollUnit: return text(e.scrollUnit);
            case Field::positionX: return number(e.positionX);
            case Field::positionY: return number(e.positionY);
            case Field::motionX: return number(e.motionX);
            case Field::motionY: return number(e.motionY);
            case Field::normalizedX: return number(e.normalizedX);
            case Field::normalizedY: return number(e.normalizedY);
            // The optional must hold a button before its raw text can be filled in.
            case Field::button: return text(e.button.emplace().rawValue);
            case Field::isDown: return boolean(e.isDown);
            case Field::pressedKeys:
            // Only an empty pair of brackets passes and nothing needs storing; an event with a
            // held key or button goes to the strict path.
            case Field::pressedButtons: return take('[') && take(']');
            case Field::keyCode: return unsignedInto(e.keyCode);
            case Field::text: return text(e.text);
            case Field::modifiers: return unsignedInto(e.modifiers.rawValue);
            case Field::displayId: return text(e.displayId);
            case Field::frameMarkerToken: return unsignedInto(e.frameMarkerToken);
            case Field::clickCount: return unsignedInto(e.clickCount);
            case Field::orderSequence: return unsignedInto(e.orderSequence);
        }
        return false;
    }

    // Moves forward only on a match, so a failed take can be followed by an attempt at another
    // character.
    bool take(char c) {
        if (p_ == end_ || *p_ != c) return false;
        ++p_;
        return true;
    }

    // A string of printable ASCII without escapes.
    std::optional<std::string_view> plainString() {
        if (!take('"')) return std::nullopt;
        const char* start = p_;
        for (; p_ != end_; ++p_) {
            const auto c = static_cast<unsigned char>(*p_);
            // The length is taken before the step past the closing quote: "kind" in quotes yields
            // 4 characters and leaves the position at the colon.
            if (c == '"') return std::string_view(start, static_cast<std::size_t>(p_++ - start));
            // The unsigned cast above matters here: with a signed char, bytes from 0x80 up would
            // compare as negative.
            if (c < 0x20 || c >= 0x80 || c == '\\') return std::nullopt;
        }
        return std::nullopt;
    }

    bool text(std::string& out) {
        const auto value = plainString();
        if (!value) return false;
        out.assign(*value);
        return true;
    }
    // A failed read leaves an empty string behind, which does no harm because read() then discards
    // the whole event.
    bool text(std::optional<std::string>& out) { return text(out.emplace()); }

    bool boolean(std::optional<bool>& out) {
        for (const bool value : {true, false}) {
            const std::string_view word = value ? "true" : "false";
            // The length test comes first so that the comparison cannot read past the end of the
            // text.
            if (static_cast<std::size_t>(end_ - p_) >= word.size() && std::string_view(p_, word.size()) == word) {
                p_ += word.size();
                out = value;
                return true;
            }
        }
        return false;
    }

    std::size_t skipDigits() {
        const char* start = p_;
        while (p_ != end_ && *p_ >= '0' && *p_ <= '9') ++p_;
        return static_cast<std::size_t>(p_ - start);
    }

    // 1 to 18 digits without a leading zero: what every reader takes as the same integer.
    std::optional<std::uint64_t> digits() {
        const char* start = p_;
        const std::size_t count = skipDigits();
        // Eighteen digits stay below 10^18, so the sum below cannot overflow and the value also
        // fits a signed 64-bit integer. "0" passes, "07" does not, and longer numbers are left to
        // the strict path.
        if (count == 0 || count > 18 || (count > 1 && *start == '0')) return std::nullopt;
        std::uint64_t value = 0;
        for (const char* d = start; d != p_; ++d) value = value * 10 + static_cast<std::uint64_t>(*d - '0');
        return value;
    }

    template <class T>
    bool unsignedInto(T& out) {
        const auto value = digits();
        // For a 16-bit field 65535 passes and 65536 gives up, so the cast below cannot cut off
        // bits.
        if (!value || *value > std::numeric_limits<T>::max()) return false;
        out = static_cast<T>(*value);
        return true;
    }
    template <class T>
    bool unsignedInto(std::optional<T>& out) { return unsignedInto(out.emplace()); }

    // An integer reads as the integer the strict parser stores, converted; a fraction or an exponent
    // reads correctly rounded, as the strict parser's strtod does. Out of range gives up.
    bool number(std::optional<double>& out) {
        // The start is kept from before the sign, because the conversion at the end reads the
        // whole number again, sign included.
        const char* start = p_;
        const bool negative = take('-');
        const auto whole = digits();
        if (!whole) return false;
        const bool fraction = take('.');
        // A point needs a digit after it, so "1." gives up; for "-1.5e3" the steps take the sign,
        // 1, .5 and e3, and the result is -1500.
        if (fraction && skipDigits() == 0) return false;
        const bool exponent = take('e') || take('E');
        if (exponent) {
            if (!take('+')) take('-');
            if (skipDigits() == 0) return false;
        }
        if (!fraction && !exponent) {
            // Going through the integer turns "-0" into 0.0 without a sign.
            const auto value = static_cast<std::int64_t>(*whole);
            out = static_cast<double>(negative ? -value : value);
            return true;
        }
        double value = 0;
        const auto [stop, error] = std::from_chars(start, p_, value);
        // The conversion must end exactly where the scan ended; otherwise the two disagree on what
        // the number is.
        if (error != std::errc() || stop != p_ || !std::isfinite(value)) return false;
        out = value;
        return true;
    }

    const char* p_;
    const char* end_;
};

}  // namespace


std::vector<std::uint8_t> RemoteInputCodec::encode(const RemoteInputEvent& event) {
    // Validation comes first, so an event that breaks a rule throws before any JSON is built.
    event.validate();
    std::string text;
    try {
        text = core::writeCanonicalJson(event.toJson(), {core::JsonSlash::escaped});
    } catch (const core::JsonWriteError& error) {
        // Only a text that is not UTF-8 gets here (coordinates are finite once validated).
        throw RemoteWireError::invalidValue(error.what());
    }
    // The limit counts encoded bytes, not characters, and a message of exactly the maximum size
    // still passes.
    if (text.size() > maximumBytes) throw RemoteWireError::messageTooLarge("event of " + std::to_string(text.size()) + " bytes");
    return {text.begin(), text.end()};
}

RemoteInputEvent RemoteInputCodec::decode(std::span<const std::uint8_t> data) {
    // The size is checked before any parsing, which bounds the work that an oversized message can
    // cause.
    if (data.size() > maximumBytes) throw RemoteWireError::messageTooLarge("received " + std::to_string(data.size()) + " bytes");
    const std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
    if (std::optional<RemoteInputEvent> compact = CompactEventReader(text).read()) {
        // The quick reader checks form only: a clickCount of 9 reads well and is refused here.
        compact->validate();
        return std::move(*compact);
    }
    const nlohmann::json value = core::parseStrictJson(text);
    RemoteInputEvent event = RemoteInputEvent::fromJson(core::JsonReader(value));
    event.validate();
    return event;
}

}  // namespace lumorra::protocol
