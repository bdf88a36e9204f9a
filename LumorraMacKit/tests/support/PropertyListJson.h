#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>
#include <plist/plist.h>

namespace lumorra::mackit::testing {

// A property-list node as plain JSON, so that whole job files compare as one value.
inline nlohmann::json plistNodeAsJson(plist_t node) {
    switch (plist_get_node_type(node)) {
        case PLIST_DICT: {
            nlohmann::json object = nlohmann::json::object();
            plist_dict_iter iterator = nullptr;
            plist_dict_new_iter(node, &iterator);
            for (;;) {
                char* key = nullptr;
                plist_t value = nullptr;
                plist_dict_next_item(node, iterator, &key, &value);
                if (!key) break;
                object[key] = plistNodeAsJson(value);
                std::free(key);
            }
            std::free(iterator);
            return object;
        }
        case PLIST_ARRAY: {
            nlohmann::json array = nlohmann::json::array();
            for (std::uint32_t i = 0; i < plist_array_get_size(node); ++i)
                array.push_back(plistNodeAsJson(plist_array_get_item(node, i)));
            return array;
        }
        case PLIST_STRING: {
            std::uint64_t length = 0;
            const char* text = plist_get_string_ptr(node, &length);
            return std::string(text ? text : "", text ? length : 0);
        }
        case PLIST_BOOLEAN: {
            std::uint8_t value = 0;
            plist_get_bool_val(node, &value);
            return value != 0;
        }
        case PLIST_UINT: {
            std::uint64_t value = 0;
            plist_get_uint_val(node, &value);
            return value;
        }
        default: return "another kind of node";
    }
}

// The XML property list as JSON; "unparsable" when it is not one.
inline nlohmann::json plistAsJson(std::string_view xml) {
    plist_t root = nullptr;
    plist_from_xml(xml.data(), static_cast<std::uint32_t>(xml.size()), &root);
    if (!root) return "unparsable";
    nlohmann::json parsed = plistNodeAsJson(root);
    plist_free(root);
    return parsed;
}

}  // namespace lumorra::mackit::testing
