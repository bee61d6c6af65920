// The main window: its layout in dialog units, initialisation from the
// settings, the "Download", Threads and Browse commands, and the close that
// stops every job before the settings are stored.
#include "main/gui.h"

#include "dax-str/dax-str.h"
#include "file/file.h"
#include "registry/registry.h"
#include "resize/resize.h"
#include "resources/resources.h"
#include "thread/thread.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QDialog>
#include <QSystemTrayIcon>
#include <QEventLoop>
#include <QFontMetrics>
#include <QHeaderView>
#include <QIcon>
#include <QIntValidator>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include <QAbstractScrollArea>
#include <QMenu>
#include <QTreeView>

const char TOVASK_GUI_TYPE[] = "TovaskGuiStruct (main.cpp)";

#define LOCK(mutex) Mutex_Lock((mutex), WAIT_NO_LIMIT, __FILE__, __LINE__)
#define UNLOCK(mutex) Mutex_Unlock((mutex), __FILE__, __LINE__)

namespace {

// The dialog: sizing goes to the resizer, a close request to the close
// handler; Escape and Enter do not close it.
class MainDialog : public QDialog {
  public:
    MainDialog() : QDialog(nullptr, Qt::Window) { setAcceptDrops(true); }

  protected:
    // Links dragged from a browser or a file manager go to the Urls box.
    void dragEnterEvent(QDragEnterEvent *event) override {
        if (event->mimeData()->hasUrls() || event->mimeData()->hasText())
            event->acceptProposedAction();
    }
    void dropEvent(QDropEvent *event) override {
        if (TovaskGui_TakeDrop(this, event->mimeData()) > 0)
            event->acceptProposedAction();
    }
    // The minimum is kept for the window rectangle, frame included. A
    // window manager frames the window only after it is shown, so the
    // minimum is set again whenever the frame is known anew.
    void KeepMinimum() {
        int32_t width = 0, height = 0;
        Resize_GetMinSize(&width, &height);
        QSize frame = frameGeometry().size() - size();
        QSize minimum(width - frame.width(), height - frame.height());
        if (minimumSize() != minimum)
            setMinimumSize(minimum);
    }
    void showEvent(QShowEvent *event) override {
        QDialog::showEvent(event);
        KeepMinimum();
    }
    void moveEvent(QMoveEvent *event) override {
        QDialog::moveEvent(event);
        KeepMinimum();
    }
    void resizeEvent(QResizeEvent *event) override {
        QDialog::resizeEvent(event);
        KeepMinimum();
        Resize_OnSize(this, isMaximized() ? RESIZE_MAXIMIZED : RESIZE_RESTORED);
    }
    void closeEvent(QCloseEvent *event) override {
        event->ignore();
        if (TovaskGui_KeepsRunningInTray(this)) {
            hide(); // the downloads go on; the tray icon brings the window back
            return;
        }
        // The user's close (its button, Alt+F4) asks before it stops
        // downloads; a close the program makes does not.
        if (event->spontaneous() && !TovaskGui_ConfirmClose(this))
            return;
        TovaskGui_Close(this);
    }
    void reject() override {}
};

WindowHandle Item(WindowHandle window, int32_t id) {
    WindowHandle item = nullptr;
    Window_GetItem(window, id, &item);
    return item;
}

// Settings operations on an item that does not exist do nothing.
void SetCheck(WindowHandle window, int32_t id, int32_t state) {
    if (WindowHandle item = Item(window, id))
        Window_SetCheck(item, state);
}

int32_t GetCheck(WindowHandle window, int32_t id) {
    int32_t state = 0;
    if (WindowHandle item = Item(window, id))
        Window_GetCheck(item, &state);
    return state;
}

// A text of any length into a tracked buffer; the caller frees it.
char *WholeText(WindowHandle item, int32_t *size) {
    Window_GetTextLength(item, size);
    *size += 1;
    auto *text = (char *)MEMORY_ALLOC(*size);
    if (text)
        Window_GetText(item, text, *size);
    return text;
}

void SetFromSetting(RegistryStruct *key, const char *name, WindowHandle item, const char *preset) {
    int32_t length = 0;
    if (!Registry_GetStringLength(key, name, &length)) {
        Window_SetText(item, preset);
        return;
    }
    auto *text = (char *)MEMORY_ALLOC(length + 1);
    if (!text)
        return;
    text[0] = 0;
    if (!Registry_GetString(key, name, text, length + 1))
        String_CopyN(text, preset, length + 1);
    Window_SetText(item, text);
    MEMORY_FREE(&text, length + 1);
}

void StoreText(RegistryStruct *key, const char *name, WindowHandle item) {
    int32_t size = 0;
    char *text = WholeText(item, &size);
    if (!text)
        return;
    Registry_SetString(key, name, text);
    MEMORY_FREE(&text, size);
}

// A whole number from least to most: only such a count is stored.
bool ValidCount(WindowHandle item, int32_t least, int32_t most) {
    char text[32];
    int32_t count = -1;
    Window_GetText(item, text, sizeof(text));
    for (const char *c = text; *c; c++)
        if (*c < '0' || *c > '9')
            return false;
    return text[0] && String_ToInt32(text, &count) && count >= least && count <= most;
}

void EventHook(void) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// False when the window's record cannot be made: the window is not used.
bool Initialise(WindowHandle window, const char *urls) {
    auto *gui = (TovaskGuiStruct *)MEMORY_ALLOC(sizeof(TovaskGuiStruct));
    if (!gui)
        return false;
    gui->type = TOVASK_GUI_TYPE;
    gui->window = window;
    gui->threads = TOVASK_GUI_DEFAULT_THREADS;
    Window_SetUserData(window, gui);
    Signal_Create(&gui->closeSignal);
    Mutex_Create(&gui->rowsLock);
    if (!Pool_Create(&gui->pool) || !DownloadContext_Create(&gui->context))
        return false;
    DownloadContext_SetPool(gui->context, gui->pool);

    ModuleHandle module = nullptr;
    Module_GetHandle(&module);
    if (Resource_LoadIcon(module, IDI_MAIN, &gui->icon))
        window->setWindowIcon(*gui->icon);
    Window_SetText(window, "Tovask");
    Window_SetText(Item(window, IDC_VERSION), TOVASK_GUI_VERSION);

    // The smallest the controls take, unless the screen is smaller still
    // (a large scale on a small screen).
    QScreen *screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    QRect area = screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
    // (nine tenths of it at most: a window manager's frame needs room too).
    Resize_SetMinWidth(std::min(475, area.width() * 9 / 10));
    Resize_SetMinHeight(std::min(375, area.height() * 9 / 10));
    static const struct {
        int32_t id;
        float left, right, top, bottom;
    } anchors[] = {
        {IDC_LIST, 0, 1, 0, 1},
        {IDC_OUTPUT_DIRECTORY_LABEL, 0, 0, 1, 1},
        {IDC_OUTPUT_DIRECTORY, 0, 1, 1, 1},
        {IDC_URLS_LABEL, 0, 0, 1, 1},
        {IDC_URLS, 0, 1, 1, 1},
        {IDC_THREADS_LABEL, 0, 0, 1, 1},
        {IDC_THREADS, 0, 0, 1, 1},
        {IDC_CONNECTIONS_LABEL, 0, 0, 1, 1},
        {IDC_CONNECTIONS, 0, 0, 1, 1},
        {IDC_LIMIT_LABEL, 0, 0, 1, 1},
        {IDC_LIMIT, 0, 0, 1, 1},
        {IDC_DOWNLOAD, 1, 1, 1, 1},
        {IDC_RESUME, 0, 0, 1, 1},
        {IDC_TRAVERSE_PAGE, 0, 0, 1, 1},
        {IDC_VERSION, 1, 1, 1, 1},
        {IDC_PAUSE, 1, 1, 1, 1},
        {IDC_BROWSE, 1, 1, 1, 1},
        {IDC_DIGEST_LABEL, 1, 1, 1, 1},
        {IDC_DIGEST, 1, 1, 1, 1},
        {IDC_STATUS, 0, 1, 1, 1},
        {IDC_FILTER, 1, 1, 1, 1},
    };
    for (const auto &a : anchors)
        Resize_AddControl(window, a.id, a.left, a.right, a.top, a.bottom);

    Button_Attach(Item(window, IDC_DOWNLOAD));
    Button_Attach(Item(window, IDC_BROWSE));
    TextBox_Attach(Item(window, IDC_URLS));

    WindowHandle list = Item(window, IDC_LIST);
    ListView_Attach(list);
    ListView_SetCellDrawHook(list, 0, TovaskGui_DrawCell);
    ListView_SetItemDeleteHook(list, TovaskGui_OnRowDeleted);
    // Each column as wide as the texts it shows in the list's font; the
    // address is cut in the middle, so the file name stays, and the last
    // column takes what is left.
    static const struct {
        const char *title;
        const char *widest;
    } columns[] = {{"Url", "http://downloads.example.org/a/b/file-name.tar.gz"},
                   {"Status", "Connection refused"},
                   {"%", "100.00%"},
                   {"Size", "1023.99MB"},
                   {"Graph", "1023.99MB"},
                   {"Current", "1023.99KBps"},
                   {"Average", "1023.99KBps"},
                   {"Eta", "59m 59s"},
                   {"Md5", "0123456789abcdef0123456789abcdef"},
                   {"File", "name.tar.gz.1"}};
    // A first window at most 80 % of the screen's available area, at any
    // scale, and never smaller than its controls need.
    int32_t least_width = 0, least_height = 0;
    Resize_GetMinSize(&least_width, &least_height);
    QSize most = QSize(area.width() * 4 / 5, area.height() * 4 / 5)
                     .expandedTo(QSize(least_width, least_height));
    const int32_t count = (int32_t)(sizeof columns / sizeof columns[0]);
    QFontMetrics metrics(list->font());
    int32_t widths[count], others = 0;
    for (int32_t i = 0; i < count; i++) {
        widths[i] = metrics.horizontalAdvance(columns[i].widest) + (i == 0 ? 36 : 16);
        others += i == 0 ? 0 : widths[i]; // the first holds the image too
    }
    // All of them fit the window at first, unless a size was kept: the
    // address (cut in the middle) gives way when the screen is narrow, down
    // to what still shows a server and a name (then the list scrolls).
    int32_t room = most.width() - 40;
    widths[0] = std::max(std::min(widths[0], room - others),
                         metrics.horizontalAdvance("http://example.org/name.tar") + 36);
    for (int32_t i = 0; i < count; i++)
        ListView_AppendColumn(list, columns[i].title, widths[i], LISTVIEW_ALIGN_LEFT);
    auto *view = static_cast<QTreeView *>(list);
    view->header()->moveSection(ROW_FILE_COLUMN, 1); // beside the address (a kept order wins)
    view->setTextElideMode(Qt::ElideMiddle);
    view->header()->setStretchLastSection(true);
    ListView_SetFullRowSelect(list, 1);
    ListView_SetHeaderDragDrop(list, 1);
    QSize fitting(widths[0] + others + 40, std::max(window->height(), TOVASK_GUI_DEFAULT_HEIGHT));
    window->setMinimumSize(least_width, least_height); // (the frame is taken off once known)
    window->resize(fitting.expandedTo(window->size()).boundedTo(most));
    TovaskGui_AttachKeys(window);
    // In the order of the states, so a state is its image's index.
    for (int32_t number :
         {IDI_HTML, IDI_QUEUED, IDI_FAILED, IDI_COMPLETE, IDI_ACTIVE, IDI_STOPPED}) {
        QIcon *icon = nullptr;
        int32_t index = 0;
        if (Resource_LoadIconImage(module, number, &icon, 16, 16)) {
            ListView_AddIcon(list, icon, 0, &index);
            Resource_DestroyIcon(&icon);
        }
    }

    RegistryStruct *key = nullptr;
    int32_t to_tray = 1, sorted = -1, descending = 0; // unless the settings say otherwise
    if (Registry_Open(&key, "HKCU", u"Software\\Tovask", 1)) {
        Window_LoadPlacement(window, key, "Main");
        ListView_LoadColumns(list, key, "List");
        int32_t value = 0;
        if (Registry_GetInt32(key, "Resume", &value))
            SetCheck(window, IDC_RESUME, value == 1);
        if (Registry_GetInt32(key, "Traverse Page", &value))
            SetCheck(window, IDC_TRAVERSE_PAGE, value);
        SetFromSetting(key, "Thread Count", Item(window, IDC_THREADS), "4");
        SetFromSetting(key, "Connections", Item(window, IDC_CONNECTIONS), "1");
        SetFromSetting(key, "Limit", Item(window, IDC_LIMIT), "");
        SetFromSetting(key, "Output Path", Item(window, IDC_OUTPUT_DIRECTORY), "");
        SetFromSetting(key, "Urls", Item(window, IDC_URLS), "");
        Registry_GetInt32(key, "Close To Tray", &to_tray);
        Registry_GetInt32(key, "Sort Column", &sorted);
        Registry_GetInt32(key, "Sort Descending", &descending);
        char digest[16] = "";
        if (Registry_GetString(key, "Digest", digest, sizeof digest)) {
            auto *box = static_cast<QComboBox *>(Item(window, IDC_DIGEST));
            box->setCurrentIndex(std::max(0, box->findText(digest)));
        }
        Registry_Close(&key);
    } else {
        Window_SetText(Item(window, IDC_THREADS), "4");
        Window_SetText(Item(window, IDC_CONNECTIONS), "1");
    }
    gui->closeToTray = to_tray != 0;
    TovaskGui_SetUpSorting(window, sorted, descending);
    if (urls)
        Window_SetText(Item(window, IDC_URLS), urls);
    TovaskGui_ApplyThreads(window);
    TovaskGui_ApplyLimit(window);
    TovaskGui_ApplyDigest(window);
    TovaskGui_ShowCounts(window);

    gui->refresh = new QTimer(window);
    QObject::connect(gui->refresh, &QTimer::timeout, window,
                     [window] { TovaskGui_Refresh(window); });
    gui->refresh->start(TOVASK_GUI_REFRESH_MS);
    // The list of the last run comes back; what changes is kept within a
    // second.
    TovaskGui_LoadList(window);
    TovaskGui_SortRows(window);
    // Behind a tray icon the program lives on while its window is hidden.
    if (TovaskGui_CreateTray(window))
        QGuiApplication::setQuitOnLastWindowClosed(false);
    auto *keeper = new QTimer(window);
    QObject::connect(keeper, &QTimer::timeout, window, [window] { TovaskGui_SaveList(window, 0); });
    keeper->start(1000);
    return true;
}

} // namespace

