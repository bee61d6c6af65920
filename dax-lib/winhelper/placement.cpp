// Window placement in the settings store, centring and the folder dialog.
#include "winhelper/winhelper.h"

#include "dax-core/dax-core.h"
#include "dax-str/dax-str.h"
#include "file/file.h"

#include <QFileDialog>
#include <algorithm>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

int Window_IsResizable(WindowHandle window) {
    DEBUG_ASSERT_POINTER(window);
    // A fixed-size window has equal minimum and maximum sizes, so any difference counts as
    // resizable.
    return window->minimumSize() != window->maximumSize();
}

static QRect ParentArea(WindowHandle window) {
    // The parent widget's geometry is used first. Without a parent, the window's own screen is
    // used, then the primary screen, then a fixed 1024×768 area when no screen exists.
    if (window->parentWidget())
        return window->parentWidget()->geometry();
    QScreen *screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
}

// The available area of the screen a rectangle is on (most of it), else the
// primary screen's.
static QRect ScreenAreaOf(const QRect &rect) {
    // Only the rectangle's centre point picks the screen. A rectangle whose centre lies on no
    // screen falls back to the primary one.
    QScreen *screen = QGuiApplication::screenAt(rect.center());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
}

// Centred at its present size; the divisions truncate toward zero.
static QRect CentredIn(const QRect &area, const QSize &size) {
    // For example, an area 1920 wide at left 0 and a width of 801 give (1920-801)/2 = 559. A size
    // larger than the area gives a negative offset, so the rectangle starts before the area.
    int left = area.left() + (area.width() - size.width()) / 2;
    int top = area.top() + (area.height() - size.height()) / 2;
    return QRect(left, top, size.width(), size.height());
}

static int ReadValue(RegistryStruct *key, const char *prefix, const char *part, int32_t *value) {
    char name[260];
    // The value name is "<prefix> Position <part>", e.g. "Main Position Left".
    String_Format(name, sizeof name, "%s Position %s", prefix, part);
    return Registry_GetInt32(key, name, value);
}

static int WriteValue(RegistryStruct *key, const char *prefix, const char *part, int32_t value) {
    char name[260];
    String_Format(name, sizeof name, "%s Position %s", prefix, part);
    return Registry_SetInt32(key, name, value);
}

int Window_LoadPlacement(WindowHandle window, RegistryStruct *key, const char *prefix) {
    DEBUG_ASSERT_POINTER(window);
    DEBUG_ASSERT_POINTER(prefix);
    bool resizable = Window_IsResizable(window);
    int32_t left = 0, top = 0, right = 0, bottom = 0, state = WINDOW_STATE_NORMAL;
    // The && short-circuits: once one read fails, the later ones are not made, and those values
    // stay 0.
    int all = ReadValue(key, prefix, "Left", &left) && ReadValue(key, prefix, "Top", &top);
    if (resizable)
        all = all && ReadValue(key, prefix, "Right", &right) &&
              ReadValue(key, prefix, "Bottom", &bottom);
    // State is read before all is tested, so a kept maximised state is applied even when the
    // position is missing.
    all = ReadValue(key, prefix, "State", &state) && all;
    // A place kept from another screen, or a larger scale, is brought back
    // inside the screen it is now on.
    if (all && resizable) {
        // The width is right minus left, which matches how Window_SavePlacement writes Right as
        // left plus width.
        QRect kept(left, top, right - left, bottom - top), area = ScreenAreaOf(kept);
        // At most 80 % (or the window's minimum), centred: its frame needs
        // room too.
        QSize most(area.width() * 4 / 5, area.height() * 4 / 5);
        // Example: in an area of 1920×1040 at 0,0, a kept 2400×1200 window is capped to 1536×832
        // and placed at 192,104. The window's minimum size is applied last, so it wins over the
        // cap.
        if (!area.contains(kept))
            kept = CentredIn(area, kept.size().boundedTo(most).expandedTo(window->minimumSize()));
        window->setGeometry(kept);
    } else
        window->setGeometry(CentredIn(ParentArea(window), window->size()));
    // A window never starts minimised.
    window->setWindowState(state == WINDOW_STATE_MAXIMIZED ? Qt::WindowMaximized
                                                           : Qt::WindowNoState);
    // This is 1 only when every value the window needs was stored. A fixed-size window is always
    // centred, even when its Left and Top were read.
    return all;
}

int Window_SavePlacement(WindowHandle window, RegistryStruct *key, const char *prefix) {
    DEBUG_ASSERT_POINTER(window);
    DEBUG_ASSERT_POINTER(prefix);
    // For a maximised or minimised window, the normal geometry is stored, so the restored size is
    // what gets kept.
    QRect normal = window->isMaximized() || window->isMinimized() ? window->normalGeometry()
                                                                  : window->geometry();
    if (!normal.isValid())
        normal = window->geometry();
    Registry_SetReportErrors(key, 1);
    WriteValue(key, prefix, "Left", normal.left());
    WriteValue(key, prefix, "Top", normal.top());
    if (Window_IsResizable(window)) {
        WriteValue(key, prefix, "Right", normal.left() + normal.width());
        WriteValue(key, prefix, "Bottom", normal.top() + normal.height());
    }
    // Minimised is written too, but Window_LoadPlacement turns anything except maximised into the
    // normal state.
    int32_t state = window->isMaximized()   ? WINDOW_STATE_MAXIMIZED
                    : window->isMinimized() ? WINDOW_STATE_MINIMIZED
                                            : WINDOW_STATE_NORMAL;
    WriteValue(key, prefix, "State", state);
    // The write results are not checked. Errors are left to the store's reporting, which was
    // turned on above.
    return 1;
}

int Window_CenterOn(WindowHandle window, WindowHandle other) {
    DEBUG_ASSERT_POINTER(window);
    DEBUG_ASSERT_POINTER(other);
    QRect area = other->geometry();
    // This answers 0 and leaves the window where it is when either geometry is empty or invalid.
    if (!area.isValid() || !window->geometry().isValid())
        return 0;
    window->setGeometry(CentredIn(area, window->size()));
    return 1;
}

int Window_BrowseForFolder(WindowHandle owner, char16_t *buffer, int32_t size,
                           const char16_t *title, const char16_t *initial) {
    DEBUG_ASSERT_POINTER(buffer);
    DEBUG_ASSERT_POINTER(title);
    DEBUG_ASSERT_POINTER(initial);
    QFileDialog dialog(owner, QString::fromUtf16(title));
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    // An empty initial folder keeps the dialog's own starting folder.
    if (initial[0])
        dialog.setDirectory(QString::fromUtf16(initial));
    if (owner)
        Window_CenterOn(&dialog, owner);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return 0;
    QString chosen = dialog.selectedFiles().value(0);
    // Trailing slashes or backslashes are removed, but a one-character path such as "/" is kept.
    while (chosen.size() > 1 && (chosen.endsWith('/') || chosen.endsWith('\\')))
        chosen.chop(1);
    // The 2 makes room for the separator added below and the terminating null. With size 10, a
    // path of 8 characters fits exactly.
    if (chosen.size() + 2 > size)
        return 0;
    String_CopyWide(buffer, (const char16_t *)chosen.utf16(), size);
    File_AddTrailingSeparator(buffer);
    return 1;
}
