// The download list kept across runs, crashes and upgrades: one JSON file
// with a format name and version, written whole to a new file that then
// takes the old one's place.
#include "main/gui.h"

#include "dax-str/dax-str.h"
#include "registry/registry.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

const char FORMAT[] = "tovask-list";
// The characters kept as they are in a kept path or address: the rest
// (bytes that are not UTF-8 included) as %XX, so any name comes back.
const char KEPT_AS_IS[] = "/:?#[]@!$&'()*+,;=~.-_";

TovaskGuiStruct *RecordOf(WindowHandle window) {
    TovaskGuiStruct *gui = nullptr;
    TovaskGui_GetRecord(window, &gui);
    DEBUG_ASSERT_TYPE(gui, TOVASK_GUI_TYPE);
    return gui;
}

WindowHandle ListOf(WindowHandle window) {
    WindowHandle list = nullptr;
    Window_GetItem(window, IDC_LIST, &list);
    return list;
}

QString Bytes(const std::string &bytes) {
    return QString::fromLatin1(QByteArray::fromStdString(bytes).toPercentEncoding(KEPT_AS_IS));
}

std::string FromBytes(const QJsonValue &value) {
    return QByteArray::fromPercentEncoding(value.toString().toLatin1()).toStdString();
}

const char *StateName(int32_t state) {
    switch (state) {
    case ROW_STATE_COMPLETE:
        return "complete";
    case ROW_STATE_FAILED:
        return "failed";
    case ROW_STATE_ACTIVE:
        return "running";
    case ROW_STATE_STOPPED:
        return "stopped";
    default:
        return "queued";
    }
}

int32_t StateOf(const QString &name) {
    for (int32_t state : {ROW_STATE_COMPLETE, ROW_STATE_FAILED, ROW_STATE_ACTIVE, ROW_STATE_STOPPED,
                          ROW_STATE_QUEUED})
        if (name == StateName(state))
            return state;
    return -1;
}

QJsonObject RowObject(const TovaskGuiKeptRow &kept) {
    QJsonObject row;
    row["address"] = Bytes(kept.address);
    row["directory"] = Bytes(kept.directory);
    row["root"] = kept.rootLength;
    row["file"] = Bytes(kept.file);
    row["state"] = StateName(kept.state);
    row["digest"] = QString::fromStdString(kept.digest);
    row["check"] = QString::fromUtf8(kept.check.c_str());
    row["added"] = (double)kept.added;
    row["finished"] = (double)kept.finished;
    QJsonArray cells;
    for (int32_t column = 1; column < ROW_COLUMNS; column++)
        cells.append(QString::fromUtf8(kept.texts[column].c_str()));
    row["cells"] = cells;
    return row;
}

// A kept row of version 1; false when it is not one.
bool RowFrom(const QJsonValue &value, TovaskGuiKeptRow *kept) {
    QJsonObject row = value.toObject();
    QJsonArray cells = row["cells"].toArray();
    kept->state = StateOf(row["state"].toString());
    kept->address = FromBytes(row["address"]);
    if (!value.isObject() || kept->state < 0 || kept->address.empty() ||
        cells.size() != ROW_COLUMNS - 1)
        return false;
    kept->directory = FromBytes(row["directory"]);
    kept->file = FromBytes(row["file"]);
    kept->rootLength = row["root"].toInt();
    kept->digest = row["digest"].toString().toStdString();
    kept->check = row["check"].toString().toStdString();
    kept->added = (int64_t)row["added"].toDouble();
    kept->finished = (int64_t)row["finished"].toDouble();
    if (kept->digest.size() >= 130 || kept->rootLength < 0 ||
        kept->rootLength > (int32_t)kept->directory.size())
        return false;
    // The address cell shows the address as it may be shown.
    std::vector<char> shown(4 * kept->address.size() + 16);
    Download_FormatShownUrl(kept->address.c_str(), shown.data(), (int32_t)shown.size());
    kept->texts[0] = shown.data();
    for (int32_t column = 1; column < ROW_COLUMNS; column++)
        kept->texts[column] = cells[column - 1].toString().toStdString();
    return true;
}

