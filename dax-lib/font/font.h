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
// Deletes the font object it owns.
int Font_Destroy(FontStruct **font);
// Takes the font object over (deleting the one it had); null: the context's
// own font.
int Font_SetHandle(FontStruct *font, DrawingObject object);
// The context to draw on, until another is set; it must be set before drawing.
int Font_SetDeviceContext(FontStruct *font, DeviceContext dc);
// One line, vertically centred, unless FONT_TOP or FONT_BOTTOM (which keep
// line breaks); FONT_LEFT unless FONT_CENTER or FONT_RIGHT. The text is UTF-8 and
// drawn in the context's text colour.
int Font_DrawText(FontStruct *font, const char *text, int32_t left, int32_t top, int32_t right,
                  int32_t bottom, uint32_t flags);
// Font_DrawText showing only what falls inside the clip rectangle; the
// context's clip is cleared after.
int Font_DrawTextClipped(FontStruct *font, const char *text, int32_t left, int32_t top,
                         int32_t right, int32_t bottom, int32_t clip_left, int32_t clip_top,
                         int32_t clip_right, int32_t clip_bottom, uint32_t flags);
// A font object of the given family and pixel size (for callers without a
// window font to hand over).
int Font_CreateObject(DrawingObject *object, const char *family, int32_t pixel_size);
