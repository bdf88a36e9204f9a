#include "LumorraMacKit/bridgeservice/ManagedServiceOwnerSnapshot.h"

#include "LumorraCore/json/JsonReader.h"

#include <nlohmann/json.hpp>

namespace lumorra::mackit {

nlohmann::json ManagedServiceOwnerSnapshot::toJson() const { return {{"label", label}}; }

ManagedServiceOwnerSnapshot ManagedServiceOwnerSnapshot::fromJson(const nlohmann::json& json) {
    return {core::JsonReader(json).object().required<std::string>("label")};
}

}  // namespace lumorra::mackit
