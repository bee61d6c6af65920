// The main window: the address box, output directory, thread count and
// "Resume", the "Download" button that makes one job per address line, and
// the download list with one live row per job. Settings are kept per user
// under Software\Tovask. Builds on download, wincontrol, graph, bitmap, resize and resources.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <unordered_map>

#include "bitmap/bitmap.h"
#include "dax-core/dax-core.h"
#include "download/context.h"
#include "download/download.h"
#include "graph/graph.h"
#include "wincontrol/wincontrol.h"

class QDialog;
class QIcon;
class QMenu;
class QMimeData;
class QSystemTrayIcon;
class QTimer;

// ---- Dialog items ----------------------------------------------------------

#define IDD_MAIN 101
#define IDI_MAIN 102
#define IDI_QUEUED 103
#define IDI_HTML 105
#define IDI_FAILED 106
#define IDI_COMPLETE 107
#define IDI_ACTIVE 108
#define IDI_STOPPED 109 // two bars: stopped, told from queued by shape, not colour only
#define IDC_LIST 1001
#define IDC_URLS 1003
#define IDC_DOWNLOAD 1004
#define IDC_RESUME 1005
#define IDC_TRAVERSE_PAGE 1006 // not in the layout: every use of it finds nothing
#define IDC_OUTPUT_DIRECTORY 1007
#define IDC_THREADS 1008
#define IDC_THREADS_LABEL 1009
#define IDC_URLS_LABEL 1010
#define IDC_OUTPUT_DIRECTORY_LABEL 1011
#define IDC_VERSION 1012
#define IDC_BROWSE 1013
#define IDC_LIMIT 1014
#define IDC_LIMIT_LABEL 1015
#define IDC_CONNECTIONS 1016 // connections per file (1-16)
#define IDC_CONNECTIONS_LABEL 1017
#define IDC_STATUS 1018 // the line of counts and the total speed
#define IDC_DIGEST 1019 // the digest the last column shows: MD5, SHA-256 or SHA-512
#define IDC_DIGEST_LABEL 1020
#define IDC_PAUSE 1021  // Pause all / Resume all
#define IDC_FILTER 1022 // shows only the rows that hold its text

#define TOVASK_GUI_VERSION TOVASK_VERSION // the build's, as tovask-get shows it
#define TOVASK_GUI_MAX_THREADS 256
#define TOVASK_GUI_DEFAULT_THREADS 4 // as tovask-get's -j
#define TOVASK_GUI_REFRESH_MS 33     // the list shows new texts about 30 times a second
#define TOVASK_GUI_DEFAULT_HEIGHT 560
// Reports closer together than this, in one phase, change nothing shown.
#define TOVASK_GUI_REPORT_GAP 0.02
// Rows removed, or ended in one batch, after which the heap's free pages go back.
#define TOVASK_GUI_ROWS_BEFORE_TRIM 1000

// ---- Records ---------------------------------------------------------------

#define ROW_STATE_FAILED 2
#define ROW_STATE_COMPLETE 3
#define ROW_STATE_ACTIVE 4
#define ROW_STATE_QUEUED 1
#define ROW_STATE_STOPPED 5 // by the user, or Pause all
#define ROW_STATES 6        // the states above, by their number
#define ROW_COLUMNS 10
#define ROW_TEXT_SIZE 260    // one cell's text, its terminator included
#define ROW_GRAPH_SECONDS 60 // the speed graph shows the last minute
#define ROW_PERCENT_COLUMN 2
#define ROW_SIZE_COLUMN 3
#define ROW_CURRENT_COLUMN 5
#define ROW_AVERAGE_COLUMN 6
#define ROW_ETA_COLUMN 7
#define ROW_GRAPH_COLUMN 4
#define ROW_MD5_COLUMN 8
#define ROW_FILE_COLUMN 9 // the name the file was saved under (shown after the address)

