#pragma once

#include "LumorraCore/errors/Error.h"

#include <exception>
#include <string>
#include <string_view>

namespace lumorra::mackit {

// The wire code of an error that a method throws.
class NativeErrorCode {
public:
    // The leading run of Unicode letters, numbers and "_" of an error's description; "unknown" when
    // that run is empty. For a case of an error type this is the case name.
    static std::string caseName(std::string_view description);
    static std::string caseName(const core::Error& error) { return caseName(error.description()); }

    // A NativeFailure's code unchanged; any other error "<method>_failed:<Type>.<case>", with the dots
    // of the method as underscores. <Type> is typeName() for a core::Error and otherwise the unqualified
    // name of the exception's dynamic type; <case> is caseName of description() or what().
    static std::string replyCode(std::string_view method, const std::exception_ptr& error);
    // "<method>_failed:<Type>.<case>" for every error, a NativeFailure included.
    static std::string failedCode(std::string_view method, const std::exception_ptr& error);
    // "<method>_failed:<type>.<caseName>", with the dots of the method as underscores.
    static std::string failedCode(std::string_view method, std::string_view type, std::string_view caseName);
};

}  // namespace lumorra::mackit
