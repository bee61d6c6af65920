// The library's own controls on Qt widgets: the list control (cell texts in
// a model, progress bars and byte sizes drawn per cell, an application
// cell-draw hook, column records with a menu to hide and show them, the
// column layout in the settings store) with its header (own divider
// dragging), the painted push button and the text box.
// Builds on winhelper, font, drawing and registry.
#pragma once

#include <cstdint>

#include "font/font.h"
#include "registry/registry.h"
#include "winhelper/winhelper.h"

class QObject;

// ---- Records ---------------------------------------------------------------

// One cell being drawn, as the list hands it to the cell-draw hook.
typedef struct ListViewCustomDrawStruct {
    int32_t row;
    int32_t sub_item; // the column's item number (insertion order), not its screen place
    DeviceContext dc;
    void *item_data; // the row's data pointer
    int32_t left, top, right, bottom;
    int32_t selected; // the row is selected
} ListViewCustomDrawStruct;

typedef int (*ListViewCellDrawHook)(WindowHandle list, int32_t value,
                                    ListViewCustomDrawStruct *draw);

// Told about every row the list deletes, with the row's data pointer.
typedef void (*ListViewItemDeleteHook)(WindowHandle list, void *data);
// A click on a column's title (not on a divider, not a drag), by item.
typedef void (*ListViewColumnClickHook)(WindowHandle list, int32_t column);

typedef struct ListViewStruct {
    const char *type;
    FontStruct *font; // the parent window's font
    int32_t trackColumn;
    int32_t trackStartWidth;
    int32_t trackStartPoint[2];
    int32_t trackEndPoint[2];
    int32_t trackPoint[2];
    int32_t fullDrag;
    int32_t ghostVisible; // the ghost line is shown at ghostX (list coordinates)
    int32_t ghostX;
    ImageListStruct *smallImages;
    ImageListStruct *largeImages;
    int32_t cellDrawValue;
    ListViewCellDrawHook cellDrawHook;
    ListViewItemDeleteHook itemDeleteHook;
    ListViewColumnClickHook columnClickHook;
    uint32_t eraseColor; // 0xFFFFFFFF: the style's background
    QObject *events;     // the event filter standing in for the list's procedure
} ListViewStruct;

typedef struct ColumnStruct {
    const char *type;
    int32_t savedWidth;
    int32_t canHide;
    int32_t visible;
} ColumnStruct;

typedef struct ButtonStruct {
    const char *type;
    FontStruct *font;
    int32_t pressed;
    int32_t hover;
    QObject *events;
} ButtonStruct;

typedef struct TextBoxStruct {
    const char *type;
    FontStruct *font;
    QObject *events;
} TextBoxStruct;

extern const char LISTVIEW_TYPE[];
extern const char COLUMN_TYPE[];
extern const char BUTTON_TYPE[];
extern const char TEXTBOX_TYPE[];

#define LISTVIEW_ALIGN_LEFT 0
#define LISTVIEW_ALIGN_RIGHT 1
#define LISTVIEW_ALIGN_CENTER 2

#define COLUMN_HIT_ON_DIVIDER 4
#define COLUMN_HIT_ON_HIDDEN_DIVIDER 8

#define LISTVIEW_NO_ERASE_COLOR 0xFFFFFFFFu

// Answers of the cell drawing.
#define LISTVIEW_DRAW_DEFAULT 0
#define LISTVIEW_DRAW_SKIP 4

// ---- List control ----------------------------------------------------------