int TovaskGui_GetRecord(WindowHandle window, TovaskGuiStruct **gui) {
    DEBUG_ASSERT_POINTER(gui);
    void *data = nullptr;
    if (window)
        Window_GetUserData(window, &data);
    *gui = (TovaskGuiStruct *)data;
    return *gui != nullptr;
}

int TovaskGui_Create(WindowHandle *window, const char *urls) {
    DEBUG_ASSERT_POINTER(window);
    auto *dialog = new MainDialog;
    TovaskGui_Layout(dialog);
    if (!Initialise(dialog, urls)) {
        delete dialog;
        *window = nullptr;
        return 0;
    }
    *window = dialog;
    return 1;
}

int TovaskGui_SetOptions(WindowHandle window, const DownloadOptionsStruct *options) {
    TovaskGuiStruct *gui = nullptr;
    TovaskGui_GetRecord(window, &gui);
    DEBUG_ASSERT_TYPE(gui, TOVASK_GUI_TYPE);
    gui->options = options;
    return 1;
}

int TovaskGui_Run(const char *urls, const DownloadOptionsStruct *options) {
    WindowHandle window = nullptr;
    if (!TovaskGui_Create(&window, urls))
        return 0;
    TovaskGui_SetOptions(window, options);
    TovaskGui_ListenForOthers(window);
    auto *dialog = static_cast<QDialog *>(window);
    // Not exec(): a dialog's own loop ends when it is hidden, and the
    // window hides to the tray while downloads go on. The loop ends when
    // the window has closed itself (done).
    QEventLoop loop;
    QObject::connect(dialog, &QDialog::finished, &loop, &QEventLoop::quit);
    dialog->show();
    loop.exec();
    delete dialog;
    return 1;
}

