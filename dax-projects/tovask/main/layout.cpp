// The window's controls, placed in dialog units as the dialog template of
// the original laid them out, their tab order and their signals.
#include "main/gui.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFontMetrics>
#include <QIntValidator>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTreeView>

namespace {

// Return (or Enter) on a focused push button presses it, as Space does.
class ReturnClicks : public QObject {
  public:
    // The filter is made a child of the button, so it is deleted with the button; it acts only on
    // the object it is installed on.
    explicit ReturnClicks(QPushButton *button) : QObject(button), button_(button) {}

  protected:
    // A Return or Enter key press clicks the button and is then consumed, so neither the button
    // nor the dialog handles that key as well; every other event goes on to the base filter.
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (event->type() == QEvent::KeyPress) {
            int key = static_cast<QKeyEvent *>(event)->key();
            if (key == Qt::Key_Return || key == Qt::Key_Enter) {
                button_->click();
                return true;
            }
        }
        return QObject::eventFilter(watched, event);
    }

  private:
    QPushButton *button_;
};

// Dialog units to pixels with the window font's average character size.
struct DialogUnits {
    // base_x is the average character width and base_y the line height, both in pixels; one
    // horizontal dialog unit is a quarter of base_x and one vertical unit an eighth of base_y.
    int base_x, base_y;
    explicit DialogUnits(const QFont &font) {
        QFontMetrics metrics(font);
        int width =
            metrics.horizontalAdvance("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
        // The 52 letters' width over 26 is twice the average width; adding one and halving rounds
        // it to the nearest pixel. For example, 364 px gives 364 / 26 = 14, then (14 + 1) / 2 = 7.
        base_x = (width / 26 + 1) / 2;
        base_y = metrics.height();
    }
    QRect Rect(int x, int y, int w, int h) const {
        // Multiplying before dividing keeps precision under integer division. With base_x 7 and
        // base_y 16, the 316 by 216 dialog becomes 553 by 432 pixels (316 * 7 / 4 and 216 * 16 /
        // 8).
        return QRect(x * base_x / 4, y * base_y / 8, w * base_x / 4, h * base_y / 8);
    }
};

template <typename Widget>
Widget *Place(QWidget *dialog, const DialogUnits &units, int id, int x, int y, int w, int h,
              const char *text = nullptr) {
    // The widget is created as a child of the dialog, which owns and deletes it, and is tagged
    // with the control's id through Window_SetItemId.
    auto *widget = new Widget(dialog);
    Window_SetItemId(widget, id);
    widget->setGeometry(units.Rect(x, y, w, h));
    // A null text leaves the widget as created; an empty string, as the status label is given, is
    // still passed on.
    if (text)
        Window_SetText(widget, text);
    return widget;
}

} // namespace

