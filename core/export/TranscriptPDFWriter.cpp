#include "core/export/TranscriptPDFWriter.hpp"

#include "core/export/PangoCairo.hpp"
#include "core/export/TranscriptDocumentError.hpp"
#include "platform/fs/FileSystem.hpp"

#include <string>

namespace tolvane::TranscriptPDFWriter {

namespace {

// Releases a library object through the loaded function that frees it.
template <class T>
class Owned {
public:
    Owned(T* pointer, void (*release)(T*)) : pointer_(pointer), release_(release) {}
    ~Owned() { reset(); }
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;

    [[nodiscard]] T* get() const { return pointer_; }
    void reset() {
        if (pointer_) release_(pointer_);
        pointer_ = nullptr;
    }

private:
    T* pointer_;
    void (*release_)(T*);
};

cairo_status_t appendToString(void* closure, const unsigned char* data, unsigned int length) {
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

int pangoUnits(double points) { return static_cast<int>(points * PANGO_SCALE); }

// The whole text with one font and one colour attribute per run.
void fill(const PangoCairo& api, PangoLayout* layout, const RichTranscript& transcript) {
    std::string text;
    Owned<PangoAttrList> attributes(api.pango_attr_list_new(), api.pango_attr_list_unref);
    for (const auto& run : transcript) {
        const auto start = static_cast<guint>(text.size());
        text += run.text;
        const auto end = static_cast<guint>(text.size());
        const auto style = richTextFontStyle(run.font);
        Owned<PangoFontDescription> font(api.pango_font_description_new(), api.pango_font_description_free);
        api.pango_font_description_set_family(font.get(), style.family);
        // Absolute sizes are device units, which are points on a PDF surface.
        api.pango_font_description_set_absolute_size(font.get(), pangoUnits(style.pointSize));
        api.pango_font_description_set_weight(font.get(), style.bold     ? PANGO_WEIGHT_BOLD
                                                          : style.medium ? PANGO_WEIGHT_MEDIUM
                                                                         : PANGO_WEIGHT_NORMAL);
        PangoAttribute* fontAttribute = api.pango_attr_font_desc_new(font.get());
        fontAttribute->start_index = start;
        fontAttribute->end_index = end;
        api.pango_attr_list_insert(attributes.get(), fontAttribute);
        const auto rgb = richTextRGB(run.color);
        PangoAttribute* colorAttribute = api.pango_attr_foreground_new(static_cast<guint16>(rgb.red * 257),
                                                                       static_cast<guint16>(rgb.green * 257),
                                                                       static_cast<guint16>(rgb.blue * 257));
        colorAttribute->start_index = start;
        colorAttribute->end_index = end;
        api.pango_attr_list_insert(attributes.get(), colorAttribute);
    }
    api.pango_layout_set_text(layout, text.data(), static_cast<int>(text.size()));
    api.pango_layout_set_attributes(layout, attributes.get());
}

void unrefLayout(PangoLayout* layout) { pangoCairo().g_object_unref(layout); }

[[noreturn]] void failContext() {
    throw TranscriptDocumentError(TranscriptDocumentError::Case::pdfContextUnavailable, "");
}

}  // namespace

void write(const RichTranscript& transcript, const std::filesystem::path& url) {
    const PangoCairo& api = pangoCairo();
    std::string pdf;
    {
        Owned<cairo_surface_t> surface(
            api.cairo_pdf_surface_create_for_stream(appendToString, &pdf, pageWidth, pageHeight),
            api.cairo_surface_destroy);
        Owned<cairo_t> cr(api.cairo_create(surface.get()), api.cairo_destroy);
        if (api.cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS ||
            api.cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS) {
            failContext();
        }
        Owned<PangoLayout> layout(api.pango_cairo_create_layout(cr.get()), unrefLayout);
        api.pango_layout_set_width(layout.get(), pangoUnits(textWidth));
        api.pango_layout_set_wrap(layout.get(), PANGO_WRAP_WORD_CHAR);
        fill(api, layout.get(), transcript);

        // Laid out once; each page shows the lines lying wholly or partly inside its band.
        PangoRectangle logical{};
        api.pango_layout_get_extents(layout.get(), nullptr, &logical);
        const double usedHeight = static_cast<double>(logical.y + logical.height) / PANGO_SCALE;
        for (double bandTop = 0; bandTop < usedHeight; bandTop += bandHeight) {
            Owned<PangoLayoutIter> lines(api.pango_layout_get_iter(layout.get()), api.pango_layout_iter_free);
            do {
                int lineTop = 0;
                int lineBottom = 0;
                api.pango_layout_iter_get_line_yrange(lines.get(), &lineTop, &lineBottom);
                const double top = static_cast<double>(lineTop) / PANGO_SCALE;
                const double bottom = static_cast<double>(lineBottom) / PANGO_SCALE;
                if (bottom <= bandTop || top >= bandTop + bandHeight) continue;
                PangoRectangle lineExtents{};
                api.pango_layout_iter_get_line_extents(lines.get(), nullptr, &lineExtents);
                const double baseline = static_cast<double>(api.pango_layout_iter_get_baseline(lines.get())) / PANGO_SCALE;
                api.cairo_move_to(cr.get(), margin + static_cast<double>(lineExtents.x) / PANGO_SCALE,
                                  margin + baseline - bandTop);
                api.pango_cairo_show_layout_line(cr.get(), api.pango_layout_iter_get_line_readonly(lines.get()));
            } while (api.pango_layout_iter_next_line(lines.get()));
            api.cairo_show_page(cr.get());
        }
        layout.reset();
        cr.reset();
        api.cairo_surface_finish(surface.get());
        if (api.cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) failContext();
    }
    platform::replaceItem(url, pdf);
}

}  // namespace tolvane::TranscriptPDFWriter
