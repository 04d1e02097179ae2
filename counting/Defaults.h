// The texts a count starts with when nobody has typed others: the window's
// fields and the command line's defaults.
#pragma once

namespace tv {

inline constexpr const char* kDefaultMask = "*.log";
inline constexpr const char* kDefaultMatch1 = "vadevid.exe/ HTTP";
inline constexpr const char* kDefaultMatch2 = "";

}  // namespace tv
