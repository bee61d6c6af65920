// A bitmap laid over a canvas's pixel memory with its own memory device
// context: pixels stored in the canvas and pixels drawn on the context are
// the same pixels, and the whole is copied to a window in one piece.
// Builds on drawing (canvas and device contexts).
#pragma once

#include <cstdint>

#include "drawing/drawing.h"

typedef struct BitmapStruct {
    const char *type;
    CanvasStruct *canvas;  // not owned
    DrawingObject section; // the bitmap over the canvas memory; none until built
    DrawingObject previous;
    DeviceContext dc; // owned memory context
    int32_t top_down; // 1: canvas row 0 is the picture's top line
} BitmapStruct;

extern const char BITMAP_TYPE[];

// A top-down bitmap with its memory context and no canvas yet; 0, nothing
// made, when the context cannot be made.
int Bitmap_Create(BitmapStruct **bitmap);
// Frees the section and context; the canvas stays its owner's.
int Bitmap_Destroy(BitmapStruct **bitmap);
// Lays the bitmap over the canvas (which must outlive it or be set again);
// 0 when the canvas has no pixels yet or a depth other than 8, 24 or 32.
int Bitmap_SetCanvas(BitmapStruct *bitmap, CanvasStruct *canvas);
// A negative height makes the bitmap top-down.
int Bitmap_SetSize(BitmapStruct *bitmap, int32_t width, int32_t height);
int Bitmap_CreateSection(BitmapStruct *bitmap);
int Bitmap_DeleteSection(BitmapStruct *bitmap);
int Bitmap_GetDeviceContext(BitmapStruct *bitmap, DeviceContext *dc);
int Bitmap_Blit(BitmapStruct *bitmap, DeviceContext destination, int32_t x, int32_t y, int32_t left,
                int32_t top, int32_t right, int32_t bottom);