// One row of the download list and the job's user pointer. The job writes
// its texts here under lock; the window copies them into the list. (Its
// type tag reads "MemberStruct".)
typedef struct TovaskGuiRowStruct {
    const char *type;
    GraphStruct *graph;
    BitmapStruct *bitmap;
    CanvasStruct *canvas;
    double lastSampleTime;
    // Guards texts, state, dirty and the graph objects; the graph's own
    // lock may be taken inside it (row, then graph), never the other way.
    MutexStruct *lock;
    // The cells as the list shows them, each at most ROW_TEXT_SIZE - 1 bytes.
    std::string texts[ROW_COLUMNS];
    int32_t state;
    int32_t dirty;    // texts changed since the list last took them
    int32_t deleted;  // the user removed the row from the list
    int32_t jobEnded; // no job refers to the record any more
    // Set with deleted, read without a lock by the job's cancel check: a
    // removed row's download stops (its partial file stays).
    std::atomic<int32_t> stopped;
    double lastReport; // monotonic seconds of the last texts written
    int32_t lastPhase;
    int32_t graphChanged;               // a point was added since the list last drew the graph
    struct TovaskGuiRowStruct *nextNew; // rows made but not yet in the list
    // In the window's queue of changed rows (under rowsLock); a queued row
    // is freed only when the window takes it off the queue.
    int32_t queued;
    struct TovaskGuiRowStruct *nextChanged;
    int32_t index; // where the window last found it in the list (window thread)
    double speed;  // its current speed (under lock)
    // What the status line counts it as (window thread; 0: not counted).
    int32_t shownState;
    double shownSpeed;
    // What a new attempt on the row needs, kept from its first job (tracked
    // copies; null: none): the address, the output path and how much of it
    // the user chose; and the file, once the job named it (under lock).
    char *address;
    char *directory;
    int32_t rootLength;
    char *file;
    // The file's digest of the window's choice in hex once it is complete
    // ("" before), what Copy puts on the clipboard (under lock).
    char digest[130];
    std::string check; // what it was verified against, for its tooltip ("": nothing)
    // Stopped by Pause all: Resume all continues it, once its job ended.
    std::atomic<int32_t> resumeAfterPause;
    int64_t added, finished; // seconds since 1970 (0: not yet; under lock)
    // Removed with its file: the partial file and its state file are
    // deleted once its job ended.
    std::atomic<int32_t> removeFile;
} TovaskGuiRowStruct;

// What the kept list holds of a row (store.cpp).
struct TovaskGuiKeptRow {
    std::string address, directory, file, digest, check;
    int32_t rootLength = 0;
    int32_t state = ROW_STATE_QUEUED;
    int64_t added = 0, finished = 0;
    std::string texts[ROW_COLUMNS]; // the cells as they were shown
};

typedef struct TovaskGuiStruct {
    const char *type;
    QIcon *icon;
    SignalHandle closeSignal;
    int32_t closing; // a close is in progress: further requests are ignored
    // Guards the new-row and changed-row queues and every row's deleted,
    // jobEnded and queued. Taken alone: never while a row's own lock is
    // held, nor the other way round.
    MutexStruct *rowsLock;
    TovaskGuiRowStruct *newFirst;
    TovaskGuiRowStruct *newLast;
    TovaskGuiRowStruct *changedFirst; // rows whose texts the list has not taken yet
    TovaskGuiRowStruct *changedLast;
    QTimer *refresh;
    WindowHandle window; // used on the window's thread only
    // The rows of the list by state, and their speeds together (window thread).
    int32_t counts[ROW_STATES];
    double totalSpeed;
    const DownloadOptionsStruct *options; // the request options of every job; may be null
    PoolStruct *pool;                     // the workers its jobs run on (owned)
    DownloadContextStruct *context;       // their pool, limit, connections, slots, names (held)
    uint32_t digest; // what the digest column shows of new jobs (a DOWNLOAD_HASH_* bit)
    int32_t threads; // the last valid count of the Threads box
    int32_t paused;  // Pause all is on: no job starts
    // A word for the user at the head of the status line, until noticeUntil
    // (monotonic seconds; window thread).
    char notice[ROW_TEXT_SIZE];
    double noticeUntil;
    int32_t listChanged; // a row came, went or changed state since the list was kept
    int32_t rowsGone;    // rows removed since free memory was last handed back (window thread)
    // When the list was last kept, what making its text took (monotonic
    // seconds) and its size: a long list is kept less often, so that making
    // it takes at most a twentieth of the window's time (window thread).
    double listKeptAt, listKeepCost;
    int32_t listBytes;
    // A batch: from the first row running or waiting to none (notify.cpp).
    int32_t batchBusy, batchDone, batchFailed;
    int32_t starting; // jobs are being started: the batch does not end meanwhile
    // The row that ended last: its file's name, status and path.
    char lastEndedName[ROW_TEXT_SIZE];
    char lastEndedStatus[ROW_TEXT_SIZE];
    char lastEndedFile[4096];
    std::string *listPath;  // where the list is kept ("": nowhere; null before it is read)
    int32_t sortColumn;     // the column the rows are sorted by; -1: the order they came in
    int32_t sortDescending; // 1: the other way
    int32_t sortPending;    // new rows came since the rows were last sorted
    double sortedAt;        // monotonic seconds of the last sort
    std::string *filter;    // the filter box's text in lower case (null: never typed in)
    QSystemTrayIcon *tray;  // the tray icon; null where the desktop has no tray
    int32_t closeToTray;    // closing while downloads run hides the window to the tray
    int32_t quitting;       // Quit was chosen: the window closes whatever runs
} TovaskGuiStruct;

