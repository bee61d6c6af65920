// The list control: attaching to a tree view, the model of cell texts, rows
// and the list's keys and presses.
#include "wincontrol/listview_widgets.h"

#include "dax-core/dax-core.h"
#include "dax-str/dax-str.h"

#include <QItemSelection>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QMouseEvent>

// ListView_RecordOf compares a record's type pointer with this array's address, not its text, so
// only records stamped by ListView_Attach are accepted.
const char LISTVIEW_TYPE[] = "ListViewStruct (wincontrol.cpp)";

// ---- Model -----------------------------------------------------------------

int ListModel::rowCount(const QModelIndex &parent) const {
    // The list is flat: only the invisible root has children, so any valid parent has no rows or
    // columns and the tree view nests nothing.
    return parent.isValid() ? 0 : (int)rows.size();
}

int ListModel::columnCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : (int)columns.size();
}

// Any value other than right or centre aligns left; vertical centring is always added.
static Qt::Alignment AlignmentOf(int32_t align) {
    int horizontal = align == LISTVIEW_ALIGN_RIGHT    ? Qt::AlignRight
                     : align == LISTVIEW_ALIGN_CENTER ? Qt::AlignHCenter
                                                      : Qt::AlignLeft;
    return Qt::Alignment(horizontal | Qt::AlignVCenter);
}

// Only the row and column are bounds-checked; texts is indexed by column without a check of its
// own, which holds because InsertRow, InsertColumn and RemoveColumn keep one text per column in
// every row.
QVariant ListModel::data(const QModelIndex &index, int role) const {
    if (!index.isValid() || index.row() >= (int)rows.size() ||
        index.column() >= (int)columns.size())
        return QVariant();
    const ListRow &row = rows[index.row()];
    if (role == Qt::DisplayRole)
        return QString::fromUtf8(row.texts[index.column()].c_str());
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue(AlignmentOf(columns[index.column()].align));
    if (role == Qt::ToolTipRole && !row.tip.empty())
        return QString::fromUtf8(row.tip.c_str());
    // An icon shows only in the first column and only while a small image list exists; an image
    // index the list cannot resolve shows none.
    if (role == Qt::DecorationRole && index.column() == 0 && list_->smallImages) {
        const QIcon *icon = nullptr;
        if (Window_GetImageListIcon(list_->smallImages, row.image, &icon))
            return *icon;
    }
    return QVariant();
}

QVariant ListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= (int)columns.size())
        return QVariant();
    if (role == Qt::DisplayRole)
        return QString::fromUtf8(columns[section].title.c_str());
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue(AlignmentOf(columns[section].align));
    return QVariant();
}

Qt::ItemFlags ListModel::flags(const QModelIndex &index) const {
    // Cells are enabled and selectable but never editable.
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}

// The row's texts are sized to the column count so data() can index any column; row must lie in
// 0..size, which ListView_InsertItem ensures by clamping.
void ListModel::InsertRow(int row, ListRow value) {
    value.texts.resize(columns.size());
    beginInsertRows(QModelIndex(), row, row);
    rows.insert(rows.begin() + row, std::move(value));
    endInsertRows();
}

void ListModel::RemoveRow(int row) {
    RemoveRows(row, row);
}

// first and last are inclusive, and one begin/end pair makes the view lay out once for the whole
// range.
void ListModel::RemoveRows(int first, int last) {
    beginRemoveRows(QModelIndex(), first, last);
    rows.erase(rows.begin() + first, rows.begin() + last + 1);
    // A list emptied of thousands of rows gives their room back.
    if (rows.capacity() > 1024 && rows.size() < rows.capacity() / 4)
        rows.shrink_to_fit();
    endRemoveRows();
}

