// What the user can do with the selected rows: stop, try again, remove,
// open, copy; and the row menu that offers it.
#include "main/gui.h"

#include "dax-str/dax-str.h"
#include "download/checksums.h"
#include "download/segments.h"

#include <QAbstractItemView>
#include <QAction>
#include <QClipboard>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMenu>
#include <QMimeData>
#include <QMimeDatabase>
#include <QProcess>
#include <QUrl>
#include <cstring>
#include <functional>
#include <string>
#include <unistd.h>
#include <unordered_map>
#include <vector>

// Each lock waits without a time limit and hands the caller's file and line to the mutex, so a
// lock reports the place in this file that took it.
#define LOCK(mutex) Mutex_Lock((mutex), WAIT_NO_LIMIT, __FILE__, __LINE__)
#define UNLOCK(mutex) Mutex_Unlock((mutex), __FILE__, __LINE__)

namespace {

// Null when the window has no IDC_LIST item, since Window_GetItem leaves the pointer as it was
// set.
WindowHandle ListOf(WindowHandle window) {
    WindowHandle list = nullptr;
    Window_GetItem(window, IDC_LIST, &list);
    return list;
}

// The record is checked for its type tag before any action uses it.
TovaskGuiStruct *RecordOf(WindowHandle window) {
    TovaskGuiStruct *gui = nullptr;
    TovaskGui_GetRecord(window, &gui);
    DEBUG_ASSERT_TYPE(gui, TOVASK_GUI_TYPE);
    return gui;
}

// One row as the actions see it.
struct Selected {
    int32_t index;
    TovaskGuiRowStruct *row;
    bool ended; // its job has ended: a new attempt may start
    // Complete and running come from the row's image in the list, not from the row record.
    bool complete;
    bool running; // shown as running
};

// The selected rows of the list, or all of them.
std::vector<Selected> ListRows(WindowHandle window, bool selected_only) {
    // Walks every item of the list and skips any without data or whose data lacks the row type
    // tag. Each Selected keeps the list index it had at the time, so a caller that deletes items
    // must work from the end.
    TovaskGuiStruct *gui = RecordOf(window);
    WindowHandle list = ListOf(window);
    std::vector<Selected> rows;
    int32_t count = 0;
    ListView_GetItemCount(list, &count);
    for (int32_t i = 0; i < count; i++) {
        void *data = nullptr;
        int32_t image = 0;
        ListView_GetItemData(list, i, &data);
        auto *row = (TovaskGuiRowStruct *)data;
        if ((selected_only && !ListView_IsItemSelected(list, i)) || !row ||
            row->type != TOVASK_GUI_ROW_TYPE)
            continue;
        // jobEnded is read under rowsLock, the lock RestartRow writes it under. A row marked
        // deleted counts as not ended, so no action restarts it.
        ListView_GetItemImage(list, i, &image);
        LOCK(gui->rowsLock);
        bool ended = row->jobEnded && !row->deleted;
        UNLOCK(gui->rowsLock);
        rows.push_back({i, row, ended, image == ROW_STATE_COMPLETE, image == ROW_STATE_ACTIVE});
    }
    return rows;
}

std::vector<Selected> SelectedRows(WindowHandle window) {
    return ListRows(window, true);
}

// The file is copied under the row's lock, so the caller keeps a copy even if the row's file is
// later replaced; a null file gives "".
std::string FileOf(TovaskGuiRowStruct *row) {
    LOCK(row->lock);
    std::string file = row->file ? row->file : "";
    UNLOCK(row->lock);
    return file;
}

// The row's whole address, as it may be shown (its password as "***"); the
// list's cell may hold only its start.
std::string AddressOf(TovaskGuiRowStruct *row) {
    if (!row->address)
        return "";
    // For a 20-byte address the buffer is 96 bytes, room for the shown form to grow past the
    // stored one.
    std::vector<char> shown(4 * strlen(row->address) + 16);
    Download_FormatShownUrl(row->address, shown.data(), (int32_t)shown.size());
    return shown.data();
}

// The row's digest as sha256sum (or md5sum) writes it, "HEX  NAME", the
// name escaped as they escape it; "" before the file is complete.
std::string DigestLineOf(TovaskGuiRowStruct *row) {
    LOCK(row->lock);
    // The digest is copied under the row's lock; with no file the line is the bare hex, or "" when
    // there is no digest yet.
    std::string hex = row->digest;
    UNLOCK(row->lock);
    std::string file = FileOf(row);
    if (hex.empty() || file.empty())
        return hex;
    bool escaped = false;
    // rfind gives npos when there is no slash, and npos + 1 wraps to 0, so the whole file name is
    // used. An escaped name makes the line start with a backslash, as the sum tools write it.
    std::string name = DownloadChecksums_EscapeName(file.substr(file.rfind('/') + 1), &escaped);
    return (escaped ? "\\" : "") + hex + "  " + name;
}

// Files the desktop would run rather than show: never opened from here.
bool IsProgram(const QString &path) {
    static const char *const programs[] = {
        "application/x-executable",     "application/x-sharedlib",
        "application/x-pie-executable", "application/x-shellscript",
        "application/x-desktop",        "application/x-ms-dos-executable",
        "application/x-msdownload",     "application/vnd.microsoft.portable-executable",
        "application/vnd.appimage",     "application/x-java-archive",
        "application/x-java-jnlp-file"};
    // inherits() also matches subtypes, so a type derived from one in the list counts as a program
    // too.
    QMimeDatabase types;
    QMimeType type = types.mimeTypeForFile(path);
    for (const char *program : programs)
        if (type.inherits(program))
            return true;
    return false;
}

} // namespace

