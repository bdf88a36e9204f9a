#pragma once

#include "LumorraCore/errors/CaseError.h"

#include <string>
#include <string_view>

namespace lumorra::platform {

enum class GuiHandoffErrorKind { noRuntimeFolder, notSocket, foreignOwner, timedOut };

// Why a hand-over to the graphical instance was refused before or while writing to it.
class GuiHandoffError : public core::CaseError<GuiHandoffError, GuiHandoffErrorKind> {
public:
    static constexpr std::string_view kTypeName = "GuiHandoffError";
    static std::string_view caseName(GuiHandoffErrorKind kind);

    explicit GuiHandoffError(GuiHandoffErrorKind kind, std::string detail = {}) : CaseError(kind, std::move(detail)) {}
};

}  // namespace lumorra::platform
