// The font the window is laid out for.
#pragma once

#include <QFont>

namespace tv {

// Arial at 13 pixels, the font every control's size and place was drawn for.
// Where Arial is not installed, a family with Arial's widths (Liberation Sans,
// then Arimo) stands in, so that labels, the help text and result lines keep
// to their boxes; with none of them, the system's own substitute for Arial.
QFont WindowFont();

}  // namespace tv
