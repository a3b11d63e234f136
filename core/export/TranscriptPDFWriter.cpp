#include "core/export/TranscriptPDFWriter.hpp"

#include "core/export/TranscriptDocumentError.hpp"
#include "platform/fs/FileSystem.hpp"

#include <cairo-pdf.h>
#include <cairo.h>
#include <pango/pangocairo.h>

#include <memory>
#include <string>

namespace tolvane::TranscriptPDFWriter {

namespace {

template <class T, void (*Free)(T*)>
struct Deleter {
    void operator()(T* pointer) const {
        if (pointer) Free(pointer);
    }
};
using Surface = std::unique_ptr<cairo_surface_t, Deleter<cairo_surface_t, cairo_surface_destroy>>;
using Context = std::unique_ptr<cairo_t, Deleter<cairo_t, cairo_destroy>>;
void unrefObject(PangoLayout* layout) { g_object_unref(layout); }
using Layout = std::unique_ptr<PangoLayout, Deleter<PangoLayout, unrefObject>>;
using Attributes = std::unique_ptr<PangoAttrList, Deleter<PangoAttrList, pango_attr_list_unref>>;
using FontDescription = std::unique_ptr<PangoFontDescription, Deleter<PangoFontDescription, pango_font_description_free>>;

cairo_status_t appendToString(void* closure, const unsigned char* data, unsigned int length) {
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

int pangoUnits(double points) { return static_cast<int>(points * PANGO_SCALE); }

// The whole text with one font and one colour attribute per run.
void fill(PangoLayout* layout, const RichTranscript& transcript) {
    std::string text;
    Attributes attributes(pango_attr_list_new());
    for (const auto& run : transcript) {
        const auto start = static_cast<guint>(text.size());
        text += run.text;
        const auto end = static_cast<guint>(text.size());
        const auto style = richTextFontStyle(run.font);
        FontDescription font(pango_font_description_new());
        pango_font_description_set_family(font.get(), style.family);
        // Absolute sizes are device units, which are points on a PDF surface.
        pango_font_description_set_absolute_size(font.get(), pangoUnits(style.pointSize));
        pango_font_description_set_weight(font.get(), style.bold     ? PANGO_WEIGHT_BOLD
                                                      : style.medium ? PANGO_WEIGHT_MEDIUM
                                                                     : PANGO_WEIGHT_NORMAL);
        PangoAttribute* fontAttribute = pango_attr_font_desc_new(font.get());
        fontAttribute->start_index = start;
        fontAttribute->end_index = end;
        pango_attr_list_insert(attributes.get(), fontAttribute);
        const auto rgb = richTextRGB(run.color);
        PangoAttribute* colorAttribute = pango_attr_foreground_new(static_cast<guint16>(rgb.red * 257),
                                                                   static_cast<guint16>(rgb.green * 257),
                                                                   static_cast<guint16>(rgb.blue * 257));
        colorAttribute->start_index = start;
        colorAttribute->end_index = end;
        pango_attr_list_insert(attributes.get(), colorAttribute);
    }
    pango_layout_set_text(layout, text.data(), static_cast<int>(text.size()));
    pango_layout_set_attributes(layout, attributes.get());
}

}  // namespace

void write(const RichTranscript& transcript, const std::filesystem::path& url) {
    std::string pdf;
    {
        Surface surface(cairo_pdf_surface_create_for_stream(appendToString, &pdf, pageWidth, pageHeight));
        Context cr(cairo_create(surface.get()));
        if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS || cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS) {
            throw TranscriptDocumentError(TranscriptDocumentError::Case::pdfContextUnavailable, "");
        }
        Layout layout(pango_cairo_create_layout(cr.get()));
        pango_layout_set_width(layout.get(), pangoUnits(textWidth));
        pango_layout_set_wrap(layout.get(), PANGO_WRAP_WORD_CHAR);
        fill(layout.get(), transcript);

        PangoRectangle logical{};
        pango_layout_get_extents(layout.get(), nullptr, &logical);
        const double usedHeight = static_cast<double>(logical.y + logical.height) / PANGO_SCALE;

        // Every page shows the lines that lie wholly or partly inside its band.
        for (double bandTop = 0; bandTop < usedHeight; bandTop += bandHeight) {
            PangoLayoutIter* lines = pango_layout_get_iter(layout.get());
            do {
                int lineTop = 0;
                int lineBottom = 0;
                pango_layout_iter_get_line_yrange(lines, &lineTop, &lineBottom);
                const double top = static_cast<double>(lineTop) / PANGO_SCALE;
                const double bottom = static_cast<double>(lineBottom) / PANGO_SCALE;
                if (bottom <= bandTop || top >= bandTop + bandHeight) continue;
                PangoRectangle lineExtents{};
                pango_layout_iter_get_line_extents(lines, nullptr, &lineExtents);
                const double baseline = static_cast<double>(pango_layout_iter_get_baseline(lines)) / PANGO_SCALE;
                cairo_move_to(cr.get(), margin + static_cast<double>(lineExtents.x) / PANGO_SCALE,
                              margin + baseline - bandTop);
                pango_cairo_show_layout_line(cr.get(), pango_layout_iter_get_line_readonly(lines));
            } while (pango_layout_iter_next_line(lines));
            pango_layout_iter_free(lines);
            cairo_show_page(cr.get());
        }
        layout.reset();
        cr.reset();
        cairo_surface_finish(surface.get());
        if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) {
            throw TranscriptDocumentError(TranscriptDocumentError::Case::pdfContextUnavailable, "");
        }
    }
    platform::replaceItem(url, pdf);
}

}  // namespace tolvane::TranscriptPDFWriter
