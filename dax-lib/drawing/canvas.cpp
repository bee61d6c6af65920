// Canvas memory: an anonymous private mapping that only grows, written pixel
// by pixel with no call to the windowing system.
#include "drawing/drawing.h"

#include "dax-str/dax-str.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>
#include <utility>

// Stored in each record's type field and checked by DEBUG_ASSERT_TYPE on entry to each canvas
// function.
const char CANVAS_TYPE[] = "CanvasStruct (canvas.cpp)";

int Canvas_Create(CanvasStruct **canvas) {
    DEBUG_ASSERT_POINTER(canvas);
    CanvasStruct *record = (CanvasStruct *)MEMORY_ALLOC(sizeof(CanvasStruct));
    if (!record)
        return 0;
    record->type = CANVAS_TYPE;
    // The default depth that Canvas_SetSize uses until Canvas_SetSizeAndDepth sets another.
    record->bits_per_pixel = 24;
    // If either the palette or the lock cannot be made, the record is freed and *canvas is not
    // written.
    if (!Palette_Create(&record->palette) || !Mutex_Create(&record->lock)) {
        if (record->palette)
            Palette_Destroy(&record->palette);
        MEMORY_FREE(&record, sizeof(CanvasStruct));
        return 0;
    }
    *canvas = record;
    return 1;
}

int Canvas_Destroy(CanvasStruct **canvas) {
    DEBUG_ASSERT_POINTER(canvas);
    DEBUG_ASSERT_TYPE(*canvas, CANVAS_TYPE);
    // Tears down the lock, then the palette, then the mapping, and frees the record last.
    Mutex_Destroy(&(*canvas)->lock);
    Palette_Destroy(&(*canvas)->palette);
    Canvas_FreeMemory(*canvas);
    return MEMORY_FREE(canvas, sizeof(CanvasStruct));
}

int Canvas_FreeMemory(CanvasStruct *canvas) {
    DEBUG_ASSERT_TYPE(canvas, CANVAS_TYPE);
    if (canvas->pixels)
        munmap(canvas->pixels, (size_t)canvas->capacity);
    canvas->pixels = nullptr;
    canvas->capacity = 0;
    return 1;
}

