#include "host/render_mode.hpp"

#include <epoxy/gl.h>

#include <iostream>
#include <string>

#include "host/software_renderer.hpp"

namespace kartello::host {
namespace {

// The display's OpenGL renderer, or empty when no context can be made. Asked through a window of its own that
// is never shown: a GL context made on the application's window keeps the web view from painting into it.
std::string gl_renderer() {
    GtkWidget* probe = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_widget_realize(probe);
    GError* error = nullptr;
    GdkGLContext* context = gdk_window_create_gl_context(gtk_widget_get_window(probe), &error);
    if (context && !gdk_gl_context_realize(context, &error)) g_clear_object(&context);
    g_clear_error(&error);
    std::string renderer;
    if (context) {
        gdk_gl_context_make_current(context);
        const auto* name = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
        renderer = name ? name : "";
        gdk_gl_context_clear_current();
        g_object_unref(context);
    }
    gtk_widget_destroy(probe);
    return renderer;
}

}  // namespace

void choose_render_mode(WebKitSettings* settings) {
    const std::string renderer = gl_renderer();
    if (!renderer.empty() && !is_software_renderer(renderer)) return;
    // Painting without compositing keeps a large folder's scrolling smooth and its memory small there.
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    std::cout << "OpenGL renders " << (renderer.empty() ? "nowhere" : "in software (" + renderer + ")")
              << ": the window is painted without compositing\n";
}

}  // namespace kartello::host