extern const char TOVASK_GUI_TYPE[];
extern const char TOVASK_GUI_ROW_TYPE[];

// ---- The window ------------------------------------------------------------

// Makes the window, laid out and initialised; urls, when not null, replace
// the stored address text for this run.
int TovaskGui_Create(WindowHandle *window, const char *urls);
// Places the window's controls in the dialog (layout.cpp), with their tab
// order, checks and signals.
void TovaskGui_Layout(QDialog *dialog);
// The request options its jobs send (read from the command line at
// start-up); they must outlive the window.
// The setting "Use HTTP/2" (1 by default: HTTP/2 when an https server
// offers it; 0: HTTP/1.1 alone) into the options of the run.
int TovaskGui_ReadProtocolSetting(DownloadOptionsStruct *options);
int TovaskGui_SetOptions(WindowHandle window, const DownloadOptionsStruct *options);
// Runs it until it has closed itself, the user's one running window; 0
// when it could not be made.
int TovaskGui_Run(const char *urls, const DownloadOptionsStruct *options);
int TovaskGui_Download(WindowHandle window);
// The rows' order by a column (-1: none), as kept in the settings; a
// click on a title then sorts by it, again the other way.
void TovaskGui_SetUpSorting(WindowHandle window, int32_t column, int32_t descending);
// Sorts the rows by the chosen column (stable; nothing without one): after
// a click, a load and when new rows come. The selection stays with its rows.
void TovaskGui_SortRows(WindowHandle window);
// The filter box's text: rows that do not hold it in their address, file,
// status or state word are hidden (and deselected); "" shows every row.
void TovaskGui_SetFilter(WindowHandle window, const char *text);
// Shows or hides one row by the filter (a row that came or changed).
void TovaskGui_FilterRow(WindowHandle window, int32_t row);
// The tray icon, when the desktop has a tray (0 when it has none): a
// click shows or hides the window; its menu shows it, pauses or resumes
// all and quits.
int TovaskGui_CreateTray(WindowHandle window);
// The tray icon's tooltip: the title's progress over the status line
// (nothing without a tray icon).
void TovaskGui_ShowTrayText(WindowHandle window, const char *title, const char *status);
// 1 when closing the window now only hides it: a tray icon is there, the
// "Close To Tray" setting is on, downloads run or wait, Quit was not asked.
int TovaskGui_KeepsRunningInTray(WindowHandle window);
// Asks the user whether to stop the downloads that run or wait and close:
// 1 to close (also when nothing runs or Quit was chosen), 0 to keep on.
int TovaskGui_ConfirmClose(WindowHandle window);
// The user closes the window (its close button, Ctrl+W): to the tray while
// downloads run where there is one, else, once confirmed, closed.
void TovaskGui_CloseAsked(WindowHandle window);
// Closes the window whatever runs (Ctrl+Q, the tray's Quit).
void TovaskGui_Quit(WindowHandle window);
// A job for each address line of text, as Download makes them (the output
// directory, Resume and the other boxes), with these request options (null:
// the window's); the Urls box is not changed. A suggested name (null: none)
// names the file of a text of one address when its server gives none.
// Returns how many started.
int32_t TovaskGui_StartLines(WindowHandle window, const char *text,
                             const DownloadOptionsStruct *options, const char *suggested_name);
