#include "core/export/PangoCairo.hpp"

#include "platform/loader/SharedLibrary.hpp"

namespace tolvane {

const PangoCairo& pangoCairo() {
    static const PangoCairo table = [] {
        PangoCairo loaded{};
#define TOLVANE_SYMBOL(library, name) loaded.name = library.symbol<decltype(::name)>(#name)
        {
            const auto cairo = platform::SharedLibrary::open({"libcairo.so.2"});
            TOLVANE_SYMBOL(cairo, cairo_pdf_surface_create_for_stream);
            TOLVANE_SYMBOL(cairo, cairo_surface_destroy);
            TOLVANE_SYMBOL(cairo, cairo_surface_status);
            TOLVANE_SYMBOL(cairo, cairo_surface_finish);
            TOLVANE_SYMBOL(cairo, cairo_create);
            TOLVANE_SYMBOL(cairo, cairo_destroy);
            TOLVANE_SYMBOL(cairo, cairo_status);
            TOLVANE_SYMBOL(cairo, cairo_move_to);
            TOLVANE_SYMBOL(cairo, cairo_show_page);
        }
        {
            const auto pango = platform::SharedLibrary::open({"libpango-1.0.so.0"});
            TOLVANE_SYMBOL(pango, pango_attr_list_new);
            TOLVANE_SYMBOL(pango, pango_attr_list_unref);
            TOLVANE_SYMBOL(pango, pango_attr_list_insert);
            TOLVANE_SYMBOL(pango, pango_attr_font_desc_new);
            TOLVANE_SYMBOL(pango, pango_attr_foreground_new);
            TOLVANE_SYMBOL(pango, pango_font_description_new);
            TOLVANE_SYMBOL(pango, pango_font_description_free);
            TOLVANE_SYMBOL(pango, pango_font_description_set_family);
            TOLVANE_SYMBOL(pango, pango_font_description_set_absolute_size);
            TOLVANE_SYMBOL(pango, pango_font_description_set_weight);
            TOLVANE_SYMBOL(pango, pango_layout_set_text);
            TOLVANE_SYMBOL(pango, pango_layout_set_attributes);
            TOLVANE_SYMBOL(pango, pango_layout_set_width);
            TOLVANE_SYMBOL(pango, pango_layout_set_wrap);
            TOLVANE_SYMBOL(pango, pango_layout_get_extents);
            TOLVANE_SYMBOL(pango, pango_layout_get_iter);
            TOLVANE_SYMBOL(pango, pango_layout_iter_free);
            TOLVANE_SYMBOL(pango, pango_layout_iter_next_line);
            TOLVANE_SYMBOL(pango, pango_layout_iter_get_line_yrange);
            TOLVANE_SYMBOL(pango, pango_layout_iter_get_line_extents);
            TOLVANE_SYMBOL(pango, pango_layout_iter_get_baseline);
            TOLVANE_SYMBOL(pango, pango_layout_iter_get_line_readonly);
        }
        {
            const auto pangoCairoLibrary = platform::SharedLibrary::open({"libpangocairo-1.0.so.0"});
            TOLVANE_SYMBOL(pangoCairoLibrary, pango_cairo_create_layout);
            TOLVANE_SYMBOL(pangoCairoLibrary, pango_cairo_show_layout_line);
        }
        {
            const auto gobject = platform::SharedLibrary::open({"libgobject-2.0.so.0"});
            TOLVANE_SYMBOL(gobject, g_object_unref);
        }
#undef TOLVANE_SYMBOL
        return loaded;
    }();
    return table;
}

}  // namespace tolvane
