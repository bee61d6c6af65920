// Columns of the list control: header items with their column records, the
// menu that hides and shows them, and the layout kept in the settings store.
#include "wincontrol/listview_widgets.h"

#include "dax-core/dax-core.h"
#include "dax-str/dax-str.h"

#include <QCursor>

// Type tag kept in each column record's type field.
const char COLUMN_TYPE[] = "ColumnStruct (wincontrol.cpp)";

static ListHeader *HeaderOf(WindowHandle header) {
    // dynamic_cast gives null for any widget that is not a ListHeader, so each Column_ call fails
    // on a wrong handle.
    return dynamic_cast<ListHeader *>(header);
}

static ListModel *ModelOfHeader(WindowHandle header) {
    ListHeader *list_header = HeaderOf(header);
    // The header's model is its parent list's, so a header outside a list view has none.
    return list_header ? ListView_ModelOf(list_header->parentWidget()) : nullptr;
}

// Bounds a logical index against the model's columns; every Column_ call that takes an item passes
// through here.
static bool ValidItem(WindowHandle header, int32_t item) {
    ListModel *model = ModelOfHeader(header);
    return model && item >= 0 && item < (int32_t)model->columns.size();
}

int ListView_GetHeader(WindowHandle list, WindowHandle *header) {
    DEBUG_ASSERT_POINTER(header);
    // The header is read from the events object of the list's record; with no record, *header is
    // null and 0 is returned.
    ListViewStruct *record = ListView_RecordOf(list);
    *header = record ? static_cast<ListEvents *>(record->events)->header : nullptr;
    return *header != nullptr;
}

int ListView_HasHeader(WindowHandle list) {
    WindowHandle header = nullptr;
    // A header that exists but is hidden counts as none.
    return ListView_GetHeader(list, &header) && !header->isHidden();
}

int ListView_AppendColumn(WindowHandle list, const char *title, int32_t width, int32_t align) {
    DEBUG_ASSERT_POINTER(title);
    ListModel *model = ListView_ModelOf(list);
    WindowHandle header = nullptr;
    if (!model || !ListView_GetHeader(list, &header))
        return 0;
    auto *column = (ColumnStruct *)MEMORY_ALLOC(sizeof(ColumnStruct));
    if (!column)
        return 0;
    column->type = COLUMN_TYPE;
    // savedWidth starts as the given width, which ListView_ShowColumn restores.
    column->savedWidth = width;
    column->canHide = 1;
    column->visible = 1;
    // The column is appended at the end, so its index is the old count.
    int32_t item = (int32_t)model->columns.size();
    model->InsertColumn(item, ListColumn{title, align, column});
    // The width is set only after the model has the column, since Column_SetWidth refuses an index
    // the model lacks.
    Column_SetWidth(header, item, width);
    return 1;
}

int ListView_SetColumnTitle(WindowHandle list, int32_t column, const char *title) {
    DEBUG_ASSERT_POINTER(title);
    ListModel *model = ListView_ModelOf(list);
    if (!model || column < 0 || column >= (int32_t)model->columns.size())
        return 0;
    model->columns[(size_t)column].title = title;
    // Makes the header redraw the title of that single section.
    emit model->headerDataChanged(Qt::Horizontal, column, column);
    return 1;
}

int ListView_DeleteColumn(WindowHandle list, int32_t column) {
    ListModel *model = ListView_ModelOf(list);
    if (!model || column < 0 || column >= (int32_t)model->columns.size())
        return 0;
    // The record is taken before RemoveColumn drops the model's entry, then freed.
    ColumnStruct *record = model->columns[column].record;
    model->RemoveColumn(column);
    if (record)
        MEMORY_FREE(&record, sizeof(ColumnStruct));
    return 1;
}

int Column_GetCount(WindowHandle header, int32_t *count) {
    DEBUG_ASSERT_POINTER(count);
    ListModel *model = ModelOfHeader(header);
    *count = model ? (int32_t)model->columns.size() : 0;
    return model != nullptr;
}

int Column_GetData(WindowHandle header, int32_t item, ColumnStruct **column) {
    DEBUG_ASSERT_POINTER(column);
    *column = nullptr;
    if (!ValidItem(header, item))
        return 0;
    *column = ModelOfHeader(header)->columns[item].record;
    return 1;
}

int Column_GetAlign(WindowHandle header, int32_t item, int32_t *align) {
    DEBUG_ASSERT_POINTER(align);
    if (!ValidItem(header, item))
        return 0;
    *align = ModelOfHeader(header)->columns[item].align;
    return 1;
}

