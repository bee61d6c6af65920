// Notifications through the desktop's notification service
// (org.freedesktop.Notifications on the session bus): one when a batch of
// downloads has ended, with Open and Open folder for a single file.
#include "main/gui.h"

#include "platform/posix/platform.h"
#include "registry/registry.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QObject>
#include <QWidget>
#include <QVariantMap>
#include <map>
#include <string>

namespace {

const char SERVICE[] = "org.freedesktop.Notifications";
const char PATH[] = "/org/freedesktop/Notifications";

// The window's child: what each notification sent offers to open.
class Notifier : public QObject {
    Q_OBJECT
  public:
    explicit Notifier(WindowHandle window) : QObject(window), window_(window) {
        QDBusConnection::sessionBus().connect(SERVICE, PATH, SERVICE, "ActionInvoked", this,
                                              SLOT(Act(uint, QString)));
    }
    void Send(const QString &summary, const QString &body, const std::string &file) {
        QStringList actions;
        if (!file.empty())
            actions << "open"
                    << "Open"
                    << "folder"
                    << "Open folder";
        QDBusMessage notify = QDBusMessage::createMethodCall(SERVICE, PATH, SERVICE, "Notify");
        notify << "Tovask" << 0u << "tovask" << summary << body << actions << QVariantMap() << -1;
        // Sent without waiting: the window never waits on the bus, and a
        // desktop without the service just answers with an error.
        QDBusPendingCall call = QDBusConnection::sessionBus().asyncCall(notify);
        auto *watcher = new QDBusPendingCallWatcher(call, this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this,
                [this, file](QDBusPendingCallWatcher *done) {
                    QDBusPendingReply<uint> id = *done;
                    if (id.isValid() && !file.empty())
                        files_[id.value()] = file;
                    done->deleteLater();
                });
    }

  public slots:
    void Act(uint id, const QString &action) {
        auto found = files_.find(id);
        if (found != files_.end()) // as the row menu's Open and Open Folder
            TovaskGui_OpenPath(window_, found->second, action == "folder" ? 1 : 0);
    }

  private:
    WindowHandle window_;
    std::map<uint, std::string> files_; // the file each notification offers
};

Notifier *NotifierOf(WindowHandle window) {
    Notifier *notifier = window->findChild<Notifier *>(QString(), Qt::FindDirectChildrenOnly);
    return notifier ? notifier : new Notifier(window);
}

} // namespace

void TovaskGui_BatchBegins(TovaskGuiStruct *gui) {
    if (gui->batchBusy)
        return;
    // What ended before the batch is not its.
    gui->batchBusy = 1;
    gui->batchDone = gui->counts[ROW_STATE_COMPLETE];
    gui->batchFailed = gui->counts[ROW_STATE_FAILED];
}

void TovaskGui_NoteCounts(WindowHandle window) {
    TovaskGuiStruct *gui = nullptr;
    if (!TovaskGui_GetRecord(window, &gui) || gui->closing || gui->starting)
        return;
    int32_t done = gui->counts[ROW_STATE_COMPLETE], failed = gui->counts[ROW_STATE_FAILED];
    bool busy = gui->counts[ROW_STATE_ACTIVE] + gui->counts[ROW_STATE_QUEUED] > 0;
    if (busy && !gui->batchBusy) // rows started again
        TovaskGui_BatchBegins(gui);
    bool ended = gui->batchBusy && !busy && !gui->paused;
    gui->batchBusy = busy;
    if (!ended)
        return;
    int32_t ok = done - gui->batchDone, bad = failed - gui->batchFailed;
    if (ok + bad >= TOVASK_GUI_ROWS_BEFORE_TRIM) // a large batch's work memory goes back
        Platform_ReturnFreeMemory();
    int32_t wanted = 1;
    RegistryStruct *key = nullptr;
    if (Registry_Open(&key, "HKCU", u"Software\\Tovask", 0)) {
        Registry_GetInt32(key, "Notifications", &wanted);
        Registry_Close(&key);
    }
    if (!wanted || ok + bad <= 0)
        return;
    QString summary, body;
    std::string file;
    if (ok + bad == 1) { // one download: its name, and what to do with it
        summary = QString::fromUtf8(gui->lastEndedName) + (ok ? " downloaded" : " failed");
        body = QString::fromUtf8(gui->lastEndedStatus);
        if (ok)
            file = gui->lastEndedFile;
    } else {
        summary = bad ? "Downloads ended" : "Downloads finished";
        body = QString("%1 done, %2 failed").arg(ok).arg(bad);
    }
    NotifierOf(window)->Send(summary, body, file);
}

#include "notify.moc"
