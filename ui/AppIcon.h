// The application's icon and desktop identity.
#pragma once

#include <QIcon>

namespace tv {

// The desktop entry's and the icon's name.
inline constexpr const char* kAppId = "org.example.tallyvane";

// The icon theme's icon of that name when one is installed, else the PNG
// sizes built into the program.
QIcon ApplicationIcon();

}  // namespace tv
