#pragma once

#include <string_view>

// Layout numbers of the keyboard's header, in points.
namespace lumorra::protocol::RemoteKeyboardHeaderLayout {

inline constexpr double titleFontSize = 17;
inline constexpr double wrappingCellWidth = 108;
inline constexpr double minimumHitWidth = 44;
inline constexpr double tabSpacing = 24;

// Per user-perceived character: 4.42 for a space, 10.54 for other ASCII (CR LF included), 16.83 else.
double estimatedTitleWidth(std::string_view title);
bool wouldWrap(std::string_view title, double width);

}  // namespace lumorra::protocol::RemoteKeyboardHeaderLayout
