// The run's counts and what tovask-get shows of its downloads as they go.
#include "get/progress.h"

#include "dax-core/dax-core.h"
#include "dax-str/dax-str.h"
#include "download/download.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <deque>
#include <mutex>
#include <unistd.h>

struct ProgressEntryStruct {
    // Written by the download's worker, read by the main thread.
    std::atomic<int64_t> received{0};
    std::atomic<int64_t> total{0};
    std::atomic<bool> ended{false};
    // The worker's own.
    int64_t read_seen = 0;
    std::string path_seen;
    // Under the record's lock.
    std::string name;
    uint64_t order = 0; // the entries' order of coming
    // The main thread's own.
    double first_seen = -1;
    double last_line = 0;
    std::deque<std::pair<double, int64_t>> samples; // (time, received) over the speed window
};

struct ProgressStruct {
    int32_t mode = PROGRESS_NONE;
    int32_t fd = STDERR_FILENO;
    std::atomic<int32_t> width{80}, height{24};
    std::atomic<int32_t> done{0}, failed{0};
    std::atomic<int64_t> bytes{0};
    std::mutex lock; // entries, and each entry's name
    std::vector<ProgressEntryStruct *> entries;
    uint64_t entries_made = 0;
    // The main thread's own.
    double started = -1;
    double last_draw = 0;
    std::deque<std::pair<double, int64_t>> samples; // (time, bytes) of the run
    // Under the diagnostics lock: what the area shows now.
    std::vector<std::string> shown;
    bool line_open = false; // a line was begun on the terminal and not ended
};

// ---- Measuring ----------------------------------------------------------

static void Sample(std::deque<std::pair<double, int64_t>> &samples, double now, int64_t value) {
    samples.emplace_back(now, value);
    while (samples.size() > 2 && now - samples[1].first >= PROGRESS_SPEED_WINDOW)
        samples.pop_front();
}

// Bytes a second over the samples' window; 0 before half a second of them.
static double SpeedOf(const std::deque<std::pair<double, int64_t>> &samples) {
    if (samples.size() < 2)
        return 0;
    double span = samples.back().first - samples.front().first;
    int64_t moved = samples.back().second - samples.front().second;
    return span >= 0.5 && moved > 0 ? (double)moved / span : 0;
}

// ---- Drawing ------------------------------------------------------------

int32_t Progress_Columns(const std::string &text) {
    int32_t columns = 0;
    for (unsigned char c : text) {
        if (c < 0x80)
            columns++;
        else if ((c & 0xC0) == 0xC0)
            columns += 2; // the first byte of a character: as wide as it may be
    }
    return columns;
}

// The longest beginning of text (whole characters) within columns.
static std::string Head(const std::string &text, int32_t columns) {
    size_t at = 0;
    int32_t used = 0;
    while (at < text.size()) {
        size_t next = at + 1;
        while (next < text.size() && ((unsigned char)text[next] & 0xC0) == 0x80)
            next++;
        int32_t width = (unsigned char)text[at] < 0x80 ? 1 : 2;
        if (used + width > columns)
            break;
        used += width;
        at = next;
    }
    return text.substr(0, at);
}

// The shortest ending of text (whole characters) within columns.
static std::string Tail(const std::string &text, int32_t columns) {
    size_t at = text.size();
    int32_t used = 0;
    while (at > 0) {
        size_t start = at - 1;
        while (start > 0 && ((unsigned char)text[start] & 0xC0) == 0x80)
            start--;
        int32_t width = (unsigned char)text[start] < 0x80 ? 1 : 2;
        if (used + width > columns)
            break;
        used += width;
        at = start;
    }
    return text.substr(at);
}

std::string Progress_Elide(const std::string &name, int32_t columns) {
    if (Progress_Columns(name) <= columns)
        return name;
    if (columns < 3)
        return Head(name, columns);
    int32_t left = (columns - 1) / 2, right = columns - 1 - left;
    return Head(name, left) + "~" + Tail(name, right);
}

static std::string Size(int64_t bytes) {
    char text[32];
    String_FormatByteSize((uint32_t)bytes, (uint32_t)((uint64_t)bytes >> 32), text, sizeof text);
    return text;
}

static std::string Padded(const std::string &text, size_t columns) {
    return text.size() >= columns ? text : std::string(columns - text.size(), ' ') + text;
}

// The total is known, and not passed.
static bool Known(const ProgressRowStruct &row) {
    return row.total > 0 && row.received <= row.total;
}

// "44s", "1h 2m 5s"; "" without a total or a speed to tell it by.
static std::string TimeLeft(const ProgressRowStruct &row) {
    if (!Known(row) || row.speed <= 0)
        return "";
    char left[64];
    Time_FormatDuration(std::ceil((double)(row.total - row.received) / row.speed),
                        (TIME_ALL_UNITS & ~TIME_MILLISECONDS) | TIME_SHORT_UNITS, left,
                        sizeof left);
    return left[0] ? left : "0s";
}