// The rows of a kept list's text; false when it is not one this version
// reads (damaged, cut short, another format, or a later version).
bool ReadRows(const QByteArray &text, std::vector<TovaskGuiKeptRow> *rows) {
    QJsonParseError error;
    QJsonDocument document = QJsonDocument::fromJson(text, &error);
    QJsonObject top = document.object();
    if (error.error != QJsonParseError::NoError || !document.isObject() ||
        top["format"].toString() != FORMAT || !top["rows"].isArray())
        return false;
    // Later formats are read by their own version of this function; a list
    // of a later version than this program knows is not overwritten.
    if (top["version"].toInt() != TOVASK_GUI_LIST_VERSION)
        return false;
    for (const QJsonValue &value : top["rows"].toArray()) {
        TovaskGuiKeptRow kept;
        if (!RowFrom(value, &kept))
            return false;
        rows->push_back(std::move(kept));
    }
    return true;
}

bool ReadFile(const std::string &path, QByteArray *text) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false;
    char piece[65536];
    ssize_t got;
    while ((got = read(fd, piece, sizeof piece)) > 0)
        text->append(piece, (qsizetype)got);
    close(fd);
    return got == 0;
}

// Writes text to path whole or not at all: a new file beside it, on the
// disk (fsync), then renamed over it, and the folder synced.
bool WriteWhole(const std::string &path, const QByteArray &text) {
    std::string fresh = path + ".new";
    int fd = open(fresh.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return false;
    const char *at = text.constData();
    size_t left = (size_t)text.size();
    bool written = true;
    while (written && left > 0) {
        ssize_t put = write(fd, at, left);
        if (put < 0 && errno == EINTR)
            continue;
        written = put > 0;
        at += put > 0 ? put : 0;
        left -= put > 0 ? (size_t)put : 0;
    }
    written = written && fsync(fd) == 0;
    written = close(fd) == 0 && written;
    if (!written || rename(fresh.c_str(), path.c_str()) != 0) {
        unlink(fresh.c_str());
        return false;
    }
    std::string folder = path.substr(0, path.rfind('/') + 1);
    int directory = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory >= 0) {
        fsync(directory);
        close(directory);
    }
    return true;
}

bool MakeFolders(const std::string &folder) {
    for (size_t at = 1; at <= folder.size(); at++)
        if (at == folder.size() || folder[at] == '/')
            if (mkdir(folder.substr(0, at).c_str(), 0700) != 0 && errno != EEXIST)
                return false;
    return true;
}

// The window's list path, found once.
const std::string &PathOf(TovaskGuiStruct *gui) {
    if (!gui->listPath)
        gui->listPath = new std::string(TovaskGui_ListPath());
    return *gui->listPath;
}

} // namespace

std::string TovaskGui_ListPath() {
    const char *data = getenv("XDG_DATA_HOME"), *home = getenv("HOME");
    std::string folder = data && data[0] == '/' ? std::string(data)
                         : home && home[0]      ? std::string(home) + "/.local/share"
                                                : "";
    if (folder.empty() || !MakeFolders(folder + "/tovask"))
        return "";
    return folder + "/tovask/list.json";
}

