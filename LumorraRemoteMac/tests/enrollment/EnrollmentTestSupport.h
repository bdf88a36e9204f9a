#pragma once

// Driving a test's context while a loopback server answers on a thread of its own, and the answers
// the enrolment tests script.

#include "LumorraCore/testing/AsyncTesting.h"
#include "LumorraCore/testing/Eventually.h"
#include "LumorraCore/testing/LoopbackHttpServer.h"
#include "LumorraCore/testing/RunUntil.h"

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace lumorra::host::testing {

using lumorra::testing::runUntil;

// Runs `op` to its end; its outcome stays in the task.
template <class T>
lumorra::testing::TestTask<T> finished(boost::asio::io_context& io, core::asio::awaitable<T> op) {
    lumorra::testing::TestTask<T> task(io.get_executor(), std::move(op));
    runUntil(io, [&] { return task.done(); });
    return task;
}

// For each (base URL, accepted) row: `build(url)` succeeds, or fails with an error whose code is `refusal`.
template <class Build>
void expectBaseURLs(const std::vector<std::pair<std::string, bool>>& rows, const Build& build,
                    const std::string& refusal) {
    for (const auto& [url, accepted] : rows) {
        SCOPED_TRACE(url);
        std::exception_ptr error;
        try {
            build(url);
        } catch (...) {
            error = std::current_exception();
        }
        EXPECT_EQ(lumorra::testing::errorCode(error), accepted ? "no error" : refusal);
    }
}

inline lumorra::testing::ScriptedResponse answer(int status, std::string body) {
    lumorra::testing::ScriptedResponse response;
    response.status = status;
    response.body = std::move(body);
    response.headers.emplace_back("Content-Type", "application/json");
    return response;
}

// `json` followed by spaces up to exactly `size` bytes (still one JSON value).
inline std::string paddedTo(std::string json, std::size_t size) {
    json.resize(size, ' ');
    return json;
}

}  // namespace lumorra::host::testing
