#pragma once
// The window and taskbar icon: a small stack of cards, drawn at start (256 by 256 pixels).
#include <gdk-pixbuf/gdk-pixbuf.h>

namespace kartello::host {

GdkPixbuf* make_window_icon(int size = 256);

}  // namespace kartello::host