// list is a QTreeView; it gets the model, header, delegate and event filter,
// and the record (its user data) that the calls below find it by. 0 when it
// is not a tree view or already attached. The record goes with the widget,
// or with ListView_Detach; every call below asserts it is there.
int ListView_Attach(WindowHandle list);
int ListView_Detach(WindowHandle list);
// hook is asked first for every cell, with value; it answers 1 when it drew
// the cell itself.
int ListView_SetCellDrawHook(WindowHandle list, int32_t value, ListViewCellDrawHook hook);
// hook frees what a row's data pointer holds; it runs after the row is gone.
int ListView_SetItemDeleteHook(WindowHandle list, ListViewItemDeleteHook hook);
// hook is told of every click on a column's title; the titles become
// clickable (null: not).
int ListView_SetColumnClickHook(WindowHandle list, ListViewColumnClickHook hook);
// The title of column (an item; -1: none) shows an arrow: up for an
// ascending order, down for a descending one.
int ListView_SetSortIndicator(WindowHandle list, int32_t column, int32_t descending);
// which 1: the large (32 px) images, else the small (16 px) ones; *index is
// the image number rows are given.
int ListView_AddIcon(WindowHandle list, const QIcon *icon, int32_t which, int32_t *index);
int ListView_IsColumnVisible(WindowHandle list, int32_t column, int32_t *visible);
// Hiding sets the width to 0 and keeps the old one, which showing restores.
int ListView_ShowColumn(WindowHandle list, int32_t column, int32_t show);
// A menu of the columns in screen order, each checked when shown; choosing
// one toggles it. The first column (item 0, the menu's "nothing") cannot be
// hidden from it and is shown greyed.
int ListView_ShowHeaderMenu(WindowHandle list, int32_t x, int32_t y);
// The layout under "<prefix> Header Count" and "<prefix> Header <i>
// Visible/Width/Text/Order". A stored column whose text differs from the
// column's title is skipped, and a missing value keeps what the column has,
// so a layout from another version of the columns does no harm. Always 1.
int ListView_LoadColumns(WindowHandle list, RegistryStruct *key, const char *prefix);
int ListView_SaveColumns(WindowHandle list, RegistryStruct *key, const char *prefix);
// Draws one cell: the hook's way, else a text ending in '%' as a bar, else a
// number in a column whose title holds "Size" as a byte size. Answers
// LISTVIEW_DRAW_SKIP when it is drawn, else LISTVIEW_DRAW_DEFAULT for the
// list's own drawing.
int ListView_OnCustomDraw(WindowHandle list, ListViewCustomDrawStruct *draw);

// ---- Columns (header items) ------------------------------------------------

// Columns are numbered by item (the order they were appended), which stays
// when the user drags them; their place on the screen is their order. Calls
// on an item that does not exist return 0 and leave the out-values.
int ListView_GetHeader(WindowHandle list, WindowHandle *header);
int ListView_HasHeader(WindowHandle list);
// A new last item with its own ColumnStruct (owned by the list, freed with
// the column), shown, and hideable.
int ListView_AppendColumn(WindowHandle list, const char *title, int32_t width, int32_t align);
int ListView_DeleteColumn(WindowHandle list, int32_t column);
// Changes a column's title (its width, place and data stay); 0 when there
// is no such column.
int ListView_SetColumnTitle(WindowHandle list, int32_t column, const char *title);
int Column_GetCount(WindowHandle header, int32_t *count);
// The column's record, the list's; null for an item that has none.
int Column_GetData(WindowHandle header, int32_t item, ColumnStruct **column);
int Column_GetAlign(WindowHandle header, int32_t item, int32_t *align);
int Column_GetWidth(WindowHandle header, int32_t item, int32_t *width);
// A negative width is 0 (hidden, without the record's saved width).
int Column_SetWidth(WindowHandle header, int32_t item, int32_t width);
// Cut to size.
int Column_GetText(WindowHandle header, int32_t item, char *buffer, int32_t size);
int Column_GetOrder(WindowHandle header, int32_t item, int32_t *order);
// Moves the item to that place on the screen, shifting the others.
int Column_SetOrder(WindowHandle header, int32_t item, int32_t order);
// *item is -1 for a place that does not exist; always 1.
int Column_OrderToIndex(WindowHandle header, int32_t order, int32_t *item);
// In the list's viewport coordinates, scrolled as the header is.
int Column_GetRect(WindowHandle header, int32_t item, int32_t *left, int32_t *top, int32_t *right,
                   int32_t *bottom);
// 0 when no item was hit; flags carry COLUMN_HIT_ON_DIVIDER or
// COLUMN_HIT_ON_HIDDEN_DIVIDER.
int Column_HitTest(WindowHandle header, int32_t x, int32_t y, int32_t *item, uint32_t *flags);
// The first item whose title is exactly title.
int Column_Find(WindowHandle header, const char *title, int32_t *item);
// The hit item when it is wider than 0, else the nearest one left of it on
// the screen that is; -1 (and 0) when there is none.
int Column_FindResizable(WindowHandle header, int32_t item, int32_t *resizable);

