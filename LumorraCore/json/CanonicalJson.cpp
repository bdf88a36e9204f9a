/*
 * Turns a JSON value into text in two forms: a compact one meant to give equal data equal bytes,
 * and an indented one for the same data. Both walk the value recursively and append to one string
 * that is passed down by reference. The indented walk lays out only non-empty arrays and objects
 * and hands other values to the compact writer, apart from doubles when the options ask that they
 * stay recognisable as doubles. A value that JSON cannot express ends the walk with a
 * JsonWriteError.
 */
#include "LumorraCore/json/CanonicalJson.h"

#include "LumorraCore/text/Utf8.h"

#include <charconv>
#include <cmath>

namespace lumorra::core {

namespace {

using json = nlohmann::json;

constexpr double kTwoTo53 = 9007199254740992.0;

// The result's error code is not looked at because 32 bytes always suffice: a 64-bit integer takes
// at most 20 characters and the shortest form of a double at most 24. A wider number type would
// need a larger buffer. std::to_chars ignores the locale, so the decimal point is always ".".
template <class T>
void appendNumber(std::string& out, T value) {
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

// An integral double up to 2^53 in magnitude is written as an integer, so 3.0 gives "3", the same
// bytes as the integer 3. Infinities and NaN must be refused first, since std::to_chars would
// write them as words that are not JSON.
void appendDouble(std::string& out, double value) {
    if (!std::isfinite(value)) throw JsonWriteError(JsonWriteError::Kind::nonFiniteNumber, std::to_string(value));
    if (std::fabs(value) <= kTwoTo53 && std::trunc(value) == value) {
        // Also turns -0.0 into "0": equal values get equal bytes.
        appendNumber(out, static_cast<std::int64_t>(value));
    } else {
        appendNumber(out, value);  // shortest form that reads back to the same double
    }
}

// Copies the text in runs: bytes that need no escape are only counted, and a run is appended when
// an escape or the end of the text is reached. For a, quote, b the escape at index 1 flushes "a",
// runStart becomes 2, and the last flush adds "b".
void appendString(std::string& out, const std::string& text, const CanonicalJsonOptions& options) {
    static constexpr char kHex[] = "0123456789abcdef";
    out.push_back('"');
    std::size_t runStart = 0;
    std::size_t i = 0;
    const auto flushTo = [&](std::size_t end) { out.append(text, runStart, end - runStart); };
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        // A multi-byte sequence is checked and stepped over whole, so it stays in the run
        // unescaped. The offset in the error counts from the start of this string, not of the
        // document.
        if (c >= 0x80) {
            const std::size_t length = utf8SequenceLength(text, i);
            if (length == 0) throw JsonWriteError(JsonWriteError::Kind::invalidUtf8, "at byte " + std::to_string(i));
            i += length;
            continue;
        }
        const char* escape = nullptr;
        switch (c) {
            case '"': escape = "\\\""; break;
            case '\\': escape = "\\\\"; break;
            case '/': escape = options.slash == JsonSlash::escaped ? "\\/" : nullptr; break;
            case '\b': escape = "\\b"; break;
            case '\f': escape = "\\f"; break;
            case '\n': escape = "\\n"; break;
            case '\r': escape = "\\r"; break;
            case '\t': escape = "\\t"; break;
            default: break;
        }
        if (escape == nullptr && c >= 0x20) {
            ++i;
            continue;
        }
        flushTo(i);
        if (escape != nullptr) {
            out.append(escape);
        } else {
            out.append("\\u00");
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0x0F]);
        }
        runStart = ++i;
    }
    flushTo(text.size());
    out.push_back('"');
}

// Recurses once for each level of nesting, so the depth of the value sets the stack use. Object
// keys go through appendString as string values do and are therefore checked and escaped alike.
void appendValue(std::string& out, const json& value, const CanonicalJsonOptions& options) {
    switch (value.type()) {
        case json::value_t::null: out.append("null"); return;
        case json::value_t::boolean: out.append(value.get<bool>() ? "true" : "false"); return;
        case json::value_t::number_integer: appendNumber(out, value.get<json::number_integer_t>()); return;
        case json::value_t::number_unsigned: appendNumber(out, value.get<json::number_unsigned_t>()); return;
        case json::value_t::number_float: appendDouble(out, value.get<double>()); return;
        case json::value_t::string: appendString(out, value.get_ref<const std::string&>(), options); return;
        case json::value_t::array: {
            out.push_back('[');
            bool first = true;
            for (const json& item : value.get_ref<const json::array_t&>()) {
                if (!first) out.push_back(',');
                first = false;
                appendValue(out, item, options);
            }
            out.push_back(']');
            return;
        }
        case json::value_t::object: {
            // nlohmann::json keeps members in a std::map<std::string>: ascending unsigned byte order.
            out.push_back('{');
            bool first = true;
            for (const auto& [key, member] : value.get_ref<const json::object_t&>()) {
                if (!first) out.push_back(',');
                first = false;
                appendString(out, key, options);
                out.push_back(':');
                appendValue(out, member, options);
            }
            out.push_back('}');
            return;
        }
        // These two kinds have no JSON text, so they leave the switch and reach the throw below.
        case json::value_t::binary:
        case json::value_t::discarded: break;
    }
    throw JsonWriteError(JsonWriteError::Kind::unsupportedValue, value.type_name());
}

}  // namespace

