// The drawing wrappers over the UI layer's device contexts.
#include "drawing/drawing.h"

#include "platform/ui/ui.h"

#include <QIcon>

// Converts exclusive right and bottom edges to Qt's origin and size: left 10, right 15 gives width
// 5, covering columns 10 to 14.
static QRect Rect(int32_t left, int32_t top, int32_t right, int32_t bottom) {
    return QRect(left, top, right - left, bottom - top);
}

// Every object made here is a heap PlatformObject tagged with its kind, which deletion and
// Drawing_SelectObject read to tell pens, brushes and regions apart.
static DrawingObject NewObject(PlatformObjectKind kind) {
    DrawingObject object = new PlatformObject;
    object->kind = kind;
    return object;
}

// A null object or one of another kind is refused with 0 and left alive, so passing a pen to
// Drawing_DeleteBrush deletes nothing.
static int DeleteObject(DrawingObject object, PlatformObjectKind kind) {
    if (!object || object->kind != kind)
        return 0;
    delete object;
    return 1;
}

int Drawing_CreateBrush(DrawingObject *brush, uint32_t colour) {
    DEBUG_ASSERT_POINTER(brush);
    *brush = NewObject(PLATFORM_BRUSH);
    (*brush)->brush = QBrush(Platform_Color(colour));
    return 1;
}

int Drawing_DeleteBrush(DrawingObject brush) {
    return DeleteObject(brush, PLATFORM_BRUSH);
}

// Widths below 1 become 1, and flat caps keep a line from reaching past its endpoints.
int Drawing_CreatePen(DrawingObject *pen, int32_t width, uint32_t colour) {
    DEBUG_ASSERT_POINTER(pen);
    *pen = NewObject(PLATFORM_PEN);
    (*pen)->pen = QPen(Platform_Color(colour), width < 1 ? 1 : width);
    (*pen)->pen.setCapStyle(Qt::FlatCap);
    return 1;
}

int Drawing_DeletePen(DrawingObject pen) {
    return DeleteObject(pen, PLATFORM_PEN);
}

int Drawing_FillRect(DeviceContext dc, int32_t left, int32_t top, int32_t right, int32_t bottom,
                     uint32_t colour) {
    QRect area = Rect(left, top, right, bottom);
    return PlatformDC_Paint(dc, [&](QPainter &p) { p.fillRect(area, Platform_Color(colour)); });
}

// An empty or inverted rectangle returns 0 before painting. The frame is four one-pixel strips
// inside the edges: for left 0, top 0, right 4, bottom 3 they are row 0, row 2, column 0 and
// column 3.
int Drawing_FrameRect(DeviceContext dc, int32_t left, int32_t top, int32_t right, int32_t bottom,
                      uint32_t colour) {
    if (right <= left || bottom <= top)
        return 0;
    QColor color = Platform_Color(colour);
    return PlatformDC_Paint(dc, [&](QPainter &p) {
        p.fillRect(Rect(left, top, right, top + 1), color);
        p.fillRect(Rect(left, bottom - 1, right, bottom), color);
        p.fillRect(Rect(left, top, left + 1, bottom), color);
        p.fillRect(Rect(right - 1, top, right, bottom), color);
    });
}

int Drawing_FillProgress(DeviceContext dc, int32_t left, int32_t top, int32_t right, int32_t bottom,
                         uint32_t rest, uint32_t done, float percent) {
    // The done part takes percent of the width from the left: percent 25 of left 0, right 200
    // gives split 50, so rest covers 50 to 200 and done 0 to 50. The result is 1 whatever the two
    // fills return.
    int32_t split = left + (int32_t)(percent / 100 * (float)(right - left));
    Drawing_FillRect(dc, split, top, right, bottom, rest);
    Drawing_FillRect(dc, left, top, split, bottom, done);
    return 1;
}

// A one-pixel line from a to b without b, as the platform's lines are drawn.
static void LineWithoutEnd(QPainter &p, const QColor &color, QPoint a, QPoint b) {
    // Each step component is the sign of the difference, -1, 0 or 1, so the loop moves one pixel
    // at a time and stops on reaching b without painting it. The callers here pass only horizontal
    // or vertical lines.
    QPoint step((b.x() > a.x()) - (b.x() < a.x()), (b.y() > a.y()) - (b.y() < a.y()));
    for (QPoint at = a; at != b; at += step)
        p.fillRect(QRect(at, QSize(1, 1)), color);
}

