#pragma once
// Chooses how the web view draws: composited on the GPU where there is one, or painted directly where OpenGL
// runs on the CPU (a virtual display, a machine without a GPU driver).
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace kartello::host {

// Asks the display for an OpenGL context; when there is none, or its renderer is a software one, the view's
// accelerated compositing is turned off in `settings`. Call before the page loads.
void choose_render_mode(WebKitSettings* settings);

}  // namespace kartello::host
