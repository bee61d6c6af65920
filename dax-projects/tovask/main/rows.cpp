// The download list: one row record per job, written by the job's progress
// reports on its own thread and copied into the list by the window's
// refresh; the status line and the title that count them.
#include "main/gui.h"
#include "main/rows_internal.h"

#include "dax-str/dax-str.h"
#include "platform/ui/ui.h"
#include "thread/thread.h"

#include <QTimer>
#include <QWidget>
#include <cmath>
#include <cstring>
#include <ctime>
#include <new>

const char TOVASK_GUI_ROW_TYPE[] = "MemberStruct (main.cpp)";

static TovaskGuiStruct *Checked(void *user) {
    auto *gui = (TovaskGuiStruct *)user;
    DEBUG_ASSERT_TYPE(gui, TOVASK_GUI_TYPE);
    return gui;
}

static TovaskGuiStruct *RecordOf(void *window) {
    TovaskGuiStruct *gui = nullptr;
    TovaskGui_GetRecord((WindowHandle)window, &gui);
    DEBUG_ASSERT_TYPE(gui, TOVASK_GUI_TYPE);
    return gui;
}

static WindowHandle ListOf(void *window) {
    WindowHandle list = nullptr;
    Window_GetItem((WindowHandle)window, IDC_LIST, &list);
    return list;
}

static void ReleaseGraph(TovaskGuiRowStruct *row) {
    if (row->graph)
        Graph_Destroy(&row->graph);
    if (row->bitmap)
        Bitmap_Destroy(&row->bitmap);
    if (row->canvas)
        Canvas_Destroy(&row->canvas);
}

static TovaskGuiRowStruct *NewRow(void) {
    void *memory = MEMORY_ALLOC(sizeof(TovaskGuiRowStruct));
    if (!memory)
        return nullptr;
    auto *row = new (memory) TovaskGuiRowStruct();
    row->type = TOVASK_GUI_ROW_TYPE;
    Mutex_Create(&row->lock);
    Canvas_Create(&row->canvas);
    Bitmap_Create(&row->bitmap);
    Bitmap_SetCanvas(row->bitmap, row->canvas);
    Graph_Create(&row->graph);
    Graph_SetCanvas(row->graph, row->canvas);
    row->added = (int64_t)time(nullptr);
    return row;
}

// Replaces a tracked copy of a text (null: none).
static void Keep(char **field, const char *text) {
    if (*field)
        MEMORY_FREE(field, String_Length(*field) + 1);
    if (!text)
        return;
    int32_t size = String_Length(text) + 1;
    *field = (char *)MEMORY_ALLOC(size);
    if (*field)
        memcpy(*field, text, (size_t)size);
}

void TovaskGui_KeepRow(TovaskGuiRowStruct *row, TovaskGuiKeptRow *kept) {
    LOCK(row->lock);
    kept->address = row->address ? row->address : "";
    kept->directory = row->directory ? row->directory : "";
    kept->file = row->file ? row->file : "";
    kept->digest = row->digest;
    kept->check = row->check;
    kept->rootLength = row->rootLength;
    kept->state = row->state;
    kept->added = row->added;
    kept->finished = row->finished;
    for (int32_t column = 0; column < ROW_COLUMNS; column++)
        kept->texts[column] = row->texts[column];
    UNLOCK(row->lock);
}

int TovaskGui_FreeRow(TovaskGuiRowStruct **row) {
    DEBUG_ASSERT_POINTER(row);
    DEBUG_ASSERT_TYPE(*row, TOVASK_GUI_ROW_TYPE);
    Keep(&(*row)->address, nullptr);
    Keep(&(*row)->directory, nullptr);
    Keep(&(*row)->file, nullptr);
    ReleaseGraph(*row);
    Mutex_Destroy(&(*row)->lock);
    (*row)->~TovaskGuiRowStruct();
    return MEMORY_FREE(row, sizeof(TovaskGuiRowStruct));
}

