/*
 * Paints the window icon with cairo on a square ARGB surface and copies it into a GdkPixbuf. All
 * drawing uses a 256-unit design space scaled to `size`: three cards rotated about one centre,
 * then a translucent white frame on the front card.
 */
#include "host/window_icon.hpp"

#include <gdk/gdk.h>

#include <cmath>

namespace kartello::host {
namespace {

// Joins four quarter arcs of radius r, clockwise from the top-right corner, into one closed
// outline.
void rounded_rect(cairo_t* cr, double x, double y, double w, double h, double r) {
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
    cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
    cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
    cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
}

// Draws a card of 132 by 184 units centred on (128, 136) and rotated by angle_deg about that
// point; save and restore keep the rotation from reaching the next card.
void card(cairo_t* cr, double angle_deg, double r, double g, double b) {
    cairo_save(cr);
    cairo_translate(cr, 128, 136);
    cairo_rotate(cr, angle_deg * M_PI / 180.0);
    rounded_rect(cr, -66, -92, 132, 184, 14);
    cairo_set_source_rgb(cr, r, g, b);
    cairo_fill_preserve(cr);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_set_line_width(cr, 6);
    cairo_stroke(cr);
    cairo_restore(cr);
}

}  // namespace

GdkPixbuf* make_window_icon(int size) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
    cairo_t* cr = cairo_create(surface);
    // The scale maps the 256-unit design onto `size`, e.g. 0.25 for a 64-pixel icon.
    cairo_scale(cr, size / 256.0, size / 256.0);
    // Three cards fanned out, the front one in the accent colour with a picture frame on it.
    card(cr, -16, 0.80, 0.85, 0.92);
    card(cr, -6, 0.55, 0.70, 0.88);
    card(cr, 5, 0.0, 0.525, 1.0);
    cairo_save(cr);
    cairo_translate(cr, 128, 136);
    cairo_rotate(cr, 5 * M_PI / 180.0);
    rounded_rect(cr, -46, -70, 92, 96, 8);
    cairo_set_source_rgba(cr, 1, 1, 1, 0.9);
    cairo_fill(cr);
    // A bar 12 units tall below the frame, whose lower edge is at 26.
    cairo_rectangle(cr, -46, 40, 92, 12);
    cairo_fill(cr);
    cairo_restore(cr);
    cairo_destroy(cr);
    // The pixbuf is a copy, so the surface can be destroyed; the caller receives the returned
    // reference.
    GdkPixbuf* pixbuf = gdk_pixbuf_get_from_surface(surface, 0, 0, size, size);
    cairo_surface_destroy(surface);
    return pixbuf;
}

}  // namespace kartello::host
