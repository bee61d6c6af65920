// Off-screen pixel memory that the program draws into directly and that a
// bitmap can be laid over, and the colour table of an 8-bit canvas.
// Colours are 0x00BBGGRR. Builds on dax-core and platform/ui.
#pragma once

#include <cstdint>

#include "dax-core/dax-core.h"

// ---- Records ---------------------------------------------------------------

typedef struct PaletteStruct {
    const char *type;
    int32_t count;
    unsigned char *entries; // red, green, blue per colour
    int32_t entries_size;
} PaletteStruct;

typedef struct CanvasStruct {
    const char *type;
    MutexStruct *lock;
    PaletteStruct *palette;
    int32_t width;
    int32_t height; // never negative
    int32_t stride; // bytes per row, padded to a multiple of 4
    int32_t bits_per_pixel;
    unsigned char *pixels; // row r at pixels + r * stride; blue, green, red at 24 bits
    int32_t used_size;
    int32_t capacity;
    int32_t verbose;
} CanvasStruct;

extern const char CANVAS_TYPE[];
extern const char PALETTE_TYPE[];

// ---- Canvas ----------------------------------------------------------------

// A 24-bit canvas of no size, with its palette and lock; 0, and nothing
// made, when memory runs out.
int Canvas_Create(CanvasStruct **canvas);
// Frees the pixels, palette and lock; *canvas becomes null.
int Canvas_Destroy(CanvasStruct **canvas);
// Rows of width pixels padded to 4 bytes; a negative height counts as its
// size. The memory only grows: a smaller canvas keeps its mapping, and its
// pixels are not cleared. 0 when the size does not fit in 2 GiB or memory
// cannot be mapped; after a failed mapping the canvas has no pixels.
int Canvas_SetSizeAndDepth(CanvasStruct *canvas, int32_t width, int32_t height,
                           int32_t bits_per_pixel);
int Canvas_SetSize(CanvasStruct *canvas, int32_t width, int32_t height);
// Unmaps the pixels; the size is kept, and the next resize maps afresh.
int Canvas_FreeMemory(CanvasStruct *canvas);
int Canvas_GetSize(CanvasStruct *canvas, int32_t *width, int32_t *height);
int Canvas_GetBitsPerPixel(CanvasStruct *canvas, int32_t *bits_per_pixel);
// The canvas's own palette: it stays the canvas's.
int Canvas_GetPalette(CanvasStruct *canvas, PaletteStruct **palette);
// Held by whoever writes the pixels while another thread shows them.
int Canvas_Lock(CanvasStruct *canvas);
int Canvas_Unlock(CanvasStruct *canvas);
// x and y are truncated; 0 when the point is outside or there are no pixels.
int Canvas_SetPixel(CanvasStruct *canvas, double x, double y, uint32_t colour);
// Fills rows top to bottom (clipped to the canvas) from left to the end of
// each row; right is not used. 0 when no row is left or there are no pixels.
int Canvas_Fill(CanvasStruct *canvas, int32_t left, int32_t top, int32_t right, int32_t bottom,
                uint32_t colour);
// Both ends included; points outside the canvas are skipped.
int Canvas_DrawLine(CanvasStruct *canvas, double x1, double y1, double x2, double y2,
                    uint32_t colour);

// ---- Drawing wrappers ------------------------------------------------------

// Device contexts and drawing objects of the platform's UI layer.
typedef struct PlatformDC *DeviceContext;
typedef struct PlatformObject *DrawingObject;

#define REGION_AND 0
#define REGION_COPY 1
#define REGION_DIFF 2
#define REGION_OR 3
#define REGION_XOR 4

#define DRAWSTATE_ICON 0x1
#define DRAWSTATE_BITMAP 0x2
#define DRAWSTATE_TEXT 0x4
#define DRAWSTATE_DISABLED 0x10
#define DRAWSTATE_MONO 0x20
#define DRAWSTATE_NORMAL 0x40
#define DRAWSTATE_UNION 0x80

