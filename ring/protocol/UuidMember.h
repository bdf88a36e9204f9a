#pragma once

#include "LumorraCore/crypto/Uuid.h"
#include "LumorraCore/json/JsonReader.h"

namespace lumorra::ring::detail {

// A UUID text in either case; dataCorrupted for any other text.
core::Uuid readUuid(const core::JsonReader& reader);

}  // namespace lumorra::ring::detail
