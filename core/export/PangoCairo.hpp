#pragma once
// The cairo, Pango and GObject functions of the PDF export, loaded the first
// time a PDF is drawn: a process that never draws one does not load the text
// layout, font and image libraries behind them. For TranscriptPDFWriter.cpp.

#include <cairo-pdf.h>
#include <cairo.h>
#include <pango/pangocairo.h>

namespace tolvane {

struct PangoCairo {
    decltype(&::cairo_pdf_surface_create_for_stream) cairo_pdf_surface_create_for_stream;
    decltype(&::cairo_surface_destroy) cairo_surface_destroy;
    decltype(&::cairo_surface_status) cairo_surface_status;
    decltype(&::cairo_surface_finish) cairo_surface_finish;
    decltype(&::cairo_create) cairo_create;
    decltype(&::cairo_destroy) cairo_destroy;
    decltype(&::cairo_status) cairo_status;
    decltype(&::cairo_move_to) cairo_move_to;
    decltype(&::cairo_show_page) cairo_show_page;

    decltype(&::pango_attr_list_new) pango_attr_list_new;
    decltype(&::pango_attr_list_unref) pango_attr_list_unref;
    decltype(&::pango_attr_list_insert) pango_attr_list_insert;
    decltype(&::pango_attr_font_desc_new) pango_attr_font_desc_new;
    decltype(&::pango_attr_foreground_new) pango_attr_foreground_new;
    decltype(&::pango_font_description_new) pango_font_description_new;
    decltype(&::pango_font_description_free) pango_font_description_free;
    decltype(&::pango_font_description_set_family) pango_font_description_set_family;
    decltype(&::pango_font_description_set_absolute_size) pango_font_description_set_absolute_size;
    decltype(&::pango_font_description_set_weight) pango_font_description_set_weight;
    decltype(&::pango_layout_set_text) pango_layout_set_text;
    decltype(&::pango_layout_set_attributes) pango_layout_set_attributes;
    decltype(&::pango_layout_set_width) pango_layout_set_width;
    decltype(&::pango_layout_set_wrap) pango_layout_set_wrap;
    decltype(&::pango_layout_get_extents) pango_layout_get_extents;
    decltype(&::pango_layout_get_iter) pango_layout_get_iter;
    decltype(&::pango_layout_iter_free) pango_layout_iter_free;
    decltype(&::pango_layout_iter_next_line) pango_layout_iter_next_line;
    decltype(&::pango_layout_iter_get_line_yrange) pango_layout_iter_get_line_yrange;
    decltype(&::pango_layout_iter_get_line_extents) pango_layout_iter_get_line_extents;
    decltype(&::pango_layout_iter_get_baseline) pango_layout_iter_get_baseline;
    decltype(&::pango_layout_iter_get_line_readonly) pango_layout_iter_get_line_readonly;

    decltype(&::pango_cairo_create_layout) pango_cairo_create_layout;
    decltype(&::pango_cairo_show_layout_line) pango_cairo_show_layout_line;

    decltype(&::g_object_unref) g_object_unref;
};

// Loads the libraries once (thread-safe). Throws platform::SharedLibraryError
// when one of them or one of the functions cannot be loaded.
[[nodiscard]] const PangoCairo& pangoCairo();

}  // namespace tolvane
