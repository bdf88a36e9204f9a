#pragma once

// The small part of Asio that the kit's public headers need; the full library is precompiled for
// LumorraCore's own sources.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>

namespace lumorra::core {
namespace asio = boost::asio;
}  // namespace lumorra::core