// Makes the window the user's one running window: a later `tovask URL...`
// hands its addresses and request words to it (instance.h), which starts
// them as rows and comes to the front. 0 when another window listens
// already or no safe place for the channel is found.
int TovaskGui_ListenForOthers(WindowHandle window);
// A job for the address with what the window gives every job: the request
// options, the connections per file and the row callbacks; null when it
// cannot be made. The caller sets its output and starts it.
DownloadStruct *TovaskGui_MakeJob(WindowHandle window, const char *address);
int TovaskGui_ApplyThreads(WindowHandle window);
// The "Limit" box as the speed limit of the window's downloads, at once: "500k", "2M", ...
// bytes a second; empty, or a text that is no rate, lifts the limit.
int TovaskGui_ApplyLimit(WindowHandle window);
// Pause all (1): the queue holds and running downloads stop, their partial
// files kept; Resume all (0): the queue runs again and the downloads Pause
// all stopped continue from their partial files.
int TovaskGui_PauseAll(WindowHandle window, int32_t pause);
// A new attempt on an ended row: the same file (continued when resume),
// the same row.
int TovaskGui_RestartRow(WindowHandle window, TovaskGuiRowStruct *row, int32_t resume);
// The rows of the list by address and output folder (TovaskGui_RowKey):
// their places in the list, rows of jobs just started included.
std::string TovaskGui_RowKey(const char *address, const char *directory);
std::unordered_map<std::string, int32_t> TovaskGui_RowsByAddress(WindowHandle window);
// An address asked for again to the same output folder, whose row is at
// index: that row is selected (and shown, when first), and started again
// when it failed or was stopped; a running, waiting or finished one is left
// as it is.
int TovaskGui_TakeAgain(WindowHandle window, int32_t index, int32_t first, int32_t resume);
// The Digest box's choice: the digest jobs started from now on compute
// besides MD5 and the list's last column shows (its title too).
int TovaskGui_ApplyDigest(WindowHandle window);
// The name a digest choice shows ("MD5", "SHA-256", "SHA-512").
const char *TovaskGui_DigestName(uint32_t algorithm);
int TovaskGui_Browse(WindowHandle window);
// Signals the jobs, waits for them, frees the rows, saves the settings and
// ends the window.
int TovaskGui_Close(WindowHandle window);
// ---- The kept list (store.cpp) ----------------------------------------------
// The list is kept in $XDG_DATA_HOME/tovask/list.json (else
// ~/.local/share/tovask): every row, written within a second of a change
// and when the window closes, atomically (a new file, fsync, rename).
#define TOVASK_GUI_LIST_VERSION 1
// Where it is kept; "" when no folder can be made.
std::string TovaskGui_ListPath();
// Reads the kept list into the window's rows; rows that were running or
// queued start again, continuing their files, unless the "Resume
// Unfinished" setting is 0. A list that cannot be read is moved aside as
// list.json.damaged-TIME, said in the status line, and the window starts
// empty. Returns the rows read.
int32_t TovaskGui_LoadList(WindowHandle window);
// Writes the list now when it changed (or always, when forced); 0 when it
// could not be written (said once in the status line).
int TovaskGui_SaveList(WindowHandle window, int32_t forced);
// A snapshot of a row for the kept list.
void TovaskGui_KeepRow(TovaskGuiRowStruct *row, TovaskGuiKeptRow *kept);
// A row of an earlier run, without a job, appended to the list as it was
// kept (a running or queued one shows as stopped until it starts again).
TovaskGuiRowStruct *TovaskGui_RestoreRow(WindowHandle window, const TovaskGuiKeptRow &kept);
int TovaskGui_GetRecord(WindowHandle window, TovaskGuiStruct **gui);
// The jobs' callbacks get the window's record, never the window: they run
// on worker threads, which do not touch the window's widgets.
int32_t TovaskGui_IsCancelled(DownloadStruct *job, void *gui);