int32_t TovaskGui_LoadList(WindowHandle window) {
    TovaskGuiStruct *gui = RecordOf(window);
    const std::string &path = PathOf(gui);
    QByteArray text;
    if (path.empty() || !ReadFile(path, &text))
        return 0;
    std::vector<TovaskGuiKeptRow> rows;
    if (!ReadRows(text, &rows)) {
        // Kept for the user to look at; the window starts with an empty list.
        char stamp[32];
        time_t now = time(nullptr);
        strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", localtime(&now));
        std::string aside = path + ".damaged-" + stamp;
        bool moved = rename(path.c_str(), aside.c_str()) == 0;
        std::string said = moved ? "The kept list could not be read; it was moved to " + aside
                                 : "The kept list could not be read nor moved aside: " +
                                       std::string(strerror(errno));
        DEBUG_ERROR("%~s\n", said.c_str());
        TovaskGui_Say(window, said.c_str());
        if (!moved)
            gui->listPath->clear(); // never written over
        return 0;
    }
    int32_t resume = 1;
    RegistryStruct *key = nullptr;
    if (Registry_Open(&key, "HKCU", u"Software\\Tovask", 0)) {
        Registry_GetInt32(key, "Resume Unfinished", &resume);
        Registry_Close(&key);
    }
    for (const TovaskGuiKeptRow &kept : rows) {
        TovaskGuiRowStruct *row = TovaskGui_RestoreRow(window, kept);
        // What was running or waiting when the window ended goes on, its
        // file continued (the core checks that it is still the server's).
        bool unfinished = kept.state == ROW_STATE_ACTIVE || kept.state == ROW_STATE_QUEUED;
        if (row && unfinished && resume)
            TovaskGui_RestartRow(window, row, 1);
    }
    gui->listChanged = 0;
    return (int32_t)rows.size();
}

int TovaskGui_SaveList(WindowHandle window, int32_t forced) {
    TovaskGuiStruct *gui = RecordOf(window);
    const std::string &path = PathOf(gui);
    if (path.empty() || (!gui->listChanged && !forced))
        return path.empty() ? 0 : 1;
    double start = Platform_GetMonotonicSeconds();
    if (!forced && start - gui->listKeptAt < 20 * gui->listKeepCost)
        return 1; // kept again a little later
    gui->listChanged = 0;
    WindowHandle list = ListOf(window);
    int32_t count = 0;
    ListView_GetItemCount(list, &count);
    // The text is made a row at a time, not as one tree of JSON values of
    // every row first: a list of 20 000 rows would take tens of MB for it.
    QJsonObject top;
    top["format"] = FORMAT;
    top["version"] = TOVASK_GUI_LIST_VERSION;
    QByteArray text = QJsonDocument(top).toJson(QJsonDocument::Compact);
    text.reserve(gui->listBytes + gui->listBytes / 8 + 4096);
    text.chop(1); // its closing brace
    text.append(",\"rows\":[");
    bool first = true;
    for (int32_t i = 0; i < count; i++) {
        void *data = nullptr;
        ListView_GetItemData(list, i, &data);
        auto *row = (TovaskGuiRowStruct *)data;
        if (!row || row->type != TOVASK_GUI_ROW_TYPE || row->deleted)
            continue;
        TovaskGuiKeptRow kept;
        TovaskGui_KeepRow(row, &kept);
        if (!first)
            text.append(',');
        first = false;
        text.append(QJsonDocument(RowObject(kept)).toJson(QJsonDocument::Compact));
    }
    text.append("]}");
    gui->listBytes = (int32_t)text.size();
    // What grows with the list is making its text; the write and its fsync
    // take what the disk takes, and do not make a short list kept later.
    gui->listKeptAt = Platform_GetMonotonicSeconds();
    gui->listKeepCost = gui->listKeptAt - start;
    if (WriteWhole(path, text))
        return 1;
    std::string said = "The list could not be kept in " + path + ": " + strerror(errno);
    DEBUG_ERROR("%~s\n", said.c_str());
    TovaskGui_Say(window, said.c_str());
    return 0;
}

int TovaskGui_ReadProtocolSetting(DownloadOptionsStruct *options) {
    int32_t http2 = 1;
    RegistryStruct *key = nullptr;
    if (Registry_Open(&key, "HKCU", u"Software\\Tovask", 0)) {
        Registry_GetInt32(key, "Use HTTP/2", &http2);
        Registry_Close(&key);
    }
    return DownloadOptions_SetHttp2(options, http2 ? TOVASK_HTTP2_OFFERED : TOVASK_HTTP1);
}
