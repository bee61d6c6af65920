/*
 * Manages a palette whose entries buffer holds count colours as red, green, blue byte triples,
 * with entries_size its byte size. Create tags the record with PALETTE_TYPE for the
 * DEBUG_ASSERT_TYPE checks, and Destroy empties the entries before freeing the record.
 */
#include "drawing/drawing.h"

const char PALETTE_TYPE[] = "PaletteStruct (palette.cpp)";

int Palette_Create(PaletteStruct **palette) {
    DEBUG_ASSERT_POINTER(palette);
    *palette = (PaletteStruct *)MEMORY_ALLOC(sizeof(PaletteStruct));
    if (!*palette)
        return 0;
    (*palette)->type = PALETTE_TYPE;
    return 1;
}

int Palette_Destroy(PaletteStruct **palette) {
    DEBUG_ASSERT_POINTER(palette);
    Palette_FreeEntries(*palette);
    return MEMORY_FREE(palette, sizeof(PaletteStruct));
}

int Palette_FreeEntries(PaletteStruct *palette) {
    DEBUG_ASSERT_TYPE(palette, PALETTE_TYPE);
    if (palette->entries_size > 0)
        MEMORY_FREE(&palette->entries, palette->entries_size);
    palette->entries_size = 0;
    palette->count = 0;
    return 1;
}

int Palette_ToRgbQuads(PaletteStruct *palette, unsigned char *table) {
    DEBUG_ASSERT_TYPE(palette, PALETTE_TYPE);
    DEBUG_ASSERT_POINTER(table);
    // At most 256 entries are copied, so table needs 4 bytes per copied entry; each quad's fourth
    // byte is left untouched. Entry 1's bytes R,G,B at 3..5 land at table 4..6 as B,G,R.
    for (int32_t i = 0; i < palette->count && i < 256; i++) {
        const unsigned char *rgb = palette->entries + 3 * i;
        table[4 * i] = rgb[2];
        table[4 * i + 1] = rgb[1];
        table[4 * i + 2] = rgb[0];
    }
    return 1;
}
