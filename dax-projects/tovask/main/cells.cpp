// Cells of the list drawn by the window: the progress bar of a length not
// known yet, and the speed graph.
#include "main/rows_internal.h"

#include "dax-str/dax-str.h"
#include "platform/ui/ui.h"

// A body of unknown length: a block that moves along the cell as the row
// is drawn again, in the colours of the bar.
static void DrawIndeterminate(ListViewCustomDrawStruct *draw) {
    int32_t left = draw->left + 1, right = draw->right - 1, top = draw->top + 1,
            bottom = draw->bottom - 1;
    int32_t width = right - left, block = width / 4 > 4 ? width / 4 : 4;
    if (width <= block || bottom <= top)
        return;
    // The block runs from the left edge to the right one, always whole.
    int32_t at = (int32_t)(Platform_GetMonotonicSeconds() * width) % (width - block + 1);
    Drawing_FillRect(draw->dc, draw->left, draw->top, draw->right, draw->bottom,
                     Platform_GetSystemColor(PLATFORM_COLOR_WINDOW));
    Drawing_FillRect(draw->dc, left + at, top, left + at + block, bottom,
                     Platform_GetSystemColor(PLATFORM_COLOR_HIGHLIGHT));
    Drawing_FrameRect(draw->dc, left, top, right, bottom,
                      Platform_GetSystemColor(PLATFORM_COLOR_BUTTON_SHADOW));
}

static int DrawPercent(WindowHandle list, ListViewCustomDrawStruct *draw) {
    TovaskGuiRowStruct *row = RowOf(draw->item_data);
    if (!row)
        return 1;
    char text[ROW_TEXT_SIZE];
    ListView_GetItemText(list, draw->row, draw->sub_item, text, sizeof(text));
    LOCK(row->lock);
    bool running = row->state == ROW_STATE_ACTIVE;
    UNLOCK(row->lock);
    if (!text[0] && running) {
        DrawIndeterminate(draw);
        return 1;
    }
    return 0;
}

// A colour a quarter of the way from background to line: the area under
// the graph's line, light enough that the line reads over it.
static uint32_t Tint(uint32_t line, uint32_t background) {
    uint32_t mixed = 0;
    for (int shift = 0; shift <= 16; shift += 8) {
        uint32_t a = (line >> shift) & 0xFF, b = (background >> shift) & 0xFF;
        mixed |= ((a + 3 * b) / 4) << shift;
    }
    return mixed;
}

static int DrawGraph(WindowHandle list, ListViewCustomDrawStruct *draw) {
    TovaskGuiRowStruct *row = RowOf(draw->item_data);
    if (!row)
        return 1;
    LOCK(row->lock);
    if (row->graph) {
        int32_t left, top, right, bottom;
        ListView_GetCellRect(list, draw->row, draw->sub_item, &left, &top, &right, &bottom);
        int highlighted = ListView_IsItemSelected(list, draw->row) && Window_HasFocus(list);
        uint32_t line = Platform_GetSystemColor(highlighted ? PLATFORM_COLOR_HIGHLIGHT_TEXT
                                                            : PLATFORM_COLOR_WINDOW_TEXT);
        uint32_t background =
            Platform_GetSystemColor(highlighted ? PLATFORM_COLOR_HIGHLIGHT : PLATFORM_COLOR_WINDOW);
        int32_t width = right - left, height = bottom - top;
        if (width > 0 && height > 0) {
            Bitmap_SetSize(row->bitmap, width, -height); // row 0 at the top
            Graph_SetLineColor(row->graph, line);
            Graph_SetBackgroundColor(row->graph, background);
            Graph_SetFillColor(row->graph, Tint(line, background));
            Graph_DrawRecent(row->graph, 0, 0, width, height, ROW_GRAPH_SECONDS);
            Bitmap_Blit(row->bitmap, draw->dc, left, top, 0, 0, width, height);
        }
    }
    UNLOCK(row->lock);
    return 1;
}

int TovaskGui_DrawCell(WindowHandle list, int32_t, ListViewCustomDrawStruct *draw) {
    // By the column's own number: its title or place may change.
    if (draw->sub_item == ROW_PERCENT_COLUMN)
        return DrawPercent(list, draw);
    if (draw->sub_item == ROW_GRAPH_COLUMN)
        return DrawGraph(list, draw);
    return 0;
}