// Objects are the caller's until deleted; a delete of an object of another
// kind (or null) does nothing and returns 0.
int Drawing_CreateBrush(DrawingObject *brush, uint32_t colour);
int Drawing_DeleteBrush(DrawingObject brush);
// A width below 1 is 1; ends are flat.
int Drawing_CreatePen(DrawingObject *pen, int32_t width, uint32_t colour);
int Drawing_DeletePen(DrawingObject pen);
// Rectangles are left, top, right, bottom with right and bottom excluded.
int Drawing_FillRect(DeviceContext dc, int32_t left, int32_t top, int32_t right, int32_t bottom,
                     uint32_t colour);
// A one-pixel border inside the rectangle; 0 when it is empty.
int Drawing_FrameRect(DeviceContext dc, int32_t left, int32_t top, int32_t right, int32_t bottom,
                      uint32_t colour);
// The left percent (0-100) of the width in done, the rest in rest.
int Drawing_FillProgress(DeviceContext dc, int32_t left, int32_t top, int32_t right, int32_t bottom,
                         uint32_t rest, uint32_t done, float percent);
// first on the left and top edges, second on the right and bottom.
int Drawing_Draw3dEdge(DeviceContext dc, int32_t left, int32_t top, int32_t right, int32_t bottom,
                       uint32_t first, uint32_t second);
int Drawing_CreateRectRegion(DrawingObject *region, int32_t left, int32_t top, int32_t right,
                             int32_t bottom);
// The bounding box; 1 only when the region is that one rectangle.
int Drawing_GetRegionBox(DrawingObject region, int32_t *left, int32_t *top, int32_t *right,
                         int32_t *bottom);
// destination = first <mode> second (REGION_COPY: first; second may be
// null); destination may be either of them. 0 for an unknown mode.
int Drawing_CombineRegion(DrawingObject destination, DrawingObject first, DrawingObject second,
                          int32_t mode);
int Drawing_DeleteRegion(DrawingObject *region);
// The context keeps a copy: the region may be deleted after.
int Drawing_SelectClipRegion(DeviceContext dc, DrawingObject region);
int Drawing_ClearClipRegion(DeviceContext dc);
// The raster mode: PLATFORM_ROP_NOT inverts what lies under each drawn
// pixel, any other paints. The background mode: PLATFORM_BK_OPAQUE fills
// behind text, else text is drawn over what is there.
int Drawing_GetRop2(DeviceContext dc, int32_t *mode);
int Drawing_SetRop2(DeviceContext dc, int32_t mode);
int Drawing_SetBkMode(DeviceContext dc, int32_t mode);
int Drawing_SetTextColor(DeviceContext dc, uint32_t colour);
// Draws text (item: the narrow text), an icon (item: a QIcon) or a bitmap
// (item: a bitmap object) at x, y; the disabled flag greys it.
int Drawing_DrawState(DeviceContext dc, DrawingObject brush, const void *item, int32_t x, int32_t y,
                      int32_t width, int32_t height, uint32_t flags);
// Makes the pen, brush, font or bitmap the context's own of that kind (a
// region becomes the clip) and gives the one it replaces (null at first) for
// Drawing_RestoreObject. The context does not own them: delete them after
// the context no longer uses them.
int Drawing_SelectObject(DeviceContext dc, DrawingObject object, DrawingObject *previous);
int Drawing_RestoreObject(DeviceContext dc, DrawingObject object);
// Moves to (x1, y1) and draws to (x2, y2) with the selected pen, the end
// point excluded.
int Drawing_Line(DeviceContext dc, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
// Every context here draws into memory (a selected bitmap); the window's
// own paint event shows it. *dc is null, and 0, when it cannot be made.
int Drawing_CreateCompatibleDC(DeviceContext *dc, DeviceContext other);
int Drawing_CreateDisplayDC(DeviceContext *dc);
int Drawing_CreateMemoryDC(DeviceContext *dc);
// *dc becomes null; 0 when it already was.
int Drawing_DeleteDC(DeviceContext *dc);

// ---- Palette ---------------------------------------------------------------

// An empty palette; entries are tracked memory of entries_size bytes.
int Palette_Create(PaletteStruct **palette);
int Palette_Destroy(PaletteStruct **palette);
// No colours left; the record stays.
int Palette_FreeEntries(PaletteStruct *palette);
// Writes each colour as blue, green, red into the next 4-byte slot of table.
int Palette_ToRgbQuads(PaletteStruct *palette, unsigned char *table);
