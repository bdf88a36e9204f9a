/*
 * Turns a caught exception into the error code string sent back for a failed request. A
 * NativeFailure supplies its code directly; otherwise the code is put together from the method
 * name, the exception's type and a case name cut from its description. Absent pieces become fixed
 * words, so a code can be formed even for a null exception pointer.
 */
#include "LumorraMacKit/server/NativeErrorCode.h"

#include "LumorraCore/text/Utf8.h"
#include "LumorraMacKit/server/NativeFailure.h"

#include <cxxabi.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <typeinfo>

namespace lumorra::mackit {

namespace {

// The demangled name without namespace or enclosing-type prefixes (template arguments stay).
std::string unqualifiedTypeName(const std::type_info& type) {
    int status = 0;
    const std::unique_ptr<char, decltype(&std::free)> demangled(
        abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), &std::free);
    const std::string name = (status == 0 && demangled) ? demangled.get() : type.name();
    // start moves past each "::" found outside brackets, so the last one wins. For "a::Box<b::C>"
    // it ends at 3 and gives "Box<b::C>", because the inner "::" sits at depth 1.
    std::size_t start = 0;
    int depth = 0;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        if (c == '<' || c == '(') ++depth;
        if (c == '>' || c == ')') --depth;
        if (depth == 0 && c == ':' && i + 1 < name.size() && name[i + 1] == ':') start = i + 2;
    }
    return name.substr(start);
}

// For example, "device.list", "KeychainError" and "denied" give
// "device_list_failed:KeychainError.denied". Only the method's dots are replaced.
std::string derived(std::string_view method, std::string_view type, std::string_view caseName) {
    std::string code(method);
    std::replace(code.begin(), code.end(), '.', '_');
    code.append("_failed:").append(type).append(".").append(caseName);
    return code;
}

}  // namespace

// Takes the leading run of letters, digits and underscores, in any script: "notFound(path)" gives
// "notFound", while an empty text or one starting with "(" gives "unknown".
std::string NativeErrorCode::caseName(std::string_view description) {
    const std::size_t end = core::utf8PrefixWhile(description, [](char32_t c) {
        return c == U'_' || (U_GET_GC_MASK(static_cast<UChar32>(c)) & (U_GC_L_MASK | U_GC_N_MASK)) != 0;
    });
    if (end == 0) return "unknown";
    return std::string(description.substr(0, end));
}

std::string NativeErrorCode::replyCode(std::string_view method, const std::exception_ptr& error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const NativeFailure& failure) {
        return failure.code();
    } catch (...) {
    }
    // Reached for a null error too, since nothing is rethrown then.
    return failedCode(method, error);
}

std::string NativeErrorCode::failedCode(std::string_view method, std::string_view type, std::string_view caseName) {
    return derived(method, type, caseName);
}

std::string NativeErrorCode::failedCode(std::string_view method, const std::exception_ptr& error) {
    if (!error) return derived(method, "Error", "unknown");
    try {
        std::rethrow_exception(error);
    } catch (const core::Error& e) {
        return derived(method, e.typeName(), caseName(e.description()));
    } catch (const std::exception& e) {
        // typeid on the reference gives the type actually thrown, not std::exception.
        return derived(method, unqualifiedTypeName(typeid(e)), caseName(e.what()));
    } catch (...) {
        // A thrown value outside both hierarchies has no description, but the runtime still knows
        // its type: throwing an int gives "int.unknown" at the end.
        const std::type_info* type = abi::__cxa_current_exception_type();
        return derived(method, type ? unqualifiedTypeName(*type) : "unknown", "unknown");
    }
}

}  // namespace lumorra::mackit