// A job reports after every step, thousands of times a second on a fast
// link, while the list shows its texts about 30 times a second: a report
// soon after the last one, in the same phase and short of the end, is
// skipped (the next one recomputes everything).
// Appends a row to one of the window's queues (under rowsLock), linked
// through next.
static void Enqueue(TovaskGuiRowStruct **first, TovaskGuiRowStruct **last, TovaskGuiRowStruct *row,
                    TovaskGuiRowStruct *TovaskGuiRowStruct::*next) {
    row->*next = nullptr;
    if (*last)
        (*last)->*next = row;
    else
        *first = row;
    *last = row;
}

// Puts a row on the window's queue of changed rows, once.
static void QueueChanged(TovaskGuiStruct *gui, TovaskGuiRowStruct *row) {
    LOCK(gui->rowsLock);
    if (!row->queued) {
        row->queued = 1;
        Enqueue(&gui->changedFirst, &gui->changedLast, row, &TovaskGuiRowStruct::nextChanged);
    }
    UNLOCK(gui->rowsLock);
}

static bool Redundant(DownloadStruct *job, const TovaskGuiRowStruct *row) {
    if (!row) // the job's own fields: no other thread writes them
        return false;
    TovaskStruct *transfer = nullptr;
    float percent = 0;
    int32_t phase = 0;
    Download_GetTransfer(job, &transfer);
    Tovask_GetPercent(transfer, &percent);
    Tovask_GetPhase(transfer, &phase);
    int32_t outcome = -1;
    Download_GetOutcome(job, &outcome);
    return phase == row->lastPhase && percent < 100.0f && outcome != 1 &&
           !Tovask_HasFailed(transfer) &&
           Platform_GetMonotonicSeconds() - row->lastReport < TOVASK_GUI_REPORT_GAP;
}

// Copies the job's texts into its row (made at the first report). A final
// report shows them even when the user stopped the row: a download that
// completed while its stop was on the way is complete.
static void Report(DownloadStruct *job, void *user, bool final) {
    TovaskGuiStruct *gui = Checked(user);
    void *data = nullptr;
    Download_GetUserData(job, &data);
    auto *row = (TovaskGuiRowStruct *)data;
    if (row)
        DEBUG_ASSERT_TYPE(row, TOVASK_GUI_ROW_TYPE);
    if (!final && Redundant(job, row))
        return;
    char texts[ROW_COLUMNS][ROW_TEXT_SIZE] = {};
    int32_t state = ROW_STATE_QUEUED, phase = 0;
    double current = 0;
    DigestFacts digest;
    RowTexts_Cells(job, texts, &state, &phase, &current, &digest);
    Download_GetShownUrl(job, texts[0], ROW_TEXT_SIZE);
    // The name it is saved under (NAME.1 when NAME was taken), control
    // characters shown escaped.
    const char *file = "";
    if (Download_GetOutputFile(job, &file) && file && file[0]) {
        const char *slash = strrchr(file, '/');
        String_Format(texts[ROW_FILE_COLUMN], ROW_TEXT_SIZE, "%~s", slash ? slash + 1 : file);
    }

    // The user stopped or removed the row: its download is ending, and the
    // row keeps what it showed.
    if (row && row->stopped.load() && !final)
        return;
    int32_t fresh = 0;
    if (!row) {
        row = NewRow();
        if (!row)
            return;
        fresh = 1;
        Download_SetUserData(job, row);
        const char *address = "", *directory = nullptr;
        Download_GetUrl(job, &address);
        Download_GetOutputPath(job, &directory, &row->rootLength);
        Keep(&row->address, address);
        Keep(&row->directory, directory);
    }

    LOCK(row->lock);
    for (int32_t column = 0; column < ROW_COLUMNS; column++)
        row->texts[column] = texts[column];
    memcpy(row->digest, digest.hex, sizeof row->digest);
    row->check = digest.check;
    row->state = state;
    row->speed = current;
    row->dirty = 1;
    row->lastReport = Platform_GetMonotonicSeconds();
    row->lastPhase = phase;
    double elapsed = 0;
    Download_GetRunTime(job, &elapsed);
    if (row->lastSampleTime + 0.2 < elapsed) {
        if (row->graph) {
            Graph_AddPoint(row->graph, (float)elapsed, (float)current);
            Graph_ForgetBefore(row->graph, elapsed - ROW_GRAPH_SECONDS);
            row->graphChanged = 1;
        }
        row->lastSampleTime = elapsed;
    }
    UNLOCK(row->lock);
    if (fresh) { // its cells go with the new rows
        LOCK(gui->rowsLock);
        Enqueue(&gui->newFirst, &gui->newLast, row, &TovaskGuiRowStruct::nextNew);
        UNLOCK(gui->rowsLock);
    } else {
        QueueChanged(gui, row);
    }
}

