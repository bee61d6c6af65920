// Cell drawing of the list control: the application's hook first, then a
// progress bar for a number ending in '%', a readable size in a column whose
// title holds "Size", and the list's own drawing for the rest.
#include "wincontrol/listview_widgets.h"

#include "dax-core/dax-core.h"
#include "dax-str/dax-str.h"
#include "platform/ui/ui.h"

#include <QHelpEvent>
#include <QToolTip>

void ListDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                         const QModelIndex &index) const {
    ListViewCustomDrawStruct draw = {};
    draw.row = index.row();
    draw.sub_item = index.column();
    draw.dc = PlatformDC_ForPainter(painter);
    // A row index past the end of the model's rows leaves item_data null instead of reading
    // outside the vector.
    draw.item_data =
        index.row() < (int)model_->rows.size() ? model_->rows[index.row()].data : nullptr;
    draw.left = option.rect.left();
    draw.top = option.rect.top();
    // right and bottom are one past the last pixel: a rectangle at left 10 with width 50 gives
    // right 60, where QRect::right() would give 59.
    draw.right = option.rect.left() + option.rect.width();
    draw.bottom = option.rect.top() + option.rect.height();
    draw.selected = (option.state & QStyle::State_Selected) != 0;
    // ListView_OnCustomDraw answers LISTVIEW_DRAW_DEFAULT when it left the cell alone; any other
    // answer means the cell is already drawn and the stock drawing must not paint over it.
    int answer = ListView_OnCustomDraw(list_, &draw);
    // The context wrapping the painter is released on every path, before the stock drawing runs
    // with the same painter.
    PlatformDC_Delete(draw.dc);
    if (answer == LISTVIEW_DRAW_DEFAULT)
        QStyledItemDelegate::paint(painter, option, index);
}

// Builds rich text for QToolTip: each character is HTML-escaped, a newline becomes <br>, and a
// zero-width space follows '/', '?', '&', '=' and every 40 characters without a space, so long
// paths and addresses can wrap; the <qt> wrapper makes Qt read it as rich text.
QString ListView_WrappedToolTip(const QString &text) {
    const QChar BREAK(0x200B); // a zero-width space: a place to wrap, nothing shown
    QString wrapped;
    int run = 0;
    for (QChar c : text) {
        if (c == QLatin1Char('\n')) {
            wrapped += QLatin1String("<br>");
            run = 0;
            continue;
        }
        wrapped += QString(c).toHtmlEscaped();
        // run counts characters since the last space, newline or inserted break: a 100-letter word
        // gets breaks after its 40th and 80th letters.
        run = c.isSpace() ? 0 : run + 1;
        if (c == QLatin1Char('/') || c == QLatin1Char('?') || c == QLatin1Char('&') ||
            c == QLatin1Char('=') || run >= 40) {
            wrapped += BREAK;
            run = 0;
        }
    }
    return QLatin1String("<qt>") + wrapped + QLatin1String("</qt>");
}

bool ListDelegate::helpEvent(QHelpEvent *event, QAbstractItemView *view,
                             const QStyleOptionViewItem &option, const QModelIndex &index) {
    // Other help events, and tips asked for outside any cell, go to the stock handling.
    if (event->type() != QEvent::ToolTip || !index.isValid())
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    QString tip = index.data(Qt::ToolTipRole).toString();
    // An empty tip hides one still showing from another cell and returns true so no stock tip
    // appears in its place.
    if (tip.isEmpty()) {
        QToolTip::hideText();
        return true;
    }
    // Passing option.rect keeps the tip up only while the pointer stays inside this cell.
    QToolTip::showText(event->globalPos(), ListView_WrappedToolTip(tip), view, option.rect);
    return true;
}

struct CellColours {
    uint32_t fill, bar_background, bar, done_text, rest_text, frame, plain_text;
};

// highlighted is true for a selected row in a focused list: the whole cell, the bar's background
// and the frame then take the highlight colour, and the bar and all text the highlight text
// colour.
static CellColours ColoursFor(int highlighted) {
    CellColours c;
    if (highlighted) {
        c.fill = c.bar_background = c.done_text = c.frame =
            Platform_GetSystemColor(PLATFORM_COLOR_HIGHLIGHT);
        c.bar = c.rest_text = c.plain_text = Platform_GetSystemColor(PLATFORM_COLOR_HIGHLIGHT_TEXT);
    } else {
        // The done part in the selection colour with its own text colour,
        // the rest in the window's: the bar and its text read on both parts.
        c.fill = c.bar_background = Platform_GetSystemColor(PLATFORM_COLOR_WINDOW);
        c.bar = Platform_GetSystemColor(PLATFORM_COLOR_HIGHLIGHT);
        c.done_text = Platform_GetSystemColor(PLATFORM_COLOR_HIGHLIGHT_TEXT);
        c.rest_text = Platform_GetSystemColor(PLATFORM_COLOR_WINDOW_TEXT);
        c.frame = Platform_GetSystemColor(PLATFORM_COLOR_BUTTON_SHADOW);
        c.plain_text = Platform_GetSystemColor(PLATFORM_COLOR_WINDOW_TEXT);
    }
    return c;
}

