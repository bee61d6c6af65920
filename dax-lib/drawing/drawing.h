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

// ---- Palette ---------------------------------------------------------------

int Palette_Create(PaletteStruct **palette);
int Palette_Destroy(PaletteStruct **palette);
int Palette_FreeEntries(PaletteStruct *palette);
// Writes each colour as blue, green, red into the next 4-byte slot of table.
int Palette_ToRgbQuads(PaletteStruct *palette, unsigned char *table);
