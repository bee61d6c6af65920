// The keyboard and mouse of the window as a desktop user expects them:
// Ctrl+Q and Ctrl+W, and on the list Return or a double-click to open,
// Ctrl+C and Ctrl+V for addresses, Shift+F10 or the Menu key for the row
// menu, and a row selected when Tab enters the list.
#include "main/gui.h"

#include <QAbstractScrollArea>
#include <QClipboard>
#include <QDialog>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QShortcut>
#include <QTreeView>

namespace {

QTreeView *ListOf(WindowHandle window) {
    WindowHandle list = nullptr;
    Window_GetItem(window, IDC_LIST, &list);
    return qobject_cast<QTreeView *>(list);
}

// The row menu at a place of the list's viewport.
void ShowMenuAt(WindowHandle window, QTreeView *list, const QPoint &at) {
    QMenu *menu = TovaskGui_MakeRowMenu(window);
    menu->exec(list->viewport()->mapToGlobal(at));
    delete menu;
}

class ListKeys : public QObject {
  public:
    ListKeys(WindowHandle window, QTreeView *list) : QObject(list), window_(window), list_(list) {}

  protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (watched != list_)
            return false;
        if (event->type() == QEvent::FocusIn) {
            SelectCurrent();
            return false;
        }
        if (event->type() != QEvent::KeyPress)
            return false;
        auto *key = static_cast<QKeyEvent *>(event);
        bool control = key->modifiers() & Qt::ControlModifier;
        if (control && key->key() == Qt::Key_C)
            TovaskGui_CopySelected(window_, 0); // every selected row's address
        else if (control && key->key() == Qt::Key_V)
            TovaskGui_PasteAddresses(window_);
        else if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)
            TovaskGui_OpenSelected(window_, 0);
        else if (key->key() == Qt::Key_Menu ||
                 (key->key() == Qt::Key_F10 && (key->modifiers() & Qt::ShiftModifier)))
            MenuOnCurrent();
        else
            return false;
        return true;
    }

  private:
    // Entering the list with nothing selected selects the current row, so
    // what the keys act on is what is shown.
    void SelectCurrent() {
        if (!list_->model() || list_->model()->rowCount() == 0 ||
            list_->selectionModel()->hasSelection())
            return;
        QModelIndex current = list_->currentIndex();
        if (!current.isValid())
            current = list_->model()->index(0, 0);
        list_->setCurrentIndex(current); // selects it too
    }
    void MenuOnCurrent() {
        SelectCurrent();
        QRect at = list_->visualRect(list_->currentIndex());
        ShowMenuAt(window_, list_, at.isValid() ? at.bottomLeft() : QPoint(0, 0));
    }

    WindowHandle window_;
    QTreeView *list_;
};

} // namespace

int TovaskGui_AttachKeys(WindowHandle window) {
    QTreeView *list = ListOf(window);
    if (!list)
        return 0;
    list->installEventFilter(new ListKeys(window, list));
    // Right-click: the menu of the selected rows; a double-click opens.
    list->setContextMenuPolicy(Qt::CustomContextMenu);
    QObject::connect(list, &QWidget::customContextMenuRequested, window,
                     [window, list](const QPoint &at) { ShowMenuAt(window, list, at); });
    QObject::connect(list, &QAbstractItemView::doubleClicked, window,
                     [window] { TovaskGui_OpenSelected(window, 0); });
    // Ctrl+Q quits; Ctrl+W closes the window as its close button does (to
    // the tray while downloads run, where there is one, else asked).
    QObject::connect(new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), window),
                     &QShortcut::activated, window, [window] { TovaskGui_Quit(window); });
    QObject::connect(new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_W), window),
                     &QShortcut::activated, window, [window] { TovaskGui_CloseAsked(window); });
    return 1;
}

int32_t TovaskGui_PasteAddresses(WindowHandle window) {
    QString text = QGuiApplication::clipboard()->text();
    QString addresses;
    for (const QString &line : text.split('\n')) {
        QString address = line.trimmed();
        if (address.startsWith("http://", Qt::CaseInsensitive) ||
            address.startsWith("https://", Qt::CaseInsensitive))
            addresses += address + '\n';
    }
    if (addresses.isEmpty()) {
        TovaskGui_Say(window, "The clipboard holds no http or https address");
        return 0;
    }
    return TovaskGui_StartLines(window, addresses.toUtf8().constData(), nullptr, nullptr);
}