static void DrawProgress(ListViewStruct *record, ListViewCustomDrawStruct *draw,
                         const CellColours &c, const char *text) {
    Drawing_FillRect(draw->dc, draw->left, draw->top, draw->right, draw->bottom, c.fill);
    float percent = 0;
    String_ToFloat(text, &percent);
    // The inner rectangle: one pixel in on every side, never inverted.
    int32_t left = draw->left + 1, top = draw->top + 1;
    int32_t right = draw->right - 1, bottom = draw->bottom - 1;
    if (right < left)
        right = left;
    if (bottom < top)
        bottom = top;
    // split is where the done part ends: with left 11, right 111 and "25%", split = 11 + 0.25 ×
    // 100 = 36.
    int32_t split = left + (int32_t)(percent / 100.0f * (float)(right - left));
    Drawing_FillProgress(draw->dc, left, top, right, bottom, c.bar_background, c.bar, percent);
    int32_t text_left = left + 3;
    // done_right is never left of text_left, so the second clip rectangle is never inverted; with
    // less progress than the 3-pixel text inset it is empty and no text takes the done colour.
    int32_t done_right = split > text_left ? split : text_left;
    Font_SetDeviceContext(record->font, draw->dc);
    uint32_t flags = FONT_LEFT;
    // The text is drawn twice in the same place, first whole in rest_text, then clipped to the
    // done part in done_text, so the letters change colour where the bar ends.
    Drawing_SetTextColor(draw->dc, c.rest_text);
    Font_DrawTextClipped(record->font, text, text_left, top, right, bottom, text_left, top, right,
                         bottom, flags);
    Drawing_SetTextColor(draw->dc, c.done_text);
    Font_DrawTextClipped(record->font, text, text_left, top, right, bottom, text_left, top,
                         done_right, bottom, flags);
    // The frame comes last so the bar's fill never covers it.
    Drawing_FrameRect(draw->dc, left, top, right, bottom, c.frame);
}

static void DrawSize(ListViewStruct *record, ListViewCustomDrawStruct *draw, const CellColours &c,
                     const char *text, int32_t align, WindowHandle list) {
    Drawing_FillRect(draw->dc, draw->left, draw->top, draw->right, draw->bottom, c.fill);
    int64_t bytes = 0;
    // The cell text is read as a byte count and split into low and high 32-bit halves:
    // 5,000,000,000 bytes gives low 705032704 and high 1.
    String_ToInt64(text, &bytes);
    char size[120];
    String_FormatByteSize((uint32_t)bytes, (uint32_t)((uint64_t)bytes >> 32), size, sizeof(size));
    int32_t left, top, right, bottom;
    // The readable size goes inside the cell's text rectangle, inset 6 pixels on each side,
    // aligned as its column is.
    ListView_GetCellTextRect(list, draw->row, draw->sub_item, &left, &top, &right, &bottom);
    uint32_t flags = align == LISTVIEW_ALIGN_RIGHT    ? FONT_RIGHT
                     : align == LISTVIEW_ALIGN_CENTER ? FONT_CENTER
                                                      : FONT_LEFT;
    Font_SetDeviceContext(record->font, draw->dc);
    Drawing_SetTextColor(draw->dc, c.plain_text);
    Font_DrawText(record->font, size, left, top, right, bottom, flags);
}

// A number and a '%' ("12.50%"): an address or a name that merely ends in
// one is no percentage.
static bool IsPercent(const char *text, int32_t length) {
    // "12.50%" and "1,5%" pass; "%" alone, "a%", "-3%" and "50 %" do not.
    if (length < 2 || text[length - 1] != '%')
        return false;
    for (int32_t i = 0; i < length - 1; i++)
        if (!((text[i] >= '0' && text[i] <= '9') || text[i] == '.' || text[i] == ','))
            return false;
    return true;
}

// Decides how one cell is drawn: the hook first, then an empty cell to the stock drawing, a
// percentage to a bar, a column whose title holds "Size" to a byte size, and anything else to the
// stock drawing. LISTVIEW_DRAW_SKIP tells paint the cell is finished.
int ListView_OnCustomDraw(WindowHandle list, ListViewCustomDrawStruct *draw) {
    ListViewStruct *record = ListView_RecordOf(list);
    DEBUG_ASSERT_TYPE(record, LISTVIEW_TYPE);
    DEBUG_ASSERT_POINTER(draw);
    // Transparent mode keeps drawn text from painting its own background over the fill or bar.
    Drawing_SetBkMode(draw->dc, PLATFORM_BK_TRANSPARENT);
    // A hook answering 1 has drawn the cell itself; any other answer lets the built-in drawing go
    // on.
    if (record->cellDrawHook && record->cellDrawHook(list, record->cellDrawValue, draw) == 1)
        return LISTVIEW_DRAW_SKIP;
    WindowHandle header = nullptr;
    ListView_GetHeader(list, &header);
    // Both buffers start empty, so a column or cell that cannot be read counts as empty; cell text
    // beyond 119 characters is cut.
    char title[260] = "", text[120] = "";
    int32_t align = LISTVIEW_ALIGN_LEFT;
    Column_GetText(header, draw->sub_item, title, sizeof(title));
    Column_GetAlign(header, draw->sub_item, &align);
    ListView_GetItemText(list, draw->row, draw->sub_item, text, sizeof(text));
    int32_t length = String_Length(text);
    if (!length)
        return LISTVIEW_DRAW_DEFAULT;
    // Selection colours are used only while the list has focus; a selected row in an unfocused
    // list keeps the window's colours.
    CellColours colours = ColoursFor(draw->selected && Window_HasFocus(list));
    // The percentage test comes before the title test, so "50%" in a Size column is still drawn as
    // a bar.
    if (IsPercent(text, length)) {
        DrawProgress(record, draw, colours, text);
        return LISTVIEW_DRAW_SKIP;
    }
    const char *found = nullptr;
    if (String_FindString(title, "Size", &found)) {
        DrawSize(record, draw, colours, text, align, list);
        return LISTVIEW_DRAW_SKIP;
    }
    return LISTVIEW_DRAW_DEFAULT;
}
