/*
 * Checks the canvas, a block of pixel memory with a padded stride per row, and the palette's
 * conversion to colour quads. The fixture creates one canvas per test and checks that destroying
 * it clears the pointer; tests then set size and depth, write pixels, fills and lines, and read
 * the bytes back through PixelsOf. They fix the stride rule, that memory only grows and keeps its
 * contents while it fits, that canvases open no file descriptors, the byte order of a pixel and
 * how fills and lines are clipped.
 */
#include "drawing/drawing.h"
#include "pixels.h"

#include <cstring>
#include <dirent.h>
#include <gtest/gtest.h>
#include <vector>

namespace {

class Canvas : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(Canvas_Create(&canvas_), 1); }
    void TearDown() override {
        Canvas_Destroy(&canvas_);
        EXPECT_EQ(canvas_, nullptr);
    }
    CanvasStruct *canvas_ = nullptr;
};

TEST_F(Canvas, StridesArePaddedToFourBytes) {
    // Stride is width times bytes per pixel rounded up to a multiple of 4, and used size is stride
    // times the row count: 5 pixels at 24 bits are 15 bytes, padded to 16, times 2 rows is 32. A
    // height of -2 is accepted and counts as 2 rows.
    struct {
        int32_t width, height, bits, stride, used;
    } cases[] = {{4, 2, 24, 12, 24},
                 {5, 2, 24, 16, 32},
                 {1, 1, 24, 4, 4},
                 {3, -2, 8, 4, 8},
                 {10, 1, 32, 40, 40}};
    for (const auto &c : cases) {
        ASSERT_EQ(Canvas_SetSizeAndDepth(canvas_, c.width, c.height, c.bits), 1) << c.width;
        EXPECT_EQ(canvas_->stride, c.stride) << c.width;
        EXPECT_EQ(canvas_->used_size, c.used) << c.width;
        int32_t width, height;
        Canvas_GetSize(canvas_, &width, &height);
        EXPECT_EQ(height, std::abs(c.height)) << c.width;
    }
}

TEST_F(Canvas, MemoryOnlyGrows) {
    // Width 0 allocates nothing. 100 x 100 at 3 bytes a pixel is 30000; shrinking to 10 x 10 keeps
    // the same block, and growing back within capacity keeps both the pointer and byte 29999. 101
    // wide is 303 bytes padded to 304, 30400 in all, more than capacity, so the canvas moves to
    // new memory that starts zeroed instead of holding the old bytes.
    ASSERT_EQ(Canvas_SetSize(canvas_, 0, 10), 1);
    EXPECT_EQ(canvas_->pixels, nullptr);
    EXPECT_EQ(canvas_->capacity, 0);
    ASSERT_EQ(Canvas_SetSize(canvas_, 100, 100), 1);
    EXPECT_EQ(canvas_->capacity, 30000);
    unsigned char *pixels = canvas_->pixels;
    pixels[29999] = 7;
    ASSERT_EQ(Canvas_SetSize(canvas_, 10, 10), 1);
    EXPECT_EQ(canvas_->capacity, 30000);
    EXPECT_EQ(canvas_->pixels, pixels);
    ASSERT_EQ(Canvas_SetSize(canvas_, 100, 100), 1);
    EXPECT_EQ(canvas_->pixels, pixels);
    EXPECT_EQ(pixels[29999], 7); // contents kept
    ASSERT_EQ(Canvas_SetSize(canvas_, 101, 100), 1);
    EXPECT_EQ(canvas_->capacity, 30400);  // stride 304
    EXPECT_EQ(canvas_->pixels[29999], 0); // a new section starts zeroed
}

// Counts entries of /proc/self/fd, one per open descriptor plus . and ..; only the difference
// between two counts is used. Returns 0 when the directory cannot be opened.
int OpenDescriptors() {
    int count = 0;
    if (DIR *dir = opendir("/proc/self/fd")) {
        while (readdir(dir))
            count++;
        closedir(dir);
    }
    return count;
}

// A window holds a canvas per row's graph: thousands of them must not take
// a descriptor each (1024 is the usual limit).
TEST_F(Canvas, ManyCanvasesTakeNoDescriptors) {
    // 2000 canvases, each given memory and written to, must leave the descriptor count as it was.
    int before = OpenDescriptors();
    std::vector<CanvasStruct *> canvases(2000);
    for (CanvasStruct *&canvas : canvases) {
        ASSERT_EQ(Canvas_Create(&canvas), 1);
        ASSERT_EQ(Canvas_SetSize(canvas, 120, 18), 1);
        canvas->pixels[0] = 1;
    }
    EXPECT_EQ(OpenDescriptors(), before);
    for (CanvasStruct *&canvas : canvases)
        Canvas_Destroy(&canvas);
}