// A job stops when the window closes or its row was removed.
int32_t TovaskGui_IsCancelled(DownloadStruct *job, void *user) {
    auto *gui = (TovaskGuiStruct *)user;
    DEBUG_ASSERT_TYPE(gui, TOVASK_GUI_TYPE);
    void *data = nullptr;
    Download_GetUserData(job, &data);
    if (data && ((TovaskGuiRowStruct *)data)->stopped.load())
        return 1;
    int32_t set = 0;
    return Signal_Wait(gui->closeSignal, &set, 0, __FILE__, __LINE__) && set ? 1 : 0;
}

DownloadStruct *TovaskGui_MakeJob(WindowHandle window, const char *address) {
    TovaskGuiStruct *gui = nullptr;
    TovaskGui_GetRecord(window, &gui);
    DEBUG_ASSERT_TYPE(gui, TOVASK_GUI_TYPE);
    DownloadStruct *job = nullptr;
    if (!Download_Create(&job))
        return nullptr;
    char count[32];
    int32_t connections = 1;
    Window_GetText(Item(window, IDC_CONNECTIONS), count, sizeof count);
    String_ToInt32(count, &connections); // Download_SetSplit keeps it to 1-16
    Download_SetUrl(job, address);
    Download_SetOptions(job, gui->options);
    Download_SetContext(job, gui->context);
    Download_SetSplit(job, connections);
    Download_SetDigests(job, gui->digest);
    Download_SetProgressCallback(job, gui, TovaskGui_OnProgress);
    Download_SetCancelCallback(job, gui, TovaskGui_IsCancelled);
    Download_SetResultCallback(job, gui, TovaskGui_OnJobEnd);
    return job;
}

