#pragma once

#include "LumorraPlatform/files/FileNameOrder.h"

namespace lumorra::testing {

// Plain byte order, the same in every locale.
class ByteFileNameOrder final : public platform::FileNameOrder {
public:
    int compare(std::string_view a, std::string_view b) const override { return a.compare(b); }
};

}  // namespace lumorra::testing
