// The tray icon, where the desktop has a tray: its tooltip says how the
// downloads go, a click shows or hides the window, and its menu has Show,
// Pause all / Resume all and Quit. Closing the window while downloads run
// or wait then keeps them going behind the icon; without a tray the user
// is asked first.
#include "main/gui.h"

#include <QAction>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QWidget>

namespace {

// Pause all and Resume all go through the window's own Pause button, so the tray menu and the
// window share its checked state.
QPushButton *PauseButton(WindowHandle window) {
    WindowHandle pause = nullptr;
    Window_GetItem(window, IDC_PAUSE, &pause);
    return static_cast<QPushButton *>(pause);
}

// showNormal also restores a minimized or hidden window; raise and activateWindow bring it to the
// front with focus.
void ShowWindow(WindowHandle window) {
    window->showNormal();
    window->raise();
    window->activateWindow();
}

} // namespace

// Returns 0, making nothing, when the window has no record or the desktop has no tray. The icon
// and menu are children of the window, and gui->tray is set only once everything is connected.
int TovaskGui_CreateTray(WindowHandle window) {
    TovaskGuiStruct *gui = nullptr;
    if (!TovaskGui_GetRecord(window, &gui) || !QSystemTrayIcon::isSystemTrayAvailable())
        return 0;
    auto *tray = new QSystemTrayIcon(window->windowIcon(), window);
    auto *menu = new QMenu(window);
    QAction *show = menu->addAction("Show Tovask");
    QAction *pause = menu->addAction("Pause all");
    menu->addSeparator();
    QAction *quit = menu->addAction("Quit");
    // The texts are set each time the menu opens, so they follow the window's visibility and the
    // Pause button at that moment.
    QObject::connect(menu, &QMenu::aboutToShow, window, [window, show, pause] {
        show->setText(window->isVisible() ? "Hide Tovask" : "Show Tovask");
        pause->setText(PauseButton(window)->isChecked() ? "Resume all" : "Pause all");
    });
    QObject::connect(show, &QAction::triggered, window, [window] {
        if (window->isVisible())
            window->hide();
        else
            ShowWindow(window);
    });
    QObject::connect(pause, &QAction::triggered, window,
                     [window] { PauseButton(window)->toggle(); });
    QObject::connect(quit, &QAction::triggered, window, [window] { TovaskGui_Quit(window); });
    // Only a plain click acts; a window that is visible but minimized is shown again rather than
    // hidden.
    QObject::connect(tray, &QSystemTrayIcon::activated, window,
                     [window](QSystemTrayIcon::ActivationReason reason) {
                         if (reason != QSystemTrayIcon::Trigger)
                             return;
                         if (window->isVisible() && !window->isMinimized())
                             window->hide();
                         else
                             ShowWindow(window);
                     });
    tray->setContextMenu(menu);
    tray->setToolTip("Tovask");
    tray->show();
    gui->tray = tray;
    return 1;
}

void TovaskGui_ShowTrayText(WindowHandle window, const char *title, const char *status) {
    TovaskGuiStruct *gui = nullptr;
    if (TovaskGui_GetRecord(window, &gui) && gui->tray)
        gui->tray->setToolTip(QString::fromUtf8(title) + "\n" + QString::fromUtf8(status));
}

// Returns 1 only with a tray that is still available, closeToTray set, no quit under way, and at
// least one active or queued row (for example 0 active and 2 queued).
int TovaskGui_KeepsRunningInTray(WindowHandle window) {
    TovaskGuiStruct *gui = nullptr;
    if (!TovaskGui_GetRecord(window, &gui) || !gui->tray || !gui->closeToTray || gui->quitting ||
        !gui->tray->isSystemTrayAvailable())
        return 0;
    return gui->counts[ROW_STATE_ACTIVE] + gui->counts[ROW_STATE_QUEUED] > 0 ? 1 : 0;
}

// Returns 1 without asking when quitting or when nothing is pending. Otherwise it returns 1 only
// for Stop and Close; Cancel is the default.
int TovaskGui_ConfirmClose(WindowHandle window) {
    TovaskGuiStruct *gui = nullptr;
    if (!TovaskGui_GetRecord(window, &gui) || gui->quitting)
        return 1;
    int32_t pending = gui->counts[ROW_STATE_ACTIVE] + gui->counts[ROW_STATE_QUEUED];
    if (pending == 0)
        return 1;
    // With 1 pending this reads "1 download is running or waiting"; with 3, "3 downloads are
    // running or waiting".
    QMessageBox ask(QMessageBox::Question, "Tovask",
                    QString("%1 download%2 running or waiting. Stop and close Tovask?")
                        .arg(pending)
                        .arg(pending == 1 ? " is" : "s are"),
                    QMessageBox::NoButton, window);
    ask.setInformativeText("Partial files stay: Resume continues them.");
    QPushButton *stop = ask.addButton("Stop and Close", QMessageBox::AcceptRole);
    ask.addButton(QMessageBox::Cancel);
    ask.setDefaultButton(QMessageBox::Cancel);
    ask.exec();
    return ask.clickedButton() == stop ? 1 : 0;
}

void TovaskGui_CloseAsked(WindowHandle window) {
    if (TovaskGui_KeepsRunningInTray(window))
        window->hide();
    else if (TovaskGui_ConfirmClose(window))
        TovaskGui_Quit(window);
}

// quitting is set before close(), so the dialog's closeEvent neither hides to the tray nor asks,
// and goes on to TovaskGui_Close.
void TovaskGui_Quit(WindowHandle window) {
    TovaskGuiStruct *gui = nullptr;
    if (TovaskGui_GetRecord(window, &gui))
        gui->quitting = 1;
    window->close();
}