// ---- The download list -----------------------------------------------------

// The jobs' progress and result callbacks (worker threads): they update the
// job's row under its lock and queue it for the window thread's refresh;
// they never touch a widget.
void TovaskGui_OnProgress(DownloadStruct *job, void *gui);
void TovaskGui_OnJobEnd(DownloadStruct *job, void *gui, int32_t succeeded);
// The list's cell-draw hook (window thread): the "%" cell (a bar, or the
// moving block of a body of unknown length) and the graph; 1 when it drew.
int TovaskGui_DrawCell(WindowHandle list, int32_t value, ListViewCustomDrawStruct *draw);
// Copies rows made and texts changed by the jobs into the list.
int TovaskGui_Refresh(WindowHandle window);
// The status line: "2 running, 5 queued, 10 done, 1 failed, 3.20MBps".
int TovaskGui_ShowCounts(WindowHandle window);
// Says something at the head of the status line for 10 seconds (why a file
// was not opened, why nothing was pasted).
int TovaskGui_Say(WindowHandle window, const char *text);
// After the counts changed: when a batch of downloads has ended (none runs
// or waits any more), a notification through the desktop's service saying
// how it went, with Open and Open folder for a single file, unless the
// "Notifications" setting is 0.
void TovaskGui_NoteCounts(WindowHandle window);
// New rows came (before they are counted): a batch begins, if none runs.
void TovaskGui_BatchBegins(TovaskGuiStruct *gui);
// Opens a file (or its folder) with the desktop's program through
// xdg-open; a program is never opened. What fails is said in the status line.
int TovaskGui_OpenPath(WindowHandle window, const std::string &file, int32_t folder);
// The list's keys and mouse (Return, double-click, Ctrl+C, Ctrl+V,
// Shift+F10, Menu, the right button) and the window's Ctrl+Q and Ctrl+W.
int TovaskGui_AttachKeys(WindowHandle window);
// Starts the http and https addresses the clipboard holds, one a line, as
// Download does; returns how many (0: said in the status line).
int32_t TovaskGui_PasteAddresses(WindowHandle window);
void TovaskGui_OnRowDeleted(WindowHandle list, void *data);
int TovaskGui_FreeRow(TovaskGuiRowStruct **row);

// ---- Actions on the selected rows -------------------------------------------
// (the row menu, and the keys of the list)

// Stops their downloads: each ends after its current read, keeps its
// partial file, and its row shows "Stopped".
int TovaskGui_StopSelected(WindowHandle window);
// A new attempt on each row whose download has ended, on the same row:
// resume 1 continues its partial file, 0 fetches it again from the start.
int TovaskGui_RestartSelected(WindowHandle window, int32_t resume);
// Removes every finished row (its file stays).
int TovaskGui_RemoveFinished(WindowHandle window);
// Removes the selected unfinished rows with their partial files and state
// files (a running one's once its download stopped); finished files stay.
int TovaskGui_RemoveWithFile(WindowHandle window);
// Deletes an unfinished download's partial file and its state file.
void TovaskGui_DeletePartial(const char *file);
// Their addresses (passwords as "***") or their MD5s, one a line, to the
// clipboard.
int TovaskGui_CopySelected(WindowHandle window, int32_t column);
// Opens the first selected row's file with the desktop's program for it,
// or the folder it is in. A program (an executable, a script, a launcher)
// is never opened: 0, and an error line.
int TovaskGui_OpenSelected(WindowHandle window, int32_t folder);
// The menu of the selected rows, its items enabled for what they allow.
QMenu *TovaskGui_MakeRowMenu(WindowHandle window);
// Links dropped on the window (a list of addresses, or text with one a
// line): the http and https ones are added to the Urls box, one a line.
// How many were added.
int32_t TovaskGui_TakeDrop(WindowHandle window, const QMimeData *data);
