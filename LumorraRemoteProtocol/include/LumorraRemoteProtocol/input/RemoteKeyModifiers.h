#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>

namespace lumorra::protocol {

// The modifier keys of a key event as a bit set. Any 16-bit value is a set: bits outside the six
// members travel unchanged. On the wire it is the raw value as a JSON number.
struct RemoteKeyModifiers {
    std::uint16_t rawValue = 0;

    constexpr RemoteKeyModifiers() noexcept = default;
    constexpr explicit RemoteKeyModifiers(std::uint16_t raw) noexcept : rawValue(raw) {}
    constexpr RemoteKeyModifiers(std::initializer_list<RemoteKeyModifiers> members) noexcept {
        for (RemoteKeyModifiers member : members) rawValue = static_cast<std::uint16_t>(rawValue | member.rawValue);
    }

    static constexpr RemoteKeyModifiers shift() noexcept { return RemoteKeyModifiers(std::uint16_t{1}); }
    static constexpr RemoteKeyModifiers control() noexcept { return RemoteKeyModifiers(std::uint16_t{2}); }
    static constexpr RemoteKeyModifiers option() noexcept { return RemoteKeyModifiers(std::uint16_t{4}); }
    static constexpr RemoteKeyModifiers command() noexcept { return RemoteKeyModifiers(std::uint16_t{8}); }
    static constexpr RemoteKeyModifiers capsLock() noexcept { return RemoteKeyModifiers(std::uint16_t{16}); }
    static constexpr RemoteKeyModifiers function() noexcept { return RemoteKeyModifiers(std::uint16_t{32}); }

    constexpr bool isEmpty() const noexcept { return rawValue == 0; }
    constexpr bool contains(RemoteKeyModifiers other) const noexcept { return (rawValue & other.rawValue) == other.rawValue; }
    constexpr bool isSubset(RemoteKeyModifiers of) const noexcept { return of.contains(*this); }
    constexpr bool isSuperset(RemoteKeyModifiers of) const noexcept { return contains(of); }
    constexpr bool isDisjoint(RemoteKeyModifiers with) const noexcept { return (rawValue & with.rawValue) == 0; }

    friend constexpr RemoteKeyModifiers operator|(RemoteKeyModifiers a, RemoteKeyModifiers b) noexcept {
        return RemoteKeyModifiers(static_cast<std::uint16_t>(a.rawValue | b.rawValue));
    }
    friend constexpr RemoteKeyModifiers operator&(RemoteKeyModifiers a, RemoteKeyModifiers b) noexcept {
        return RemoteKeyModifiers(static_cast<std::uint16_t>(a.rawValue & b.rawValue));
    }
    friend constexpr RemoteKeyModifiers operator^(RemoteKeyModifiers a, RemoteKeyModifiers b) noexcept {
        return RemoteKeyModifiers(static_cast<std::uint16_t>(a.rawValue ^ b.rawValue));
    }
    // Subtraction: the members of `a` that are not in `b`.
    friend constexpr RemoteKeyModifiers operator-(RemoteKeyModifiers a, RemoteKeyModifiers b) noexcept {
        return RemoteKeyModifiers(static_cast<std::uint16_t>(a.rawValue & ~b.rawValue));
    }
    constexpr RemoteKeyModifiers& operator|=(RemoteKeyModifiers other) noexcept { return *this = *this | other; }
    constexpr RemoteKeyModifiers& operator&=(RemoteKeyModifiers other) noexcept { return *this = *this & other; }
    constexpr RemoteKeyModifiers& operator^=(RemoteKeyModifiers other) noexcept { return *this = *this ^ other; }
    constexpr RemoteKeyModifiers& operator-=(RemoteKeyModifiers other) noexcept { return *this = *this - other; }

    // Adds `member`; true when it was not yet wholly contained.
    constexpr bool insert(RemoteKeyModifiers member) noexcept {
        const bool inserted = !contains(member);
        *this |= member;
        return inserted;
    }
    // Removes `member`; the bits of it that were present, or nullopt when there were none.
    constexpr std::optional<RemoteKeyModifiers> remove(RemoteKeyModifiers member) noexcept {
        const RemoteKeyModifiers present = *this & member;
        *this -= member;
        return present.isEmpty() ? std::nullopt : std::optional(present);
    }
    // Adds `member`; the bits of it that were already present, or nullopt when there were none.
    constexpr std::optional<RemoteKeyModifiers> update(RemoteKeyModifiers member) noexcept {
        const RemoteKeyModifiers present = *this & member;
        *this |= member;
        return present.isEmpty() ? std::nullopt : std::optional(present);
    }

    constexpr bool operator==(const RemoteKeyModifiers&) const noexcept = default;
};

}  // namespace lumorra::protocol
