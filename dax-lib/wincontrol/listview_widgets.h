// The Qt objects behind a list control: the model of cell texts, the header
// with its own divider dragging, the delegate that draws cells and the event
// filter that takes the list's keys and presses.
#pragma once

#include "wincontrol/wincontrol.h"

#include <QAbstractTableModel>
#include <QHeaderView>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QTreeView>
#include <string>
#include <vector>

struct ListRow {
    std::vector<std::string> texts; // one per column, by item number
    std::string tip;                // shown over any of its cells; "" none
    int32_t image = 0;
    void *data = nullptr;
};

struct ListColumn {
    std::string title;
    int32_t align = LISTVIEW_ALIGN_LEFT;
    ColumnStruct *record = nullptr; // the header item's data
};

class ListModel : public QAbstractTableModel {
  public:
    explicit ListModel(ListViewStruct *list) : list_(list) {}
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    void InsertRow(int row, ListRow value);
    void RemoveRow(int row);
    void RemoveRows(int first, int last); // first to last, in one change of the model
    void InsertColumn(int column, ListColumn value);
    void RemoveColumn(int column);
    void CellChanged(int row, int column);
    void Reorder(const std::vector<int> &order); // row i becomes old row order[i]

    std::vector<ListRow> rows;
    std::vector<ListColumn> columns;

  private:
    ListViewStruct *list_;
};

class ListHeader : public QHeaderView {
  public:
    ListHeader(QTreeView *list, ListViewStruct *record);

    void TrackBegin();
    void TrackEnd(int commit);
    void TrackDraw();
    void Forget() { record_ = nullptr; } // the list was detached

  protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    bool event(QEvent *event) override;

  private:
    QTreeView *list_;
    ListViewStruct *record_;
};

class ListDelegate : public QStyledItemDelegate {
  public:
    ListDelegate(QTreeView *list, ListModel *model)
        : QStyledItemDelegate(list), list_(list), model_(model) {}
    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;
    // Shows a row's tooltip wrapped (ListView_WrappedToolTip).
    bool helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                   const QModelIndex &index) override;

  private:
    QTreeView *list_;
    ListModel *model_;
};

// Stands in for the list's replaced procedure; owns the model.
class ListEvents : public QObject {
  public:
    ListEvents(QTreeView *list, ListViewStruct *record);
    ~ListEvents() override;
    bool eventFilter(QObject *watched, QEvent *event) override;

    QPointer<QTreeView> list;
    ListModel *model;
    QPointer<ListHeader> header;
};

// A tooltip's text as the list shows it: rich text that wraps within the
// screen, its lines kept, and a break allowed after each '/', '?', '&' and
// '=' and every 40 characters of a run without one (an address of 600
// characters is no line of 600).
QString ListView_WrappedToolTip(const QString &text);

// The list's record, quietly null for a window without one.
ListViewStruct *ListView_RecordOf(WindowHandle list);
ListModel *ListView_ModelOf(WindowHandle list);