std::string_view JsonWriteError::caseName(Kind kind) noexcept {
    switch (kind) {
        case Kind::nonFiniteNumber: return "nonFiniteNumber";
        case Kind::invalidUtf8: return "invalidUtf8";
        case Kind::unsupportedValue: return "unsupportedValue";
    }
    return "unknown";
}

std::string writeCanonicalJson(const nlohmann::json& value, const CanonicalJsonOptions& options) {
    std::string out;
    appendValue(out, value, options);
    return out;
}

// Appends all or nothing: when the value cannot be written, the text already added is cut off
// again before the error goes on, so `out` keeps its earlier contents.
void appendCanonicalJson(std::string& out, const nlohmann::json& value, const CanonicalJsonOptions& options) {
    const std::size_t before = out.size();
    try {
        appendValue(out, value, options);
    } catch (...) {
        out.resize(before);
        throw;
    }
}

// The indented form lives apart from the compact writer so that the compact path stays as it is.
namespace {

// Writes a double so that it still reads as one: the result has a decimal point or an exponent, as
// in "3.0" where the compact form gives "3". The sign is taken off first, so -0.0 comes out as
// "-0.0".
void appendDoubleThatStaysDouble(std::string& out, double value) {
    if (!std::isfinite(value)) throw JsonWriteError(JsonWriteError::Kind::nonFiniteNumber, std::to_string(value));
    // The shortest digits that read back, "d.ddde+XX", then laid out by the decimal point's place.
    char buffer[32];
    const auto written = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    std::string_view text(buffer, static_cast<std::size_t>(written.ptr - buffer));
    if (text.front() == '-') {
        out.push_back('-');
        text.remove_prefix(1);
    }
    const std::size_t e = text.find('e');
    std::string digits(text.substr(0, e));
    if (digits.size() > 1) digits.erase(1, 1);  // the '.'
    int exponent = 0;
    // Starts two characters after the "e", past the sign, because std::from_chars does not accept
    // a leading "+". The sign is applied on the next line.
    std::from_chars(text.data() + e + 2, text.data() + text.size(), exponent);
    if (text[e + 1] == '-') exponent = -exponent;
    const int length = static_cast<int>(digits.size());
    const int point = exponent + 1;  // digits before the decimal point
    // Integral values below 1e15: 1200 arrives as "1.2e+03", so digits are "12" and point is 4,
    // which gives "12", two zeros and ".0".
    if (length <= point && point <= 15) {
        out.append(digits).append(static_cast<std::size_t>(point - length), '0').append(".0");
    } else if (0 < point && point <= 15) {
        // The point falls inside the digits: 1234.5 has digits "12345" and point 4.
        out.append(digits, 0, static_cast<std::size_t>(point)).append(".").append(digits, static_cast<std::size_t>(point));
    } else if (-4 < point && point <= 0) {
        // Small fractions down to 1e-4: 0.00012 has digits "12" and point -3, so three zeros
        // follow "0.".
        out.append("0.").append(static_cast<std::size_t>(-point), '0').append(digits);
    } else {
        out.push_back(digits[0]);
        if (length > 1) out.append(".").append(digits, 1);
        out.append(text.substr(e, 2));  // "e+" or "e-"
        const int magnitude = exponent < 0 ? -exponent : exponent;
        // Pads the exponent to two digits, so 0.00001 gives "1e-05".
        if (magnitude < 10) out.push_back('0');
        out.append(std::to_string(magnitude));
    }
}

void appendIndented(std::string& out, const nlohmann::json& value, const IndentedJsonOptions& options, std::size_t depth) {
    const CanonicalJsonOptions canonical{options.slash};
    const bool object = value.is_object();
    // Scalars and empty containers take one line, so an empty object is "{}" with no break inside.
    if (!(object || value.is_array()) || value.empty()) {
        if (options.doublesStayDoubles && value.is_number_float()) return appendDoubleThatStaysDouble(out, value.get<double>());
        return appendCanonicalJson(out, value, canonical);
    }
    const auto newLine = [&](std::size_t level) {
        out.push_back('\n');
        out.append(level * static_cast<std::size_t>(options.indent), ' ');
    };
    out.push_back(object ? '{' : '[');
    bool first = true;
    for (auto member = value.begin(); member != value.end(); ++member) {
        if (!first) out.push_back(',');
        first = false;
        newLine(depth + 1);
        // Only object iterators have a key; asking an array iterator for one throws. Wrapping the
        // key as a JSON string gives it the compact writer's escaping and UTF-8 check.
        if (object) {
            appendCanonicalJson(out, nlohmann::json(member.key()), canonical);
            out.append(": ");
        }
        appendIndented(out, *member, options, depth + 1);
    }
    newLine(depth);
    out.push_back(object ? '}' : ']');
}

}  // namespace

// Building in a local string means that a failure partway through leaves the caller with the
// exception and no partial text.
std::string writeIndentedCanonicalJson(const nlohmann::json& value, const IndentedJsonOptions& options) {
    std::string out;
    appendIndented(out, value, options, 0);
    return out;
}

}  // namespace lumorra::core