// Only rows whose job has not ended are flagged; the flag is set without a lock and only read
// later by the job.
int TovaskGui_StopSelected(WindowHandle window) {
    for (const Selected &selected : SelectedRows(window))
        if (!selected.ended)
            selected.row->stopped = 1; // the job's cancel check reads it
    return 1;
}

int TovaskGui_RestartRow(WindowHandle window, TovaskGuiRowStruct *row, int32_t resume) {
    TovaskGuiStruct *gui = RecordOf(window);
    // 0 without an address or when no job could be made; the row is then left as it was.
    if (!row->address)
        return 0;
    DownloadStruct *job = TovaskGui_MakeJob(window, row->address);
    if (!job)
        return 0;
    // The same file again (no "FILE.1"), or, for a page that named none,
    // the same directory.
    std::string file = FileOf(row);
    if (!file.empty())
        Download_SetOutputFileAgain(job, file.c_str());
    else if (row->directory)
        Download_SetOutputPathBytes(job, row->directory);
    // The root length and the resume choice are set before the job starts; resume 0 starts the
    // file from nothing.
    Download_SetOutputRoot(job, row->rootLength);
    Download_SetResume(job, resume);
    // The graph and report times are reset under the row's lock, so the new attempt's speeds do
    // not mix with the last one's.
    LOCK(row->lock);
    if (row->graph)
        Graph_Clear(row->graph);
    row->lastSampleTime = 0;
    row->lastReport = 0;
    UNLOCK(row->lock);
    // The stop flags are cleared before Download_Start; a stop flag left set would end the new job
    // at its first cancel check.
    row->stopped = 0;
    row->resumeAfterPause = 0;
    LOCK(gui->rowsLock);
    // With jobEnded cleared, ListRows reports the row as not ended, so Stop works on it and
    // Restart skips it.
    row->jobEnded = 0;
    UNLOCK(gui->rowsLock);
    // The row is attached before the start, so the job's first report can already reach its row.
    Download_SetUserData(job, row);
    Download_Start(job);
    return 1;
}