int TovaskGui_Download(WindowHandle window) {
    int32_t size = 0;
    char *text = WholeText(Item(window, IDC_URLS), &size);
    if (!text)
        return 0;
    TovaskGui_StartLines(window, text, nullptr, nullptr);
    MEMORY_FREE(&text, size);
    return 1;
}

int32_t TovaskGui_StartLines(WindowHandle window, const char *text,
                             const DownloadOptionsStruct *options, const char *suggested_name) {
    char16_t directory[FILE_PATH_SIZE] = u"";
    Window_GetTextWide(Item(window, IDC_OUTPUT_DIRECTORY), directory, FILE_PATH_SIZE);
    if (directory[0])
        File_AddTrailingSeparator(directory);
    int32_t resume = Window_IsChecked(Item(window, IDC_RESUME)), started = 0;
    int32_t size = String_Length(text) + 1;
    const char *cursor = text;
    char *line = (char *)MEMORY_ALLOC(size);
    bool focused = false;
    // One batch: it cannot end while its jobs are being started.
    TovaskGuiStruct *gui = nullptr;
    TovaskGui_GetRecord(window, &gui);
    std::unordered_map<std::string, int32_t> known = TovaskGui_RowsByAddress(window);
    std::unordered_set<std::string> asked;
    TovaskGui_BatchBegins(gui);
    gui->starting = 1;
    while (line && Download_NextAddressLine(&cursor, line, size)) {
        DownloadStruct *job = TovaskGui_MakeJob(window, line);
        if (!job)
            break;
        if (options)
            Download_SetOptions(job, options);
        Download_SetOutputPath(job, directory);
        if (suggested_name)
            Download_SetSuggestedName(job, suggested_name);
        // A file already on disk is kept (the new one is NAME.1) unless
        // it is to be resumed.
        Download_SetFlags(job, DOWNLOAD_FLAG_KEEP_EXISTING);
        if (resume)
            Download_SetResume(job, 1);
        // The same address to the same folder again: its row, not a new one.
        const char *output = nullptr;
        int32_t root = 0;
        Download_GetOutputPath(job, &output, &root);
        std::string key = TovaskGui_RowKey(line, output);
        auto row = known.find(key);
        if (row != known.end() || !asked.insert(key).second) {
            if (row != known.end())
                TovaskGui_TakeAgain(window, row->second, !focused, resume);
            focused = true;
            Download_Delete(&job);
            continue;
        }
        Download_Start(job);
        started++;
    }
    if (line)
        MEMORY_FREE(&line, size);
    gui->starting = 0;
    TovaskGui_ShowCounts(window); // (a batch of rows all known ends here)
    return started;
}

