/*
 * Wraps a canvas's pixel memory in a QImage that is selected into a memory device context. Drawing
 * on that context and writing the canvas's pixels therefore touch the same bytes. Bitmap_Create
 * makes the record and its context; Bitmap_SetCanvas or Bitmap_SetSize then builds the section
 * over the canvas. Bitmap_DeleteSection tears the section down before each rebuild and on destroy,
 * and puts back the bitmap the context held before. top_down, set from the sign of the height,
 * decides whether Bitmap_Blit flips the picture as it copies it to another context.
 */
#include "bitmap/bitmap.h"

#include "dax-core/dax-core.h"
#include "platform/ui/ui.h"

const char BITMAP_TYPE[] = "BitmapStruct (bitmap.cpp)";

int Bitmap_Create(BitmapStruct **bitmap) {
    DEBUG_ASSERT_POINTER(bitmap);
    // MEMORY_ALLOC returns a zeroed block, so canvas, section and previous start null, and
    // Bitmap_DeleteSection relies on that.
    BitmapStruct *record = (BitmapStruct *)MEMORY_ALLOC(sizeof(BitmapStruct));
    if (!record)
        return 0;
    record->type = BITMAP_TYPE;
    record->top_down = 1;
    if (!Drawing_CreateMemoryDC(&record->dc)) {
        // When the context cannot be made, the record is freed and *bitmap is left as it was.
        MEMORY_FREE(&record, sizeof(BitmapStruct));
        return 0;
    }
    *bitmap = record;
    return 1;
}

int Bitmap_Destroy(BitmapStruct **bitmap) {
    DEBUG_ASSERT_POINTER(bitmap);
    DEBUG_ASSERT_TYPE(*bitmap, BITMAP_TYPE);
    Bitmap_DeleteSection(*bitmap);
    Drawing_DeleteDC(&(*bitmap)->dc);
    return MEMORY_FREE(bitmap, sizeof(BitmapStruct));
}

int Bitmap_SetCanvas(BitmapStruct *bitmap, CanvasStruct *canvas) {
    DEBUG_ASSERT_TYPE(bitmap, BITMAP_TYPE);
    DEBUG_ASSERT_TYPE(canvas, CANVAS_TYPE);
    bitmap->canvas = canvas;
    return Bitmap_CreateSection(bitmap);
}

int Bitmap_DeleteSection(BitmapStruct *bitmap) {
    DEBUG_ASSERT_TYPE(bitmap, BITMAP_TYPE);
    if (!bitmap->section)
        return 1;
    // previous is restored only while the section is still the bitmap selected into the context.
    // Any other bitmap selected since then stays.
    if (bitmap->dc->bitmap == bitmap->section)
        bitmap->dc->bitmap = bitmap->previous;
    // The QImage was built on the canvas's buffer and does not own it, so deleting it leaves the
    // canvas pixels intact.
    delete bitmap->section->image;
    delete bitmap->section;
    bitmap->section = nullptr;
    bitmap->previous = nullptr;
    return 1;
}

// The section is a QImage over the canvas's own memory: no pixel is copied.
int Bitmap_CreateSection(BitmapStruct *bitmap) {
    DEBUG_ASSERT_TYPE(bitmap, BITMAP_TYPE);
    Bitmap_DeleteSection(bitmap);
    CanvasStruct *canvas = bitmap->canvas;
    if (!canvas || !canvas->pixels || canvas->width <= 0 || canvas->height <= 0)
        return 0;
    // The depth picks the format: 24 gives BGR888, 32 gives RGB32 and 8 gives Indexed8 with a
    // colour table. Any other depth leaves no section and returns 0.
    QImage::Format format = canvas->bits_per_pixel == 24   ? QImage::Format_BGR888
                            : canvas->bits_per_pixel == 32 ? QImage::Format_RGB32
                            : canvas->bits_per_pixel == 8  ? QImage::Format_Indexed8
                                                           : QImage::Format_Invalid;
    if (format == QImage::Format_Invalid)
        return 0;
    QImage *image =
        new QImage(canvas->pixels, canvas->width, canvas->height, canvas->stride, format);
    if (format == QImage::Format_Indexed8) {
        unsigned char table[256 * 4] = {};
        // Each four-byte entry of the table is read as blue, green, red, so entry i's red is
        // table[4 * i + 2].
        Palette_ToRgbQuads(canvas->palette, table);
        QVector<QRgb> colours(256);
        for (int i = 0; i < 256; i++)
            colours[i] = qRgb(table[4 * i + 2], table[4 * i + 1], table[4 * i]);
        image->setColorTable(colours);
    }
    DrawingObject section = new PlatformObject;
    section->kind = PLATFORM_BITMAP;
    section->image = image;
    // top_down is 0 after Bitmap_SetSize with a positive height. That makes the section bottom-up,
    // and Bitmap_Blit then mirrors it.
    section->bottom_up = bitmap->top_down != 1;
    bitmap->section = section;
    Drawing_SelectObject(bitmap->dc, section, &bitmap->previous);
    return 1;
}

int Bitmap_SetSize(BitmapStruct *bitmap, int32_t width, int32_t height) {
    DEBUG_ASSERT_TYPE(bitmap, BITMAP_TYPE);
    DEBUG_ASSERT_TYPE(bitmap->canvas, CANVAS_TYPE);
    // A height of -100 gives top_down 1 and magnitude 100; a height of 100 gives top_down 0 and
    // magnitude 100.
    bitmap->top_down = height < 0 ? 1 : 0;
    int32_t magnitude = height < 0 ? -height : height;
    if (bitmap->canvas->width == width && bitmap->canvas->height == magnitude)
        return 1;
    if (!Canvas_SetSize(bitmap->canvas, width, height)) {
        DEBUG_ERROR("Unable to resize canvas, set size for bitmap failed\n");
        return 0;
    }
    // Resizing may give the canvas new pixel memory, so the section is rebuilt over it.
    Bitmap_CreateSection(bitmap);
    return 1;
}

int Bitmap_GetDeviceContext(BitmapStruct *bitmap, DeviceContext *dc) {
    DEBUG_ASSERT_TYPE(bitmap, BITMAP_TYPE);
    DEBUG_ASSERT_POINTER(dc);
    *dc = bitmap->dc;
    return 1;
}

int Bitmap_Blit(BitmapStruct *bitmap, DeviceContext destination, int32_t x, int32_t y, int32_t left,
                int32_t top, int32_t right, int32_t bottom) {
    DEBUG_ASSERT_TYPE(bitmap, BITMAP_TYPE);
    if (!bitmap->section || !bitmap->section->image)
        return 0;
    const PlatformObject *section = bitmap->section;
    // mirrored() flips a copy vertically, so for a bottom-up section the source rectangle is taken
    // from the flipped picture's rows.
    QImage picture = section->bottom_up ? section->image->mirrored() : *section->image;
    // right and bottom are exclusive: left 10 and right 30 give a width of 20.
    QRect source(left, top, right - left, bottom - top);
    return PlatformDC_Paint(destination, [&](QPainter &p) {
        // Source mode replaces the destination's pixels instead of blending the picture with them.
        p.setCompositionMode(QPainter::CompositionMode_Source);
        p.drawImage(QPoint(x, y), picture, source);
    });
}