void TovaskGui_OnProgress(DownloadStruct *job, void *user) {
    Report(job, user, false);
}

// A job that ended without its download (an error status such as 404, a
// short body) shows the failed image: the transfer's own failure test holds
// only for errors of the connection.
void TovaskGui_OnJobEnd(DownloadStruct *job, void *user, int32_t succeeded) {
    TovaskGuiStruct *gui = Checked(user);
    void *data = nullptr;
    Download_GetUserData(job, &data);
    TovaskGuiRowStruct *row = RowOf(data);
    if (!row)
        return;
    const char *file = "";
    Download_GetOutputFile(job, &file);
    LOCK(row->lock);
    Keep(&row->file, file[0] ? file : nullptr);
    row->finished = (int64_t)time(nullptr);
    UNLOCK(row->lock);
    if (row->removeFile.load() && !succeeded)
        TovaskGui_DeletePartial(file);
    // The job's end is the row's last word: a success shows its final
    // texts whatever reports came before (none is taken for redundant).
    if (succeeded)
        Report(job, user, true);
    if (!succeeded) {
        // The last report came before the end: the status says why now,
        // or that the user stopped it.
        TovaskStruct *transfer = nullptr;
        int32_t phase = 0;
        char status[ROW_TEXT_SIZE] = "Stopped";
        Download_GetTransfer(job, &transfer);
        Tovask_GetPhase(transfer, &phase);
        bool stopped = row->stopped.load();
        // Ended by the window's close: it goes on at the next start.
        bool interrupted = !stopped && TovaskGui_IsCancelled(job, gui);
        char digest[ROW_TEXT_SIZE] = "..";
        DigestFacts facts;
        if (interrupted) {
            String_CopyN(status, "Queued", sizeof status);
        } else if (!stopped) {
            RowTexts_Status(job, transfer, phase, status);
            RowTexts_Digest(job, transfer, 0, digest, &facts); // a cross for a mismatch
        }
        LOCK(row->lock);
        row->state = stopped       ? ROW_STATE_STOPPED
                     : interrupted ? ROW_STATE_QUEUED
                                   : ROW_STATE_FAILED;
        row->texts[1] = status;
        row->texts[ROW_MD5_COLUMN] = digest;
        // Nothing moves, and a failure has no speed; a bar only for what came.
        row->texts[ROW_CURRENT_COLUMN].clear();
        row->texts[ROW_ETA_COLUMN].clear();
        row->texts[ROW_AVERAGE_COLUMN].clear();
        if (row->texts[ROW_SIZE_COLUMN] == "0")
            row->texts[ROW_PERCENT_COLUMN].clear();
        row->dirty = 1;
        UNLOCK(row->lock);
        QueueChanged(gui, row);
    }
    LOCK(gui->rowsLock);
    row->jobEnded = 1;
    bool resume = !row->deleted && row->resumeAfterPause.load();
    if (row->deleted && !row->queued)
        TovaskGui_FreeRow(&row);
    UNLOCK(gui->rowsLock);
    if (resume) // the refresh continues it once Pause all is off
        QueueChanged(gui, row);
    Download_SetUserData(job, nullptr);
}

