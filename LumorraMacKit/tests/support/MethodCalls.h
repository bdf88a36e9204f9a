#pragma once

#include "LumorraMacKit/server/NativeErrorCode.h"
#include "LumorraMacKit/server/NativeMethodTable.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <nlohmann/json.hpp>

#include <optional>
#include <ostream>
#include <string>

namespace lumorra::testing {

// One method call's outcome: its result, or the code its error is answered with.
struct MethodOutcome {
    std::optional<mackit::NativeJSON> result;
    std::string error;
};

inline std::ostream& operator<<(std::ostream& out, const MethodOutcome& outcome) {
    if (outcome.result) return out << "result " << outcome.result->toJson().dump();
    return out << "error " << outcome.error;
}

inline bool operator==(const MethodOutcome& a, const MethodOutcome& b) {
    return a.result == b.result && a.error == b.error;
}

inline MethodOutcome errorOutcome(std::string code) { return {std::nullopt, std::move(code)}; }
inline MethodOutcome resultOutcome(mackit::NativeJSON value) { return {std::move(value), ""}; }

// Runs the method to its end on `io`, with everything else queued there (the actors a method calls
// among them).
inline MethodOutcome callMethod(boost::asio::io_context& io, const mackit::NativeMethodTable& table,
                                const std::string& method, mackit::NativeJSON params = mackit::NativeJSON::Object{}) {
    MethodOutcome outcome;
    boost::asio::co_spawn(io, table.at(method)(std::move(params), mackit::NativeEvents{[](auto, const auto&) {}}),
                          [&](std::exception_ptr error, mackit::NativeJSON value) {
                              if (error) {
                                  outcome.error = mackit::NativeErrorCode::replyCode(method, error);
                              } else {
                                  outcome.result = std::move(value);
                              }
                          });
    io.run();
    io.restart();
    return outcome;
}

// Runs the method to its end on a context of its own (for methods that wait on nothing outside it).
inline MethodOutcome callMethod(const mackit::NativeMethodTable& table, const std::string& method,
                                mackit::NativeJSON params = mackit::NativeJSON::Object{}) {
    boost::asio::io_context io;
    return callMethod(io, table, method, std::move(params));
}

}  // namespace lumorra::testing