// A NUL byte separates the parts: no C string contains one, so "a"+"bc" and "ab"+"c" give
// different keys.
std::string TovaskGui_RowKey(const char *address, const char *directory) {
    return std::string(address ? address : "") + '\0' + (directory ? directory : "");
}

std::unordered_map<std::string, int32_t> TovaskGui_RowsByAddress(WindowHandle window) {
    TovaskGui_Refresh(window); // rows of jobs started a moment ago are in the list too
    std::unordered_map<std::string, int32_t> rows;
    for (const Selected &each : ListRows(window, false))
        if (each.row->address)
            rows.emplace(TovaskGui_RowKey(each.row->address, each.row->directory), each.index);
    return rows;
}

int TovaskGui_TakeAgain(WindowHandle window, int32_t index, int32_t first, int32_t resume) {
    WindowHandle list = ListOf(window);
    // Only the first call clears the old selection and scrolls; later calls add their row to it,
    // so a run of calls ends with all of their rows selected.
    if (first) {
        for (const Selected &other : ListRows(window, true))
            ListView_SelectItem(list, other.index, 0);
        auto *view = qobject_cast<QAbstractItemView *>(list);
        view->scrollTo(view->model()->index(index, 0));
    }
    ListView_SelectItem(list, index, 1);
    // Only the row at index is restarted, and only once its job has ended and its file is not
    // complete.
    for (const Selected &each : ListRows(window, true))
        if (each.index == index && each.ended && !each.complete)
            TovaskGui_RestartRow(window, each.row, resume);
    return 1;
}

int TovaskGui_RemoveFinished(WindowHandle window) {
    WindowHandle list = ListOf(window);
    std::vector<Selected> rows = ListRows(window, false);
    // Deleting from the end keeps the stored indices right: with rows 2 and 5 complete, 5 goes
    // first, then 2 still names the same row.
    for (auto each = rows.rbegin(); each != rows.rend(); ++each)
        if (each->complete)
            ListView_DeleteItem(list, each->index);
    return 1;
}

void TovaskGui_DeletePartial(const char *file) {
    if (!file || !file[0])
        return;
    // The file and its segments file are both unlinked; a failure of either is ignored.
    unlink(file);
    unlink((std::string(file) + DOWNLOAD_SEGMENTS_SUFFIX).c_str());
}

int TovaskGui_RemoveWithFile(WindowHandle window) {
    WindowHandle list = ListOf(window);
    std::vector<Selected> rows = SelectedRows(window);
    for (auto each = rows.rbegin(); each != rows.rend(); ++each) {
        // A complete file is never deleted here, and its row stays in the list.
        if (each->complete)
            continue;
        // An ended job's file is deleted now; a running job is only flagged, and its row leaves
        // the list at once either way.
        if (each->ended)
            TovaskGui_DeletePartial(FileOf(each->row).c_str());
        else
            each->row->removeFile = 1; // its job deletes it as it ends
        ListView_DeleteItem(list, each->index);
    }
    return 1;
}

int TovaskGui_RestartSelected(WindowHandle window, int32_t resume) {
    for (const Selected &selected : SelectedRows(window))
        if (selected.ended)
            TovaskGui_RestartRow(window, selected.row, resume);
    return 1;
}

int TovaskGui_PauseAll(WindowHandle window, int32_t pause) {
    TovaskGuiStruct *gui = RecordOf(window);
    // The paused flag is set before ApplyThreads, which reads it to set the number of workers.
    gui->paused = pause ? 1 : 0;
    TovaskGui_ApplyThreads(window); // no worker while paused
    for (const Selected &each : ListRows(window, false)) {
        TovaskGuiRowStruct *row = each.row;
        // Pausing stops running rows whose job has not ended, and marks them so that unpausing
        // brings them back.
        if (pause && each.running && !each.ended) {
            row->resumeAfterPause = 1;
            row->stopped = 1; // the job's cancel check reads it
        } else if (!pause && row->resumeAfterPause && each.ended) {
            row->resumeAfterPause = 0;
            if (!each.complete) // (one may have completed as it was stopped)
                TovaskGui_RestartRow(window, row, 1);
        } // (a row still ending is continued by the refresh once it ended)
    }
    TovaskGui_ShowCounts(window);
    return 1;
}