int Column_GetWidth(WindowHandle header, int32_t item, int32_t *width) {
    DEBUG_ASSERT_POINTER(width);
    if (!ValidItem(header, item))
        return 0;
    *width = HeaderOf(header)->sectionSize(item);
    return 1;
}

int Column_SetWidth(WindowHandle header, int32_t item, int32_t width) {
    if (!ValidItem(header, item))
        return 0;
    // Negative widths are clamped to 0, which is also how a column is hidden.
    HeaderOf(header)->resizeSection(item, width < 0 ? 0 : width);
    return 1;
}

int Column_GetText(WindowHandle header, int32_t item, char *buffer, int32_t size) {
    DEBUG_ASSERT_POINTER(buffer);
    // The buffer is emptied first, so a failing item leaves "".
    if (size > 0)
        buffer[0] = 0;
    if (!ValidItem(header, item))
        return 0;
    return String_CopyN(buffer, ModelOfHeader(header)->columns[item].title.c_str(), size);
}

int Column_GetOrder(WindowHandle header, int32_t item, int32_t *order) {
    DEBUG_ASSERT_POINTER(order);
    if (!ValidItem(header, item))
        return 0;
    *order = HeaderOf(header)->visualIndex(item);
    return 1;
}

int Column_SetOrder(WindowHandle header, int32_t item, int32_t order) {
    // order is checked against the same bound as an item, since both run from 0 to count-1.
    if (!ValidItem(header, item) || !ValidItem(header, order))
        return 0;
    ListHeader *list_header = HeaderOf(header);
    // moveSection takes visual positions, so the item's current position is looked up first.
    list_header->moveSection(list_header->visualIndex(item), order);
    return 1;
}

int Column_OrderToIndex(WindowHandle header, int32_t order, int32_t *item) {
    DEBUG_ASSERT_POINTER(item);
    *item = ValidItem(header, order) ? HeaderOf(header)->logicalIndex(order) : -1;
    return 1;
}

int Column_GetRect(WindowHandle header, int32_t item, int32_t *left, int32_t *top, int32_t *right,
                   int32_t *bottom) {
    if (!ValidItem(header, item))
        return 0;
    ListHeader *list_header = HeaderOf(header);
    *left = list_header->sectionViewportPosition(item);
    *right = *left + list_header->sectionSize(item);
    *top = 0;
    *bottom = list_header->height();
    return 1;
}

// Half the width of the band around a divider that counts as the divider.
static const int32_t DIVIDER_GRIP = 5;

// The unnamed y is ignored: only x decides the hit.
int Column_HitTest(WindowHandle header, int32_t x, int32_t, int32_t *item, uint32_t *flags) {
    DEBUG_ASSERT_POINTER(item);
    DEBUG_ASSERT_POINTER(flags);
    *item = -1;
    *flags = 0;
    int32_t count = 0;
    if (!Column_GetCount(header, &count) || count == 0)
        return 0;
    ListHeader *list_header = HeaderOf(header);
    // The divider near x: the right edge of the last visible item there,
    // and the hidden items that sit on that edge.
    int32_t divider_item = -1, divider_edge = 0, hidden_item = -1;
    // For example, with A 0..100, hidden B at 100 and C 100..200, x = 102 makes A the divider at
    // edge 100 and then B hidden on that edge.
    for (int32_t order = 0; order < count; order++) {
        int32_t index = list_header->logicalIndex(order);
        int32_t left = list_header->sectionViewportPosition(index);
        int32_t width = list_header->sectionSize(index);
        int32_t edge = left + width;
        // A visible section whose right edge lies within the grip becomes the divider, and any
        // hidden section seen before it is forgotten.
        if (width > 0 && x >= edge - DIVIDER_GRIP && x < edge + DIVIDER_GRIP) {
            divider_item = index;
            divider_edge = edge;
            hidden_item = -1;
        } else if (width == 0 && x >= left - DIVIDER_GRIP && x < left + DIVIDER_GRIP &&
                   (divider_item < 0 || left == divider_edge)) {
            // A hidden section counts only when no divider was found yet or it sits on that
            // divider's edge; with no divider, its left becomes the edge.
            hidden_item = index;
            if (divider_item < 0)
                divider_edge = left;
        }
    }
    // Right of the edge prefers the hidden column, left of it the visible one: in the example, x =
    // 102 hits B's hidden divider and x = 98 hits A's divider.
    if (hidden_item >= 0 && x >= divider_edge) {
        *item = hidden_item;
        *flags = COLUMN_HIT_ON_HIDDEN_DIVIDER;
        return 1;
    }
    if (divider_item >= 0) {
        *item = divider_item;
        *flags = COLUMN_HIT_ON_DIVIDER;
        return 1;
    }
    // Off any divider, the section under x is given; past the last section it is -1 and 0 is
    // returned.
    int32_t index = list_header->logicalIndexAt(x);
    *item = index;
    return index >= 0;
}