// Creates each control on the dialog, then adjusts sizes, key handling, validators and tab order,
// and last connects the signals, each handler passing the dialog to a TovaskGui_ function.
void TovaskGui_Layout(QDialog *dialog) {
    DialogUnits units(dialog->font());
    // The dialog's own size goes through the same units, so it scales with the font together with
    // its controls.
    dialog->resize(units.Rect(0, 0, 316, 216).size());
    auto *list = Place<QTreeView>(dialog, units, IDC_LIST, 2, 3, 312, 105);
    list->setFrameShape(QFrame::StyledPanel);
    auto *urls = Place<QPlainTextEdit>(dialog, units, IDC_URLS, 2, 153, 312, 30);
    urls->setLineWrapMode(QPlainTextEdit::NoWrap);
    urls->setTabChangesFocus(true); // Tab moves on, as in any dialog
    urls->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    auto *download = Place<QPushButton>(dialog, units, IDC_DOWNLOAD, 264, 187, 50, 16, "Download");
    auto *resume = Place<QCheckBox>(dialog, units, IDC_RESUME, 121, 191, 42, 8, "Resume");
    auto *output = Place<QLineEdit>(dialog, units, IDC_OUTPUT_DIRECTORY, 2, 124, 258, 14);
    Place<QLabel>(dialog, units, IDC_OUTPUT_DIRECTORY_LABEL, 2, 112, 55, 8, "Output Directory");
    Place<QLabel>(dialog, units, IDC_URLS_LABEL, 2, 142, 13, 8, "Urls");
    auto *threads = Place<QLineEdit>(dialog, units, IDC_THREADS, 31, 188, 20, 13);
    Place<QLabel>(dialog, units, IDC_THREADS_LABEL, 2, 191, 27, 8, "Threads");
    auto *connections = Place<QLineEdit>(dialog, units, IDC_CONNECTIONS, 101, 188, 16, 13);
    connections->setToolTip("Connections per file: a large file from a server that takes ranges "
                            "is fetched over this many at once (1-16)");
    Place<QLabel>(dialog, units, IDC_CONNECTIONS_LABEL, 55, 191, 44, 8, "Connections");
    auto *limit = Place<QLineEdit>(dialog, units, IDC_LIMIT, 187, 188, 28, 13);
    limit->setPlaceholderText("none");
    limit->setToolTip("Speed limit for all downloads, in bytes a second: 500k, 2M; empty: none");
    Place<QLabel>(dialog, units, IDC_LIMIT_LABEL, 166, 191, 19, 8, "Limit");
    auto *pause = Place<QPushButton>(dialog, units, IDC_PAUSE, 218, 187, 44, 16, "Pause all");
    // A checkable button keeps its pressed state, and the toggled signal connected below reports
    // each change.
    pause->setCheckable(true);
    pause->setToolTip("Stop the running downloads and hold the queue; press again to go on");
    Place<QLabel>(dialog, units, IDC_STATUS, 2, 206, 262, 8, "");
    auto *version = Place<QLabel>(dialog, units, IDC_VERSION, 266, 206, 48, 8, "Version");
    version->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    auto *digest = Place<QComboBox>(dialog, units, IDC_DIGEST, 250, 140, 64, 12);
    // Each item's text is the digest's name and its data the algorithm value, in the order MD5,
    // SHA-256, SHA-512.
    for (uint32_t algorithm : {DOWNLOAD_HASH_MD5, DOWNLOAD_HASH_SHA256, DOWNLOAD_HASH_SHA512})
        digest->addItem(TovaskGui_DigestName(algorithm), algorithm);
    digest->setToolTip("The digest the list shows of each file and Copy puts on the clipboard");
    Place<QLabel>(dialog, units, IDC_DIGEST_LABEL, 226, 142, 22, 8, "Digest");
    auto *browse = Place<QPushButton>(dialog, units, IDC_BROWSE, 264, 123, 50, 16, "Browse..");
    auto *filter = Place<QLineEdit>(dialog, units, IDC_FILTER, 214, 110, 100, 12);
    filter->setPlaceholderText("Filter");
    filter->setClearButtonEnabled(true);
    filter->setToolTip("Show only the rows whose address, file, status or state (running, "
                       "queued, done, failed, stopped) holds this text");
    // Labels are one line high in dialog units; let their text show whole.
    for (QLabel *label : dialog->findChildren<QLabel *>())
        label->resize(label->size().expandedTo(label->sizeHint()));
    // The checkbox grows to its size hint when that is larger and never shrinks below its placed
    // size.
    resume->resize(resume->sizeHint().expandedTo(resume->size()));
    // With auto-default off, the dialog does not treat these buttons as default buttons on Return;
    // the filters below give Return back to download and browse while they have the focus.
    download->setAutoDefault(false);
    browse->setAutoDefault(false);
    pause->setAutoDefault(false);
    download->installEventFilter(new ReturnClicks(download));
    browse->installEventFilter(new ReturnClicks(browse));
    // Only whole numbers from 1 to the limit are accepted; each validator is a child of its field
    // and is deleted with it.
    threads->setValidator(new QIntValidator(1, TOVASK_GUI_MAX_THREADS, threads));
    connections->setValidator(new QIntValidator(1, DOWNLOAD_SPLIT_MAX, connections));
    // Tab goes through the controls top to bottom, left to right, as they
    // are filled in; the addresses have the focus first.
    QWidget::setTabOrder(urls, output);
    QWidget::setTabOrder(output, browse);
    QWidget::setTabOrder(browse, digest);
    QWidget::setTabOrder(digest, threads);
    QWidget::setTabOrder(threads, connections);
    QWidget::setTabOrder(connections, limit);
    QWidget::setTabOrder(limit, resume);
    QWidget::setTabOrder(resume, pause);
    QWidget::setTabOrder(pause, download);
    QWidget::setTabOrder(download, list);
    QWidget::setTabOrder(list, filter);
    urls->setFocus();
    QObject::connect(download, &QPushButton::clicked, dialog,
                     [dialog] { TovaskGui_Download(dialog); });
    QObject::connect(browse, &QPushButton::clicked, dialog, [dialog] { TovaskGui_Browse(dialog); });
    // The label names what the next press will do, and the new state is passed on as 1 or 0.
    QObject::connect(pause, &QPushButton::toggled, dialog, [dialog, pause](bool on) {
        pause->setText(on ? "Resume all" : "Pause all");
        TovaskGui_PauseAll(dialog, on ? 1 : 0);
    });
    QObject::connect(filter, &QLineEdit::textChanged, dialog, [dialog](const QString &text) {
        // The UTF-8 bytes live only until the end of this statement, so the pointer is valid only
        // during the call.
        TovaskGui_SetFilter(dialog, text.toUtf8().constData());
    });
    QObject::connect(threads, &QLineEdit::textChanged, dialog,
                     [dialog] { TovaskGui_ApplyThreads(dialog); });
    QObject::connect(limit, &QLineEdit::textChanged, dialog,
                     [dialog] { TovaskGui_ApplyLimit(dialog); });
    // QOverload selects the int form of the signal; the new index itself is not passed on.
    QObject::connect(digest, QOverload<int>::of(&QComboBox::currentIndexChanged), dialog,
                     [dialog] { TovaskGui_ApplyDigest(dialog); });
}
