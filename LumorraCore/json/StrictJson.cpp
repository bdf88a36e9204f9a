#include "LumorraCore/json/StrictJson.h"

#include "LumorraCore/text/Utf8.h"

#include <optional>
#include <unordered_set>
#include <vector>

namespace lumorra::core {

namespace {

using json = nlohmann::json;

// nlohmann's messages quote the token read so far, which may end inside a UTF-8 sequence; details must
// stay well-formed text because callers may write them into JSON.
std::string asciiOnly(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (static_cast<unsigned char>(c) >= 0x80) c = '?';
    }
    return out;
}

// Builds the value from SAX events without recursion and stops at the first strictness fault.
class StrictBuilder {
public:
    explicit StrictBuilder(const StrictJsonOptions& options) : options_(options) {}

    bool null() { return put(nullptr); }
    bool boolean(bool v) { return put(v); }
    bool number_integer(json::number_integer_t v) { return put(v); }
    bool number_unsigned(json::number_unsigned_t v) { return put(v); }
    bool number_float(json::number_float_t v, const json::string_t&) { return put(v); }
    bool string(json::string_t& v) { return put(std::move(v)); }
    bool binary(json::binary_t&) { return false; }  // not produced by the text parser

    bool start_object(std::size_t) { return open(json::value_t::object); }
    bool start_array(std::size_t) { return open(json::value_t::array); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    bool key(json::string_t& k) {
        if (options_.keyNormaliser) {
            if (!normalisedKeys_.back().insert(options_.keyNormaliser(k)).second) return duplicate(k);
        }
        auto [it, inserted] = open_.back()->get_ref<json::object_t&>().emplace(std::move(k), nullptr);
        if (!inserted) return duplicate(it->first);
        memberSlot_ = &it->second;
        return true;
    }

    bool parse_error(std::size_t position, const std::string& token, const nlohmann::detail::exception& ex) {
        using Kind = StrictJsonError::Kind;
        const std::string where = "at byte " + std::to_string(position);
        if (ex.id == 406) {  // nlohmann: a number that overflows a double
            fault_.emplace(Kind::numberOutOfRange, token + " " + where);
        } else if (done_) {
            fault_.emplace(Kind::trailingBytes, where);
        } else if (std::string_view(ex.what()).find("surrogate U+") != std::string_view::npos) {
            fault_.emplace(Kind::invalidUtf8, "lone surrogate escape " + where);
        } else {
            fault_.emplace(Kind::malformed, asciiOnly(ex.what()));
        }
        return false;
    }

    json take() { return std::move(root_); }
    const std::optional<StrictJsonError>& fault() const { return fault_; }

private:
    template <class V>
    json* place(V&& v) {
        if (open_.empty()) {
            root_ = json(std::forward<V>(v));
            return &root_;
        }
        json& parent = *open_.back();
        if (parent.is_array()) {
            auto& items = parent.get_ref<json::array_t&>();
            items.emplace_back(std::forward<V>(v));
            return &items.back();
        }
        *memberSlot_ = json(std::forward<V>(v));
        return memberSlot_;
    }

    template <class V>
    bool put(V&& v) {
        place(std::forward<V>(v));
        done_ = open_.empty();
        return true;
    }

    bool open(json::value_t type) {
        if (open_.size() >= options_.maxDepth) {
            fault_.emplace(StrictJsonError::Kind::tooDeep, "more than " + std::to_string(options_.maxDepth) + " levels");
            return false;
        }
        open_.push_back(place(type));
        if (options_.keyNormaliser && type == json::value_t::object) normalisedKeys_.emplace_back();
        return true;
    }

    bool close() {
        if (options_.keyNormaliser && open_.back()->is_object()) normalisedKeys_.pop_back();
        open_.pop_back();
        done_ = open_.empty();
        return true;
    }

    bool duplicate(const std::string& k) {
        fault_.emplace(StrictJsonError::Kind::duplicateKey, "\"" + k + "\"");
        return false;
    }

    const StrictJsonOptions& options_;
    json root_;
    std::vector<json*> open_;  // the open arrays and objects, innermost last
    json* memberSlot_ = nullptr;
    std::vector<std::unordered_set<std::string>> normalisedKeys_;
    bool done_ = false;  // the one top-level value is complete
    std::optional<StrictJsonError> fault_;
};

}  // namespace

std::string_view StrictJsonError::caseName(Kind kind) noexcept {
    switch (kind) {
        case Kind::invalidUtf8: return "invalidUtf8";
        case Kind::malformed: return "malformed";
        case Kind::trailingBytes: return "trailingBytes";
        case Kind::duplicateKey: return "duplicateKey";
        case Kind::tooDeep: return "tooDeep";
        case Kind::numberOutOfRange: return "numberOutOfRange";
    }
    return "unknown";
}

nlohmann::json parseStrictJson(std::string_view text, const StrictJsonOptions& options) {
    // Checked up front so that ill-formed bytes outside strings get the same kind as inside them.
    if (const std::size_t bad = firstInvalidUtf8(text); bad != std::string_view::npos) {
        throw StrictJsonError(StrictJsonError::Kind::invalidUtf8, "at byte " + std::to_string(bad));
    }
    StrictBuilder builder(options);
    const bool ok = json::sax_parse(text.data(), text.data() + text.size(), &builder, json::input_format_t::json, true, false);
    if (builder.fault()) throw *builder.fault();
    if (!ok) throw StrictJsonError(StrictJsonError::Kind::malformed, "rejected");
    // nlohmann reads a NUL byte outside a string as the end of the input. Inside strings it is refused,
    // and before the end of the value it cuts the value short, so one left here follows the value.
    if (const std::size_t nul = text.find('\0'); nul != std::string_view::npos) {
        throw StrictJsonError(StrictJsonError::Kind::trailingBytes, "NUL at byte " + std::to_string(nul));
    }
    return builder.take();
}

nlohmann::json parseStrictJson(std::span<const std::uint8_t> bytes, const StrictJsonOptions& options) {
    return parseStrictJson(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), options);
}

std::optional<nlohmann::json> parseStrictJsonObject(std::span<const std::uint8_t> bytes) {
    try {
        nlohmann::json value = parseStrictJson(bytes);
        if (value.is_object()) return value;
    } catch (const StrictJsonError&) {
    }
    return std::nullopt;
}

}  // namespace lumorra::core
