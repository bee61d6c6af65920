// Text drawn into rectangles with a small set of alignment flags,
// optionally clipped. Builds on drawing.
#pragma once

#include <cstdint>

#include "drawing/drawing.h"

#define FONT_BOTTOM 0x1
#define FONT_TOP 0x2
#define FONT_CENTER 0x4
#define FONT_LEFT 0x8
#define FONT_RIGHT 0x10

typedef struct FontStruct {
    const char *type;
    DrawingObject font; // owned
    DeviceContext dc;   // not owned
} FontStruct;

extern const char FONT_TYPE[];

int Font_Create(FontStruct **font);
int Font_Destroy(FontStruct **font);
int Font_SetHandle(FontStruct *font, DrawingObject object);
int Font_SetDeviceContext(FontStruct *font, DeviceContext dc);
int Font_DrawText(FontStruct *font, const char *text, int32_t left, int32_t top, int32_t right,
                  int32_t bottom, uint32_t flags);
int Font_DrawTextClipped(FontStruct *font, const char *text, int32_t left, int32_t top,
                         int32_t right, int32_t bottom, int32_t clip_left, int32_t clip_top,
                         int32_t clip_right, int32_t clip_bottom, uint32_t flags);
// A font object of the given family and pixel size (for callers without a
// window font to hand over).
int Font_CreateObject(DrawingObject *object, const char *family, int32_t pixel_size);
