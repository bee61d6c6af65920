// The windowing and 2-D drawing services the user-interface modules use, on
// Qt 6: device contexts over QPainter, drawing objects (pens, brushes,
// fonts, bitmaps, regions) selected into them, colours as 0x00BBGGRR.
// Only this layer and the user-interface modules include Qt.
#pragma once

#include <QColor>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QPen>
#include <QRegion>
#include <cstdint>

// ---- Records ---------------------------------------------------------------

enum PlatformObjectKind {
    PLATFORM_PEN = 1,
    PLATFORM_BRUSH,
    PLATFORM_FONT,
    PLATFORM_BITMAP,
    PLATFORM_REGION
};

// A drawing object, as a handle selected into device contexts.
struct PlatformObject {
    PlatformObjectKind kind;
    QPen pen;
    QBrush brush;
    QFont font;
    QImage *image = nullptr; // a bitmap's pixels (not owned: they lie over a canvas)
    bool bottom_up = false;  // a bitmap whose memory row 0 is the picture's bottom line
    QRegion region;
};

// Raster operations of the line and fill drawing (the platform's mix modes).
#define PLATFORM_ROP_NOT 6       // inverts the destination
#define PLATFORM_ROP_COPY_PEN 13 // paints with the pen (the default)

#define PLATFORM_BK_TRANSPARENT 1
#define PLATFORM_BK_OPAQUE 2

// Where drawing goes: a caller's painter (a widget's paint event), or the
// bitmap selected into a memory context. Selected objects and modes are
// applied to every drawing call.
struct PlatformDC {
    QPainter *borrowed = nullptr;
    PlatformObject *bitmap = nullptr;
    PlatformObject *pen = nullptr;
    PlatformObject *brush = nullptr;
    PlatformObject *font = nullptr;
    QRegion clip;
    bool clipped = false;
    int rop = PLATFORM_ROP_COPY_PEN;
    int bk_mode = PLATFORM_BK_OPAQUE;
    QColor text_color = Qt::black;
    QColor bk_color = Qt::white;
};

// ---- Colours ---------------------------------------------------------------

// 0x00BBGGRR to Qt's colour and back.
inline QColor Platform_Color(uint32_t colour) {
    return QColor(colour & 0xFF, (colour >> 8) & 0xFF, (colour >> 16) & 0xFF);
}

inline uint32_t Platform_ColorRef(const QColor &colour) {
    return (uint32_t)colour.red() | (uint32_t)colour.green() << 8 | (uint32_t)colour.blue() << 16;
}

// ---- System colours --------------------------------------------------------

enum PlatformSystemColor {
    PLATFORM_COLOR_WINDOW, // background of lists and edit boxes
    PLATFORM_COLOR_WINDOW_TEXT,
    PLATFORM_COLOR_HIGHLIGHT, // selected rows
    PLATFORM_COLOR_HIGHLIGHT_TEXT,
    PLATFORM_COLOR_GRAY_TEXT, // disabled text
    PLATFORM_COLOR_BUTTON_FACE,
    PLATFORM_COLOR_BUTTON_TEXT,
    PLATFORM_COLOR_BUTTON_HIGHLIGHT,
    PLATFORM_COLOR_BUTTON_SHADOW,
    PLATFORM_COLOR_DARK_SHADOW,
    PLATFORM_COLOR_ACTIVE_CAPTION, // a hovered button's caption
};

// The colour (0x00BBGGRR) of the application's palette for a system colour.
uint32_t Platform_GetSystemColor(PlatformSystemColor which);

// ---- Device contexts -------------------------------------------------------

// A context that draws with a paint event's painter (borrowed, never
// ended here), or one that draws into the bitmap later selected into it.
// Either is deleted with PlatformDC_Delete, which frees no selected object.
PlatformDC *PlatformDC_ForPainter(QPainter *painter);
PlatformDC *PlatformDC_CreateMemory(void);
void PlatformDC_Delete(PlatformDC *dc);

// Runs drawing code with a painter set up from the context: its target, clip
// region, raster operation and, for a bottom-up bitmap, a vertical flip.
// Returns 0 when the context has nothing to draw on.
template <typename Draw> int PlatformDC_Paint(PlatformDC *dc, Draw draw);

// ---- Implementation of the painter set-up ---------------------------------

void PlatformDC_Prepare(PlatformDC *dc, QPainter &painter);

template <typename Draw> int PlatformDC_Paint(PlatformDC *dc, Draw draw) {
    if (!dc)
        return 0;
    if (dc->borrowed) {
        dc->borrowed->save();
        PlatformDC_Prepare(dc, *dc->borrowed);
        draw(*dc->borrowed);
        dc->borrowed->restore();
        return 1;
    }
    if (!dc->bitmap || !dc->bitmap->image)
        return 0;
    QPainter painter(dc->bitmap->image);
    PlatformDC_Prepare(dc, painter);
    draw(painter);
    return 1;
}