const char *TovaskGui_DigestName(uint32_t algorithm) {
    return algorithm == DOWNLOAD_HASH_SHA512   ? "SHA-512"
           : algorithm == DOWNLOAD_HASH_SHA256 ? "SHA-256"
                                               : "MD5";
}

int TovaskGui_ApplyDigest(WindowHandle window) {
    TovaskGuiStruct *gui = nullptr;
    auto *box = static_cast<QComboBox *>(Item(window, IDC_DIGEST));
    if (!TovaskGui_GetRecord(window, &gui) || !box)
        return 0;
    gui->digest = box->currentData().toUInt();
    if (!gui->digest)
        gui->digest = DOWNLOAD_HASH_MD5;
    static const char *const titles[] = {"Md5", "Sha256", "Sha512"};
    int32_t index = gui->digest == DOWNLOAD_HASH_SHA512 ? 2 : gui->digest == DOWNLOAD_HASH_SHA256;
    ListView_SetColumnTitle(Item(window, IDC_LIST), ROW_MD5_COLUMN, titles[index]);
    return 1;
}

// A box whose text cannot be used says so: tinted, its tooltip the hint.
static void Hint(WindowHandle item, bool valid, const char *hint, const char *tip) {
    auto *box = static_cast<QLineEdit *>(item);
    box->setStyleSheet(valid ? "" : "QLineEdit { background: #ffd7d7; }");
    box->setToolTip(valid ? tip : hint);
    box->setProperty("invalid", !valid);
}