TEST_F(Canvas, PixelsStoreBlueGreenRed) {
    Canvas_SetSize(canvas_, 4, 2);
    // Colour 0x00112233 at (1, 1) lands one stride down and 3 bytes in, stored high byte first as
    // 0x11, 0x22, 0x33; with colours written 0x00BBGGRR, that is blue, green, red.
    EXPECT_EQ(Canvas_SetPixel(canvas_, 1, 1, 0x00112233), 1);
    const unsigned char *p = canvas_->pixels + canvas_->stride + 3;
    EXPECT_EQ(p[0], 0x11);
    EXPECT_EQ(p[1], 0x22);
    EXPECT_EQ(p[2], 0x33);
    struct {
        double x, y;
    } outside[] = {{4, 0}, {0, 2}, {-1, 0}, {0, -1}, {-0.5, 0}};
    for (const auto &c : outside)
        EXPECT_EQ(Canvas_SetPixel(canvas_, c.x, c.y, 0xFFFFFF), 0) << c.x << "," << c.y;
    EXPECT_EQ(PixelsOf(canvas_, 0xFFFFFF).size(), 0u);
}

TEST_F(Canvas, FillRunsToTheEndOfEachRow) {
    Canvas_SetSize(canvas_, 4, 3);
    // Filling y 1 to 3 covers rows 1 and 2, so right and bottom are exclusive; a bottom of 99 is
    // clipped to the canvas, 4 x 3 = 12 pixels.
    EXPECT_EQ(Canvas_Fill(canvas_, 0, 1, 4, 3, 0xABCDEF), 1);
    EXPECT_EQ(PixelsOf(canvas_, 0xABCDEF),
              (Pixels{{0, 1}, {1, 1}, {2, 1}, {3, 1}, {0, 2}, {1, 2}, {2, 2}, {3, 2}}));
    EXPECT_EQ(Canvas_Fill(canvas_, 2, 0, 4, 1, 0x123456), 1);
    EXPECT_EQ(PixelsOf(canvas_, 0x123456), (Pixels{{2, 0}, {3, 0}}));
    EXPECT_EQ(Canvas_Fill(canvas_, 0, 0, 4, 99, 0x010101), 1); // rows past the end are not filled
    EXPECT_EQ(PixelsOf(canvas_, 0x010101).size(), 12u);
}

Pixels Line(CanvasStruct *canvas, double x1, double y1, double x2, double y2) {
    // Clears the whole canvas to black first, so only this line's white pixels are returned.
    Canvas_Fill(canvas, 0, 0, canvas->width, canvas->height, 0);
    Canvas_DrawLine(canvas, x1, y1, x2, y2, 0xFFFFFF);
    return PixelsOf(canvas, 0xFFFFFF);
}

TEST_F(Canvas, LineStepping) {
    Canvas_SetSize(canvas_, 16, 16);
    // The expected pixels pin the exact stepping: eleven pixels for ten steps along x, with y
    // changing at x 1, 4 and 7; a steep line steps along y instead, one pixel per row. Direction
    // does not change the pixels, and a line of zero length is one pixel.
    EXPECT_EQ(Line(canvas_, 0, 0, 10, 3), (Pixels{{0, 0},
                                                  {1, 1},
                                                  {2, 1},
                                                  {3, 1},
                                                  {4, 2},
                                                  {5, 2},
                                                  {6, 2},
                                                  {7, 3},
                                                  {8, 3},
                                                  {9, 3},
                                                  {10, 3}}));
    EXPECT_EQ(Line(canvas_, 0, 0, 2, 5), (Pixels{{0, 0}, {1, 1}, {1, 2}, {2, 3}, {2, 4}, {2, 5}}));
    EXPECT_EQ(Line(canvas_, 10, 0, 0, 0), Line(canvas_, 0, 0, 10, 0));
    EXPECT_EQ(Line(canvas_, 0, 0, 10, 0).size(), 11u);
    EXPECT_EQ(Line(canvas_, 3, 3, 3, 3), (Pixels{{3, 3}}));
    // Pixels off the canvas are skipped.
    EXPECT_EQ(Line(canvas_, 14, 0, 20, 0), (Pixels{{14, 0}, {15, 0}}));
}

TEST(Palette, RgbQuadsSwapRedAndBlue) {
    PaletteStruct *palette = nullptr;
    Palette_Create(&palette);
    // entries holds 3-byte triples, count of them; each becomes a 4-byte quad with the first and
    // third bytes swapped. The fourth byte is left as it was: the 99 placed in table[3] survives,
    // while the second quad's stays 0.
    palette->entries_size = 6;
    palette->entries = (unsigned char *)MEMORY_ALLOC(6);
    const unsigned char rgb[6] = {1, 2, 3, 4, 5, 6};
    memcpy(palette->entries, rgb, 6);
    palette->count = 2;
    unsigned char table[256 * 4] = {};
    table[3] = 99;
    Palette_ToRgbQuads(palette, table);
    const unsigned char expected[8] = {3, 2, 1, 99, 6, 5, 4, 0};
    EXPECT_EQ(memcmp(table, expected, 8), 0);
    Palette_Destroy(&palette);
    EXPECT_EQ(palette, nullptr);
}

} // namespace