// ---- Rows and cells --------------------------------------------------------

// Rows are numbered from 0 in the list's order; a call on a row that does
// not exist returns 0. Rows hold their texts, image, tooltip and one data
// pointer that the list never frees itself (see the delete hook).
// Either can only be turned on (0 for off): they are the list's only modes.
int ListView_SetFullRowSelect(WindowHandle list, int32_t on);
int ListView_SetHeaderDragDrop(WindowHandle list, int32_t on);
int ListView_GetItemCount(WindowHandle list, int32_t *count);
int ListView_GetSelectedCount(WindowHandle list, int32_t *count);
// A row past the end is appended; text is the first cell, cut at 259 bytes,
// the other cells empty. *inserted is where it went (-1 when not). 0 when
// the list has no columns or row or image is negative.
int ListView_InsertItem(WindowHandle list, int32_t row, const char *text, int32_t image, void *data,
                        int32_t *inserted);
int ListView_AppendItem(WindowHandle list, const char *text, int32_t image, void *data,
                        int32_t *inserted);
// Removes the row, then gives its data to the delete hook; rows below move up.
int ListView_DeleteItem(WindowHandle list, int32_t row);
int ListView_DeleteAllItems(WindowHandle list);
// 0 when no row is selected.
int ListView_DeleteSelected(WindowHandle list);
// Puts the rows in a new order: row i becomes what row order[i] was
// (order holds every row number once, count of them). The selection, the
// current row and each row's data stay with their rows. 0, nothing moved,
// when order is not such a list.
int ListView_ReorderItems(WindowHandle list, const int32_t *order, int32_t count);
// A hidden row takes no room and cannot stay selected (hiding deselects
// it); it keeps its place, texts and data. 0 when the row does not exist.
int ListView_SetItemHidden(WindowHandle list, int32_t row, int32_t hidden);
int ListView_IsItemHidden(WindowHandle list, int32_t row);
// *data is null when the row does not exist.
int ListView_GetItemData(WindowHandle list, int32_t row, void **data);
// start -1 or 0 searches from the top, otherwise after that row.
int ListView_FindItemByData(WindowHandle list, int32_t start, const void *data, int32_t *row);
int ListView_SetItemImage(WindowHandle list, int32_t row, int32_t image);
int ListView_GetItemImage(WindowHandle list, int32_t row, int32_t *image);
// 1 when the text is not empty; cut to size.
int ListView_GetItemText(WindowHandle list, int32_t row, int32_t sub_item, char *buffer,
                         int32_t size);
// The cell is repainted only when its text changed.
int ListView_SetItemText(WindowHandle list, int32_t row, int32_t sub_item, const char *text);
// The text shown when the pointer rests on the row ("": none).
int ListView_SetItemToolTip(WindowHandle list, int32_t row, const char *text);
// Repaints the whole row, or one cell, for cells the application draws itself.
int ListView_RedrawItem(WindowHandle list, int32_t row);
int ListView_RedrawCell(WindowHandle list, int32_t row, int32_t sub_item);
int ListView_IsItemSelected(WindowHandle list, int32_t row);
int ListView_SelectItem(WindowHandle list, int32_t row, int32_t selected);
int ListView_SelectAll(WindowHandle list);
// In viewport coordinates; an empty rectangle for a row or column that
// does not exist. The text rectangle is the cell less the text's inset.
int ListView_GetCellRect(WindowHandle list, int32_t row, int32_t sub_item, int32_t *left,
                         int32_t *top, int32_t *right, int32_t *bottom);
int ListView_GetCellTextRect(WindowHandle list, int32_t row, int32_t sub_item, int32_t *left,
                             int32_t *top, int32_t *right, int32_t *bottom);

// ---- Push buttons and text boxes -------------------------------------------

// Attach hangs the control's record (with the parent's font) on a
// QPushButton or any widget; 0 when it is already attached (or not a push
// button). The record goes with the widget, or with Detach.
int Button_Attach(WindowHandle button);
int Button_Detach(WindowHandle button);
// Paints the button with painter-backed drawing; 0 when it is hidden.
int Button_Paint(WindowHandle button);
int TextBox_Attach(WindowHandle box);
int TextBox_Detach(WindowHandle box);