// Moves the row in the status line's counts to what the list now shows.
static void Count(TovaskGuiStruct *gui, TovaskGuiRowStruct *row, int32_t state, double speed) {
    if (state != row->shownState)
        gui->listChanged = 1; // a row came, went or changed its state: the kept list follows
    if (state != row->shownState && (state == ROW_STATE_COMPLETE || state == ROW_STATE_FAILED)) {
        const std::string &name =
            row->texts[ROW_FILE_COLUMN].empty() ? row->texts[0] : row->texts[ROW_FILE_COLUMN];
        String_CopyN(gui->lastEndedName, name.c_str(), sizeof gui->lastEndedName);
        String_CopyN(gui->lastEndedStatus, row->texts[1].c_str(), sizeof gui->lastEndedStatus);
        String_CopyN(gui->lastEndedFile, row->file ? row->file : "", sizeof gui->lastEndedFile);
    }
    if (row->shownState > 0 && row->shownState < ROW_STATES)
        gui->counts[row->shownState]--;
    gui->totalSpeed -= row->shownSpeed;
    if (state > 0 && state < ROW_STATES)
        gui->counts[state]++;
    row->shownState = state;
    row->shownSpeed = state == ROW_STATE_ACTIVE ? speed : 0;
    gui->totalSpeed += row->shownSpeed;
}

void TovaskGui_OnRowDeleted(WindowHandle list, void *data) {
    TovaskGuiRowStruct *row = RowOf(data);
    TovaskGuiStruct *gui = RecordOf(list->window());
    if (!row)
        return;
    // Thousands of rows removed leave their memory free but kept by the
    // process: it goes back once the removal is over.
    if (++gui->rowsGone == TOVASK_GUI_ROWS_BEFORE_TRIM) {
        QTimer::singleShot(0, list->window(), [gui] {
            gui->rowsGone = 0;
            Platform_ReturnFreeMemory();
        });
    }
    Count(gui, row, 0, 0);
    TovaskGui_ShowCounts(list->window());
    LOCK(gui->rowsLock);
    row->deleted = 1;
    row->stopped = 1;
    if (row->jobEnded && !row->queued)
        TovaskGui_FreeRow(&row);
    UNLOCK(gui->rowsLock);
}

// Where the row is in the list: where it was last time, or, after rows
// above it were removed, higher up; -1 when it is not in the list.
static int32_t IndexOf(WindowHandle list, TovaskGuiRowStruct *row) {
    int32_t count = 0;
    ListView_GetItemCount(list, &count);
    void *data = nullptr;
    for (int32_t i = row->index < count ? row->index : count - 1; i >= 0; i--) {
        ListView_GetItemData(list, i, &data);
        if (data == row)
            return row->index = i;
    }
    int32_t found = -1;
    if (ListView_FindItemByData(list, -1, row, &found) && found >= 0)
        return row->index = found;
    return -1;
}

// The row's tooltip: the whole status (its cell may cut it), the whole
// address, what the file was verified against, and what the top of its
// graph stands for (under the row's lock).
static void SetToolTip(WindowHandle list, TovaskGuiRowStruct *row) {
    std::string tip = row->texts[1] + "\n" + row->texts[0];
    if (!row->check.empty())
        tip += "\n" + row->check;
    double peak = row->graph ? Graph_GetRecentPeak(row->graph, ROW_GRAPH_SECONDS) : 0;
    if (peak > 0) {
        char speed[ROW_TEXT_SIZE];
        RowTexts_Speed(peak, speed);
        tip += std::string("\nGraph: up to ") + speed + " in the last minute";
    }
    ListView_SetItemToolTip(list, row->index, tip.c_str());
}