int TovaskGui_ApplyThreads(WindowHandle window) {
    TovaskGuiStruct *gui = nullptr;
    if (!TovaskGui_GetRecord(window, &gui))
        return 0;
    WindowHandle box = Item(window, IDC_THREADS);
    char text[32];
    Window_GetText(box, text, sizeof(text));
    // Text that is no count leaves the workers as they were, and says so.
    bool valid = ValidCount(box, 1, TOVASK_GUI_MAX_THREADS);
    if (valid)
        String_ToInt32(text, &gui->threads);
    Hint(box, valid, "Threads: a whole number from 1 to 256 (Pause all holds the queue)",
         "How many downloads run at once (1-256)");
    Pool_SetThreadCount(gui->pool, gui->paused ? 0 : gui->threads);
    return valid ? 1 : 0;
}

int TovaskGui_ApplyLimit(WindowHandle window) {
    char text[32];
    int64_t rate = 0;
    WindowHandle box = Item(window, IDC_LIMIT);
    Window_GetText(box, text, sizeof(text));
    // A text that is no speed keeps the limit that was set, and says so.
    bool valid = !text[0] || RateLimit_ParseRate(text, &rate);
    Hint(box, valid, "Not a speed: write bytes a second as 500k or 2M, or leave it empty",
         "Speed limit for all downloads, in bytes a second: 500k, 2M; empty: none");
    TovaskGuiStruct *gui = nullptr;
    if (valid && TovaskGui_GetRecord(window, &gui) && gui)
        RateLimit_SetRate(DownloadContext_GetRateLimit(gui->context), rate);
    return valid ? 1 : 0;
}

