#include "platform/ui/ui.h"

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
    if (dc->bitmap && dc->bitmap->bottom_up && !dc->borrowed) {
        painter.translate(0, dc->bitmap->image->height());
        painter.scale(1, -1);
    }
    if (dc->clipped)
        painter.setClipRegion(dc->clip);
    painter.setCompositionMode(dc->rop == PLATFORM_ROP_NOT ? QPainter::RasterOp_NotDestination
                                                           : QPainter::CompositionMode_SourceOver);
    painter.setRenderHint(QPainter::Antialiasing, false);
}