// order[at] is the old index of the row that moves to position at; place is the reverse map from
// old to new. With order {2,0,1}, place becomes {1,2,0}. order must be a permutation of all rows,
// which ListView_ReorderItems checks.
void ListModel::Reorder(const std::vector<int> &order) {
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    std::vector<int> place(order.size());
    std::vector<ListRow> moved;
    moved.reserve(rows.size());
    for (size_t at = 0; at < order.size(); at++) {
        place[(size_t)order[at]] = (int)at;
        moved.push_back(std::move(rows[(size_t)order[at]]));
    }
    rows = std::move(moved);
    // The selection and the current row follow their rows.
    QModelIndexList before = persistentIndexList(), after;
    for (const QModelIndex &index : before)
        after.append(this->index(place[(size_t)index.row()], index.column()));
    changePersistentIndexList(before, after);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

// Every row gets an empty text at the same position, keeping one text per column.
void ListModel::InsertColumn(int column, ListColumn value) {
    beginInsertColumns(QModelIndex(), column, column);
    columns.insert(columns.begin() + column, std::move(value));
    for (ListRow &row : rows)
        row.texts.insert(row.texts.begin() + column, std::string());
    endInsertColumns();
}

void ListModel::RemoveColumn(int column) {
    beginRemoveColumns(QModelIndex(), column, column);
    columns.erase(columns.begin() + column);
    for (ListRow &row : rows)
        row.texts.erase(row.texts.begin() + column);
    endRemoveColumns();
}

void ListModel::CellChanged(int row, int column) {
    QModelIndex at = index(row, column);
    emit dataChanged(at, at);
}

// ---- Events ----------------------------------------------------------------

ListEvents::ListEvents(QTreeView *view, ListViewStruct *record)
    : list(view), model(new ListModel(record)), header(nullptr) {}

ListEvents::~ListEvents() {
    delete model;
}

bool ListEvents::eventFilter(QObject *watched, QEvent *event) {
    // list is cleared by the destroyed handler in ListView_Attach, so events arriving while the
    // widget is taken down pass through untouched.
    if (!list)
        return false;
    if (watched == list->viewport() && event->type() == QEvent::MouseButtonPress &&
        static_cast<QMouseEvent *>(event)->button() == Qt::RightButton)
        return true; // a right press changes no selection
    // Only key presses on the view itself are handled; everything else goes on unchanged.
    if (watched != list || event->type() != QEvent::KeyPress)
        return false;
    auto *key = static_cast<QKeyEvent *>(event);
    // The keypad's decimal key, reported as period or comma, deletes the selection just as Delete
    // does.
    bool keypad_decimal = (key->modifiers() & Qt::KeypadModifier) &&
                          (key->key() == Qt::Key_Period || key->key() == Qt::Key_Comma);
    if (key->key() == Qt::Key_Delete || keypad_decimal) {
        ListView_DeleteSelected(list);
        return true;
    }
    // Ctrl+A goes through ListView_SelectAll, so hidden rows are left out.
    if (key->key() == Qt::Key_A && (key->modifiers() & Qt::ControlModifier)) {
        ListView_SelectAll(list);
        return true;
    }
    return false;
}

// Gives null for a null handle, a window without user data, or user data not stamped with
// LISTVIEW_TYPE, so every call on a window that is not an attached list gets null.
ListViewStruct *ListView_RecordOf(WindowHandle list) {
    if (!list)
        return nullptr;
    void *data = nullptr;
    Window_GetUserData(list, &data);
    auto *record = (ListViewStruct *)data;
    return record && record->type == LISTVIEW_TYPE ? record : nullptr;
}

ListModel *ListView_ModelOf(WindowHandle list) {
    ListViewStruct *record = ListView_RecordOf(list);
    return record ? static_cast<ListEvents *>(record->events)->model : nullptr;
}

// qobject_cast gives null for any widget that is not a QTreeView.
static QTreeView *ViewOf(WindowHandle list) {
    return qobject_cast<QTreeView *>(list);
}

// ---- Attaching -------------------------------------------------------------

static void FreeRecord(ListViewStruct *record) {
    // Tears down in order: rows, columns and their ColumnStruct records, then the view's hooks
    // into the events object, then the events object with its model, and last the image lists,
    // font and record.
    auto *events = static_cast<ListEvents *>(record->events);
    if (events) {
        ListModel *model = events->model;
        while (!model->rows.empty())
            model->RemoveRow((int)model->rows.size() - 1);
        while (!model->columns.empty()) {
            // The column's record is taken before RemoveColumn erases the entry that holds it.
            ColumnStruct *column = model->columns.back().record;
            model->RemoveColumn((int)model->columns.size() - 1);
            if (column)
                MEMORY_FREE(&column, sizeof(ColumnStruct));
        }
        if (events->header)
            events->header->Forget();
        if (events->list) {
            events->list->removeEventFilter(events);
            events->list->viewport()->removeEventFilter(events);
            // The view lets go of the model before it is deleted together with events.
            events->list->setModel(nullptr);
            Window_SetUserData(events->list, nullptr);
        }
        delete events;
    }
    if (record->smallImages)
        Window_DestroyImageList(&record->smallImages);
    if (record->largeImages)
        Window_DestroyImageList(&record->largeImages);
    if (record->font)
        Font_Destroy(&record->font);
    MEMORY_FREE(&record, sizeof(ListViewStruct));
}

// Returns 0 when the handle is not a QTreeView, is already attached, or the record cannot be
// allocated; otherwise it builds the record, model, header and delegate and returns 1.
int ListView_Attach(WindowHandle list) {
    QTreeView *view = ViewOf(list);
    if (!view || ListView_RecordOf(list))
        return 0;
    auto *record = (ListViewStruct *)MEMORY_ALLOC(sizeof(ListViewStruct));
    if (!record)
        return 0;
    record->type = LISTVIEW_TYPE;
    record->eraseColor = LISTVIEW_NO_ERASE_COLOR;
    // -1 marks no divider drag in progress; ListHeader starts tracking only for a column of 0 or
    // more.
    record->trackColumn = -1;
    DrawingObject font = nullptr;
    Font_Create(&record->font);
    // The font is taken from the parent widget when there is one, else from the view itself.
    Window_GetFont(view->parentWidget() ? view->parentWidget() : view, &font);
    Font_SetHandle(record->font, font);
    Window_CreateImageList(&record->smallImages, 16, 16, 1, 0);
    Window_CreateImageList(&record->largeImages, 32, 32, 1, 0);
    Window_SetImageListBkColor(record->smallImages, 1);
    Window_SetImageListBkColor(record->largeImages, 1);

    auto *events = new ListEvents(view, record);
    record->events = events;
    // From here on, ListView_RecordOf(list) finds this record.
    Window_SetUserData(list, record);
    view->setRootIsDecorated(false);
    view->setItemsExpandable(false);
    view->setUniformRowHeights(true);
    view->setAllColumnsShowFocus(true);
    view->setSortingEnabled(false);
    view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    // The 16-pixel icon size matches the small image list, the only one the model's icons come
    // from.
    view->setIconSize(QSize(16, 16));
    view->setModel(events->model);
    // The ListHeader replaces the tree view's own header and handles divider dragging itself.
    events->header = new ListHeader(view, record);
    view->setHeader(events->header);
    // The delegate sends each cell's painting through ListView_OnCustomDraw.
    view->setItemDelegate(new ListDelegate(view, events->model));
    view->installEventFilter(events);
    view->viewport()->installEventFilter(events);
    // The widget still gets events while it is taken down: unhook first.
    QObject::connect(view, &QObject::destroyed, events, [record](QObject *object) {
        auto *list_events = static_cast<ListEvents *>(record->events);
        // With list null, FreeRecord skips removing filters and unsetting the model on a widget
        // that is going away.
        list_events->list = nullptr;
        object->removeEventFilter(list_events);
        Window_SetUserData(static_cast<QWidget *>(object), nullptr);
        FreeRecord(record);
    });
    return 1;
}

int ListView_Detach(WindowHandle list) {
    ListViewStruct *record = ListView_RecordOf(list);
    DEBUG_ASSERT_TYPE(record, LISTVIEW_TYPE);
    // Deleting the events object inside FreeRecord also drops the destroyed connection, whose
    // context it is, so the record is not freed a second time when the widget goes.
    FreeRecord(record);
    return 1;
}

int ListView_SetCellDrawHook(WindowHandle list, int32_t value, ListViewCellDrawHook hook) {
    ListViewStruct *record = ListView_RecordOf(list);
    DEBUG_ASSERT_TYPE(record, LISTVIEW_TYPE);
    // value is handed back to the hook on every call from ListView_OnCustomDraw; a null hook
    // switches it off.
    record->cellDrawValue = value;
    record->cellDrawHook = hook;
    return 1;
}

int ListView_SetItemDeleteHook(WindowHandle list, ListViewItemDeleteHook hook) {
    ListViewStruct *record = ListView_RecordOf(list);
    DEBUG_ASSERT_TYPE(record, LISTVIEW_TYPE);
    // The hook is called with a row's data pointer after that row has left the model, by
    // ListView_DeleteItem, ListView_DeleteAllItems and ListView_DeleteSelected.
    record->itemDeleteHook = hook;
    return 1;
}

int ListView_SetColumnClickHook(WindowHandle list, ListViewColumnClickHook hook) {
    ListViewStruct *record = ListView_RecordOf(list);
    DEBUG_ASSERT_TYPE(record, LISTVIEW_TYPE);
    record->columnClickHook = hook;
    auto *view = static_cast<QTreeView *>(list);
    // Sections are clickable only while a hook is set, and older sectionClicked connections are
    // dropped first so the handler is never connected twice.
    view->header()->setSectionsClickable(hook != nullptr);
    QObject::disconnect(view->header(), &QHeaderView::sectionClicked, nullptr, nullptr);
    if (hook)
        QObject::connect(view->header(), &QHeaderView::sectionClicked, view, [view](int column) {
            // The record is looked up at click time, so a hook changed later, or a list no longer
            // attached, is respected.
            ListViewStruct *now = ListView_RecordOf(view);
            if (now && now->columnClickHook)
                now->columnClickHook(view, column);
        });
    return 1;
}

int ListView_SetSortIndicator(WindowHandle list, int32_t column, int32_t descending) {
    ListViewStruct *record = ListView_RecordOf(list);
    DEBUG_ASSERT_TYPE(record, LISTVIEW_TYPE);
    QHeaderView *header = static_cast<QTreeView *>(list)->header();
    // A negative column hides the indicator.
    header->setSortIndicatorShown(column >= 0);
    header->setSortIndicator(column, descending ? Qt::DescendingOrder : Qt::AscendingOrder);
    return 1;
}

int ListView_ReorderItems(WindowHandle list, const int32_t *order, int32_t count) {
    ListModel *model = ListView_ModelOf(list);
    DEBUG_ASSERT_POINTER(model);
    // order must hold one entry per row; a duplicate or out-of-range entry returns 0 with the rows
    // untouched: for 3 rows, {0,0,2} fails at the second 0.
    if (count != (int32_t)model->rows.size() || (count > 0 && !order))
        return 0;
    std::vector<int> rows(order, order + count);
    std::vector<bool> seen((size_t)count, false);
    for (int row : rows) {
        if (row < 0 || row >= count || seen[(size_t)row])
            return 0;
        seen[(size_t)row] = true;
    }
    model->Reorder(rows);
    return 1;
}

int ListView_AddIcon(WindowHandle list, const QIcon *icon, int32_t which, int32_t *index) {
    ListViewStruct *record = ListView_RecordOf(list);
    DEBUG_ASSERT_TYPE(record, LISTVIEW_TYPE);
    DEBUG_ASSERT_POINTER(index);
    *index = 0;
    // which 1 selects the large list; any other value the small one.
    return Window_AddImageListIcon(which == 1 ? record->largeImages : record->smallImages, icon,
                                   index);
}

int ListView_SetFullRowSelect(WindowHandle list, int32_t on) {
    QTreeView *view = ViewOf(list);
    // Only switching on is done; row selection is already set by ListView_Attach, and on = 0
    // returns 0.
    if (!view || !on)
        return 0;
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    return 1;
}

int ListView_SetHeaderDragDrop(WindowHandle list, int32_t on) {
    QTreeView *view = ViewOf(list);
    if (!view || !on)
        return 0;
    view->header()->setSectionsMovable(true);
    return 1;
}

// ---- Rows and cells --------------------------------------------------------

int ListView_GetItemCount(WindowHandle list, int32_t *count) {
    DEBUG_ASSERT_POINTER(count);
    ListModel *model = ListView_ModelOf(list);
    *count = model ? (int32_t)model->rows.size() : 0;
    return model != nullptr;
}

int ListView_GetSelectedCount(WindowHandle list, int32_t *count) {
    DEBUG_ASSERT_POINTER(count);
    QTreeView *view = ViewOf(list);
    *count =
        view && view->selectionModel() ? (int32_t)view->selectionModel()->selectedRows().size() : 0;
    return 1;
}

int ListView_InsertItem(WindowHandle list, int32_t row, const char *text, int32_t image, void *data,
                        int32_t *inserted) {
    DEBUG_ASSERT_POINTER(text);
    ListModel *model = ListView_ModelOf(list);
    if (inserted)
        *inserted = -1;
    // A negative row or image, or a list without columns, fails with *inserted left at -1; a row
    // past the end is clamped to append.
    if (!model || row < 0 || image < 0 || model->columns.empty())
        return 0;
    if (row > (int32_t)model->rows.size())
        row = (int32_t)model->rows.size();
    ListRow value;
    value.image = image;
    value.data = data;
    value.texts.resize(model->columns.size());
    char cut[260];
    // The first column's text is cut to fit the 260-byte buffer; the other columns start empty.
    String_CopyN(cut, text, sizeof(cut));
    value.texts[0] = cut;
    model->InsertRow(row, std::move(value));
    if (inserted)
        *inserted = row;
    return 1;
}

int ListView_AppendItem(WindowHandle list, const char *text, int32_t image, void *data,
                        int32_t *inserted) {
    int32_t count = 0;
    ListView_GetItemCount(list, &count);
    // count + 1 is past the end, which ListView_InsertItem clamps to count, so the new row lands
    // last.
    return ListView_InsertItem(list, count + 1, text, image, data, inserted);
}

int ListView_DeleteItem(WindowHandle list, int32_t row) {
    ListModel *model = ListView_ModelOf(list);
    if (!model || row < 0 || row >= (int32_t)model->rows.size())
        return 0;
    // The data pointer is read before removal because the row is gone afterwards; the hook sees it
    // only once the model no longer holds it.
    void *data = model->rows[row].data;
    model->RemoveRow(row);
    ListViewStruct *record = ListView_RecordOf(list);
    if (record->itemDeleteHook)
        record->itemDeleteHook(list, data);
    return 1;
}

// Removes the rows first to last in one change of the model (a thousand
// rows one by one cost the view a thousand relayouts), then tells the
// delete hook of each, last first.
static void DeleteRange(WindowHandle list, ListModel *model, int32_t first, int32_t last) {
    std::vector<void *> gone;
    for (int32_t row = last; row >= first; row--)
        gone.push_back(model->rows[(size_t)row].data);
    model->RemoveRows(first, last);
    ListViewStruct *record = ListView_RecordOf(list);
    if (record->itemDeleteHook)
        for (void *data : gone)
            record->itemDeleteHook(list, data);
}

int ListView_DeleteAllItems(WindowHandle list) {
    ListModel *model = ListView_ModelOf(list);
    if (!model)
        return 0;
    if (!model->rows.empty())
        DeleteRange(list, model, 0, (int32_t)model->rows.size() - 1);
    return 1;
}

int ListView_DeleteSelected(WindowHandle list) {
    QTreeView *view = ViewOf(list);
    ListModel *model = ListView_ModelOf(list);
    if (!view || !model || !view->selectionModel() || !view->selectionModel()->hasSelection())
        return 0;
    // The selected rows as runs, removed from the last run up so the others
    // keep their numbers.
    std::vector<std::pair<int32_t, int32_t>> runs;
    // Scanning bottom-up, a selected row directly above the current run extends it: selected rows
    // 1, 2 and 5 give runs {5,5} then {1,2}, and deleting {5,5} first leaves rows 1 and 2 where
    // they were.
    for (int32_t row = (int32_t)model->rows.size() - 1; row >= 0; row--) {
        if (!view->selectionModel()->isRowSelected(row, QModelIndex()))
            continue;
        if (!runs.empty() && runs.back().first == row + 1)
            runs.back().first = row;
        else
            runs.push_back({row, row});
    }
    for (const auto &[first, last] : runs)
        DeleteRange(list, model, first, last);
    return 1;
}

int ListView_GetItemData(WindowHandle list, int32_t row, void **data) {
    DEBUG_ASSERT_POINTER(data);
    ListModel *model = ListView_ModelOf(list);
    *data = nullptr;
    if (!model || row < 0 || row >= (int32_t)model->rows.size())
        return 0;
    *data = model->rows[row].data;
    return 1;
}

int ListView_FindItemByData(WindowHandle list, int32_t start, const void *data, int32_t *row) {
    DEBUG_ASSERT_POINTER(row);
    ListModel *model = ListView_ModelOf(list);
    *row = -1;
    if (!model)
        return 0;
    // A positive start searches from the row after it; zero or below starts at row 0. Data is
    // matched by pointer, and a miss leaves *row at -1 and returns 0.
    for (int32_t i = start <= 0 ? 0 : start + 1; i < (int32_t)model->rows.size(); i++)
        if (model->rows[i].data == data) {
            *row = i;
            return 1;
        }
    return 0;
}

int ListView_SetItemImage(WindowHandle list, int32_t row, int32_t image) {
    ListModel *model = ListView_ModelOf(list);
    if (!model || row < 0 || row >= (int32_t)model->rows.size())
        return 0;
    if (model->rows[row].image != image) {
        model->rows[row].image = image;
        // Only column 0 is repainted, since only it shows an icon, and only when the image really
        // changed.
        model->CellChanged(row, 0);
    }
    return 1;
}

int ListView_GetItemImage(WindowHandle list, int32_t row, int32_t *image) {
    DEBUG_ASSERT_POINTER(image);
    ListModel *model = ListView_ModelOf(list);
    if (!model || row < 0 || row >= (int32_t)model->rows.size())
        return 0;
    *image = model->rows[row].image;
    return 1;
}

int ListView_GetItemText(WindowHandle list, int32_t row, int32_t sub_item, char *buffer,
                         int32_t size) {
    DEBUG_ASSERT_POINTER(buffer);
    ListModel *model = ListView_ModelOf(list);
    // The buffer is emptied first, so every failure leaves an empty string when size allows; an
    // empty cell also returns 0.
    if (size > 0)
        buffer[0] = 0;
    if (!model || row < 0 || row >= (int32_t)model->rows.size() || sub_item < 0 ||
        sub_item >= (int32_t)model->columns.size())
        return 0;
    String_CopyN(buffer, model->rows[row].texts[sub_item].c_str(), size);
    return buffer[0] != 0;
}

int ListView_SetItemText(WindowHandle list, int32_t row, int32_t sub_item, const char *text) {
    DEBUG_ASSERT_POINTER(text);
    ListModel *model = ListView_ModelOf(list);
    if (!model || row < 0 || row >= (int32_t)model->rows.size() || sub_item < 0 ||
        sub_item >= (int32_t)model->columns.size())
        return 0;
    std::string &cell = model->rows[row].texts[sub_item];
    // Contents are compared so repeated writes of the same text cause no repaint.
    if (cell != text) {
        cell = text;
        model->CellChanged(row, sub_item);
    }
    return 1;
}

int ListView_SetItemToolTip(WindowHandle list, int32_t row, const char *text) {
    DEBUG_ASSERT_POINTER(text);
    ListModel *model = ListView_ModelOf(list);
    if (!model || row < 0 || row >= (int32_t)model->rows.size())
        return 0;
    // No repaint is needed: helpEvent reads the tip on the next hover.
    model->rows[row].tip = text;
    return 1;
}

int ListView_RedrawItem(WindowHandle list, int32_t row) {
    ListModel *model = ListView_ModelOf(list);
    if (!model || row < 0 || row >= (int32_t)model->rows.size() || model->columns.empty())
        return 0;
    // The whole row, first column to last, is signalled as changed.
    emit model->dataChanged(model->index(row, 0),
                            model->index(row, (int)model->columns.size() - 1));
    return 1;
}

int ListView_RedrawCell(WindowHandle list, int32_t row, int32_t sub_item) {
    ListModel *model = ListView_ModelOf(list);
    if (!model || row < 0 || row >= (int32_t)model->rows.size() || sub_item < 0 ||
        sub_item >= (int32_t)model->columns.size())
        return 0;
    model->CellChanged(row, sub_item);
    return 1;
}

int ListView_IsItemSelected(WindowHandle list, int32_t row) {
    QTreeView *view = ViewOf(list);
    ListModel *model = ListView_ModelOf(list);
    if (!view || !model || !view->selectionModel())
        return 0;
    return view->selectionModel()->isRowSelected(row, QModelIndex());
}

int ListView_SelectItem(WindowHandle list, int32_t row, int32_t selected) {
    QTreeView *view = ViewOf(list);
    ListModel *model = ListView_ModelOf(list);
    if (!view || !model || row < 0 || row >= (int32_t)model->rows.size())
        return 0;
    // The Rows flag selects or deselects the whole row; other rows keep their state.
    view->selectionModel()->select(
        model->index(row, 0),
        (selected ? QItemSelectionModel::Select : QItemSelectionModel::Deselect) |
            QItemSelectionModel::Rows);
    return 1;
}

int ListView_SetItemHidden(WindowHandle list, int32_t row, int32_t hidden) {
    QTreeView *view = ViewOf(list);
    ListModel *model = ListView_ModelOf(list);
    if (!view || !model || row < 0 || row >= (int32_t)model->rows.size())
        return 0;
    // A row is deselected before hiding, so a hidden row never stays selected.
    if (hidden)
        ListView_SelectItem(list, row, 0);
    if (view->isRowHidden(row, QModelIndex()) != (hidden != 0))
        view->setRowHidden(row, QModelIndex(), hidden != 0);
    return 1;
}

int ListView_IsItemHidden(WindowHandle list, int32_t row) {
    QTreeView *view = ViewOf(list);
    ListModel *model = ListView_ModelOf(list);
    return view && model && row >= 0 && row < (int32_t)model->rows.size() &&
                   view->isRowHidden(row, QModelIndex())
               ? 1
               : 0;
}

// Every row shown: a hidden one is never selected.
int ListView_SelectAll(WindowHandle list) {
    QTreeView *view = ViewOf(list);
    ListModel *model = ListView_ModelOf(list);
    if (!view || !model)
        return 0;
    // columns is the last column index, -1 with no columns, which is clamped to 0 below.
    int32_t count = (int32_t)model->rows.size(), columns = model->columnCount() - 1;
    QItemSelection shown;
    // Each pass skips hidden rows and then takes one run of shown rows as a range: shown rows 0–1
    // and 3–4 with row 2 hidden give two ranges.
    for (int32_t row = 0; row < count;) {
        while (row < count && view->isRowHidden(row, QModelIndex()))
            row++;
        int32_t first = row;
        while (row < count && !view->isRowHidden(row, QModelIndex()))
            row++;
        if (row > first)
            shown.select(model->index(first, 0), model->index(row - 1, columns < 0 ? 0 : columns));
    }
    // ClearAndSelect drops any earlier selection, hidden rows included.
    view->selectionModel()->select(shown, QItemSelectionModel::ClearAndSelect);
    return 1;
}

int ListView_GetCellRect(WindowHandle list, int32_t row, int32_t sub_item, int32_t *left,
                         int32_t *top, int32_t *right, int32_t *bottom) {
    QTreeView *view = ViewOf(list);
    ListModel *model = ListView_ModelOf(list);
    if (!view || !model)
        return 0;
    // visualRect gives the cell in viewport coordinates; right and bottom are made one past the
    // last pixel.
    QRect rect = view->visualRect(model->index(row, sub_item));
    *left = rect.left();
    *top = rect.top();
    *right = rect.left() + rect.width();
    *bottom = rect.top() + rect.height();
    return 1;
}

// The edge width of the classic look, the text's inset on either side.
static const int32_t EDGE_WIDTH = 2;

int ListView_GetCellTextRect(WindowHandle list, int32_t row, int32_t sub_item, int32_t *left,
                             int32_t *top, int32_t *right, int32_t *bottom) {
    if (!ListView_GetCellRect(list, row, sub_item, left, top, right, bottom))
        return 0;
    *left += 3 * EDGE_WIDTH;
    *right -= 3 * EDGE_WIDTH;
    return 1;
}