// Copies what changed into the list: the new rows, then the rows on the
// changed queue, and no other (a list of thousands of finished rows costs
// nothing).
int TovaskGui_Refresh(WindowHandle window) {
    TovaskGuiStruct *gui = RecordOf(window);
    WindowHandle list = ListOf(window);
    LOCK(gui->rowsLock);
    TovaskGuiRowStruct *fresh = gui->newFirst;
    gui->newFirst = gui->newLast = nullptr;
    UNLOCK(gui->rowsLock);
    if (fresh) // (a download may be done before the list ever shows it running)
        TovaskGui_BatchBegins(gui);
    for (TovaskGuiRowStruct *row = fresh; row;) {
        TovaskGuiRowStruct *next = row->nextNew;
        row->nextNew = nullptr;
        LOCK(row->lock);
        ListView_AppendItem(list, row->texts[0].c_str(), row->state, row, &row->index);
        UNLOCK(row->lock);
        TovaskGui_FilterRow(window, row->index);
        QueueChanged(gui, row); // its other cells
        row = next;
    }
    bool counted = false;
    LOCK(gui->rowsLock);
    TovaskGuiRowStruct *changed = gui->changedFirst;
    gui->changedFirst = gui->changedLast = nullptr;
    UNLOCK(gui->rowsLock);
    for (TovaskGuiRowStruct *row = changed; row;) {
        TovaskGuiRowStruct *next = row->nextChanged;
        int32_t i = row->deleted ? -1 : IndexOf(list, row);
        LOCK(row->lock);
        if (i >= 0 && row->dirty) {
            ListView_SetItemImage(list, i, row->state);
            for (int32_t column = 1; column < ROW_COLUMNS; column++)
                ListView_SetItemText(list, i, column, row->texts[column].c_str());
            SetToolTip(list, row);
            if (row->graphChanged)
                ListView_RedrawCell(list, i, ROW_GRAPH_COLUMN);
            if (row->texts[ROW_PERCENT_COLUMN].empty()) // an unknown length: its bar moves
                ListView_RedrawCell(list, i, ROW_PERCENT_COLUMN);
            row->dirty = row->graphChanged = 0;
            Count(gui, row, row->state, row->speed);
            counted = true;
            TovaskGui_FilterRow(window, i); // its status or state may match now
        }
        UNLOCK(row->lock);
        LOCK(gui->rowsLock);
        row->queued = 0;
        row->nextChanged = nullptr;
        bool gone = row->deleted && row->jobEnded;
        bool resume = !row->deleted && row->jobEnded && row->resumeAfterPause && !gui->paused &&
                      row->state != ROW_STATE_COMPLETE;
        UNLOCK(gui->rowsLock);
        if (gone) {
            TovaskGui_FreeRow(&row);
        } else if (resume) { // Resume all came while its job was still ending
            TovaskGui_RestartRow(window, row, 1);
        } else if (i >= 0) {
            // A report that came while this one was copied found the row
            // still queued and did not queue it: it goes now (else the last
            // one, the job's end, would never be shown).
            LOCK(row->lock);
            bool again = row->dirty;
            UNLOCK(row->lock);
            if (again)
                QueueChanged(gui, row);
        }
        row = next;
    }
    // New rows, their cells filled, take their place in the order chosen:
    // at most twice a second, so a tree that adds rows every moment does
    // not sort thousands of rows each time.
    if (fresh)
        gui->sortPending = 1;
    double now = Platform_GetMonotonicSeconds();
    if (gui->sortPending && now - gui->sortedAt >= 0.5) {
        TovaskGui_SortRows(window);
        gui->sortPending = 0;
        gui->sortedAt = now;
    }
    if (counted)
        TovaskGui_ShowCounts(window);
    return 1;
}