// "  45% [=======>       ] 450.00MB/1.00GB  12.30MB/s  44s"
static std::string Figures(const ProgressRowStruct &row, int32_t bar) {
    bool known = Known(row);
    std::string text =
        known ? Padded(std::to_string((int)(row.received * 100 / row.total)) + "%", 5) : "     ";
    if (bar > 0) {
        std::string cells(bar, ' ');
        if (known) {
            int filled = (int)(row.received * bar / row.total);
            for (int i = 0; i < filled; i++)
                cells[i] = '=';
            if (filled < bar)
                cells[filled] = '>';
        }
        text += " [" + cells + "]";
    }
    text += " " + Padded(Size(row.received) + (known ? "/" + Size(row.total) : ""), 17);
    text += " " + Padded(row.speed > 0 ? Size((int64_t)row.speed) + "/s" : "--", 11);
    std::string left = TimeLeft(row);
    if (!left.empty())
        text += " " + Padded(left, 8);
    return text;
}

// "45% of 1.00GB (450.00MB), 12.30MB/s, 44s left" for a log.
static std::string LineText(const ProgressRowStruct &row) {
    std::string text = Known(row) ? std::to_string((int)(row.received * 100 / row.total)) +
                                        "% of " + Size(row.total) + " (" + Size(row.received) + ")"
                                  : Size(row.received);
    text += ", " + (row.speed > 0 ? Size((int64_t)row.speed) + "/s" : std::string("stalled"));
    std::string left = TimeLeft(row);
    if (!left.empty())
        text += ", " + left + " left";
    return text;
}

std::vector<std::string> Progress_Render(const std::vector<ProgressRowStruct> &rows, int32_t done,
                                         int32_t failed, int64_t bytes, double speed, int32_t width,
                                         int32_t height) {
    std::vector<std::string> lines;
    int32_t room = std::max(width - 1, 10);
    size_t most = (size_t)std::max(height - 2, 1);
    int32_t bar = room >= 80 ? std::min(20, room / 6) : 0;
    for (size_t i = 0; i < rows.size() && i < most; i++) {
        std::string figures = Figures(rows[i], bar);
        int32_t name_room = room - Progress_Columns(figures) - 1;
        if (name_room < 8) { // too narrow for all of it: the name and the percent
            figures = Figures(rows[i], 0).substr(0, 5);
            name_room = room - 6;
        }
        std::string name = Progress_Elide(rows[i].name, name_room);
        name += std::string((size_t)(name_room - Progress_Columns(name)), ' ');
        lines.push_back(Head(name + " " + figures, room));
    }
    std::string totals = " " + std::to_string(done) + " done, " + std::to_string(failed) +
                         " failed, " + std::to_string(rows.size()) + " running";
    if (rows.size() > most)
        totals += " (" + std::to_string(rows.size() - most) + " not shown)";
    totals += "  " + Size(bytes) + "  " + Size((int64_t)speed) + "/s";
    lines.push_back(Head(totals, room));
    return lines;
}

// Under the diagnostics lock: the area goes, the cursor back where it began.
// Its lines were drawn narrower than the terminal, a row each; after the
// terminal narrowed, one that reflows them leaves a piece of the old area
// behind, but one that does not never loses a line above it.
static void Erase(ProgressStruct *progress) {
    if (progress->shown.empty())
        return;
    int32_t above = (int32_t)progress->shown.size() - 1;
    std::string text = "\r";
    if (above > 0)
        text += "\033[" + std::to_string(above) + "A";
    text += "\033[J";
    Platform_Write(progress->fd, text.data(), text.size());
    progress->shown.clear();
}

// The console hook: every line of the run's output goes above the area.
static void OnConsole(void *user, int32_t fd, const char *text, int32_t length) {
    ProgressStruct *progress = (ProgressStruct *)user;
    bool terminal = isatty(fd) != 0;
    if (terminal)
        Erase(progress);
    Platform_Write(fd, text, (size_t)length);
    if (terminal && length > 0)
        progress->line_open = text[length - 1] != '\n';
}

static void Draw(ProgressStruct *progress, const std::vector<std::string> &lines) {
    DEBUG_LOCK();
    if (progress->line_open) { // a line is being written: the area waits for its end
        Debug_Unlock();
        return;
    }
    Erase(progress);
    std::string text;
    for (size_t i = 0; i < lines.size(); i++)
        text += (i ? "\n" : "") + lines[i];
    Platform_Write(progress->fd, text.data(), text.size());
    progress->shown = lines;
    Debug_Unlock();
}

// ---- The record -----------------------------------------------------------

int Progress_Create(ProgressStruct **progress, int32_t mode, int32_t fd) {
    DEBUG_ASSERT_POINTER(progress);
    *progress = new (std::nothrow) ProgressStruct;
    if (!*progress)
        return 0;
    (*progress)->mode = mode;
    (*progress)->fd = fd;
    if (mode == PROGRESS_BAR)
        Debug_SetConsoleHook(OnConsole, *progress);
    return 1;
}

int Progress_Destroy(ProgressStruct **progress) {
    DEBUG_ASSERT_POINTER(progress);
    if (!*progress)
        return 1;
    if ((*progress)->mode == PROGRESS_BAR)
        Debug_SetConsoleHook(nullptr, nullptr);
    for (ProgressEntryStruct *entry : (*progress)->entries)
        delete entry;
    delete *progress;
    *progress = nullptr;
    return 1;
}

