#pragma once

#include <stdexcept>
#include <string>

namespace lumorra::core {

// The root of every error the system throws. `code()` is the wire text that reaches callers
// (an error code of a reply, a close reason); `what()` may carry more detail for logs.
//
// `typeName()` and `description()` describe the error the way derived wire codes need it
// ("<Type>.<case>"): the unqualified type name, and a text that begins with the case name
// (a payload, if any, follows in parentheses). Error types with cases override both.
class Error : public std::runtime_error {
public:
    explicit Error(std::string code);
    Error(std::string code, const std::string& detail);

    const std::string& code() const noexcept { return code_; }

    virtual std::string typeName() const { return "Error"; }
    virtual std::string description() const { return code_; }

private:
    std::string code_;
};

}  // namespace lumorra::core
