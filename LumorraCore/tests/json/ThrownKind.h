#pragma once

#include <optional>
#include <utility>

// The kind of the E that `f` throws, or nullopt when it returns.
template <class E, class F>
auto thrownKind(F&& f) -> std::optional<decltype(std::declval<const E&>().kind())> {
    try {
        std::forward<F>(f)();
    } catch (const E& e) {
        return e.kind();
    }
    return std::nullopt;
}