int Drawing_Draw3dEdge(DeviceContext dc, int32_t left, int32_t top, int32_t right, int32_t bottom,
                       uint32_t first, uint32_t second) {
    // b is the last row inside the box and r2 the last column, each kept no lower than top or
    // left. For left 0, top 0, right 10, bottom 5: first paints column 0 rows 4 to 1 and row 0
    // columns 0 to 9, then second paints column 9 rows 0 to 3 and row 4 columns 9 to 1.
    int32_t b = bottom - 1 > top ? bottom - 1 : top;
    int32_t r = right > left ? right : left;
    int32_t r2 = r - 1 > left ? r - 1 : left;
    return PlatformDC_Paint(dc, [&](QPainter &p) {
        LineWithoutEnd(p, Platform_Color(first), QPoint(left, b), QPoint(left, top));
        LineWithoutEnd(p, Platform_Color(first), QPoint(left, top), QPoint(r, top));
        LineWithoutEnd(p, Platform_Color(second), QPoint(r2, top), QPoint(r2, b));
        LineWithoutEnd(p, Platform_Color(second), QPoint(r2, b), QPoint(left, b));
    });
}

int Drawing_Line(DeviceContext dc, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    if (!dc)
        return 0;
    // The colour is the selected pen's, else black. Horizontal and vertical lines go through
    // LineWithoutEnd so the end point stays unpainted; others use the selected pen, width and all,
    // or a plain black pen.
    QColor color = dc->pen ? dc->pen->pen.color() : QColor(Qt::black);
    return PlatformDC_Paint(dc, [&](QPainter &p) {
        if (x1 == x2 || y1 == y2) {
            LineWithoutEnd(p, color, QPoint(x1, y1), QPoint(x2, y2));
        } else {
            p.setPen(dc->pen ? dc->pen->pen : QPen(color));
            p.drawLine(x1, y1, x2, y2);
        }
    });
}

int Drawing_CreateRectRegion(DrawingObject *region, int32_t left, int32_t top, int32_t right,
                             int32_t bottom) {
    DEBUG_ASSERT_POINTER(region);
    *region = NewObject(PLATFORM_REGION);
    (*region)->region = QRegion(Rect(left, top, right, bottom));
    return 1;
}

int Drawing_GetRegionBox(DrawingObject region, int32_t *left, int32_t *top, int32_t *right,
                         int32_t *bottom) {
    DEBUG_ASSERT_POINTER(left);
    DEBUG_ASSERT_POINTER(top);
    DEBUG_ASSERT_POINTER(right);
    DEBUG_ASSERT_POINTER(bottom);
    if (!region || region->kind != PLATFORM_REGION)
        return 0;
    // right and bottom come out exclusive, as Rect takes them. They are written even when the
    // result is 0, which happens for a region of several rectangles or of none.
    QRect box = region->region.boundingRect();
    *left = box.left();
    *top = box.top();
    *right = box.left() + box.width();
    *bottom = box.top() + box.height();
    return region->region.rectCount() == 1;
}

int Drawing_CombineRegion(DrawingObject destination, DrawingObject first, DrawingObject second,
                          int32_t mode) {
    // Only REGION_COPY may omit second; an unknown mode returns 0 and leaves destination as it
    // was. The objects' kinds are not checked here.
    if (!destination || !first || (mode != REGION_COPY && !second))
        return 0;
    switch (mode) {
    case REGION_AND:
        destination->region = first->region.intersected(second->region);
        break;
    case REGION_COPY:
        destination->region = first->region;
        break;
    case REGION_DIFF:
        destination->region = first->region.subtracted(second->region);
        break;
    case REGION_OR:
        destination->region = first->region.united(second->region);
        break;
    case REGION_XOR:
        destination->region = first->region.xored(second->region);
        break;
    default:
        return 0;
    }
    return 1;
}

int Drawing_DeleteRegion(DrawingObject *region) {
    DEBUG_ASSERT_POINTER(region);
    // The caller's handle is cleared only when the delete succeeds, so a wrong-kind object keeps
    // its handle.
    if (!DeleteObject(*region, PLATFORM_REGION))
        return 0;
    *region = nullptr;
    return 1;
}

int Drawing_SelectClipRegion(DeviceContext dc, DrawingObject region) {
    if (!dc || !region)
        return 0;
    // The context keeps its own copy of the region, so deleting the region object afterwards
    // leaves the clip in place. The object's kind is not checked.
    dc->clip = region->region;
    dc->clipped = true;
    return 1;
}

int Drawing_ClearClipRegion(DeviceContext dc) {
    if (!dc)
        return 0;
    dc->clip = QRegion();
    dc->clipped = false;
    return 1;
}

