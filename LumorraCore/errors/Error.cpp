/*
 * Builds the exception message before moving code into its field, since the base class is
 * constructed first.
 */
#include "LumorraCore/errors/Error.h"

namespace lumorra::core {

Error::Error(std::string code) : std::runtime_error(code), code_(std::move(code)) {}

Error::Error(std::string code, const std::string& detail)
    : std::runtime_error(code + ": " + detail), code_(std::move(code)) {}

}  // namespace lumorra::core
