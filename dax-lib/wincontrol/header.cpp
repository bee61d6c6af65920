// The list's header: its own divider dragging with a sizing cursor, a ghost
// line drawn by inverting the pixels under it (or live resizing when the
// style resizes opaquely), hidden (zero-width) columns skipped, and the
// column menu on a right click.
#include "wincontrol/listview_widgets.h"

#include "dax-core/dax-core.h"

#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>

ListHeader::ListHeader(QTreeView *list, ListViewStruct *record)
    : QHeaderView(Qt::Horizontal, list), list_(list), record_(record) {
    // Dividers are dragged here, not by the header itself.
    setSectionResizeMode(QHeaderView::Fixed);
    setMinimumSectionSize(0);
    setStretchLastSection(false);
    setSectionsClickable(false);
    setSortIndicatorShown(false);
    setMouseTracking(true);
}

void ListHeader::paintEvent(QPaintEvent *event) {
    QHeaderView::paintEvent(event);
    if (!record_ || !record_->ghostVisible)
        return;
    QPainter painter(viewport());
    painter.setCompositionMode(QPainter::RasterOp_NotDestination);
    painter.fillRect(QRect(record_->ghostX, 0, 1, viewport()->height()), Qt::black);
}

// Draws the ghost line where the divider would be, or erases it: a second
// draw restores the pixels, as an inverting pen does.
void ListHeader::TrackDraw() {
    int32_t left = 0, top = 0, right = 0, bottom = 0;
    if (!Column_GetRect(this, record_->trackColumn, &left, &top, &right, &bottom))
        return;
    int32_t moved = right + (record_->trackPoint[0] - record_->trackStartPoint[0]);
    int32_t x = moved > left ? moved : left;
    if (record_->ghostVisible) {
        record_->ghostVisible = 0;
        viewport()->update(QRect(record_->ghostX, 0, 1, viewport()->height()));
    } else {
        record_->ghostVisible = 1;
        record_->ghostX = x;
        viewport()->update(QRect(x, 0, 1, viewport()->height()));
    }
}

// The press's implicit grab keeps the mouse with the header during a drag.
void ListHeader::TrackBegin() {
    record_->trackStartWidth = sectionSize(record_->trackColumn);
    record_->fullDrag = style()->styleHint(QStyle::SH_Splitter_OpaqueResize, nullptr, this) ? 1 : 0;
    record_->trackPoint[0] = record_->trackStartPoint[0];
    record_->trackPoint[1] = record_->trackStartPoint[1];
    if (!record_->fullDrag)
        TrackDraw();
}

void ListHeader::TrackEnd(int commit) {
    if (record_->trackColumn < 0)
        return;
    int32_t column = record_->trackColumn;
    if (!record_->fullDrag)
        TrackDraw();
    if (commit && !record_->fullDrag) {
        int32_t width =
            record_->trackStartWidth + (record_->trackEndPoint[0] - record_->trackStartPoint[0]);
        resizeSection(column, width > 0 ? width : 0);
    }
    if (!commit && record_->fullDrag)
        resizeSection(column, record_->trackStartWidth);
    record_->trackColumn = -1;
}

void ListHeader::mousePressEvent(QMouseEvent *event) {
    if (record_ && event->button() == Qt::LeftButton) {
        QPoint at = event->position().toPoint();
        int32_t item = -1, column = -1;
        uint32_t flags = 0;
        Column_HitTest(this, at.x(), at.y(), &item, &flags);
        if (flags & (COLUMN_HIT_ON_DIVIDER | COLUMN_HIT_ON_HIDDEN_DIVIDER)) {
            Column_FindResizable(this, item, &column);
            record_->trackColumn = column;
            if (column >= 0) {
                record_->trackStartPoint[0] = at.x();
                record_->trackStartPoint[1] = at.y();
                TrackBegin();
                return;
            }
        }
    }
    QHeaderView::mousePressEvent(event);
}

void ListHeader::mouseMoveEvent(QMouseEvent *event) {
    if (!record_)
        return QHeaderView::mouseMoveEvent(event);
    QPoint at = event->position().toPoint();
    if (record_->trackColumn >= 0) {
        if (record_->fullDrag) {
            int32_t width = record_->trackStartWidth + (at.x() - record_->trackStartPoint[0]);
            resizeSection(record_->trackColumn, width > 0 ? width : 0);
        } else {
            TrackDraw();
            record_->trackPoint[0] = at.x();
            record_->trackPoint[1] = at.y();
            TrackDraw();
        }
        return;
    }
    int32_t item = -1;
    uint32_t flags = 0;
    Column_HitTest(this, at.x(), at.y(), &item, &flags);
    if (flags & (COLUMN_HIT_ON_DIVIDER | COLUMN_HIT_ON_HIDDEN_DIVIDER))
        setCursor(Qt::SplitHCursor);
    else
        setCursor(Qt::ArrowCursor);
    QHeaderView::mouseMoveEvent(event);
}

void ListHeader::mouseReleaseEvent(QMouseEvent *event) {
    if (record_ && record_->trackColumn >= 0 && event->button() == Qt::LeftButton) {
        record_->trackEndPoint[0] = (int32_t)event->position().x();
        record_->trackEndPoint[1] = (int32_t)event->position().y();
        TrackEnd(1);
        return;
    }
    QHeaderView::mouseReleaseEvent(event);
}

// A double-click on a divider fits the column to its contents; on the
// divider of a hidden column, that hidden column.
void ListHeader::mouseDoubleClickEvent(QMouseEvent *event) {
    QPoint at = event->position().toPoint();
    int32_t item = -1;
    uint32_t flags = 0;
    Column_HitTest(this, at.x(), at.y(), &item, &flags);
    if (record_ && (flags & (COLUMN_HIT_ON_DIVIDER | COLUMN_HIT_ON_HIDDEN_DIVIDER))) {
        list_->resizeColumnToContents(item);
        return;
    }
    QHeaderView::mouseDoubleClickEvent(event);
}

void ListHeader::contextMenuEvent(QContextMenuEvent *event) {
    if (!record_)
        return;
    ListView_ShowHeaderMenu(list_, event->globalPos().x(), event->globalPos().y());
}

// Losing the window's activation, or Escape, cancels a drag.
bool ListHeader::event(QEvent *event) {
    if (record_ && record_->trackColumn >= 0) {
        bool cancel = event->type() == QEvent::WindowDeactivate ||
                      (event->type() == QEvent::KeyPress &&
                       static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape);
        if (cancel)
            TrackEnd(0);
    }
    return QHeaderView::event(event);
}