int TovaskGui_CopySelected(WindowHandle window, int32_t column) {
    WindowHandle list = ListOf(window);
    std::string lines;
    for (const Selected &selected : SelectedRows(window)) {
        // The cell's text is used only for columns other than 0 and the digest column.
        char text[ROW_TEXT_SIZE] = "";
        ListView_GetItemText(list, selected.index, column, text, sizeof text);
        std::string line = column == ROW_MD5_COLUMN ? DigestLineOf(selected.row)
                           : column == 0            ? AddressOf(selected.row)
                                                    : text;
        // Rows with nothing to copy are skipped; with no lines at all, 0 is returned and the
        // clipboard keeps what it had.
        if (!line.empty()) // (no digest yet)
            lines += (lines.empty() ? "" : "\n") + line;
    }
    if (lines.empty())
        return 0;
    QGuiApplication::clipboard()->setText(QString::fromUtf8(lines.c_str()));
    return 1;
}

int TovaskGui_OpenSelected(WindowHandle window, int32_t folder) {
    std::vector<Selected> rows = SelectedRows(window);
    if (rows.empty())
        return 0;
    // Only the first selected row is opened.
    std::string file = FileOf(rows[0].row);
    // The trailing slash makes OpenPath's absolutePath() give the directory itself rather than its
    // parent; with no directory, "." is used.
    if (folder && file.empty()) { // a page that named no file: its folder
        const char *directory = rows[0].row->directory;
        std::string where = QFileInfo(directory ? QFile::decodeName(directory) : QString("."))
                                .absoluteFilePath()
                                .toStdString();
        return TovaskGui_OpenPath(window, where + "/", 1);
    }
    // Opening the file itself needs the row to be complete; its folder does not.
    if (file.empty() || (!folder && !rows[0].complete))
        return 0;
    return TovaskGui_OpenPath(window, file, folder);
}

int TovaskGui_OpenPath(WindowHandle window, const std::string &file, int32_t folder) {
    QString path = QFile::decodeName(QByteArray(file.c_str()));
    if (folder) {
        // For a folder the file's own directory is opened, and the program check is not applied.
        path = QFileInfo(path).absolutePath();
    } else if (IsProgram(path)) {
        DEBUG_ERROR("Not opened, it is a program [%~s]\n", file.c_str());
        std::string said =
            "Not opened: " + QFileInfo(path).fileName().toStdString() + " is a program";
        TovaskGui_Say(window, said.c_str());
        return 0;
    }
    // xdg-open, the desktop's opener, with a file: address (never taken
    // for an option, whatever the file's name). It ends once it handed the
    // file on; failing, it says the desktop has no program for it.
    QString address = QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()).toString();
    std::string name = QFileInfo(path).fileName().toStdString();
    // The process belongs to the window and is freed with deleteLater in each of the two handlers.
    auto *opener = new QProcess(window);
    QObject::connect(opener, &QProcess::errorOccurred, window,
                     [window, opener](QProcess::ProcessError error) {
                         if (error == QProcess::FailedToStart)
                             TovaskGui_Say(window, "Cannot open files: xdg-open is not installed");
                         opener->deleteLater();
                     });
    QObject::connect(opener, &QProcess::finished, window,
                     [window, opener, name](int code, QProcess::ExitStatus) {
                         if (code != 0) {
                             std::string said = "The desktop has no program to open " + name;
                             TovaskGui_Say(window, said.c_str());
                         }
                         opener->deleteLater();
                     });
    // 1 means xdg-open was asked to start; failures are reported later by the handlers.
    opener->start("xdg-open", {address});
    return 1;
}