int Canvas_SetSizeAndDepth(CanvasStruct *canvas, int32_t width, int32_t height,
                           int32_t bits_per_pixel) {
    DEBUG_ASSERT_TYPE(canvas, CANVAS_TYPE);
    // Rounds the bits per row up to a multiple of 32, then converts to bytes. For width 10 at 24
    // bits, 240 bits become 256, so the stride is 32. Height -5 gives a size of 160.
    int64_t stride = ((int64_t)width * bits_per_pixel + 31) / 32 * 4;
    int64_t size = std::llabs(stride * height);
    // capacity and used_size are int32_t, so larger sizes are refused. Width 0 gives a size of 0
    // with no mapping, and the pixels stay null.
    if (width < 0 || bits_per_pixel <= 0 || size > INT32_MAX)
        return 0;
    // Remaps only to grow. The old mapping is released first, so after a failed mmap the canvas
    // has no pixels and a capacity of 0.
    if (canvas->capacity < size) {
        Canvas_FreeMemory(canvas);
        // Plain memory, no descriptor: a window may hold thousands of
        // canvases (a graph per row) and descriptors are a scarce resource.
        void *view =
            mmap(nullptr, (size_t)size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (view == MAP_FAILED) {
            DEBUG_ERROR("Unable to map canvas memory [%d]\n", canvas->capacity);
            return 0;
        }
        canvas->pixels = (unsigned char *)view;
        canvas->capacity = (int32_t)size;
        if (canvas->verbose) {
            DEBUG_LOCK();
            Debug_Print("Canvas resizing to %.0fKB [Width %d Height %d]\n", size / 1024.0, width,
                        std::abs(height));
        }
    }
    // Set even when the existing mapping is reused, so stride and used_size always describe the
    // current size. capacity may be larger.
    canvas->bits_per_pixel = bits_per_pixel;
    canvas->width = width;
    canvas->height = std::abs(height);
    canvas->stride = (int32_t)stride;
    canvas->used_size = (int32_t)size;
    return 1;
}

int Canvas_SetSize(CanvasStruct *canvas, int32_t width, int32_t height) {
    DEBUG_ASSERT_TYPE(canvas, CANVAS_TYPE);
    // Keeps the current depth.
    return Canvas_SetSizeAndDepth(canvas, width, height, canvas->bits_per_pixel);
}

int Canvas_GetSize(CanvasStruct *canvas, int32_t *width, int32_t *height) {
    DEBUG_ASSERT_TYPE(canvas, CANVAS_TYPE);
    DEBUG_ASSERT_POINTER(width);
    DEBUG_ASSERT_POINTER(height);
    *width = canvas->width;
    *height = canvas->height;
    return 1;
}

int Canvas_GetBitsPerPixel(CanvasStruct *canvas, int32_t *bits_per_pixel) {
    DEBUG_ASSERT_TYPE(canvas, CANVAS_TYPE);
    DEBUG_ASSERT_POINTER(bits_per_pixel);
    *bits_per_pixel = canvas->bits_per_pixel;
    return 1;
}

int Canvas_GetPalette(CanvasStruct *canvas, PaletteStruct **palette) {
    DEBUG_ASSERT_TYPE(canvas, CANVAS_TYPE);
    DEBUG_ASSERT_POINTER(palette);
    *palette = canvas->palette;
    return 1;
}

int Canvas_Lock(CanvasStruct *canvas) {
    DEBUG_ASSERT_TYPE(canvas, CANVAS_TYPE);
    return Mutex_Lock(canvas->lock, WAIT_NO_LIMIT, __FILE__, __LINE__);
}

int Canvas_Unlock(CanvasStruct *canvas) {
    DEBUG_ASSERT_TYPE(canvas, CANVAS_TYPE);
    Mutex_Unlock(canvas->lock, __FILE__, __LINE__);
    return 1;
}

// The colour's bytes as a pixel of the given depth stores them, high end first.
static int32_t PixelBytes(uint32_t colour, int32_t bits_per_pixel, unsigned char *bytes) {
    int32_t count = 0;
    for (int32_t shift = 24; shift >= 0; shift -= 8) {
        if (bits_per_pixel > shift)
            bytes[count++] = (unsigned char)(colour >> shift);
    }
    return count;
}

int Canvas_SetPixel(CanvasStruct *canvas, double x, double y, uint32_t colour) {
    DEBUG_ASSERT_TYPE(canvas, CANVAS_TYPE);
    if (canvas->verbose)
        Debug_PrintIndented(2, "Set pixel at %.0fx%.0f color %08x\n", x, y, colour);
    // x must lie in [0, width) and y in [0, height).
    if (!canvas->pixels || x < 0 || y < 0 || x >= canvas->width || y >= canvas->height)
        return 0;
    // Row start plus whole bytes per pixel: x 2 and y 1 at 24 bits with stride 32 give offset 38.
    int64_t offset = (int64_t)(y * canvas->stride + x * (canvas->bits_per_pixel / 8));
    unsigned char bytes[4];
    int32_t count = PixelBytes(colour, canvas->bits_per_pixel, bytes);
    memcpy(canvas->pixels + offset, bytes, (size_t)count);
    return 1;
}

int Canvas_Fill(CanvasStruct *canvas, int32_t left, int32_t top, int32_t right, int32_t bottom,
                uint32_t colour) {
    DEBUG_ASSERT_TYPE(canvas, CANVAS_TYPE);
    (void)right; // rows are filled from left to their end
    if (canvas->verbose)
        Debug_PrintIndented(2, "Filling canvas of %08x\n", colour);
    if (top < 0)
        top = 0;
    if (bottom > canvas->height)
        bottom = canvas->height;
    // Rows run from top up to bottom, with bottom excluded. A negative left, or no row left after
    // clipping, gives 0.
    if (!canvas->pixels || left < 0 || top >= bottom)
        return 0;
    unsigned char bytes[4];
    int32_t size = PixelBytes(colour, canvas->bits_per_pixel, bytes);
    int32_t start = left * size;
    // A left beyond the row's bytes draws nothing but still gives 1.
    if (size == 0 || start >= canvas->stride)
        return 1;
    unsigned char *first = canvas->pixels + (int64_t)top * canvas->stride;
    int32_t end = start;
    // Writes the first row one pixel at a time until another whole pixel would pass the stride, so
    // the padding at the row's end can be covered too.
    for (; end + size <= canvas->stride; end += size)
        memcpy(first + end, bytes, (size_t)size);
    // Each later row copies the first row's span.
    for (int32_t row = top + 1; row < bottom; row++)
        memcpy(canvas->pixels + (int64_t)row * canvas->stride + start, first + start,
               (size_t)(end - start));
    return 1;
}

int Canvas_DrawLine(CanvasStruct *canvas, double x1, double y1, double x2, double y2,
                    uint32_t colour) {
    DEBUG_ASSERT_TYPE(canvas, CANVAS_TYPE);
    // A steep line swaps the axes, so the loop steps one unit along the longer axis.
    bool steep = std::abs((int64_t)(y2 - y1)) > std::abs((int64_t)(x2 - x1));
    if (steep) {
        std::swap(x1, y1);
        std::swap(x2, y2);
    }
    if (x2 < x1) {
        std::swap(x1, x2);
        std::swap(y1, y2);
    }
    double dx = x2 - x1;
    int64_t dy = std::abs((int64_t)(y2 - y1));
    int step = y2 > y1 ? 1 : -1;
    double error = 0, y = y1;
    // The loop ends once y falls below 0, since no later point can land on the canvas.
    for (double x = x1; x <= x2 && y >= 0; x++) {
        if (steep)
            Canvas_SetPixel(canvas, y, x, colour);
        else
            Canvas_SetPixel(canvas, x, y, colour);
        error += (double)dy;
        // The error gains dy on each step. Once positive, y moves one step and the error loses dx.
        // From (0,0) to (4,2) this plots (0,0), (1,1), (2,1), (3,2) and (4,2).
        if (error > 0) {
            y += step;
            error -= dx;
        }
    }
    // Gives 1 even when no pixel was set.
    return 1;
}