// Gives the first column by logical index whose title equals title; with no match it returns 0 and
// leaves *item as it was.
int Column_Find(WindowHandle header, const char *title, int32_t *item) {
    DEBUG_ASSERT_POINTER(title);
    DEBUG_ASSERT_POINTER(item);
    int32_t count = 0;
    Column_GetCount(header, &count);
    for (int32_t i = 0; i < count; i++) {
        char text[320];
        Column_GetText(header, i, text, sizeof(text));
        if (String_Equals(text, title)) {
            *item = i;
            return 1;
        }
    }
    return 0;
}

int Column_FindResizable(WindowHandle header, int32_t item, int32_t *resizable) {
    DEBUG_ASSERT_POINTER(resizable);
    *resizable = -1;
    int32_t width = 0, order = 0;
    if (!Column_GetWidth(header, item, &width))
        return 0;
    // A visible column is its own resizable column.
    if (width > 0) {
        *resizable = item;
        return 1;
    }
    Column_GetOrder(header, item, &order);
    // A hidden column cannot be dragged, so the nearest visible column to its left on screen is
    // given; for a hidden column at position 2, position 1 is tried, then 0.
    for (order--; order >= 0; order--) {
        int32_t index = -1;
        Column_OrderToIndex(header, order, &index);
        if (Column_GetWidth(header, index, &width) && width > 0) {
            *resizable = index;
            return 1;
        }
    }
    // 0 when every column to its left is hidden too, or when it stands first.
    return 0;
}

// ---- Showing and hiding ----------------------------------------------------

int ListView_IsColumnVisible(WindowHandle list, int32_t column, int32_t *visible) {
    DEBUG_ASSERT_POINTER(visible);
    *visible = 0;
    WindowHandle header = nullptr;
    ColumnStruct *record = nullptr;
    if (!ListView_RecordOf(list) || !ListView_GetHeader(list, &header) ||
        !Column_GetData(header, column, &record) || !record)
        return 0;
    *visible = record->visible;
    return 1;
}

int ListView_ShowColumn(WindowHandle list, int32_t column, int32_t show) {
    WindowHandle header = nullptr;
    ColumnStruct *record = nullptr;
    if (!ListView_RecordOf(list) || !ListView_GetHeader(list, &header) ||
        !Column_GetData(header, column, &record) || !record)
        return 0;
    // Showing restores savedWidth; hiding first stores the current width there so it can come
    // back.
    if (show) {
        Column_SetWidth(header, column, record->savedWidth);
        record->visible = 1;
    } else {
        Column_GetWidth(header, column, &record->savedWidth);
        Column_SetWidth(header, column, 0);
        record->visible = 0;
    }
    return 1;
}

int ListView_ShowHeaderMenu(WindowHandle list, int32_t x, int32_t y) {
    WindowHandle header = nullptr;
    if (!ListView_RecordOf(list) || !ListView_GetHeader(list, &header))
        return 0;
    MenuHandle menu = nullptr;
    Window_CreatePopupMenu(&menu);
    int32_t count = 0;
    Column_GetCount(header, &count);
    // In the order the columns stand on the screen.
    for (int32_t order = 0; order < count; order++) {
        int32_t i = -1;
        char title[120];
        ColumnStruct *column = nullptr;
        if (!Column_OrderToIndex(header, order, &i) || i < 0)
            continue;
        Column_GetText(header, i, title, sizeof(title));
        Column_GetData(header, i, &column);
        if (!column)
            continue;
        // The check follows the record's flag; a column that cannot hide shows checked and greyed
        // whatever its flag.
        uint32_t flags = MENU_TEXT | (column->visible == 1 ? MENU_CHECKED : MENU_UNCHECKED);
        if (!column->canHide)
            flags = MENU_TEXT | MENU_CHECKED | MENU_GRAYED;
        // The menu's "nothing chosen" is 0, the first column's number, so
        // choosing that column could do nothing: it is shown greyed.
        if (i == 0)
            flags |= MENU_GRAYED;
        // The command id is the logical index, so a chosen id names its column directly.
        Window_AppendMenuItem(menu, i, title, flags);
    }
    intptr_t command = 0;
    Window_TrackPopupMenu(menu, list, x, y, &command);
    if (command != 0) {
        int32_t visible = 0;
        // The chosen column's current flag is read and then inverted.
        ListView_IsColumnVisible(list, (int32_t)command, &visible);
        ListView_ShowColumn(list, (int32_t)command, !visible);
    }
    Window_DestroyMenu(&menu);
    return 1;
}