void Progress_SetSize(ProgressStruct *progress, int32_t width, int32_t height) {
    if (width > 0)
        progress->width = width;
    if (height > 0)
        progress->height = height;
}

void Progress_Update(ProgressStruct *progress, ProgressEntryStruct **entry, const char *path,
                     int64_t bytes_read, int64_t received, int64_t total) {
    if (!*entry) {
        *entry = new (std::nothrow) ProgressEntryStruct;
        if (!*entry)
            return;
        std::lock_guard<std::mutex> guard(progress->lock);
        (*entry)->order = progress->entries_made++;
        progress->entries.push_back(*entry);
    }
    ProgressEntryStruct *own = *entry;
    if (bytes_read > own->read_seen) {
        progress->bytes += bytes_read - own->read_seen;
        own->read_seen = bytes_read;
    }
    own->received = received;
    own->total = total;
    // Named again only when the path changed (an answer named the file).
    if (path && own->path_seen != path) {
        own->path_seen = path;
        std::string name = Progress_NameOf(path);
        std::lock_guard<std::mutex> guard(progress->lock);
        own->name = name;
    }
}

std::string Progress_NameOf(const char *path) {
    std::string name = path;
    if (name.find("://") != std::string::npos) { // an address: its path alone
        name = name.substr(0, name.find_first_of("?#"));
        while (name.size() > 1 && name.back() == '/')
            name.pop_back();
    }
    size_t slash = name.rfind('/');
    return slash == std::string::npos ? name : name.substr(slash + 1);
}

void Progress_End(ProgressStruct *progress, ProgressEntryStruct *entry, bool succeeded) {
    (succeeded ? progress->done : progress->failed)++;
    if (entry)
        entry->ended = true; // the main thread lets it go
}

// The lines of the downloads running longer than a period, once a period.
static void PrintLines(const std::vector<ProgressEntryStruct *> &live,
                       const std::vector<ProgressRowStruct> &rows, double now) {
    for (size_t i = 0; i < live.size(); i++) {
        ProgressEntryStruct *entry = live[i];
        if (now - entry->first_seen < PROGRESS_LINE_PERIOD ||
            now - entry->last_line < PROGRESS_LINE_PERIOD)
            continue;
        entry->last_line = now;
        DEBUG_LOCK();
        Debug_PrintToStderr("%~s: %s\n", rows[i].name.c_str(), LineText(rows[i]).c_str());
    }
}

void Progress_Tick(ProgressStruct *progress, double now) {
    if (progress->started < 0)
        progress->started = now;
    if (progress->mode == PROGRESS_NONE)
        return;
    if (now - progress->last_draw < PROGRESS_REDRAW_PERIOD)
        return;
    progress->last_draw = now;
    std::vector<ProgressEntryStruct *> live;
    std::vector<ProgressRowStruct> rows;
    {
        std::lock_guard<std::mutex> guard(progress->lock);
        auto &entries = progress->entries;
        for (size_t i = 0; i < entries.size();) {
            if (entries[i]->ended) {
                delete entries[i];
                entries[i] = entries.back();
                entries.pop_back();
                continue;
            }
            if (entries[i]->first_seen < 0)
                entries[i]->first_seen = now;
            live.push_back(entries[i]);
            i++;
        }
        // The oldest first, so that lines keep their places.
        std::sort(live.begin(), live.end(), [](auto *a, auto *b) { return a->order < b->order; });
        for (ProgressEntryStruct *entry : live)
            rows.push_back({entry->name, entry->received.load(), entry->total.load(), 0});
    }
    for (size_t i = 0; i < live.size(); i++) {
        Sample(live[i]->samples, now, rows[i].received);
        rows[i].speed = SpeedOf(live[i]->samples);
    }
    Sample(progress->samples, now, progress->bytes.load());
    if (progress->mode == PROGRESS_LINE) {
        PrintLines(live, rows, now);
        return;
    }
    Draw(progress, Progress_Render(rows, progress->done.load(), progress->failed.load(),
                                   progress->bytes.load(), SpeedOf(progress->samples),
                                   progress->width.load(), progress->height.load()));
}

void Progress_Finish(ProgressStruct *progress, double now, bool quiet) {
    if (progress->mode == PROGRESS_BAR) {
        DEBUG_LOCK();
        Erase(progress);
        if (progress->line_open)
            Platform_Write(progress->fd, "\n", 1);
        progress->line_open = false;
        Debug_Unlock();
    }
    if (quiet)
        return;
    double seconds = progress->started >= 0 ? now - progress->started : 0;
    char duration[64];
    Download_FormatDuration(seconds, duration, sizeof duration);
    int64_t bytes = progress->bytes.load();
    std::string speed = seconds > 0 ? ", " + Size((int64_t)((double)bytes / seconds)) + "/s" : "";
    DEBUG_LOCK();
    Debug_PrintToStderr("Total: %d done, %d failed, %s in %s%s\n", (int)progress->done.load(),
                        (int)progress->failed.load(), Size(bytes).c_str(), duration, speed.c_str());
}