TovaskGuiRowStruct *TovaskGui_RestoreRow(WindowHandle window, const TovaskGuiKeptRow &kept) {
    TovaskGuiStruct *gui = RecordOf(window);
    TovaskGuiRowStruct *row = NewRow();
    if (!row)
        return nullptr;
    Keep(&row->address, kept.address.empty() ? nullptr : kept.address.c_str());
    Keep(&row->directory, kept.directory.empty() ? nullptr : kept.directory.c_str());
    Keep(&row->file, kept.file.empty() ? nullptr : kept.file.c_str());
    String_CopyN(row->digest, kept.digest.c_str(), sizeof row->digest);
    row->check = kept.check.substr(0, ROW_TEXT_SIZE - 1);
    row->rootLength = kept.rootLength;
    row->added = kept.added;
    row->finished = kept.finished;
    bool ended = kept.state == ROW_STATE_COMPLETE || kept.state == ROW_STATE_FAILED;
    row->state = ended ? kept.state : ROW_STATE_STOPPED;
    for (int32_t column = 0; column < ROW_COLUMNS; column++)
        row->texts[column] = kept.texts[column].substr(0, ROW_TEXT_SIZE - 1);
    if (!ended) {
        row->texts[1] = "Stopped";
        row->texts[ROW_CURRENT_COLUMN].clear();
        row->texts[ROW_ETA_COLUMN].clear();
    }
    row->jobEnded = 1; // no job refers to it
    WindowHandle list = ListOf(window);
    ListView_AppendItem(list, row->texts[0].c_str(), row->state, row, &row->index);
    for (int32_t column = 1; column < ROW_COLUMNS; column++)
        ListView_SetItemText(list, row->index, column, row->texts[column].c_str());
    SetToolTip(list, row);
    Count(gui, row, row->state, 0);
    return row;
}

int TovaskGui_Say(WindowHandle window, const char *text) {
    TovaskGuiStruct *gui = RecordOf(window);
    String_CopyN(gui->notice, text, sizeof gui->notice);
    gui->noticeUntil = Platform_GetMonotonicSeconds() + 10;
    QTimer::singleShot(10500, window, [window] { TovaskGui_ShowCounts(window); });
    return TovaskGui_ShowCounts(window);
}

int TovaskGui_ShowCounts(WindowHandle window) {
    TovaskGuiStruct *gui = RecordOf(window);
    WindowHandle status = nullptr;
    if (!Window_GetItem(window, IDC_STATUS, &status))
        return 0;
    char text[2 * ROW_TEXT_SIZE], speed[ROW_TEXT_SIZE] = "";
    bool notice = Platform_GetMonotonicSeconds() < gui->noticeUntil;
    String_Format(text, sizeof text, "%s%s%s%d running, %d queued, %d done, %d failed",
                  notice ? gui->notice : "", notice ? ". " : "", gui->paused ? "Paused: " : "",
                  (int)gui->counts[ROW_STATE_ACTIVE], (int)gui->counts[ROW_STATE_QUEUED],
                  (int)gui->counts[ROW_STATE_COMPLETE], (int)gui->counts[ROW_STATE_FAILED]);
    if (gui->counts[ROW_STATE_STOPPED] > 0) {
        char stopped[32];
        String_Format(stopped, sizeof stopped, ", %d stopped", (int)gui->counts[ROW_STATE_STOPPED]);
        String_AppendN(text, stopped, sizeof text);
    }
    if (gui->totalSpeed >= 1) {
        RowTexts_Speed(gui->totalSpeed, speed);
        String_AppendN(text, ", ", sizeof text);
        String_AppendN(text, speed, sizeof text);
    }
    // The batch's progress in the title, seen in the task bar: done of all
    // that is or was to do, while anything runs or waits.
    int32_t done = gui->counts[ROW_STATE_COMPLETE], failed = gui->counts[ROW_STATE_FAILED];
    int32_t pending = gui->counts[ROW_STATE_ACTIVE] + gui->counts[ROW_STATE_QUEUED];
    char title[ROW_TEXT_SIZE] = "Tovask";
    if (pending > 0)
        String_Format(title, sizeof title, "Tovask - %d of %d done%s", (int)done,
                      (int)(done + failed + pending), gui->paused ? ", paused" : "");
    if (window->windowTitle() != QString::fromUtf8(title))
        Window_SetText(window, title);
    TovaskGui_NoteCounts(window);
    TovaskGui_ShowTrayText(window, title, text);
    return Window_SetText(status, text);
}
