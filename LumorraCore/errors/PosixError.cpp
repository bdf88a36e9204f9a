/*
 * Turns an errno value into an Error whose code is the symbolic name, such as ENOENT, and whose
 * detail holds the operation and the system's message.
 */
#include "LumorraCore/errors/PosixError.h"

#include <cerrno>
#include <cstring>

namespace lumorra::core {

namespace {

// Numbers without a name become EIO, and the constructor applies this throughout, so code, message
// and number_ agree.
int known(int errorNumber) noexcept { return PosixError::nameOf(errorNumber).empty() ? EIO : errorNumber; }

std::string detailOf(int number, std::string_view operation) {
    std::string detail(operation);
    if (!detail.empty()) detail += " ";
    detail.append("(").append(std::strerror(number)).append(")");
    return detail;
}

}  // namespace

PosixError::PosixError(int errorNumber, std::string_view operation)
    : Error(std::string(nameOf(known(errorNumber))), detailOf(known(errorNumber), operation)),
      number_(known(errorNumber)) {}

std::string_view PosixError::nameOf(int errorNumber) noexcept {
    if (errorNumber <= 0) return {};
    const char* name = ::strerrorname_np(errorNumber);
    return name == nullptr ? std::string_view{} : std::string_view(name);
}

}  // namespace lumorra::core