int Drawing_GetRop2(DeviceContext dc, int32_t *mode) {
    DEBUG_ASSERT_POINTER(mode);
    if (!dc)
        return 0;
    *mode = dc->rop;
    return 1;
}

int Drawing_SetRop2(DeviceContext dc, int32_t mode) {
    if (!dc)
        return 0;
    dc->rop = mode;
    return 1;
}

int Drawing_SetBkMode(DeviceContext dc, int32_t mode) {
    if (!dc)
        return 0;
    dc->bk_mode = mode;
    return 1;
}

int Drawing_SetTextColor(DeviceContext dc, uint32_t colour) {
    if (!dc)
        return 0;
    dc->text_color = Platform_Color(colour);
    return 1;
}

int Drawing_DrawState(DeviceContext dc, DrawingObject brush, const void *item, int32_t x, int32_t y,
                      int32_t width, int32_t height, uint32_t flags) {
    if (!dc || !item)
        return 0;
    // flags pick how item is read, tested in order: UTF-8 text, a QIcon, then a PlatformObject
    // bitmap; with none of these set nothing is drawn, yet the paint result is still returned.
    bool disabled = (flags & DRAWSTATE_DISABLED) != 0;
    QRect area(x, y, width, height);
    return PlatformDC_Paint(dc, [&](QPainter &p) {
        if (flags & DRAWSTATE_TEXT) {
            // Disabled text is gray; otherwise a brush's colour overrides the context's text
            // colour.
            QColor color = disabled ? QColor(Qt::gray) : dc->text_color;
            if (brush && brush->kind == PLATFORM_BRUSH && !disabled)
                color = brush->brush.color();
            p.setPen(color);
            if (dc->font)
                p.setFont(dc->font->font);
            p.drawText(area, Qt::AlignLeft | Qt::AlignTop, QString::fromUtf8((const char *)item));
        } else if (flags & DRAWSTATE_ICON) {
            ((const QIcon *)item)
                ->paint(&p, area, Qt::AlignCenter, disabled ? QIcon::Disabled : QIcon::Normal);
        } else if (flags & DRAWSTATE_BITMAP) {
            const PlatformObject *bitmap = (const PlatformObject *)item;
            if (bitmap->image) {
                // Bottom-up bitmaps are flipped vertically before drawing, and the image is
                // stretched to fill area.
                QImage picture = bitmap->bottom_up ? bitmap->image->mirrored() : *bitmap->image;
                if (disabled)
                    picture = picture.convertToFormat(QImage::Format_Grayscale8);
                p.drawImage(area, picture);
            }
        }
    });
}

int Drawing_SelectObject(DeviceContext dc, DrawingObject object, DrawingObject *previous) {
    DEBUG_ASSERT_POINTER(previous);
    *previous = nullptr;
    if (!dc || !object)
        return 0;
    // Pens, brushes, fonts and bitmaps each swap into their own slot and report the object they
    // replaced; any other kind becomes the clip region, with *previous left null.
    DrawingObject *slot = object->kind == PLATFORM_PEN      ? &dc->pen
                          : object->kind == PLATFORM_BRUSH  ? &dc->brush
                          : object->kind == PLATFORM_FONT   ? &dc->font
                          : object->kind == PLATFORM_BITMAP ? &dc->bitmap
                                                            : nullptr;
    if (!slot)
        return Drawing_SelectClipRegion(dc, object);
    *previous = *slot;
    *slot = object;
    return 1; // a fresh context holds no stock objects to report
}

int Drawing_RestoreObject(DeviceContext dc, DrawingObject object) {
    // Reselects object and discards whatever it replaces.
    DrawingObject previous;
    return Drawing_SelectObject(dc, object, &previous);
}

// The source context is ignored, so compatible, display and memory contexts are all made the same
// way.
int Drawing_CreateCompatibleDC(DeviceContext *dc, DeviceContext) {
    return Drawing_CreateMemoryDC(dc);
}

int Drawing_CreateDisplayDC(DeviceContext *dc) {
    return Drawing_CreateMemoryDC(dc);
}

int Drawing_CreateMemoryDC(DeviceContext *dc) {
    DEBUG_ASSERT_POINTER(dc);
    *dc = PlatformDC_CreateMemory();
    return *dc != nullptr;
}

int Drawing_DeleteDC(DeviceContext *dc) {
    DEBUG_ASSERT_POINTER(dc);
    // A null handle returns 0; otherwise the context is deleted and the caller's handle cleared.
    if (!*dc)
        return 0;
    PlatformDC_Delete(*dc);
    *dc = nullptr;
    return 1;
}
