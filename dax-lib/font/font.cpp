/*
 * Draws UTF-8 text through Qt into rectangles on a device context. A FontStruct owns one platform
 * font object, supplied by Font_SetHandle (often made by Font_CreateObject), and borrows a context
 * that Font_SetDeviceContext must set before any drawing. Font_DrawText turns the flag bits into
 * Qt alignment and paints inside PlatformDC_Paint. Font_DrawTextClipped wraps that call in a
 * temporary clip region.
 */
#include "font/font.h"

#include "dax-core/dax-core.h"
#include "platform/ui/ui.h"

// The tag each record carries, checked by DEBUG_ASSERT_TYPE.
const char FONT_TYPE[] = "FontStruct (font.cpp)";

int Font_Create(FontStruct **font) {
    DEBUG_ASSERT_POINTER(font);
    *font = (FontStruct *)MEMORY_ALLOC(sizeof(FontStruct));
    if (!*font)
        return 0;
    (*font)->type = FONT_TYPE;
    return 1;
}

int Font_Destroy(FontStruct **font) {
    DEBUG_ASSERT_POINTER(font);
    DEBUG_ASSERT_TYPE(*font, FONT_TYPE);
    // The owned font object goes before the record is freed; a null one is fine, since deleting
    // null does nothing.
    delete (*font)->font;
    return MEMORY_FREE(font, sizeof(FontStruct));
}

int Font_SetHandle(FontStruct *font, DrawingObject object) {
    DEBUG_ASSERT_TYPE(font, FONT_TYPE);
    // Setting the same object again must not delete it, or the record would keep a dangling
    // pointer.
    if (font->font != object)
        delete font->font;
    font->font = object;
    return 1;
}

int Font_SetDeviceContext(FontStruct *font, DeviceContext dc) {
    DEBUG_ASSERT_TYPE(font, FONT_TYPE);
    font->dc = dc;
    return 1;
}

// Allocated with new, so Font_SetHandle can later delete it. A size of zero or less falls back to
// 12 pixels.
int Font_CreateObject(DrawingObject *object, const char *family, int32_t pixel_size) {
    DEBUG_ASSERT_POINTER(object);
    DEBUG_ASSERT_POINTER(family);
    *object = new PlatformObject;
    (*object)->kind = PLATFORM_FONT;
    (*object)->font = QFont(QString::fromUtf8(family));
    (*object)->font.setPixelSize(pixel_size > 0 ? pixel_size : 12);
    return 1;
}

int Font_DrawText(FontStruct *font, const char *text, int32_t left, int32_t top, int32_t right,
                  int32_t bottom, uint32_t flags) {
    DEBUG_ASSERT_TYPE(font, FONT_TYPE);
    DEBUG_ASSERT_POINTER(text);
    DEBUG_ASSERT_POINTER(font->dc);
    // FONT_BOTTOM wins over FONT_TOP, and FONT_CENTER over FONT_RIGHT; left alignment is the
    // fallback, so FONT_LEFT is never tested.
    int alignment = (flags & FONT_BOTTOM) ? Qt::AlignBottom
                    : (flags & FONT_TOP)  ? Qt::AlignTop
                                          : Qt::AlignVCenter;
    alignment |= (flags & FONT_CENTER)  ? Qt::AlignHCenter
                 : (flags & FONT_RIGHT) ? Qt::AlignRight
                                        : Qt::AlignLeft;
    // One line unless top or bottom alignment asks for several.
    int lines = (flags & (FONT_BOTTOM | FONT_TOP)) ? 0 : Qt::TextSingleLine;
    DeviceContext dc = font->dc;
    // QRect takes a width and height: (10, 20, 110, 40) gives a 100 by 20 area.
    QRect area(left, top, right - left, bottom - top);
    QString line = QString::fromUtf8(text);
    // The lambda runs inside this call, so capturing by reference is enough; its result is
    // PlatformDC_Paint's.
    return PlatformDC_Paint(dc, [&](QPainter &p) {
        if (font->font)
            p.setFont(font->font->font);
        // Opaque mode fills only the bounding box of the drawn text, not the whole area.
        if (dc->bk_mode == PLATFORM_BK_OPAQUE)
            p.fillRect(p.boundingRect(area, alignment | lines, line), dc->bk_color);
        p.setPen(dc->text_color);
        p.drawText(area, alignment | lines, line);
    });
}

int Font_DrawTextClipped(FontStruct *font, const char *text, int32_t left, int32_t top,
                         int32_t right, int32_t bottom, int32_t clip_left, int32_t clip_top,
                         int32_t clip_right, int32_t clip_bottom, uint32_t flags) {
    DEBUG_ASSERT_TYPE(font, FONT_TYPE);
    DrawingObject region = nullptr;
    // The region is made, selected, then cleared and deleted in that order, so the context is left
    // with no clip from this call.
    Drawing_CreateRectRegion(&region, clip_left, clip_top, clip_right, clip_bottom);
    Drawing_SelectClipRegion(font->dc, region);
    int result = Font_DrawText(font, text, left, top, right, bottom, flags);
    Drawing_ClearClipRegion(font->dc);
    Drawing_DeleteRegion(&region);
    return result;
}
