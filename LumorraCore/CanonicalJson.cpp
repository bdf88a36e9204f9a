#include "LumorraCore/CanonicalJson.h"

#include "LumorraCore/Utf8.h"

#include <charconv>
#include <cmath>

namespace lumorra::core {

namespace {

using json = nlohmann::json;

constexpr double kTwoTo53 = 9007199254740992.0;

template <class T>
void appendNumber(std::string& out, T value) {
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

void appendDouble(std::string& out, double value) {
    if (!std::isfinite(value)) throw JsonWriteError(JsonWriteError::Kind::nonFiniteNumber, std::to_string(value));
    if (std::fabs(value) <= kTwoTo53 && std::trunc(value) == value) {
        // Also turns -0.0 into "0": equal values get equal bytes.
        appendNumber(out, static_cast<std::int64_t>(value));
    } else {
        appendNumber(out, value);  // shortest form that reads back to the same double
    }
}

void appendString(std::string& out, const std::string& text, const CanonicalJsonOptions& options) {
    static constexpr char kHex[] = "0123456789abcdef";
    out.push_back('"');
    std::size_t runStart = 0;
    std::size_t i = 0;
    const auto flushTo = [&](std::size_t end) { out.append(text, runStart, end - runStart); };
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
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

void appendCanonicalJson(std::string& out, const nlohmann::json& value, const CanonicalJsonOptions& options) {
    const std::size_t before = out.size();
    try {
        appendValue(out, value, options);
    } catch (...) {
        out.resize(before);
        throw;
    }
}

}  // namespace lumorra::core
