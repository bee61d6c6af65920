// The run's progress as tovask-get shows it: the counts and bytes of its
// downloads, and either a live area on a terminal (a line per running
// download and a totals line, redrawn at most 4 times a second, with the
// report lines scrolling above it), a line per long download every 10 s
// where standard error is no terminal, or nothing. One record per run; its
// owner is the front end. Workers report through Progress_Update and
// Progress_End; the main thread calls Progress_Tick and Progress_Finish.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

typedef struct ProgressStruct ProgressStruct;
typedef struct ProgressEntryStruct ProgressEntryStruct; // one download's figures

#define PROGRESS_NONE 0 // counted, never shown
#define PROGRESS_BAR 1  // the live area on a terminal
#define PROGRESS_LINE 2 // a line per download every PROGRESS_LINE_PERIOD seconds

#define PROGRESS_REDRAW_PERIOD 0.25 // seconds between two drawings of the area
#define PROGRESS_LINE_PERIOD 10.0   // seconds between two lines of one download
#define PROGRESS_SPEED_WINDOW 5.0   // seconds a speed is averaged over

// The record, drawing on fd (standard error) in the mode. In PROGRESS_BAR
// mode it takes the diagnostics' console output (Debug_SetConsoleHook), so
// lines written meanwhile to a terminal go above the area; Progress_Destroy
// gives it back. 0 when memory runs out.
int Progress_Create(ProgressStruct **progress, int32_t mode, int32_t fd);
int Progress_Destroy(ProgressStruct **progress);
// The terminal's size in columns and rows (at the start and after SIGWINCH).
void Progress_SetSize(ProgressStruct *progress, int32_t width, int32_t height);

// A download's figures, from its worker: the entry is made at the first
// call (entry null) and kept by the caller; bytes_read is what all its
// connections read (for the totals), received and total its file's bytes
// (total 0: not known), path its file, else its address: its line shows
// the last name of it.
void Progress_Update(ProgressStruct *progress, ProgressEntryStruct **entry, const char *path,
                     int64_t bytes_read, int64_t received, int64_t total);
// The last name of a file's path or of an address (without its query):
// what a download's line shows.
std::string Progress_NameOf(const char *path);
// The download ended (succeeded or not); the entry is not used again by
// the caller.
void Progress_End(ProgressStruct *progress, ProgressEntryStruct *entry, bool succeeded);
// From the main thread as often as it likes, with monotonic seconds.
void Progress_Tick(ProgressStruct *progress, double now);
// The end of the run: the area goes, and the totals stay as a summary line
// on fd, unless quiet: "2 files done, 1 failed, 12.31MB in 2s 114ms
// (5.80MB/s)".
void Progress_Finish(ProgressStruct *progress, double now, bool quiet);

// ---- Drawing (pure, for the tests) --------------------------------------

typedef struct ProgressRowStruct {
    std::string name;
    int64_t received;
    int64_t total; // 0: not known
    double speed;  // bytes a second, averaged
} ProgressRowStruct;

// The lines of the area, none wider than width - 1 columns: a line per row
// (at most height - 2 of them; the rest counted in the totals line), then
// the totals line.
std::vector<std::string> Progress_Render(const std::vector<ProgressRowStruct> &rows, int32_t done,
                                         int32_t failed, int64_t bytes, double speed, int32_t width,
                                         int32_t height);
// The name cut in its middle to fit columns ("long-fi…name.iso").
std::string Progress_Elide(const std::string &name, int32_t columns);
// Columns a text takes: a character of more than one byte counts as two,
// so a wide character never makes a line wrap.
int32_t Progress_Columns(const std::string &text);
