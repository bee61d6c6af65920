// Off-screen pixel memory that the program draws into directly and that a
// bitmap can be laid over, and the colour table of an 8-bit canvas.
// Colours are 0x00BBGGRR.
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
    int32_t mapping; // descriptor of the shared memory, -1 when none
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

int Canvas_Create(CanvasStruct **canvas);
int Canvas_Destroy(CanvasStruct **canvas);
int Canvas_SetSizeAndDepth(CanvasStruct *canvas, int32_t width, int32_t height,
                           int32_t bits_per_pixel);
int Canvas_SetSize(CanvasStruct *canvas, int32_t width, int32_t height);
int Canvas_FreeMemory(CanvasStruct *canvas);
int Canvas_GetSize(CanvasStruct *canvas, int32_t *width, int32_t *height);
int Canvas_GetBitsPerPixel(CanvasStruct *canvas, int32_t *bits_per_pixel);
int Canvas_GetPalette(CanvasStruct *canvas, PaletteStruct **palette);
int Canvas_GetFileMapping(CanvasStruct *canvas, int32_t *mapping);
int Canvas_Lock(CanvasStruct *canvas);
int Canvas_Unlock(CanvasStruct *canvas);
int Canvas_SetPixel(CanvasStruct *canvas, double x, double y, uint32_t colour);
int Canvas_Fill(CanvasStruct *canvas, int32_t left, int32_t top, int32_t right, int32_t bottom,
                uint32_t colour);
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

int Drawing_CreateBrush(DrawingObject *brush, uint32_t colour);
int Drawing_DeleteBrush(DrawingObject brush);
int Drawing_CreatePen(DrawingObject *pen, int32_t width, uint32_t colour);
int Drawing_DeletePen(DrawingObject pen);
// Rectangles are left, top, right, bottom with right and bottom excluded.
int Drawing_FillRect(DeviceContext dc, int32_t left, int32_t top, int32_t right, int32_t bottom,
                     uint32_t colour);
int Drawing_FrameRect(DeviceContext dc, int32_t left, int32_t top, int32_t right, int32_t bottom,
                      uint32_t colour);
int Drawing_FillProgress(DeviceContext dc, int32_t left, int32_t top, int32_t right, int32_t bottom,
                         uint32_t rest, uint32_t done, float percent);
int Drawing_Draw3dEdge(DeviceContext dc, int32_t left, int32_t top, int32_t right, int32_t bottom,
                       uint32_t first, uint32_t second);
int Drawing_CreateRectRegion(DrawingObject *region, int32_t left, int32_t top, int32_t right,
                             int32_t bottom);
int Drawing_GetRegionBox(DrawingObject region, int32_t *left, int32_t *top, int32_t *right,
                         int32_t *bottom);
int Drawing_CombineRegion(DrawingObject destination, DrawingObject first, DrawingObject second,
                          int32_t mode);
int Drawing_DeleteRegion(DrawingObject *region);
int Drawing_SelectClipRegion(DeviceContext dc, DrawingObject region);
int Drawing_ClearClipRegion(DeviceContext dc);
int Drawing_GetRop2(DeviceContext dc, int32_t *mode);
int Drawing_SetRop2(DeviceContext dc, int32_t mode);
int Drawing_SetBkMode(DeviceContext dc, int32_t mode);
int Drawing_SetTextColor(DeviceContext dc, uint32_t colour);
// Draws text (item: the narrow text), an icon (item: a QIcon) or a bitmap
// (item: a bitmap object) at x, y; the disabled flag greys it.
int Drawing_DrawState(DeviceContext dc, DrawingObject brush, const void *item, int32_t x, int32_t y,
                      int32_t width, int32_t height, uint32_t flags);
int Drawing_SelectObject(DeviceContext dc, DrawingObject object, DrawingObject *previous);
int Drawing_RestoreObject(DeviceContext dc, DrawingObject object);
// Moves to (x1, y1) and draws to (x2, y2) with the selected pen, the end
// point excluded.
int Drawing_Line(DeviceContext dc, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
int Drawing_CreateCompatibleDC(DeviceContext *dc, DeviceContext other);
int Drawing_CreateDisplayDC(DeviceContext *dc);
int Drawing_CreateMemoryDC(DeviceContext *dc);
int Drawing_DeleteDC(DeviceContext *dc);

// ---- Palette ---------------------------------------------------------------

int Palette_Create(PaletteStruct **palette);
int Palette_Destroy(PaletteStruct **palette);
int Palette_FreeEntries(PaletteStruct *palette);
// Writes each colour as blue, green, red into the next 4-byte slot of table.
int Palette_ToRgbQuads(PaletteStruct *palette, unsigned char *table);
