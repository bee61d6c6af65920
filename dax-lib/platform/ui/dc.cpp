/*
 * Creates and frees device-context records, and maps the system colours onto the application's Qt
 * palette. A painter context only borrows the caller's painter, while a memory context draws into
 * whichever bitmap is later selected into it. PlatformDC_Paint calls PlatformDC_Prepare before
 * every drawing call. For a borrowed painter it saves the painter's state first and restores it
 * afterwards, so the set-up does not outlast the call.
 */
#include "platform/ui/ui.h"

#include <QGuiApplication>
#include <QPalette>

PlatformDC *PlatformDC_ForPainter(QPainter *painter) {
    PlatformDC *dc = new PlatformDC;
    dc->borrowed = painter;
    return dc;
}

PlatformDC *PlatformDC_CreateMemory(void) {
    return new PlatformDC;
}

void PlatformDC_Delete(PlatformDC *dc) {
    delete dc;
}

void PlatformDC_Prepare(PlatformDC *dc, QPainter &painter) {
    // The flip is applied only to memory contexts. Translating by the height and then scaling y by
    // -1 maps y to height − y. Example: with height 100, y = 10 lands at 90.
    if (dc->bitmap && dc->bitmap->bottom_up && !dc->borrowed) {
        painter.translate(0, dc->bitmap->image->height());
        painter.scale(1, -1);
    }
    if (dc->clipped)
        painter.setClipRegion(dc->clip);
    // Every raster operation other than NOT draws with plain source-over painting.
    painter.setCompositionMode(dc->rop == PLATFORM_ROP_NOT ? QPainter::RasterOp_NotDestination
                                                           : QPainter::CompositionMode_SourceOver);
    // Antialiasing is switched off so that every drawing call, including the inverting one, covers
    // whole pixels only.
    painter.setRenderHint(QPainter::Antialiasing, false);
}

uint32_t Platform_GetSystemColor(PlatformSystemColor which) {
    QPalette palette = QGuiApplication::palette();
    switch (which) {
    case PLATFORM_COLOR_WINDOW:
        return Platform_ColorRef(palette.color(QPalette::Base));
    case PLATFORM_COLOR_WINDOW_TEXT:
        return Platform_ColorRef(palette.color(QPalette::Text));
    case PLATFORM_COLOR_HIGHLIGHT:
        return Platform_ColorRef(palette.color(QPalette::Highlight));
    case PLATFORM_COLOR_HIGHLIGHT_TEXT:
        return Platform_ColorRef(palette.color(QPalette::HighlightedText));
    case PLATFORM_COLOR_GRAY_TEXT:
        return Platform_ColorRef(palette.color(QPalette::Disabled, QPalette::Text));
    case PLATFORM_COLOR_BUTTON_FACE:
        return Platform_ColorRef(palette.color(QPalette::Button));
    case PLATFORM_COLOR_BUTTON_TEXT:
        return Platform_ColorRef(palette.color(QPalette::ButtonText));
    case PLATFORM_COLOR_BUTTON_HIGHLIGHT:
        return Platform_ColorRef(palette.color(QPalette::Light));
    case PLATFORM_COLOR_BUTTON_SHADOW:
        return Platform_ColorRef(palette.color(QPalette::Mid));
    case PLATFORM_COLOR_DARK_SHADOW:
        return Platform_ColorRef(palette.color(QPalette::Shadow));
    case PLATFORM_COLOR_ACTIVE_CAPTION:
        return Platform_ColorRef(palette.color(QPalette::Link));
    }
    // A value outside the enumeration yields 0, which is black.
    return 0;
}
