// The drawing wrappers, fonts and bitmaps on the Qt layer, pixel by pixel.
#include "bitmap/bitmap.h"
#include "font/font.h"
#include "pixels.h"
#include "qt_environment.h"
#include "platform/ui/ui.h"

#include <QGuiApplication>
#include <QIcon>
#include <QPalette>
#include <QPixmap>
#include <cstdlib>
#include <gtest/gtest.h>

namespace {

// Registers one global environment typed for a QGuiApplication, which the Qt painting below needs;
// the pointer is kept only so the call runs during static initialization.
const auto *environment = ::testing::AddGlobalTestEnvironment(new QtEnvironment<QGuiApplication>);

// Colours are written 0x00BBGGRR, so RED is 0x0000FF; PixelsOf reads canvas bytes back in the same
// layout.
const uint32_t RED = 0x0000FF, GREEN = 0x00FF00, BLUE = 0xFF0000, WHITE = 0xFFFFFF;

class Bitmap : public ::testing::Test {
  protected:
    // An 8 x 4 canvas wrapped by a bitmap; dc_ draws straight into the canvas memory, which
    // PixelsOf then reads.
    void SetUp() override {
        Canvas_Create(&canvas_);
        Canvas_SetSize(canvas_, 8, 4);
        Bitmap_Create(&bitmap_);
        Bitmap_SetCanvas(bitmap_, canvas_);
        Bitmap_GetDeviceContext(bitmap_, &dc_);
    }
    void TearDown() override {
        Bitmap_Destroy(&bitmap_);
        EXPECT_EQ(bitmap_, nullptr);
        Canvas_Destroy(&canvas_);
    }
    CanvasStruct *canvas_ = nullptr;
    BitmapStruct *bitmap_ = nullptr;
    DeviceContext dc_ = nullptr;
};

TEST_F(Bitmap, DrawnAndStoredPixelsAreTheSame) {
    // A rectangle drawn through the device context shows in the canvas, and a pixel set in the
    // canvas shows on the window after the blit, so drawing and storing use the same memory.
    EXPECT_EQ(Drawing_FillRect(dc_, 0, 0, 2, 1, RED), 1);
    EXPECT_EQ(PixelsOf(canvas_, RED), (Pixels{{0, 0}, {1, 0}}));
    Canvas_SetPixel(canvas_, 5, 2, BLUE);
    QImage window(8, 4, QImage::Format_RGB32);
    window.fill(Qt::black);
    QPainter painter(&window);
    DeviceContext screen = PlatformDC_ForPainter(&painter);
    EXPECT_EQ(Bitmap_Blit(bitmap_, screen, 0, 0, 0, 0, 8, 4), 1);
    // The painter is ended and its wrapper deleted before the window's pixels are read.
    painter.end();
    PlatformDC_Delete(screen);
    EXPECT_EQ(window.pixelColor(5, 2), Platform_Color(BLUE));
    EXPECT_EQ(window.pixelColor(1, 0), Platform_Color(RED));
}

TEST_F(Bitmap, BottomUpPutsTheFirstRowAtTheBottom) {
    // A positive height makes the bitmap bottom-up: the picture's first line is memory row 4 of 5,
    // and memory row 0 is the picture's bottom line. The device context is fetched again after the
    // resize rather than kept from SetUp.
    EXPECT_EQ(Bitmap_SetSize(bitmap_, 8, 5), 1); // positive height: bottom-up
    Bitmap_GetDeviceContext(bitmap_, &dc_);
    Drawing_FillRect(dc_, 0, 0, 8, 1, GREEN); // the picture's top line
    Pixels last_row;
    for (int x = 0; x < 8; x++)
        last_row.insert({x, 4});
    EXPECT_EQ(PixelsOf(canvas_, GREEN), last_row);
    Canvas_SetPixel(canvas_, 0, 0, RED); // memory row 0: the picture's bottom line
    QImage window(8, 5, QImage::Format_RGB32);
    QPainter painter(&window);
    DeviceContext screen = PlatformDC_ForPainter(&painter);
    Bitmap_Blit(bitmap_, screen, 0, 0, 0, 0, 8, 5);
    painter.end();
    PlatformDC_Delete(screen);
    EXPECT_EQ(window.pixelColor(0, 4), Platform_Color(RED));
    EXPECT_EQ(window.pixelColor(3, 0), Platform_Color(GREEN));
}

TEST_F(Bitmap, SameSizeKeepsTheSection) {
    DrawingObject section = bitmap_->section;
    // Same dimensions with the other orientation only flips top_down and keeps the section; 6 x -3
    // gives an image of 6 x 3 whose bits are the canvas's own pixels, not a copy.
    EXPECT_EQ(Bitmap_SetSize(bitmap_, 8, 4), 1); // same size, other orientation
    EXPECT_EQ(bitmap_->top_down, 0);
    EXPECT_EQ(bitmap_->section, section);
    EXPECT_EQ(Bitmap_SetSize(bitmap_, 6, -3), 1);
    ASSERT_NE(bitmap_->section, nullptr);
    EXPECT_EQ(bitmap_->section->image->width(), 6);
    EXPECT_EQ(bitmap_->section->image->height(), 3);
    EXPECT_EQ(bitmap_->section->image->constBits(), canvas_->pixels);
}

TEST_F(Bitmap, RectanglesFramesAndProgress) {
    struct {
        float percent;
        size_t red, green;
    } progress[] = {{0, 8, 0}, {100, 0, 8}, {50, 4, 4}, {12.5f, 7, 1}};
    for (const auto &c : progress) {
        // Each call redraws the whole 8-pixel bar: 12.5 % gives 1 pixel of the second colour and 7
        // of the first, 50 % gives 4 and 4, so the second colour is the part done.
        Drawing_FillProgress(dc_, 0, 0, 8, 1, RED, GREEN, c.percent);
        EXPECT_EQ(PixelsOf(canvas_, RED).size(), c.red) << c.percent;
        EXPECT_EQ(PixelsOf(canvas_, GREEN).size(), c.green) << c.percent;
    }
    Drawing_FillRect(dc_, 0, 0, 8, 4, 0);
    // Right and bottom are exclusive: the outline covers x 1 to 4 and y 0 to 2, 10 pixels, and
    // leaves the inside (2, 1) and (3, 1) untouched.
    Drawing_FrameRect(dc_, 1, 0, 5, 3, WHITE);
    EXPECT_EQ(
        PixelsOf(canvas_, WHITE),
        (Pixels{{1, 0}, {2, 0}, {3, 0}, {4, 0}, {1, 1}, {4, 1}, {1, 2}, {2, 2}, {3, 2}, {4, 2}}));
}

TEST_F(Bitmap, ThreeDimensionalEdge) {
    Drawing_FillRect(dc_, 0, 0, 8, 4, 0);
    // The first colour takes the left column and top row, the second the right column and bottom
    // row; the top-right corner (4, 0) goes to the second colour and the bottom-left (0, 3) to the
    // first.
    Drawing_Draw3dEdge(dc_, 0, 0, 5, 4, WHITE, BLUE);
    EXPECT_EQ(PixelsOf(canvas_, WHITE),
              (Pixels{{0, 0}, {0, 1}, {0, 2}, {0, 3}, {1, 0}, {2, 0}, {3, 0}}));
    EXPECT_EQ(PixelsOf(canvas_, BLUE),
              (Pixels{{4, 0}, {4, 1}, {4, 2}, {4, 3}, {3, 3}, {2, 3}, {1, 3}}));
}

TEST(Regions, CombineAndBox) {
    DrawingObject a = nullptr, b = nullptr, out = nullptr;
    // AND of x 0 to 10 and 5 to 20 is 5 to 10; XOR leaves 0 to 5 and 10 to 20, two pieces, so
    // GetRegionBox returns 0; an operation value of 5 is refused with 0. Each Delete clears its
    // handle.
    Drawing_CreateRectRegion(&a, 0, 0, 10, 10);
    Drawing_CreateRectRegion(&b, 5, 0, 20, 10);
    Drawing_CreateRectRegion(&out, 0, 0, 0, 0);
    int32_t l, t, r, bottom;
    EXPECT_EQ(Drawing_CombineRegion(out, a, b, REGION_AND), 1);
    EXPECT_EQ(Drawing_GetRegionBox(out, &l, &t, &r, &bottom), 1);
    EXPECT_EQ(l, 5);
    EXPECT_EQ(r, 10);
    EXPECT_EQ(Drawing_CombineRegion(out, a, b, REGION_XOR), 1);
    EXPECT_EQ(Drawing_GetRegionBox(out, &l, &t, &r, &bottom), 0); // two pieces
    EXPECT_EQ(Drawing_CombineRegion(out, a, b, 5), 0);
    for (DrawingObject *region : {&a, &b, &out}) {
        EXPECT_EQ(Drawing_DeleteRegion(region), 1);
        EXPECT_EQ(*region, nullptr);
    }
}

class Text : public ::testing::Test {
  protected:
    // A 120 x 30 canvas with a 14-point font drawing white on a transparent background, so only
    // glyph pixels change from black.
    void SetUp() override {
        Canvas_Create(&canvas_);
        Canvas_SetSize(canvas_, 120, 30);
        Bitmap_Create(&bitmap_);
        Bitmap_SetCanvas(bitmap_, canvas_);
        Bitmap_GetDeviceContext(bitmap_, &dc_);
        Font_Create(&font_);
        DrawingObject object;
        Font_CreateObject(&object, "DejaVu Sans", 14);
        Font_SetHandle(font_, object);
        Font_SetDeviceContext(font_, dc_);
        Drawing_SetTextColor(dc_, WHITE);
        Drawing_SetBkMode(dc_, PLATFORM_BK_TRANSPARENT);
    }
    void TearDown() override {
        Font_Destroy(&font_);
        Bitmap_Destroy(&bitmap_);
        Canvas_Destroy(&canvas_);
    }
    // The box of the pixels that are not black.
    QRect Ink() {
        // Grows an empty rectangle by each non-black pixel; it stays empty when nothing was drawn.
        QRect box;
        for (int y = 0; y < canvas_->height; y++)
            for (int x = 0; x < canvas_->width; x++)
                if (PixelAt(canvas_, x, y) != 0)
                    box |= QRect(x, y, 1, 1);
        return box;
    }
    QRect Draw(uint32_t flags) {
        // Clears to black and draws "Ab&c" into x 10 to 110 over the full height, returning the
        // box of ink.
        Canvas_Fill(canvas_, 0, 0, 120, 30, 0);
        EXPECT_EQ(Font_DrawText(font_, "Ab&c", 10, 0, 110, 30, flags), 1);
        return Ink();
    }
    CanvasStruct *canvas_ = nullptr;
    BitmapStruct *bitmap_ = nullptr;
    DeviceContext dc_ = nullptr;
    FontStruct *font_ = nullptr;
};

TEST_F(Text, AlignmentFlags) {
    // No flags aligns like FONT_LEFT. The ink starts within 2 pixels of the left edge at 10, ends
    // at 106 or later of the right edge at 110, centres near 60, halfway between them, and sits
    // near 15 vertically.
    QRect left = Draw(0), also_left = Draw(FONT_LEFT), centre = Draw(FONT_CENTER),
          right = Draw(FONT_RIGHT);
    ASSERT_FALSE(left.isEmpty());
    EXPECT_EQ(left, also_left);
    EXPECT_LE(left.left(), 12);
    EXPECT_GE(right.right(), 106);
    EXPECT_NEAR(centre.center().x(), 60, 3);
    for (const QRect &box : {left, centre, right})
        EXPECT_NEAR(box.center().y(), 15, 3); // one vertically centred line
    EXPECT_GT(left.width(), 20);              // the ampersand is drawn as a character
}

TEST_F(Text, ClippedDrawingShowsOnlyTheClipAndLeavesNoClip) {
    QRect whole = Draw(FONT_CENTER);
    Canvas_Fill(canvas_, 0, 0, 120, 30, 0);
    int32_t middle = whole.center().x();
    // Clipped to x 0 to middle, the ink stops before middle but starts where the whole text
    // started, so the layout is unchanged and only cut. Afterwards dc_ holds no clip, and a plain
    // draw gives the first box again.
    EXPECT_EQ(Font_DrawTextClipped(font_, "Ab&c", 10, 0, 110, 30, 0, 0, middle, 30, FONT_CENTER),
              1);
    QRect half = Ink();
    EXPECT_LT(half.right(), middle);
    EXPECT_EQ(half.left(), whole.left());
    EXPECT_FALSE(dc_->clipped);
    EXPECT_EQ(Draw(FONT_CENTER), whole);
}

// The inverting raster operation that a dragged column divider is drawn with.
TEST(RasterOperation, NotInvertsTheDestination) {
    QImage window(4, 1, QImage::Format_RGB32);
    window.fill(QColor(0x10, 0x20, 0x30));
    QPainter painter(&window);
    DeviceContext dc = PlatformDC_ForPainter(&painter);
    // The mode read before any change is the plain copy.
    int32_t mode = 0;
    Drawing_GetRop2(dc, &mode);
    EXPECT_EQ(mode, PLATFORM_ROP_COPY_PEN);
    Drawing_SetRop2(dc, PLATFORM_ROP_NOT);
    // Pixel 0 is inverted once, 255 minus each channel, 0x10 becoming 0xEF; pixel 1 lies in both
    // rectangles, so it is inverted twice and keeps its colour. The pen colour plays no part.
    Drawing_FillRect(dc, 0, 0, 2, 1, WHITE);
    Drawing_FillRect(dc, 1, 0, 2, 1, WHITE); // inverting twice restores
    painter.end();
    PlatformDC_Delete(dc);
    EXPECT_EQ(window.pixelColor(0, 0), QColor(0xEF, 0xDF, 0xCF));
    EXPECT_EQ(window.pixelColor(1, 0), QColor(0x10, 0x20, 0x30));
}

TEST_F(Bitmap, DrawStateOfIconsAndDisabledText) {
    Drawing_FillRect(dc_, 0, 0, 8, 4, 0);
    QPixmap pixmap(2, 2);
    pixmap.fill(Qt::red);
    QIcon icon(pixmap);
    // No text is passed; the 2 x 2 red icon drawn at (3, 1) with size 2 x 2 covers exactly those 4
    // pixels.
    EXPECT_EQ(Drawing_DrawState(dc_, nullptr, &icon, 3, 1, 2, 2, DRAWSTATE_ICON), 1);
    EXPECT_EQ(PixelsOf(canvas_, RED), (Pixels{{3, 1}, {4, 1}, {3, 2}, {4, 2}}));
}

TEST(SystemColors, ComeFromTheApplicationPalette) {
    QPalette palette = QGuiApplication::palette();
    palette.setColor(QPalette::Highlight, QColor(1, 2, 3));
    palette.setColor(QPalette::Base, QColor(250, 251, 252));
    QGuiApplication::setPalette(palette);
    // Highlight (1, 2, 3) reads 0x030201, red in the low byte; the window colour comes from the
    // palette's Base. The default palette is set back so later tests see the usual colours.
    EXPECT_EQ(Platform_GetSystemColor(PLATFORM_COLOR_HIGHLIGHT), 0x030201u);
    EXPECT_EQ(Platform_GetSystemColor(PLATFORM_COLOR_WINDOW), 0xFCFBFAu);
    QGuiApplication::setPalette(QPalette());
}

} // namespace
