// Reads a 24-bit canvas back as coordinates of pixels of one colour.
#pragma once

#include "drawing/drawing.h"

#include <set>
#include <utility>

using Pixels = std::set<std::pair<int, int>>;

inline uint32_t PixelAt(const CanvasStruct *canvas, int x, int y) {
    const unsigned char *p = canvas->pixels + y * canvas->stride + x * 3;
    return (uint32_t)p[0] << 16 | (uint32_t)p[1] << 8 | p[2]; // stored BB GG RR
}

inline Pixels PixelsOf(const CanvasStruct *canvas, uint32_t colour) {
    Pixels found;
    for (int y = 0; y < canvas->height; y++)
        for (int x = 0; x < canvas->width; x++)
            if (PixelAt(canvas, x, y) == colour)
                found.insert({x, y});
    return found;
}