QMenu *TovaskGui_MakeRowMenu(WindowHandle window) {
    std::vector<Selected> rows = SelectedRows(window);
    // Flags gathered over the whole selection decide which entries are enabled.
    bool running = false, ended = false, resumable = false, digest = false;
    WindowHandle list = ListOf(window);
    for (const Selected &selected : rows) {
        running |= !selected.ended;
        ended |= selected.ended;
        resumable |= selected.ended && !selected.complete;
        digest |= !DigestLineOf(selected.row).empty();
    }
    // Open looks at the first row alone, as OpenSelected does.
    bool openable = !rows.empty() && rows[0].complete && !FileOf(rows[0].row).empty();
    auto *menu = new QMenu(window);
    // Each action's triggered signal uses the menu as context, so its connection ends when the
    // menu is deleted.
    auto add = [&](const char *title, bool enabled, std::function<void()> act) {
        QAction *action = menu->addAction(title);
        action->setEnabled(enabled);
        QObject::connect(action, &QAction::triggered, menu, act);
    };
    add("Stop", running, [window] { TovaskGui_StopSelected(window); });
    add("Resume", resumable, [window] { TovaskGui_RestartSelected(window, 1); });
    add("Restart", ended, [window] { TovaskGui_RestartSelected(window, 0); });
    // Remove takes rows from the list only; no job is stopped and no file is deleted.
    add("Remove", !rows.empty(), [list] { ListView_DeleteSelected(list); });
    add("Remove with File", running || resumable, [window] { TovaskGui_RemoveWithFile(window); });
    bool finished = false;
    // Remove Finished is enabled by a complete row anywhere in the list, not only in the
    // selection.
    for (const Selected &each : ListRows(window, false))
        finished |= each.complete;
    add("Remove Finished", finished, [window] { TovaskGui_RemoveFinished(window); });
    menu->addSeparator();
    add("Open", openable, [window] { TovaskGui_OpenSelected(window, 0); });
    add("Open Folder", !rows.empty(), [window] { TovaskGui_OpenSelected(window, 1); });
    menu->addSeparator();
    add("Copy Address", !rows.empty(), [window] { TovaskGui_CopySelected(window, 0); });
    std::string copy = std::string("Copy ") + TovaskGui_DigestName(RecordOf(window)->digest);
    add(copy.c_str(), digest, [window] { TovaskGui_CopySelected(window, ROW_MD5_COLUMN); });
    return menu;
}

int32_t TovaskGui_TakeDrop(WindowHandle window, const QMimeData *data) {
    QStringList found;
    auto take = [&found](const QString &text) {
        QString address = text.trimmed();
        if (address.startsWith("http://", Qt::CaseInsensitive) ||
            address.startsWith("https://", Qt::CaseInsensitive))
            found << address;
    };
    if (data->hasUrls()) {
        for (const QUrl &url : data->urls())
            take(url.toString());
    } else if (data->hasText()) {
        for (const QString &line : data->text().split('\n'))
            take(line);
    }
    if (found.isEmpty())
        return 0;
    WindowHandle urls = nullptr;
    // 0 when nothing usable was dropped or the window has no address field.
    if (!Window_GetItem(window, IDC_URLS, &urls))
        return 0;
    int32_t length = 0;
    Window_GetTextLength(urls, &length);
    // One byte more than the length, for the terminating NUL.
    std::vector<char> text((size_t)length + 1);
    Window_GetText(urls, text.data(), length + 1);
    QString all = QString::fromUtf8(text.data());
    // A newline is added first if needed: "a" with b and c dropped gives "a\nb\nc\n".
    if (!all.isEmpty() && !all.endsWith('\n'))
        all += '\n';
    all += found.join('\n') + '\n';
    Window_SetText(urls, all.toUtf8().constData());
    // The number of addresses appended, 0 when none were.
    return (int32_t)found.size();
}