int TovaskGui_Browse(WindowHandle window) {
    char16_t initial[FILE_PATH_SIZE] = u"";
    char16_t chosen[FILE_PATH_SIZE] = u"";
    Window_GetTextWide(Item(window, IDC_OUTPUT_DIRECTORY), initial, FILE_PATH_SIZE);
    if (Window_BrowseForFolder(window, chosen, FILE_PATH_SIZE,
                               u"Select the output folder for downloads", initial))
        Window_SetTextWide(Item(window, IDC_OUTPUT_DIRECTORY), chosen);
    return 1;
}

int TovaskGui_Close(WindowHandle window) {
    TovaskGuiStruct *gui = nullptr;
    TovaskGui_GetRecord(window, &gui);
    DEBUG_ASSERT_TYPE(gui, TOVASK_GUI_TYPE);
    if (gui->closing)
        return 1;
    gui->closing = 1;
    Signal_Set(gui->closeSignal, 1);
    Pool_SetEventHook(gui->pool, EventHook);
    Pool_WaitForExit(gui->pool, THREAD_INFINITE);
    Pool_SetEventHook(gui->pool, nullptr);
    gui->refresh->stop();
    if (gui->tray)
        gui->tray->hide();
    TovaskGui_Refresh(window); // rows reported during the wait
    TovaskGui_SaveList(window, 1);
    Signal_Destroy(&gui->closeSignal);
    if (gui->icon)
        Resource_DestroyIcon(&gui->icon);

    WindowHandle list = Item(window, IDC_LIST);
    ListView_SetItemDeleteHook(list, nullptr);
    int32_t count = 0;
    ListView_GetItemCount(list, &count);
    for (int32_t row = count - 1; row >= 0; row--) {
        void *data = nullptr;
        ListView_GetItemData(list, row, &data);
        ListView_DeleteItem(list, row);
        auto *record = (TovaskGuiRowStruct *)data;
        if (record && record->type == TOVASK_GUI_ROW_TYPE)
            TovaskGui_FreeRow(&record);
    }

    RegistryStruct *key = nullptr;
    if (Registry_Open(&key, "HKCU", u"Software\\Tovask", 1)) {
        Registry_SetInt32(key, "Resume", GetCheck(window, IDC_RESUME) == 1 ? 1 : 0);
        Registry_SetInt32(key, "Traverse Page", GetCheck(window, IDC_TRAVERSE_PAGE));
        if (ValidCount(Item(window, IDC_THREADS), 1, TOVASK_GUI_MAX_THREADS))
            StoreText(key, "Thread Count", Item(window, IDC_THREADS));
        if (ValidCount(Item(window, IDC_CONNECTIONS), 1, DOWNLOAD_SPLIT_MAX))
            StoreText(key, "Connections", Item(window, IDC_CONNECTIONS));
        StoreText(key, "Limit", Item(window, IDC_LIMIT));
        StoreText(key, "Output Path", Item(window, IDC_OUTPUT_DIRECTORY));
        StoreText(key, "Urls", Item(window, IDC_URLS));
        Registry_SetString(
            key, "Digest",
            static_cast<QComboBox *>(Item(window, IDC_DIGEST))->currentText().toUtf8().constData());
        Registry_SetInt32(key, "Close To Tray", gui->closeToTray);
        Registry_SetInt32(key, "Sort Column", gui->sortColumn);
        Registry_SetInt32(key, "Sort Descending", gui->sortDescending);
        Window_SavePlacement(window, key, "Main");
        ListView_SaveColumns(list, key, "List");
        Registry_Close(&key);
    }
    Mutex_Destroy(&gui->rowsLock);
    Pool_Destroy(&gui->pool); // drained above: its workers end idle
    DownloadContext_Release(&gui->context);
    delete gui->listPath;
    delete gui->filter;
    Window_SetUserData(window, nullptr);
    MEMORY_FREE(&gui, sizeof(TovaskGuiStruct));
    static_cast<QDialog *>(window)->done(0);
    return 1;
}