// ---- Layout in the settings store ------------------------------------------

static void ValueName(char *name, const char *format, const char *prefix, int32_t item) {
    // name must hold 260 bytes; the format takes the prefix, then the index, as in "Files Header 2
    // Width".
    String_Format(name, 260, format, prefix, item);
}

// Returns 1 even when nothing is loaded: without a header or a stored count, the columns stay as
// they are.
int ListView_LoadColumns(WindowHandle list, RegistryStruct *key, const char *prefix) {
    DEBUG_ASSERT_POINTER(prefix);
    WindowHandle header = nullptr;
    if (!ListView_GetHeader(list, &header))
        return 1;
    char name[260];
    int32_t stored = 0, count = 0;
    String_Format(name, sizeof(name), "%s Header Count", prefix);
    if (!Registry_GetInt32(key, name, &stored))
        return 1;
    Column_GetCount(header, &count);
    // Only columns present both in the store and in the list are read; any others are skipped.
    for (int32_t i = 0; i < stored && i < count; i++) {
        // A missing value keeps what the column has now.
        ColumnStruct *column = nullptr;
        Column_GetData(header, i, &column);
        int32_t visible = column ? column->visible : 1, width = 0, order = 0;
        Column_GetWidth(header, i, &width);
        // A hidden column's section is 0 wide, so its savedWidth is the width it keeps by default.
        if (column && !column->visible)
            width = column->savedWidth;
        Column_GetOrder(header, i, &order);
        char text[120] = "", current[120] = "";
        ValueName(name, "%s Header %d Visible", prefix, i);
        Registry_GetInt32(key, name, &visible);
        ValueName(name, "%s Header %d Width", prefix, i);
        Registry_GetInt32(key, name, &width);
        ValueName(name, "%s Header %d Text", prefix, i);
        Registry_GetString(key, name, text, sizeof(text));
        ValueName(name, "%s Header %d Order", prefix, i);
        Registry_GetInt32(key, name, &order);
        Column_GetText(header, i, current, sizeof(current));
        // A stored title that differs from the column's belongs to another set of columns, so that
        // column keeps its settings.
        if (!String_Equals(text, current))
            continue;
        if (column) {
            column->savedWidth = width;
            column->visible = visible;
        }
        // A hidden column gets width 0 but keeps the loaded width in savedWidth for showing.
        Column_SetWidth(header, i, visible == 0 ? 0 : width);
        // Columns move to their stored positions in index order; moveSection shifts the sections
        // in between, so each move works on the result of the ones before.
        Column_SetOrder(header, i, order);
    }
    return 1;
}

// Writes the count, then for each column its visible flag, width, title and visual order under
// names built from prefix.
int ListView_SaveColumns(WindowHandle list, RegistryStruct *key, const char *prefix) {
    DEBUG_ASSERT_POINTER(prefix);
    WindowHandle header = nullptr;
    if (!ListView_GetHeader(list, &header))
        return 1;
    char name[260];
    int32_t count = 0;
    Column_GetCount(header, &count);
    String_Format(name, sizeof(name), "%s Header Count", prefix);
    Registry_SetInt32(key, name, count);
    for (int32_t i = 0; i < count; i++) {
        char title[120];
        int32_t width = 0, order = 0;
        ColumnStruct *column = nullptr;
        Column_GetText(header, i, title, sizeof(title));
        Column_GetWidth(header, i, &width);
        Column_GetOrder(header, i, &order);
        Column_GetData(header, i, &column);
        // Without a record, a nonzero width counts as visible.
        int32_t visible = width > 0;
        if (column)
            visible = column->visible;
        if (column && !column->visible)
            width = column->savedWidth;
        ValueName(name, "%s Header %d Visible", prefix, i);
        Registry_SetInt32(key, name, visible);
        ValueName(name, "%s Header %d Width", prefix, i);
        Registry_SetInt32(key, name, width);
        ValueName(name, "%s Header %d Text", prefix, i);
        Registry_SetString(key, name, title);
        ValueName(name, "%s Header %d Order", prefix, i);
        Registry_SetInt32(key, name, order);
    }
    return 1;
}
