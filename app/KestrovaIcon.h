// The program icon, painted rather than loaded, so the window, the About
// dialog and the installed PNG files all come from one drawing.
#pragma once

#include <QIcon>
#include <QImage>

// One square picture of the icon, Size pixels wide, on a transparent ground.
QImage PaintKestrovaIcon(int size);
// The icon at the usual sizes.
QIcon KestrovaIcon();
