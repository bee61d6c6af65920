// The main window against nginx and the fault server on 127.0.0.1, with its
// settings in a temporary configuration directory.
#include "main/gui.h"

#include "md5/md5.h"
#include "platform/ui/ui.h"
#include "qt_environment.h"
#include "registry/registry.h"
#include "resize/resize.h"
#include "desktop_support.h"
#include "servers.h"
#include "socket/socket.h"
#include "thread/thread.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDialog>
#include <QDropEvent>
#include <QFontMetrics>
#include <QHeaderView>
#include <QAbstractButton>
#include <QMessageBox>
#include <QAction>
#include <QSystemTrayIcon>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <QUrl>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <sys/wait.h>
#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <thread>
#include <vector>

namespace {

struct GuiWorld {
    TempDir root;
    std::unique_ptr<NginxServer> nginx;
};

GuiWorld &World() {
    static GuiWorld world;
    return world;
}

class GuiEnvironment : public QtEnvironment<QApplication> {
  public:
    void SetUp() override {
        // No desktop's bus: the window's notifications go nowhere.
        setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tovask-test-bus", 1);
        QtEnvironment<QApplication>::SetUp();
        Socket_Startup();
        ThreadPool_Create();
        WriteFile(World().root.file("a.bin"), RandomBytes(300000, 1));
        WriteFile(World().root.file("b.bin"), RandomBytes(70000, 2));
        World().nginx = std::make_unique<NginxServer>(World().root.path());
        ASSERT_TRUE(World().nginx->running());
    }
    void TearDown() override {
        World().nginx.reset();
        ThreadPool_Destroy();
        Socket_Cleanup();
        QtEnvironment<QApplication>::TearDown();
    }
};

const auto *environment = ::testing::AddGlobalTestEnvironment(new GuiEnvironment);

bool WaitFor(std::function<bool()> done, double seconds) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        QTest::qWait(20);
    }
    return true;
}

std::string Url(const std::string &path) {
    return "http://127.0.0.1:" + std::to_string(World().nginx->port()) + "/" + path;
}

class Gui : public ::testing::Test {
  protected:
    void SetUp() override {
        setenv("XDG_CONFIG_HOME", config_.path().c_str(), 1);
        setenv("XDG_DATA_HOME", config_.path().c_str(), 1); // the kept list too
        Resize_Init();
        Open();
    }
    void TearDown() override {
        if (window_)
            Close();
        Resize_Shutdown();
        unsetenv("XDG_CONFIG_HOME");
        unsetenv("XDG_DATA_HOME");
    }
    void Open(const char *urls = nullptr) {
        ASSERT_EQ(TovaskGui_Create(&window_, urls), 1);
        window_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window_));
        // A window manager frames and places the window with events of its
        // own after it is exposed: a resize before them may be undone.
        if (QGuiApplication::platformName() == "xcb")
            QTest::qWait(300);
    }
    // Makes the window the active one (its shortcuts need that) and waits
    // until it is, with no menu left open.
    bool Activate() {
        return WaitFor(
            [&] {
                QApplication::setActiveWindow(window_);
                return QApplication::activeWindow() == window_ &&
                       !QApplication::activePopupWidget();
            },
            10);
    }
    // Starts a download from server's slow.bin and waits until it runs.
    void StartRunning(const FaultServer &server) {
        Download("http://127.0.0.1:" + std::to_string(server.port()) + "/slow.bin\n");
        ASSERT_TRUE(WaitFor([&] { return Rows() == 1 && Cell(0, 1) == "Downloading"; }, 20))
            << Describe();
    }
    void Close() {
        window_->close();
        ASSERT_FALSE(window_->isVisible());
        delete window_;
        window_ = nullptr;
        // A new window registers its controls again, as a new process would.
        Resize_Shutdown();
        Resize_Init();
    }
    WindowHandle Item(int id) {
        WindowHandle item = nullptr;
        Window_GetItem(window_, id, &item);
        return item;
    }
    std::string Text(int id) {
        char text[4096];
        Window_GetText(Item(id), text, sizeof text);
        return text;
    }
    WindowHandle List() { return Item(IDC_LIST); }
    // The speed limit of the window's downloads.
    int64_t Limit() {
        TovaskGuiStruct *gui = nullptr;
        TovaskGui_GetRecord(window_, &gui);
        return gui ? RateLimit_GetRate(DownloadContext_GetRateLimit(gui->context)) : -1;
    }
    int Rows() {
        int32_t count = 0;
        ListView_GetItemCount(List(), &count);
        return count;
    }
    std::string Cell(int row, int column) {
        char text[260];
        ListView_GetItemText(List(), row, column, text, sizeof text);
        return text;
    }
    int Image(int row) {
        int32_t image = -1;
        ListView_GetItemImage(List(), row, &image);
        return image;
    }
    bool Finished(int row) {
        return Image(row) == ROW_STATE_FAILED ||
               (Image(row) == ROW_STATE_COMPLETE && Cell(row, 8).size() == 32);
    }
    // The window's pool: its jobs queued or running, its workers.
    int32_t Queued() {
        int32_t queued = 0, workers = 0;
        TovaskGuiStruct *gui = nullptr;
        TovaskGui_GetRecord(window_, &gui);
        Pool_GetStatus(gui->pool, &queued, &workers);
        return queued;
    }
    int32_t Workers() {
        int32_t queued = 0, workers = 0;
        TovaskGuiStruct *gui = nullptr;
        TovaskGui_GetRecord(window_, &gui);
        Pool_GetStatus(gui->pool, &queued, &workers);
        return workers;
    }
    std::string Describe() {
        std::string text;
        for (int row = 0; row < Rows(); row++) {
            text += std::to_string(Image(row));
            for (int column = 0; column < ROW_COLUMNS; column++)
                text += " | " + Cell(row, column);
            text += "\n";
        }
        return text;
    }
    void Download(const std::string &urls) {
        Window_SetText(Item(IDC_URLS), urls.c_str());
        Window_SetText(Item(IDC_OUTPUT_DIRECTORY), out_.path().c_str());
        TovaskGui_Download(window_);
    }

    TempDir config_, out_;
    WindowHandle window_ = nullptr;
};

TEST_F(Gui, EveryAddressLineBecomesARowThatReachesItsEnd) {
    Window_SetText(Item(IDC_THREADS), "2");
    Download("  " + Url("a.bin") + "  \r\n\r\n" + Url("b.bin") + "\n   \n" + Url("missing") +
             " \r\n");
    ASSERT_TRUE(
        WaitFor([&] { return Rows() == 3 && Finished(0) && Finished(1) && Finished(2); }, 30))
        << Describe();
    EXPECT_EQ(Cell(0, 0), Url("a.bin"));
    EXPECT_EQ(Cell(1, 0), Url("b.bin"));
    EXPECT_EQ(Cell(2, 0), Url("missing"));
    for (int row : {0, 1}) {
        std::string name = row == 0 ? "a.bin" : "b.bin";
        EXPECT_EQ(Cell(row, 1), "Complete");
        EXPECT_EQ(Cell(row, 2), "100.00%");
        EXPECT_EQ(Cell(row, 3), std::to_string(ReadFile(World().root.file(name)).size()));
        EXPECT_EQ(Image(row), ROW_STATE_COMPLETE);
        EXPECT_EQ(Cell(row, 8), Md5Of(ReadFile(out_.file(name))));
        EXPECT_EQ(Md5Of(ReadFile(out_.file(name))), Md5Of(ReadFile(World().root.file(name))));
    }
    EXPECT_EQ(Cell(2, 1), "Not Found (404)");
    EXPECT_EQ(Image(2), ROW_STATE_FAILED);
    EXPECT_EQ(Cell(2, 8), "..");
    // Painting a finished row empties "Current"; the row keeps its last graph.
    List()->grab();
    void *data = nullptr;
    ListView_GetItemData(List(), 0, &data);
    EXPECT_NE(((TovaskGuiRowStruct *)data)->graph, nullptr);
    EXPECT_EQ(Cell(0, 5), "");
}

// A directory page read for its links and not saved shows no digest: it
// has no file; the files below it show theirs.
TEST_F(Gui, APageReadForItsLinksShowsNoDigest) {
    FaultServer server([](FaultConnection &c, const std::string &request) {
        bool page = request.find(" /t/ ") != std::string::npos;
        std::string body = page ? "<a href=\"x.bin\">x</a> <a href=\"y.bin\">y</a>" : "bytes";
        c.Send(std::string("HTTP/1.1 200 OK\r\n") + (page ? "Content-Type: text/html\r\n" : "") +
               "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
    });
    const std::string base = "http://127.0.0.1:" + std::to_string(server.port());
    Download(base + "/t/\n");
    ASSERT_TRUE(WaitFor(
        [&] {
            if (Rows() != 3)
                return false;
            for (int row = 0; row < 3; row++)
                if (Image(row) != ROW_STATE_COMPLETE || Cell(row, ROW_MD5_COLUMN) == "..")
                    return false;
            return true;
        },
        20))
        << Describe();
    for (int row = 0; row < 3; row++)
        EXPECT_EQ(Cell(row, ROW_MD5_COLUMN), Cell(row, 0) == base + "/t/" ? "" : Md5Of("bytes"))
            << Describe();
}

// A first window shows every column whole on a 1920 x 1080 screen, each
// column as wide as its texts (speeds keep their unit, the MD5 its 32
// digits), the address is cut in the middle, and a row's tooltip holds
// the whole status and address.
TEST_F(Gui, ColumnsFitTheirTextsAndTheWindowFitsTheColumns) {
    auto *view = static_cast<QTreeView *>(List());
    EXPECT_LE(window_->frameGeometry().width(), 1920 * 4 / 5);
    EXPECT_LE(window_->frameGeometry().height(), 1080 * 4 / 5);
    int used = 0;
    for (int column = 0; column < ROW_COLUMNS; column++)
        used += view->header()->sectionSize(column);
    EXPECT_LE(used, view->viewport()->width()) << "every column in view";
    EXPECT_EQ(view->textElideMode(), Qt::ElideMiddle);
    EXPECT_TRUE(view->header()->stretchLastSection());
    QFontMetrics metrics(view->font());
    const std::pair<int, const char *> widest[] = {
        {2, "100.00%"},     {3, "1023.99MB"}, {5, "1023.99KBps"},
        {6, "1023.99KBps"}, {7, "59m 59s"},   {8, "ffffffffffffffffffffffffffffffff"}};
    for (const auto &[column, text] : widest)
        EXPECT_GE(view->header()->sectionSize(column), metrics.horizontalAdvance(text) + 8)
            << column;

    Download(Url("missing") + "\n");
    ASSERT_TRUE(WaitFor([&] { return Rows() == 1 && Finished(0); }, 10)) << Describe();
    QTest::qWait(3 * TOVASK_GUI_REFRESH_MS);
    QString tip = view->model()->index(0, 3).data(Qt::ToolTipRole).toString();
    EXPECT_EQ(tip.toStdString(), "Not Found (404)\n" + Url("missing"));
    // A failure shows no speed, and no bar for what never came.
    EXPECT_EQ(Cell(0, ROW_AVERAGE_COLUMN), "");
    EXPECT_EQ(Cell(0, ROW_PERCENT_COLUMN), "");
}

// The status line counts the rows by state (removed rows leave the
// counts) and links dropped on the window join the Urls box.
TEST_F(Gui, TheStatusLineCountsAndDroppedLinksJoinTheUrls) {
    EXPECT_EQ(Text(IDC_STATUS), "0 running, 0 queued, 0 done, 0 failed");
    Download(Url("a.bin") + "\n" + Url("b.bin") + "\n" + Url("missing") + "\n");
    ASSERT_TRUE(
        WaitFor([&] { return Rows() == 3 && Finished(0) && Finished(1) && Finished(2); }, 20))
        << Describe();
    QTest::qWait(3 * TOVASK_GUI_REFRESH_MS);
    EXPECT_EQ(Text(IDC_STATUS), "0 running, 0 queued, 2 done, 1 failed");
    ListView_DeleteItem(List(), Image(0) == ROW_STATE_FAILED ? 1 : 0);
    EXPECT_EQ(Text(IDC_STATUS), "0 running, 0 queued, 1 done, 1 failed");

    Window_SetText(Item(IDC_URLS), "http://127.0.0.1:1/kept");
    QMimeData links;
    links.setUrls(
        {QUrl("http://127.0.0.1:1/x"), QUrl("file:///etc/passwd"), QUrl("https://127.0.0.1:1/y")});
    QDragEnterEvent enter(QPoint(20, 20), Qt::CopyAction, &links, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window_, &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(20, 20), Qt::CopyAction, &links, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window_, &drop);
    EXPECT_EQ(Text(IDC_URLS), "http://127.0.0.1:1/kept\nhttp://127.0.0.1:1/x\n"
                              "https://127.0.0.1:1/y\n");
    QMimeData text;
    text.setText("see http://no\nhttps://127.0.0.1:1/z\n");
    EXPECT_EQ(TovaskGui_TakeDrop(window_, &text), 1);
    EXPECT_EQ(Text(IDC_URLS), "http://127.0.0.1:1/kept\nhttp://127.0.0.1:1/x\n"
                              "https://127.0.0.1:1/y\nhttps://127.0.0.1:1/z\n");
}

// Rows say what happened in words: a body of unknown length completes like
// any other (no percentage while it runs, then 100 %, green, its MD5), and
// a refused certificate or a bad answer says so.
TEST_F(Gui, RowsSayHowEachDownloadEnded) {
    const std::string body = RandomBytes(40000, 4);
    TestCertificates certificates(config_.path());
    FaultServer unsized([&](FaultConnection &c, const std::string &) {
        c.Send("HTTP/1.0 200 OK\r\n\r\n" + body); // ends when the connection closes
    });
    FaultServer self_signed([](FaultConnection &c, const std::string &) { c.Send("x"); },
                            certificates.self_signed_cert, certificates.self_signed_key);
    FaultServer gone([](FaultConnection &c, const std::string &) {
        c.Send("HTTP/1.1 410 Gone\r\nContent-Length: 0\r\n\r\n");
    });
    Download("http://127.0.0.1:" + std::to_string(unsized.port()) + "/unsized.bin\n" +
             "https://localhost:" + std::to_string(self_signed.port()) + "/x\n" +
             "http://127.0.0.1:" + std::to_string(gone.port()) + "/gone\n");
    ASSERT_TRUE(
        WaitFor([&] { return Rows() == 3 && Finished(0) && Finished(1) && Finished(2); }, 20))
        << Describe();
    EXPECT_EQ(Image(0), ROW_STATE_COMPLETE);
    EXPECT_EQ(Cell(0, 1), "Complete");
    EXPECT_EQ(Cell(0, 2), "100.00%");
    EXPECT_EQ(Cell(0, 3), "40000");
    EXPECT_EQ(Cell(0, 8), Md5Of(body));
    EXPECT_NE(Cell(0, 6), "0Bps"); // the average of a download shorter than a second
    EXPECT_EQ(ReadFile(out_.file("unsized.bin")), body);
    EXPECT_EQ(Image(1), ROW_STATE_FAILED);
    EXPECT_EQ(Cell(1, 1), "Certificate is self-signed");
    EXPECT_EQ(Image(2), ROW_STATE_FAILED);
    EXPECT_EQ(Cell(2, 1), "Gone (410)");
    // Each row's tooltip: its whole status, then its address.
    QTest::qWait(3 * TOVASK_GUI_REFRESH_MS);
    auto *view = static_cast<QTreeView *>(List());
    for (int row = 0; row < 3; row++)
        EXPECT_EQ(view->model()->index(row, 5).data(Qt::ToolTipRole).toString().toStdString(),
                  Cell(row, 1) + "\n" + Cell(row, 0));
}

// A body of unknown length shows its size and a bar that moves instead of
// a percentage.
TEST_F(Gui, AnUnknownLengthShowsAMovingBar) {
    FaultServer trickle([](FaultConnection &c, const std::string &) {
        c.Send("HTTP/1.0 200 OK\r\n\r\n");
        for (int i = 0; i < 100 && c.Send(std::string(1000, 'x')); i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
    });
    Download("http://127.0.0.1:" + std::to_string(trickle.port()) + "/unsized\n");
    ASSERT_TRUE(WaitFor(
        [&] { return Rows() == 1 && Image(0) == ROW_STATE_ACTIVE && Cell(0, 3).size() >= 4; }, 10))
        << Describe();
    EXPECT_EQ(Cell(0, 2), "");
    int32_t left, top, right, bottom;
    ListView_GetCellRect(List(), 0, ROW_PERCENT_COLUMN, &left, &top, &right, &bottom);
    QColor bar = Platform_Color(Platform_GetSystemColor(PLATFORM_COLOR_HIGHLIGHT));
    int lit = 0;
    QImage image = static_cast<QAbstractScrollArea *>(List())->viewport()->grab().toImage();
    for (int y = top; y < bottom; y++)
        for (int x = left; x < right; x++)
            lit += image.pixelColor(x, y) == bar;
    EXPECT_GT(lit, 10);
    EXPECT_LT(lit, (right - left) * (bottom - top) / 2); // a block, not a full bar
}

// A server in passing trouble: the row says it will try again, which try
// comes, and then ends as a success.
TEST_F(Gui, ARetryShowsItsAttemptThenCompletes) {
    const std::string body = RandomBytes(5000, 3);
    std::atomic<int> asked{0};
    FaultServer server([&](FaultConnection &c, const std::string &) {
        if (asked++ == 0)
            c.Send("HTTP/1.1 503 Busy\r\nRetry-After: 2\r\nContent-Length: 0\r\n\r\n");
        else
            c.Send("HTTP/1.1 200 OK\r\nContent-Length: 5000\r\nConnection: close\r\n\r\n" + body);
    });
    Download("http://127.0.0.1:" + std::to_string(server.port()) + "/busy.bin");
    // Why, and when the next attempt comes.
    ASSERT_TRUE(WaitFor(
        [&] {
            return Rows() == 1 && (Cell(0, 1) == "503 Busy, retry 2 of 5 in 2 s" ||
                                   Cell(0, 1) == "503 Busy, retry 2 of 5 in 1 s");
        },
        10))
        << Describe();
    EXPECT_EQ(Image(0), ROW_STATE_ACTIVE);
    ASSERT_TRUE(WaitFor([&] { return Finished(0); }, 15)) << Describe();
    EXPECT_EQ(Image(0), ROW_STATE_COMPLETE);
    EXPECT_EQ(Cell(0, 8), Md5Of(body));
    EXPECT_EQ(ReadFile(out_.file("busy.bin")), body);
    EXPECT_EQ(asked.load(), 2);
}

// Pressing Download again for an address already in the list to the same
// folder makes no new row: it selects the row, and starts a failed one
// again. A file already on disk is kept: the new one is NAME.1, and the row
// says so in its File column; with Resume on the file is continued.
TEST_F(Gui, PressingAgainTakesTheSameRowAndFilesOnDiskAreKept) {
    WriteFile(out_.file("b.bin"), "a file of the user's");
    Window_SetText(Item(IDC_THREADS), "3");
    for (int i = 0; i < 3; i++)
        Download(Url("b.bin") + "\n");
    ASSERT_TRUE(WaitFor([&] { return Rows() == 1 && Finished(0); }, 30)) << Describe();
    QTest::qWait(3 * TOVASK_GUI_REFRESH_MS);
    EXPECT_EQ(Rows(), 1);
    EXPECT_TRUE(ListView_IsItemSelected(List(), 0));
    EXPECT_EQ(ReadFile(out_.file("b.bin")), "a file of the user's");
    EXPECT_TRUE(ReadFile(out_.file("b.bin.1")) == ReadFile(World().root.file("b.bin")));
    EXPECT_FALSE(FileExists(out_.file("b.bin.2")));
    EXPECT_EQ(Cell(0, ROW_FILE_COLUMN), "b.bin.1");
    // A failed row starts again in place.
    Download(Url("late.bin") + "\n");
    ASSERT_TRUE(WaitFor([&] { return Rows() == 2 && Image(1) == ROW_STATE_FAILED; }, 20))
        << Describe();
    WriteFile(World().root.file("late.bin"), "there now");
    Download(Url("late.bin") + "\n");
    ASSERT_TRUE(WaitFor([&] { return Image(1) == ROW_STATE_COMPLETE && Finished(1); }, 20))
        << Describe();
    EXPECT_EQ(Rows(), 2);
    EXPECT_EQ(ReadFile(out_.file("late.bin")), "there now");
    std::filesystem::remove(World().root.file("late.bin"));
}

// A server that sends a 1 MB body in small pieces for a few seconds.
FaultServer::Handler Trickle(std::atomic<int> &served) {
    return [&served](FaultConnection &c, const std::string &) {
        served++;
        c.Send("HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\n");
        for (int i = 0; i < 1000 && c.Send(std::string(i % 7 * 100, 'x')); i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    };
}

TEST_F(Gui, ARunningRowDrawsItsGraphAndADeletedRowStopsIt) {
    std::atomic<int> served{0};
    FaultServer slow(Trickle(served));
    Download("http://127.0.0.1:" + std::to_string(slow.port()) + "/slow\n");
    ASSERT_TRUE(WaitFor([&] { return Rows() == 1 && Image(0) == ROW_STATE_ACTIVE; }, 10));
    // The graph cell comes to hold the line, and under it a tint; the
    // tooltip says what the graph's top stands for.
    int lit = 0, filled = 0;
    QString tip;
    auto look = [&] {
        int32_t left, top, right, bottom;
        ListView_GetCellRect(List(), 0, 4, &left, &top, &right, &bottom);
        QImage image = static_cast<QAbstractScrollArea *>(List())->viewport()->grab().toImage();
        QColor line = Platform_Color(Platform_GetSystemColor(PLATFORM_COLOR_WINDOW_TEXT));
        QColor background = Platform_Color(Platform_GetSystemColor(PLATFORM_COLOR_WINDOW));
        lit = filled = 0;
        for (int y = top; y < bottom; y++)
            for (int x = left; x < right; x++) {
                lit += image.pixelColor(x, y) == line;
                filled += image.pixelColor(x, y) != line && image.pixelColor(x, y) != background;
            }
        tip = static_cast<QAbstractItemView *>(List())
                  ->model()
                  ->index(0, 4)
                  .data(Qt::ToolTipRole)
                  .toString();
        return lit > 3 && filled > 3 && tip.contains("\nGraph: ");
    };
    WaitFor(look, 20);
    EXPECT_GT(lit, 3);
    EXPECT_GT(filled, 3);
    EXPECT_TRUE(tip.contains(
        QRegularExpression("\\nGraph: up to [0-9.]+ ?[KMGT]?B?ps in the last minute$")))
        << tip.toStdString();
    // Deleted while it runs: the download stops, the row stays away, and
    // the partial file keeps what arrived.
    ListView_DeleteItem(List(), 0); // as the Delete key does with the selected rows
    EXPECT_EQ(Rows(), 0);
    ASSERT_TRUE(WaitFor([&] { return Queued() == 0; }, 5)); // the job ended
    QTest::qWait(300);
    EXPECT_EQ(Rows(), 0);
    EXPECT_GT(ReadFile(out_.file("slow")).size(), 0u);
    Close();
    EXPECT_EQ(served, 1);
}

// The row menu: Stop ends a running download and keeps its partial file,
// Resume continues it on the same row (a range request), and the copy
// items put the address and the MD5 on the clipboard.
TEST_F(Gui, TheRowMenuStopsResumesAndCopies) {
    const std::string body = RandomBytes(200000, 41);
    std::atomic<int> ranged{0};
    FaultServer server([&](FaultConnection &c, const std::string &request) {
        size_t at = request.find("\r\nRange: bytes=");
        if (at == std::string::npos) { // the whole, slowly
            c.Send("HTTP/1.1 200 OK\r\nAccept-Ranges: bytes\r\nETag: \"r1\"\r\n"
                   "Content-Length: " +
                   std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n");
            for (size_t i = 0; i < body.size() && c.Send(body.substr(i, 1000)); i += 1000)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            return;
        }
        ranged++;
        size_t first = std::stoul(request.substr(at + 15));
        c.Send("HTTP/1.1 206 Partial Content\r\nETag: \"r1\"\r\nContent-Range: bytes " +
               std::to_string(first) + "-" + std::to_string(body.size() - 1) + "/" +
               std::to_string(body.size()) +
               "\r\nContent-Length: " + std::to_string(body.size() - first) +
               "\r\nConnection: close\r\n\r\n" + body.substr(first));
    });
    const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/r.bin";
    Download(url + "\n");
    ASSERT_TRUE(WaitFor([&] { return Rows() == 1 && Image(0) == ROW_STATE_ACTIVE; }, 10));
    QTest::qWait(600);
    ListView_SelectItem(List(), 0, 1);
    std::unique_ptr<QMenu> menu;
    std::map<std::string, QAction *> items;
    auto open_menu = [&] { // the menu as a right-click makes it now
        menu.reset(TovaskGui_MakeRowMenu(window_));
        items.clear();
        for (QAction *action : menu->actions())
            items[action->text().toStdString()] = action;
    };
    open_menu();
    EXPECT_TRUE(items["Stop"]->isEnabled());
    EXPECT_FALSE(items["Resume"]->isEnabled());
    EXPECT_FALSE(items["Open"]->isEnabled());
    items["Stop"]->trigger();
    ASSERT_TRUE(WaitFor([&] { return Cell(0, 1) == "Stopped"; }, 10)) << Describe();
    QTest::qWait(3 * TOVASK_GUI_REFRESH_MS);
    EXPECT_EQ(Image(0), ROW_STATE_STOPPED);     // its own image, not a waiting one's
    EXPECT_EQ(Cell(0, ROW_CURRENT_COLUMN), ""); // nothing moves
    EXPECT_EQ(Cell(0, ROW_ETA_COLUMN), "");
    EXPECT_EQ(Text(IDC_STATUS), "0 running, 0 queued, 0 done, 0 failed, 1 stopped");
    size_t partial = ReadFile(out_.file("r.bin")).size();
    EXPECT_GT(partial, 0u);
    EXPECT_LT(partial, body.size());

    open_menu();
    EXPECT_FALSE(items["Stop"]->isEnabled());
    ASSERT_TRUE(items["Resume"]->isEnabled());
    items["Resume"]->trigger();
    // (Generous: under the sanitizers and a loaded machine an answer has come
    // late once.)
    ASSERT_TRUE(WaitFor([&] { return Finished(0); }, 45)) << Describe();
    EXPECT_EQ(Rows(), 1); // the same row
    EXPECT_EQ(Cell(0, 1), "Complete");
    EXPECT_EQ(Cell(0, 8), Md5Of(body));
    EXPECT_TRUE(ReadFile(out_.file("r.bin")) == body);
    EXPECT_EQ(ranged, 1);

    open_menu();
    EXPECT_TRUE(items["Open"]->isEnabled());
    EXPECT_TRUE(items["Restart"]->isEnabled());
    items["Copy MD5"]->trigger(); // as md5sum writes it
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), Md5Of(body) + "  r.bin");
    items["Copy Address"]->trigger();
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), url);
}

// The Digest box: the last column shows the chosen digest, with a tick for
// a file verified against a checksum (its tooltip says against what) and a
// cross for one that is not what its checksum says; Copy gives the
// sha256sum line; the choice is kept.
TEST_F(Gui, TheDigestChoiceShowsVerifiesAndCopies) {
    const std::string body = RandomBytes(100000, 44);
    unsigned char sha[32];
    SHA256((const unsigned char *)body.data(), body.size(), sha);
    std::string hex, right = QByteArray((const char *)sha, 32).toBase64().toStdString();
    for (unsigned char byte : sha) {
        char pair[3];
        snprintf(pair, sizeof pair, "%02x", byte);
        hex += pair;
    }
    std::string wrong = right;
    wrong[0] = wrong[0] == 'A' ? 'B' : 'A';
    FaultServer server([&](FaultConnection &c, const std::string &request) {
        std::string path = request.substr(4, request.find(' ', 4) - 4);
        std::string field = path == "/a.bin"   ? "Repr-Digest: sha-256=:" + right + ":\r\n"
                            : path == "/b.bin" ? "Repr-Digest: sha-256=:" + wrong + ":\r\n"
                                               : "";
        c.Send("HTTP/1.1 200 OK\r\n" + field + "Content-Length: " + std::to_string(body.size()) +
               "\r\n\r\n" + body);
    });
    auto *box = static_cast<QComboBox *>(Item(IDC_DIGEST));
    box->setCurrentIndex(box->findText("SHA-256"));
    auto *view = static_cast<QTreeView *>(List());
    EXPECT_EQ(view->model()->headerData(ROW_MD5_COLUMN, Qt::Horizontal).toString(), "Sha256");
    const std::string base = "http://127.0.0.1:" + std::to_string(server.port());
    Download(base + "/a.bin\n" + base + "/b.bin\n" + base + "/c.bin\n");
    auto row_of = [&](const char *name) {
        for (int row = 0; row < Rows(); row++)
            if (Cell(row, 0).find(name) != std::string::npos)
                return row;
        return -1;
    };
    ASSERT_TRUE(WaitFor(
        [&] {
            for (const char *name : {"a.bin", "b.bin", "c.bin"}) {
                int row = row_of(name);
                if (row < 0 ||
                    (Image(row) != ROW_STATE_COMPLETE && Image(row) != ROW_STATE_FAILED) ||
                    Cell(row, ROW_MD5_COLUMN) == "..")
                    return false;
            }
            return true;
        },
        20))
        << Describe();
    int a = row_of("a.bin"), b = row_of("b.bin"), c = row_of("c.bin");
    EXPECT_EQ(Cell(a, ROW_MD5_COLUMN), hex + " \u2713");
    EXPECT_NE(view->model()
                  ->data(view->model()->index(a, 0), Qt::ToolTipRole)
                  .toString()
                  .toStdString()
                  .find("Verified: SHA-256 of the server's Repr-Digest"),
              std::string::npos);
    EXPECT_EQ(Image(b), ROW_STATE_FAILED);
    EXPECT_NE(Cell(b, 1).find("Checksum mismatch"), std::string::npos) << Describe();
    EXPECT_EQ(Cell(b, ROW_MD5_COLUMN), "\u2717 " + hex);
    EXPECT_TRUE(FileExists(out_.file("b.bin.tovask-bad")));
    EXPECT_EQ(Cell(c, ROW_MD5_COLUMN), hex);

    ListView_SelectItem(List(), a, 1);
    ListView_SelectItem(List(), c, 1);
    std::unique_ptr<QMenu> menu(TovaskGui_MakeRowMenu(window_));
    QAction *copy = nullptr;
    for (QAction *action : menu->actions())
        if (action->text() == "Copy SHA-256")
            copy = action;
    ASSERT_NE(copy, nullptr);
    copy->trigger();
    const std::string first = a < c ? "a.bin" : "c.bin", second = a < c ? "c.bin" : "a.bin";
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(),
              hex + "  " + first + "\n" + hex + "  " + second);
    menu.reset(); // (the window's child)

    Close();
    Open();
    EXPECT_EQ(static_cast<QComboBox *>(Item(IDC_DIGEST))->currentText(), "SHA-256");
    view = static_cast<QTreeView *>(List());
    EXPECT_EQ(view->model()->headerData(ROW_MD5_COLUMN, Qt::Horizontal).toString(), "Sha256");
}

// A second `tovask URL header ...` while the window runs: its address
// becomes a row of this window with its request words (and no display is
// needed for that), the Urls box stays as it was, and it exits 0.
TEST_F(Gui, ASecondTovaskHandsItsAddressesToTheRunningWindow) {
    TempDir runtime;
    chmod(runtime.path().c_str(), 0700);
    setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
    ASSERT_EQ(TovaskGui_ListenForOthers(window_), 1);
    std::mutex lock;
    std::vector<std::string> requests;
    FaultServer server([&](FaultConnection &c, const std::string &request) {
        {
            std::lock_guard<std::mutex> guard(lock);
            requests.push_back(request);
        }
        c.Send("HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nhanded");
    });
    Window_SetText(Item(IDC_OUTPUT_DIRECTORY), out_.path().c_str());
    Window_SetText(Item(IDC_URLS), "http://127.0.0.1:1/typed");
    // (Started as a plain fork and exec: the window answers on its own
    // event loop meanwhile.)
    const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/handed.bin";
    int second = StartProcess({TOVASK, url, "header", "X-Handed: yes"}, out_.path(),
                              {"XDG_RUNTIME_DIR=" + runtime.path(),
                               "DISPLAY=", "WAYLAND_DISPLAY=", "QT_QPA_PLATFORM=none-such"});
    int status = -1;
    ASSERT_TRUE(WaitFor([&] { return waitpid(second, &status, WNOHANG) == second; }, 20));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    ASSERT_TRUE(WaitFor([&] { return Rows() == 1 && Finished(0); }, 20)) << Describe();
    EXPECT_EQ(ReadFile(out_.file("handed.bin")), "handed");
    EXPECT_EQ(Text(IDC_URLS), "http://127.0.0.1:1/typed");
    {
        std::lock_guard<std::mutex> guard(lock);
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_NE(requests[0].find("\r\nX-Handed: yes\r\n"), std::string::npos) << requests[0];
    }
    unsetenv("XDG_RUNTIME_DIR");
}

// Open hands a finished file to the desktop (xdg-open), its folder too,
// and never a program.
TEST_F(Gui, OpenGivesFilesToTheDesktopButNeverAProgram) {
    FakeOpener opener;
    WriteFile(World().root.file("launcher.desktop"),
              "[Desktop Entry]\nType=Application\nName=x\nExec=touch /tmp/ran\n");
    Download(Url("b.bin") + "\n" + Url("launcher.desktop") + "\n");
    ASSERT_TRUE(WaitFor([&] { return Rows() == 2 && Finished(0) && Finished(1); }, 20))
        << Describe();
    int b = Cell(0, 0).find("b.bin") != std::string::npos ? 0 : 1;
    ListView_SelectItem(List(), b, 1);
    EXPECT_EQ(TovaskGui_OpenSelected(window_, 0), 1);
    EXPECT_EQ(TovaskGui_OpenSelected(window_, 1), 1);
    ListView_SelectItem(List(), b, 0);
    ListView_SelectItem(List(), 1 - b, 1);
    EXPECT_EQ(TovaskGui_OpenSelected(window_, 0), 0); // a launcher: refused
    ASSERT_TRUE(WaitFor([&] { return SplitLines(opener.Opened()).size() >= 2; }, 10));
    QTest::qWait(300);
    std::vector<std::string> lines = SplitLines(opener.Opened());
    std::sort(lines.begin(), lines.end()); // (the two openers run side by side)
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "file://" + out_.path());
    EXPECT_EQ(lines[1], "file://" + out_.file("b.bin"));
    // What was not opened is said in the status line: a program, a file the
    // desktop has no program for, and no xdg-open at all.
    EXPECT_EQ(Text(IDC_STATUS).rfind("Not opened: launcher.desktop is a program. ", 0), 0u)
        << Text(IDC_STATUS);
    ListView_SelectItem(List(), 1 - b, 0);
    ListView_SelectItem(List(), b, 1);
    opener.Fail();
    EXPECT_EQ(TovaskGui_OpenSelected(window_, 0), 1);
    EXPECT_TRUE(WaitFor(
        [&] { return Text(IDC_STATUS).rfind("The desktop has no program to open b.bin", 0) == 0; },
        10))
        << Text(IDC_STATUS);
    opener.Remove();
    TovaskGui_OpenSelected(window_, 0);
    EXPECT_TRUE(WaitFor(
        [&] {
            return Text(IDC_STATUS).rfind("Cannot open files: xdg-open is not installed", 0) == 0;
        },
        10))
        << Text(IDC_STATUS);
}

// The list's keys: Tab in selects a row, Ctrl+C copies every selected
// address whole (a long one too), Ctrl+V starts the clipboard's addresses,
// Return opens a finished file, Shift+F10 opens the row menu, Ctrl+Q quits.
TEST_F(Gui, TheListsKeysActOnItsRows) {
    FakeOpener opener;
    const std::string long_address = Url("b.bin") + "?" + std::string(600, 'q');
    Download(Url("a.bin") + "\n" + long_address + "\n");
    ASSERT_TRUE(WaitFor([&] { return Rows() == 2 && Finished(0) && Finished(1); }, 20))
        << Describe();
    QApplication::setActiveWindow(window_);
    List()->setFocus(Qt::TabFocusReason);
    EXPECT_TRUE(ListView_IsItemSelected(List(), 0)); // the keys have a row to act on
    QTest::keyClick(List(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(List(), Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(),
              Url("a.bin") + "\n" + long_address);

    QGuiApplication::clipboard()->setText(
        QString::fromStdString("not an address\n " + Url("b.bin") + " \n"));
    QTest::keyClick(List(), Qt::Key_V, Qt::ControlModifier);
    ASSERT_TRUE(WaitFor([&] { return Rows() == 3 && Finished(2); }, 20)) << Describe();
    EXPECT_EQ(Cell(2, 0), Url("b.bin"));

    for (int row = 0; row < Rows(); row++)
        ListView_SelectItem(List(), row, Cell(row, 0) == Url("a.bin"));
    QTest::keyClick(List(), Qt::Key_Return);
    ASSERT_TRUE(WaitFor([&] { return !opener.Opened().empty(); }, 10));
    EXPECT_EQ(SplitLines(opener.Opened())[0], "file://" + out_.file("a.bin"));

    bool shown = false;
    WhenShown([] { return QApplication::activePopupWidget(); },
              [&](QWidget *menu) {
                  shown = qobject_cast<QMenu *>(menu) != nullptr;
                  menu->close();
              });
    QTest::keyClick(List(), Qt::Key_F10, Qt::ShiftModifier);
    EXPECT_TRUE(shown);

    // A window shortcut needs its window active again once the menu has
    // gone (under load that comes late).
    ASSERT_TRUE(Activate());
    QTest::keyClick(window_, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_TRUE(WaitFor([&] { return !window_->isVisible(); }, 10));
    delete window_;
    window_ = nullptr;
}

// Jobs report from their own threads while the window copies and paints
// their rows, deletes one of them, and the jobs end.
TEST_F(Gui, ReportsFromManyThreadsWhileTheWindowRefreshes) {
    const int jobs = 6;
    TovaskGuiStruct *gui = nullptr;
    ASSERT_EQ(TovaskGui_GetRecord(window_, &gui), 1);
    DownloadStruct *job[jobs];
    for (int i = 0; i < jobs; i++) {
        ASSERT_EQ(Download_Create(&job[i]), 1);
        Download_SetUrl(job[i], Url("r" + std::to_string(i)).c_str());
        TovaskGui_OnProgress(job[i], gui);
    }
    std::atomic<bool> go{true};
    std::vector<std::thread> reporters;
    for (int i = 0; i < jobs; i++)
        reporters.emplace_back([&, i] {
            while (go)
                TovaskGui_OnProgress(job[i], gui);
            TovaskGui_OnJobEnd(job[i], gui, 1);
        });
    for (int round = 0; round < 40; round++) {
        TovaskGui_Refresh(window_);
        List()->grab();
        if (round == 20)
            ListView_DeleteItem(List(), 0); // its job goes on reporting
        QTest::qWait(5);
    }
    go = false;
    for (std::thread &reporter : reporters)
        reporter.join();
    TovaskGui_Refresh(window_);
    EXPECT_EQ(Rows(), jobs - 1); // the deleted row stays away
    for (int i = 0; i < jobs - 1; i++) {
        EXPECT_EQ(Cell(i, 1), "Queued");
        EXPECT_NE(Cell(i, 0), Url("r0"));
    }
    for (int i = 0; i < jobs; i++)
        Download_Delete(&job[i]);
}

int OpenDescriptors() {
    int count = 0;
    for (const auto &entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        (void)entry;
        count++;
    }
    return count;
}

// Scrolling through 2000 rows draws each one's graph: the window's open
// descriptors stay as they were (they ran out at about 1000 rows once);
// then all of them go at once.
TEST_F(Gui, ScrollingThousandsOfRowsKeepsTheDescriptorsFlat) {
    const int jobs = 2000;
    TovaskGuiStruct *gui = nullptr;
    ASSERT_EQ(TovaskGui_GetRecord(window_, &gui), 1);
    std::vector<DownloadStruct *> job(jobs);
    for (int i = 0; i < jobs; i++) {
        ASSERT_EQ(Download_Create(&job[i]), 1);
        Download_SetUrl(job[i], Url("r" + std::to_string(i)).c_str());
        TovaskGui_OnProgress(job[i], gui);
    }
    TovaskGui_Refresh(window_);
    ASSERT_EQ(Rows(), jobs);
    auto *view = static_cast<QTreeView *>(List());
    view->scrollToTop();
    List()->grab();
    int before = OpenDescriptors();
    for (int row = 0; row < jobs; row += 20) {
        view->scrollTo(view->model()->index(row, 0), QAbstractItemView::PositionAtTop);
        List()->grab(); // every visible row's cells drawn, graphs included
    }
    EXPECT_LE(OpenDescriptors(), before + 2);
    for (int i = 0; i < jobs; i++) {
        TovaskGui_OnJobEnd(job[i], gui, 1);
        Download_Delete(&job[i]);
    }
    // Ctrl+A, Delete: every row goes, and the counts with them.
    TovaskGui_Refresh(window_);
    QTest::keyClick(List(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(List(), Qt::Key_Delete);
    EXPECT_EQ(Rows(), 0);
    EXPECT_EQ(Text(IDC_STATUS), "0 running, 0 queued, 0 done, 0 failed");
}

// Every tracked block the window, its rows and their jobs made is freed by
// the close (the window's own records, columns, rows, graphs and the
// resizer's registrations included).
TEST_F(Gui, ClosingFreesEveryRecordItMade) {
    Close();
    int32_t before = 0, after = 0;
    uint32_t usage = 0;
    Memory_GetUsage(&before, &usage);
    Open();
    Download(Url("a.bin") + "\n" + Url("b.bin") + "\n" + Url("missing") + "\n");
    ASSERT_TRUE(
        WaitFor([&] { return Rows() == 3 && Finished(0) && Finished(1) && Finished(2); }, 30));
    List()->grab(); // releases the finished rows' graphs
    ListView_DeleteItem(List(), 1);
    Close();
    Memory_GetUsage(&after, &usage);
    EXPECT_EQ(after, before);
    Open(); // for the fixture's own close
}

// Threads is a count from 1 to 256: other text (0, empty, a word, too many)
// never empties the pool; it leaves the count as it was and says so.
TEST_F(Gui, ThreadsBoxSetsTheWorkers) {
    EXPECT_EQ(Text(IDC_THREADS), "4"); // a first start, as tovask-get's default
    EXPECT_TRUE(WaitFor([&] { return Workers() == 4; }, 10));
    struct Case {
        const char *text;
        int32_t workers;
        bool valid;
    } cases[] = {{"3", 3, true},  {"TRUE", 3, false},   {"abc", 3, false},  {"", 3, false},
                 {"0", 3, false}, {"100000", 3, false}, {"256", 256, true}, {"2", 2, true}};
    for (const Case &c : cases) {
        Window_SetText(Item(IDC_THREADS), c.text);
        EXPECT_TRUE(WaitFor([&] { return Workers() == c.workers; }, 10)) << c.text;
        EXPECT_EQ(Item(IDC_THREADS)->property("invalid").toBool(), !c.valid) << c.text;
        EXPECT_EQ(Item(IDC_THREADS)->toolTip().startsWith("Threads: a whole number"), !c.valid)
            << c.text;
    }
}

// Pause all stops the running downloads and holds the queue, and the
// status line says so; Resume all lets the queue run and continues the
// stopped downloads from their partial files, to the right bytes.
TEST_F(Gui, PauseAllStopsAndResumeAllContinues) {
    const std::string body = RandomBytes(300000, 45);
    std::atomic<int> ranged{0};
    FaultServer server(SlowWhole(body, ranged));
    const std::string base = "http://127.0.0.1:" + std::to_string(server.port()) + "/";
    Window_SetText(Item(IDC_THREADS), "1");
    Download(base + "one\n" + base + "two\n");
    ASSERT_TRUE(WaitFor([&] { return Rows() == 2 && Image(0) == ROW_STATE_ACTIVE; }, 10))
        << Describe();
    ASSERT_TRUE(WaitFor([&] { return !ReadFile(out_.file("one")).empty(); }, 10));
    auto *pause = static_cast<QPushButton *>(Item(IDC_PAUSE));
    pause->click();
    EXPECT_EQ(pause->text().toStdString(), "Resume all");
    ASSERT_TRUE(WaitFor([&] { return Cell(0, 1) == "Stopped"; }, 10)) << Describe();
    EXPECT_EQ(Workers(), 0);
    EXPECT_EQ(Cell(1, 1), "Queued"); // held, and knowing nothing yet
    for (int column : {ROW_PERCENT_COLUMN, ROW_SIZE_COLUMN, ROW_CURRENT_COLUMN, ROW_AVERAGE_COLUMN,
                       ROW_ETA_COLUMN})
        EXPECT_EQ(Cell(1, column), "") << column;
    EXPECT_EQ(Text(IDC_STATUS).rfind("Paused: 0 running, 1 queued", 0), 0u) << Text(IDC_STATUS);
    EXPECT_EQ(window_->windowTitle().toStdString(), "Tovask - 0 of 1 done, paused");
    size_t partial = ReadFile(out_.file("one")).size();
    EXPECT_LT(partial, body.size());

    pause->click();
    EXPECT_EQ(pause->text().toStdString(), "Pause all");
    ASSERT_TRUE(WaitFor([&] { return Finished(0) && Finished(1); }, 30)) << Describe();
    EXPECT_EQ(Cell(0, 1), "Complete");
    EXPECT_EQ(Cell(1, 1), "Complete");
    EXPECT_EQ(Cell(0, ROW_MD5_COLUMN), Md5Of(body));
    EXPECT_TRUE(ReadFile(out_.file("one")) == body);
    EXPECT_TRUE(ReadFile(out_.file("two")) == body);
    EXPECT_GE(ranged, 1); // "one" went on from its partial file
    EXPECT_EQ(Workers(), 1);
    EXPECT_TRUE(WaitFor([&] { return window_->windowTitle() == "Tovask"; }, 5)); // nothing to do
}

// The keyboard as in any dialog: the addresses have the focus first, Tab
// goes top to bottom, Return presses the focused Download button, and the
// Threads box takes only a number from 1 to 256 (other text is never kept).
TEST_F(Gui, KeyboardAndThreadsBoxAsInAnyDialog) {
    QApplication::setActiveWindow(window_);
    EXPECT_EQ(QApplication::focusWidget(), Item(IDC_URLS));
    const int order[] = {IDC_OUTPUT_DIRECTORY, IDC_BROWSE, IDC_DIGEST, IDC_THREADS,
                         IDC_CONNECTIONS,      IDC_LIMIT,  IDC_RESUME, IDC_PAUSE,
                         IDC_DOWNLOAD,         IDC_LIST,   IDC_FILTER, IDC_URLS};
    for (int id : order) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), Item(id)) << "after Tab, expected " << id;
    }
    Window_SetText(Item(IDC_URLS), Url("b.bin").c_str());
    Window_SetText(Item(IDC_OUTPUT_DIRECTORY), out_.path().c_str());
    Item(IDC_DOWNLOAD)->setFocus();
    QTest::keyClick(Item(IDC_DOWNLOAD), Qt::Key_Return);
    ASSERT_TRUE(WaitFor([&] { return Rows() == 1 && Finished(0); }, 20)) << Describe();
    EXPECT_EQ(Cell(0, 1), "Complete");

    Window_SetText(Item(IDC_THREADS), "");
    QTest::keyClicks(Item(IDC_THREADS), "4x-9");
    EXPECT_EQ(Text(IDC_THREADS), "49");
    Window_SetText(Item(IDC_THREADS), "3");
    Close();
    Open();
    Window_SetText(Item(IDC_THREADS), "abc"); // set from outside the keyboard
    Close();
    Open();
    EXPECT_EQ(Text(IDC_THREADS), "3"); // the last valid count was kept
}

TEST_F(Gui, CloseWaitsForRunningJobsThenSavesTheSettings) {
    std::atomic<int> served{0};
    FaultServer slow([&](FaultConnection &c, const std::string &) {
        served++;
        c.Send("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n");
        for (int i = 0; i < 1000 && c.Send(std::string(10, 'x')); i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    });
    std::string base = "http://127.0.0.1:" + std::to_string(slow.port()) + "/";
    Window_SetText(Item(IDC_THREADS), "2");
    Download(base + "one\n" + base + "two\n" + base + "three\n");
    ASSERT_TRUE(WaitFor([&] { return served == 2 && Rows() == 3; }, 10));
    // A second close request while the first waits is ignored.
    QTimer::singleShot(30, window_, [this] { window_->close(); });
    window_->close();
    EXPECT_EQ(served, 2); // the queued job stopped before it started
    EXPECT_EQ(Rows(), 0);
    RegistryStruct *key = nullptr;
    ASSERT_EQ(Registry_Open(&key, "HKCU", u"Software\\Tovask", 0), 1);
    char urls[400] = "";
    Registry_GetString(key, "Urls", urls, sizeof urls);
    EXPECT_EQ(std::string(urls), base + "one\n" + base + "two\n" + base + "three\n");
    Registry_Close(&key);
    delete window_;
    window_ = nullptr;
}

// Many rows, half of them removed while the downloads run: every row left
// gets its own texts (the window finds rows again after removals above
// them), and a removed row's late reports touch nothing.
TEST_F(Gui, RowsRemovedWhileOthersChangeKeepTheRestRight) {
    std::string urls;
    for (int i = 0; i < 120; i++) {
        std::string name = "many" + std::to_string(i) + ".bin";
        WriteFile(World().root.file(name), RandomBytes(20000 + i, 100 + i));
        urls += Url(name) + "\n";
    }
    Window_SetText(Item(IDC_THREADS), "8");
    Download(urls);
    ASSERT_TRUE(WaitFor([&] { return Rows() >= 60; }, 20)) << Describe();
    for (int row = Rows() - 1; row >= 0; row -= 2)
        ListView_DeleteItem(List(), row);
    ASSERT_TRUE(WaitFor(
        [&] {
            for (int row = 0; row < Rows(); row++)
                if (!Finished(row))
                    return false;
            return Queued() == 0 && Rows() > 0;
        },
        30))
        << Describe();
    QTest::qWait(3 * TOVASK_GUI_REFRESH_MS);
    int complete = 0;
    for (int row = 0; row < Rows(); row++) {
        std::string address = Cell(row, 0);
        std::string name = address.substr(address.rfind('/') + 1);
        if (Image(row) != ROW_STATE_COMPLETE)
            continue; // a removed row's download may have stopped first
        complete++;
        EXPECT_EQ(Cell(row, 8), Md5Of(ReadFile(World().root.file(name)))) << address;
        EXPECT_EQ(Cell(row, 3), std::to_string(ReadFile(World().root.file(name)).size()))
            << address;
    }
    EXPECT_GE(complete, 60);
}

// The Connections box splits a large file over that many connections (the
// server sees ranged requests), takes only digits, and keeps the last valid
// count (1 to 16).
TEST_F(Gui, TheConnectionsBoxSplitsLargeFilesAndIsKept) {
    const std::string content = RandomBytes(12 * 1024 * 1024, 31);
    WriteFile(World().root.file("large.bin"), content);
    size_t logged = World().nginx->AccessLog().size();
    Window_SetText(Item(IDC_CONNECTIONS), "");
    QTest::keyClicks(Item(IDC_CONNECTIONS), "x-3");
    EXPECT_EQ(Text(IDC_CONNECTIONS), "3");
    Download(Url("large.bin") + "\n");
    ASSERT_TRUE(WaitFor([&] { return Rows() == 1 && Finished(0); }, 30)) << Describe();
    EXPECT_EQ(Cell(0, 1), "Complete");
    EXPECT_EQ(Cell(0, 8), Md5Of(content));
    EXPECT_TRUE(ReadFile(out_.file("large.bin")) == content);
    std::vector<std::string> log = World().nginx->AccessLog();
    int ranged = 0;
    for (size_t i = logged; i < log.size(); i++)
        ranged += log[i].find("large.bin") != std::string::npos &&
                          log[i].substr(log[i].rfind(' ') + 1) == "206"
                      ? 1
                      : 0;
    EXPECT_EQ(ranged, 2); // pieces of 4 MiB after the first: three connections
    Close();
    Open();
    EXPECT_EQ(Text(IDC_CONNECTIONS), "3");
    Window_SetText(Item(IDC_CONNECTIONS), "0"); // from outside the keyboard: not kept
    Close();
    Open();
    EXPECT_EQ(Text(IDC_CONNECTIONS), "3");
}

// The Limit box is the speed limit of the window's downloads at once, and is kept.
TEST_F(Gui, TheLimitBoxSetsTheSpeedLimitAndIsKept) {
    Window_SetText(Item(IDC_LIMIT), "2M");
    EXPECT_EQ(Limit(), 2 << 20);
    Window_SetText(Item(IDC_LIMIT), "not a rate"); // kept as it was, and said
    EXPECT_EQ(Limit(), 2 << 20);
    EXPECT_TRUE(Item(IDC_LIMIT)->property("invalid").toBool());
    EXPECT_TRUE(Item(IDC_LIMIT)->toolTip().startsWith("Not a speed"));
    Window_SetText(Item(IDC_LIMIT), "500k");
    EXPECT_EQ(Limit(), 500 * 1024);
    Close();
    Open(); // a new window, its own limit: set from the kept text
    EXPECT_EQ(Text(IDC_LIMIT), "500k");
    EXPECT_EQ(Limit(), 500 * 1024);
    Window_SetText(Item(IDC_LIMIT), "");
    EXPECT_EQ(Limit(), 0);
}

TEST_F(Gui, ANewWindowRestoresTheSettings) {
    std::string long_path = "/tmp/" + std::string(150, 'p');
    Window_SetText(Item(IDC_URLS), "http://127.0.0.1:1/x\nhttp://127.0.0.1:1/y");
    Window_SetText(Item(IDC_OUTPUT_DIRECTORY), long_path.c_str());
    Window_SetText(Item(IDC_THREADS), "3");
    Window_SetCheck(Item(IDC_RESUME), 1);
    ListView_ShowColumn(List(), 3, 0);
    WindowHandle header = nullptr;
    ListView_GetHeader(List(), &header);
    Column_SetWidth(header, 0, 321);
    window_->setGeometry(40, 50, 700, 500);
    RegistryStruct *key = nullptr;
    ASSERT_EQ(Registry_Open(&key, "HKCU", u"Software\\Tovask", 1), 1);
    Registry_SetInt32(key, "Traverse Page", 5);
    Registry_Close(&key);
    Close();

    Open();
    EXPECT_EQ(Text(IDC_URLS), "http://127.0.0.1:1/x\nhttp://127.0.0.1:1/y");
    EXPECT_EQ(Text(IDC_OUTPUT_DIRECTORY), long_path);
    EXPECT_EQ(Text(IDC_THREADS), "3");
    EXPECT_TRUE(Window_IsChecked(Item(IDC_RESUME)));
    int32_t visible = 1, width = 0;
    ListView_IsColumnVisible(List(), 3, &visible);
    EXPECT_EQ(visible, 0);
    ListView_GetHeader(List(), &header);
    Column_GetWidth(header, 0, &width);
    EXPECT_EQ(width, 321);
    EXPECT_EQ(window_->geometry(), QRect(40, 50, 700, 500));
    EXPECT_EQ(Text(IDC_VERSION), TOVASK_VERSION);
    EXPECT_EQ(window_->windowTitle().toStdString(), "Tovask");
    Close();
    ASSERT_EQ(Registry_Open(&key, "HKCU", u"Software\\Tovask", 0), 1);
    int32_t traverse = -1;
    Registry_GetInt32(key, "Traverse Page", &traverse);
    EXPECT_EQ(traverse, 0);
    Registry_Close(&key);

    // Addresses given to the program replace the stored ones for that run.
    Open("http://127.0.0.1:1/z\n");
    EXPECT_EQ(Text(IDC_URLS), "http://127.0.0.1:1/z\n");
}

// The first window lies inside the screen's available area, at most 80 %
// of it unless its controls need more, with its Download button and status
// line on the screen; a place kept from a larger screen is brought back
// inside. (Run at 150 % and 200 % on a 1366 x 768 screen too.)
TEST_F(Gui, TheWindowFitsTheScreen) {
    auto fits = [&](const char *when) {
        QRect area = window_->screen()->availableGeometry();
        EXPECT_TRUE(area.contains(window_->frameGeometry()))
            << when << ": " << window_->frameGeometry().x() << "," << window_->frameGeometry().y()
            << " " << window_->frameGeometry().width() << "x" << window_->frameGeometry().height()
            << " in " << area.width() << "x" << area.height();
        EXPECT_LE(window_->width(), std::max(area.width() * 4 / 5, 475)) << when;
        EXPECT_LE(window_->height(), std::max(area.height() * 4 / 5, 375)) << when;
        for (int id : {IDC_DOWNLOAD, IDC_STATUS, IDC_URLS}) {
            QRect at(Item(id)->mapToGlobal(QPoint(0, 0)), Item(id)->size());
            EXPECT_TRUE(area.contains(at)) << when << ": control " << id;
        }
    };
    fits("first start");
    QRect area = window_->screen()->availableGeometry();
    window_->setGeometry(area.right() + 500, area.bottom() + 400, area.width() * 2,
                         area.height() * 2);
    Close();
    Open();
    fits("kept off the screen");
}

// The list comes back after the window closed: finished rows as they were
// (status, digest, address), and a download the close interrupted goes on
// from its partial file to the right bytes.
// A click on a column's title sorts the rows by it (sizes as numbers), a
// second click the other way, the selection stays with
// its row, new rows take their place, and the order is kept across runs.
TEST_F(Gui, ColumnTitlesSortTheRowsAndTheOrderIsKept) {
    WriteFile(World().root.file("c.bin"), RandomBytes(1500, 3));
    WriteFile(World().root.file("d.bin"), RandomBytes(1500, 4));
    Download(Url("b.bin") + "\n" + Url("missing") + "\n" + Url("a.bin") + "\n");
    ASSERT_TRUE(
        WaitFor([&] { return Rows() == 3 && Finished(0) && Finished(1) && Finished(2); }, 20))
        << Describe();
    auto order = [&] {
        std::vector<std::string> names;
        for (int row = 0; row < Rows(); row++)
            names.push_back(Cell(row, 0).substr(Cell(row, 0).rfind('/') + 1));
        return names;
    };
    auto click = [&](int column) {
        QHeaderView *header = static_cast<QTreeView *>(List())->header();
        QPoint middle(header->sectionViewportPosition(column) + header->sectionSize(column) / 2,
                      header->height() / 2);
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, middle);
    };
    const int size_column = 3;
    for (int row = 0; row < Rows(); row++)
        ListView_SelectItem(List(), row, Cell(row, 0) == Url("a.bin"));
    click(size_column); // 0 bytes of the 404 < 70000 < 300000
    EXPECT_EQ(order(), (std::vector<std::string>{"missing", "b.bin", "a.bin"}));
    EXPECT_TRUE(ListView_IsItemSelected(List(), 2));
    EXPECT_FALSE(ListView_IsItemSelected(List(), 0));
    click(size_column);
    EXPECT_EQ(order(), (std::vector<std::string>{"a.bin", "b.bin", "missing"}));
    EXPECT_TRUE(ListView_IsItemSelected(List(), 0));
    QHeaderView *header = static_cast<QTreeView *>(List())->header();
    EXPECT_TRUE(header->isSortIndicatorShown());
    EXPECT_EQ(header->sortIndicatorSection(), size_column);
    EXPECT_EQ(header->sortIndicatorOrder(), Qt::DescendingOrder);
    click(ROW_GRAPH_COLUMN); // a graph has no order: nothing changes
    EXPECT_EQ(order(), (std::vector<std::string>{"a.bin", "b.bin", "missing"}));

    click(0); // by address, from a to z; a new row comes in its place
    Download(Url("c.bin") + "\n");
    const std::vector<std::string> by_address = {"a.bin", "b.bin", "c.bin", "missing"};
    EXPECT_TRUE(WaitFor([&] { return Rows() == 4 && order() == by_address; }, 20)) << Describe();
    click(0);
    EXPECT_EQ(order(), (std::vector<std::string>{"missing", "c.bin", "b.bin", "a.bin"}));
    ASSERT_TRUE(WaitFor([&] { return Finished(1); }, 20)) << Describe();

    Close();
    Open();
    ASSERT_EQ(Rows(), 4) << Describe();
    EXPECT_EQ(order(), (std::vector<std::string>{"missing", "c.bin", "b.bin", "a.bin"}));
    header = static_cast<QTreeView *>(List())->header();
    EXPECT_EQ(header->sortIndicatorSection(), 0);
    EXPECT_EQ(header->sortIndicatorOrder(), Qt::DescendingOrder);
    Download(Url("d.bin") + "\n");
    const std::vector<std::string> backwards = {"missing", "d.bin", "c.bin", "b.bin", "a.bin"};
    EXPECT_TRUE(WaitFor([&] { return Rows() == 5 && order() == backwards; }, 20)) << Describe();
}

// The filter box shows only the rows whose address, file, status or state
// word holds its text; a hidden row is not selected, so Ctrl+A and Ctrl+C
// act on what is shown; rows that come or change are filtered too.
TEST_F(Gui, TheFilterBoxShowsTheRowsThatHoldItsText) {
    Download(Url("a.bin") + "\n" + Url("missing") + "\n");
    ASSERT_TRUE(WaitFor([&] { return Rows() == 2 && Finished(0) && Finished(1); }, 20))
        << Describe();
    auto shown = [&] {
        std::vector<std::string> names;
        for (int row = 0; row < Rows(); row++)
            if (!ListView_IsItemHidden(List(), row))
                names.push_back(Cell(row, 0).substr(Cell(row, 0).rfind('/') + 1));
        std::sort(names.begin(), names.end());
        return names;
    };
    auto *filter = window_->findChild<QLineEdit *>();
    for (QLineEdit *box : window_->findChildren<QLineEdit *>())
        if (box->placeholderText() == "Filter")
            filter = box;
    ASSERT_EQ(filter->placeholderText(), "Filter");
    const struct {
        const char *text;
        std::vector<std::string> rows;
    } cases[] = {
        {"404", {"missing"}},    // status
        {"FAILED", {"missing"}}, // state word, any case
        {"done", {"a.bin"}},     // state word
        {"A.BIN", {"a.bin"}},    // address and file
        {"127.0.0.1", {"a.bin", "missing"}},
        {"nothing like it", {}},
        {"", {"a.bin", "missing"}},
    };
    for (const auto &test : cases) {
        filter->setText(test.text);
        EXPECT_EQ(shown(), test.rows) << test.text;
    }
    filter->setText("a.bin");
    QApplication::setActiveWindow(window_);
    List()->setFocus();
    QTest::keyClick(List(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(List(), Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), Url("a.bin"));
    // A new row that does not hold the text comes hidden; one that does, shown.
    Download(Url("b.bin") + "\n" + Url("x/a.bin") + "\n");
    ASSERT_TRUE(WaitFor([&] { return Rows() == 4 && Finished(2) && Finished(3); }, 20))
        << Describe();
    EXPECT_EQ(shown(), (std::vector<std::string>{"a.bin", "a.bin"}));
    filter->setText("");
    EXPECT_EQ(shown().size(), 4u);
}

// Where the desktop has a tray (under openbox beside trayer: see
// CMakeLists.txt), the window has an icon there. Closing the window while a
// download runs hides it and the download goes on to its end; the icon's
// tooltip says how it goes; a click brings the window back; Ctrl+W hides it
// again; Quit closes it whatever runs.
TEST_F(Gui, TheTrayKeepsDownloadsGoingBehindItsIcon) {
    if (QGuiApplication::platformName() != "xcb")
        GTEST_SKIP() << "needs a tray: runs under under_wm.sh with trayer";
    ASSERT_TRUE(WaitFor([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, 20));
    Close();
    Open(); // made while the tray is there
    auto *tray = window_->findChild<QSystemTrayIcon *>();
    ASSERT_NE(tray, nullptr);
    EXPECT_TRUE(tray->isVisible());
    const std::string body = RandomBytes(300000, 47);
    std::atomic<int> ranged{0};
    FaultServer slow(SlowWhole(body, ranged));
    ASSERT_NO_FATAL_FAILURE(StartRunning(slow));
    window_->close();
    EXPECT_FALSE(window_->isVisible());
    ASSERT_TRUE(WaitFor([&] { return Finished(0); }, 30)) << Describe();
    EXPECT_TRUE(ReadFile(out_.file("slow.bin")) == body);
    EXPECT_NE(tray->toolTip().indexOf("1 done"), -1) << tray->toolTip().toStdString();

    emit tray->activated(QSystemTrayIcon::Trigger);
    ASSERT_TRUE(WaitFor([&] { return window_->isVisible(); }, 10));
    // Ctrl+W, as the close button, hides it again while a download runs.
    Download("http://127.0.0.1:" + std::to_string(slow.port()) + "/again.bin\n");
    ASSERT_TRUE(WaitFor([&] { return Rows() == 2 && Cell(1, 1) == "Downloading"; }, 20))
        << Describe();
    ASSERT_TRUE(Activate());
    QTest::keyClick(window_, Qt::Key_W, Qt::ControlModifier);
    EXPECT_TRUE(WaitFor([&] { return !window_->isVisible(); }, 10));
    QAction *quit = nullptr;
    for (QAction *action : tray->contextMenu()->actions())
        if (action->text() == "Quit")
            quit = action;
    ASSERT_NE(quit, nullptr);
    quit->trigger(); // whatever runs
    TovaskGuiStruct *gui = nullptr;
    EXPECT_TRUE(WaitFor([&] { return !TovaskGui_GetRecord(window_, &gui); }, 10));
    EXPECT_FALSE(tray->isVisible());
    EXPECT_LT(ReadFile(out_.file("again.bin")).size(), body.size()); // stopped, not finished
    delete window_;
    window_ = nullptr;
}

// Without a tray, the user's close (Ctrl+W, as the close button) while a
// download runs asks first: Cancel keeps the window and the download,
// "Stop and Close" closes it and leaves the partial file.
TEST_F(Gui, ClosingWhileADownloadRunsAsksFirst) {
    if (QSystemTrayIcon::isSystemTrayAvailable())
        GTEST_SKIP() << "a tray keeps the downloads instead";
    const std::string body = RandomBytes(300000, 48);
    std::atomic<int> ranged{0};
    FaultServer slow(SlowWhole(body, ranged));
    ASSERT_NO_FATAL_FAILURE(StartRunning(slow));
    auto close_and_answer = [&](bool stop) {
        std::string asked;
        WhenShown([] { return QApplication::activeModalWidget(); },
                  [&asked, stop](QWidget *widget) {
                      auto *box = qobject_cast<QMessageBox *>(widget);
                      if (!box)
                          return;
                      asked = box->text().toStdString();
                      for (QAbstractButton *button : box->buttons())
                          if (stop ? button->text() == "Stop and Close"
                                   : box->buttonRole(button) == QMessageBox::RejectRole)
                              button->click();
                  });
        EXPECT_TRUE(Activate());
        QTest::keyClick(window_, Qt::Key_W, Qt::ControlModifier);
        return asked;
    };
    EXPECT_EQ(close_and_answer(false), "1 download is running or waiting. Stop and close Tovask?");
    EXPECT_TRUE(window_->isVisible());
    TovaskGuiStruct *gui = nullptr;
    EXPECT_TRUE(TovaskGui_GetRecord(window_, &gui));
    EXPECT_FALSE(Finished(0)) << Describe(); // still running
    close_and_answer(true);
    EXPECT_TRUE(WaitFor([&] { return !TovaskGui_GetRecord(window_, &gui); }, 10));
    EXPECT_LT(ReadFile(out_.file("slow.bin")).size(), body.size());
    delete window_;
    window_ = nullptr;
}

TEST_F(Gui, TheListIsKeptAcrossRuns) {
    const std::string body = RandomBytes(300000, 46);
    std::atomic<int> ranged{0};
    FaultServer slow(SlowWhole(body, ranged));
    const std::string slow_url = "http://127.0.0.1:" + std::to_string(slow.port()) + "/slow.bin";
    Download(Url("a.bin") + "\n" + Url("missing") + "\n" + slow_url + "\n");
    auto row_of = [&](const std::string &address) {
        for (int row = 0; row < Rows(); row++)
            if (Cell(row, 0) == address)
                return row;
        return -1;
    };
    ASSERT_TRUE(WaitFor(
        [&] {
            return Rows() == 3 && Finished(row_of(Url("a.bin"))) &&
                   Finished(row_of(Url("missing"))) && !ReadFile(out_.file("slow.bin")).empty();
        },
        20))
        << Describe();
    Close();
    EXPECT_LT(ReadFile(out_.file("slow.bin")).size(), body.size()); // interrupted

    Open();
    ASSERT_EQ(Rows(), 3) << Describe();
    int a = row_of(Url("a.bin")), missing = row_of(Url("missing"));
    EXPECT_EQ(Cell(a, 1), "Complete");
    EXPECT_EQ(Image(a), ROW_STATE_COMPLETE);
    EXPECT_EQ(Cell(a, ROW_MD5_COLUMN), Md5Of(ReadFile(World().root.file("a.bin"))));
    EXPECT_EQ(Cell(missing, 1), "Not Found (404)");
    EXPECT_EQ(Image(missing), ROW_STATE_FAILED);
    int s = row_of(slow_url);
    ASSERT_TRUE(WaitFor([&] { return Finished(s) && Cell(s, 1) == "Complete"; }, 20)) << Describe();
    EXPECT_EQ(Cell(s, ROW_MD5_COLUMN), Md5Of(body));
    EXPECT_TRUE(ReadFile(out_.file("slow.bin")) == body);
    EXPECT_GE(ranged, 1); // continued, not fetched again
    ListView_SelectItem(List(), a, 1);
    TovaskGui_CopySelected(window_, 0);
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), Url("a.bin"));
}

// Remove with File takes an unfinished row with its partial file (a running
// one's once it stopped); Remove Finished takes the finished rows, their
// files kept.
TEST_F(Gui, RemoveWithFileAndRemoveFinished) {
    const std::string body = RandomBytes(300000, 47);
    std::atomic<int> ranged{0};
    FaultServer slow(SlowWhole(body, ranged));
    const std::string slow_url = "http://127.0.0.1:" + std::to_string(slow.port()) + "/slow.bin";
    Download(Url("a.bin") + "\n" + slow_url + "\n");
    ASSERT_TRUE(WaitFor(
        [&] { return Rows() == 2 && Finished(0) && !ReadFile(out_.file("slow.bin")).empty(); }, 20))
        << Describe();
    auto menu_item = [&](const char *title) {
        std::unique_ptr<QMenu> menu(TovaskGui_MakeRowMenu(window_));
        for (QAction *action : menu->actions())
            if (action->text() == title) {
                bool enabled = action->isEnabled();
                if (enabled)
                    action->trigger();
                return enabled;
            }
        return false;
    };
    ListView_SelectItem(List(), 1, 1);
    ASSERT_TRUE(menu_item("Remove with File"));
    EXPECT_EQ(Rows(), 1);
    EXPECT_TRUE(WaitFor([&] { return !FileExists(out_.file("slow.bin")); }, 10));
    EXPECT_FALSE(FileExists(out_.file("slow.bin.tovask-segments")));
    ListView_SelectItem(List(), 0, 1);
    EXPECT_FALSE(menu_item("Remove with File")); // a finished file is never deleted
    ASSERT_TRUE(menu_item("Remove Finished"));
    EXPECT_EQ(Rows(), 0);
    EXPECT_TRUE(ReadFile(out_.file("a.bin")) == ReadFile(World().root.file("a.bin")));
}

// A kept list cut short anywhere (at every 512 bytes), or of a later
// version, is moved aside with a word in the status line, and the window
// starts with an empty list; the later version's file is never written over.
TEST_F(Gui, ADamagedListIsMovedAside) {
    std::string many;
    for (int i = 0; i < 20; i++)
        many += Url("missing-" + std::to_string(i)) + "\n";
    Download(many);
    ASSERT_TRUE(WaitFor(
        [&] {
            if (Rows() != 20)
                return false;
            for (int row = 0; row < 20; row++)
                if (!Finished(row))
                    return false;
            return true;
        },
        20))
        << Describe();
    Close();
    const std::string kept = config_.file("tovask/list.json");
    const std::string whole = ReadFile(kept);
    ASSERT_GT(whole.size(), 2048u);
    auto damaged = [&] {
        int count = 0;
        for (const auto &entry : std::filesystem::directory_iterator(config_.file("tovask")))
            count += entry.path().filename().string().rfind("list.json.damaged-", 0) == 0;
        return count;
    };
    for (size_t cut = 512; cut < whole.size(); cut += 512) {
        WriteFile(kept, whole.substr(0, cut));
        Open();
        EXPECT_EQ(Rows(), 0) << cut;
        EXPECT_FALSE(FileExists(kept)) << cut;
        EXPECT_GE(damaged(), 1) << cut;
        EXPECT_EQ(Text(IDC_STATUS).rfind("The kept list could not be read; it was moved to ", 0),
                  0u)
            << Text(IDC_STATUS);
        Close();
    }
    WriteFile(kept, whole);
    Open();
    EXPECT_EQ(Rows(), 20);
    Close();
    const std::string later = "{\"format\": \"tovask-list\", \"version\": 2, \"rows\": []}";
    WriteFile(kept, later);
    Open();
    EXPECT_EQ(Rows(), 0);
    Close();
    int found = 0;
    for (const auto &entry : std::filesystem::directory_iterator(config_.file("tovask")))
        found += ReadFile(entry.path().string()) == later;
    EXPECT_EQ(found, 1); // kept aside, whole
}

TEST_F(Gui, EnlargingMovesAndWidensTheAnchoredControls) {
    std::map<int, QRect> before;
    for (int id : {IDC_LIST, IDC_URLS, IDC_OUTPUT_DIRECTORY, IDC_URLS_LABEL, IDC_THREADS,
                   IDC_DOWNLOAD, IDC_BROWSE, IDC_VERSION, IDC_RESUME})
        before[id] = Item(id)->geometry();
    window_->resize(window_->width() + 100, window_->height() + 50);
    ASSERT_TRUE(
        WaitFor([&] { return Item(IDC_LIST)->width() == before[IDC_LIST].width() + 100; }, 5));
    auto moved = [&](int id, int left, int top, int width, int height) {
        QRect was = before[id];
        EXPECT_EQ(Item(id)->geometry(), QRect(was.left() + left, was.top() + top,
                                              was.width() + width, was.height() + height))
            << id;
    };
    moved(IDC_LIST, 0, 0, 100, 50);
    moved(IDC_URLS, 0, 50, 100, 0);
    moved(IDC_OUTPUT_DIRECTORY, 0, 50, 100, 0);
    moved(IDC_URLS_LABEL, 0, 50, 0, 0);
    moved(IDC_THREADS, 0, 50, 0, 0);
    moved(IDC_RESUME, 0, 50, 0, 0);
    moved(IDC_DOWNLOAD, 100, 50, 0, 0);
    moved(IDC_BROWSE, 100, 50, 0, 0);
    moved(IDC_VERSION, 100, 50, 0, 0);
    // The window rectangle, frame included, stays at least 475 x 375.
    window_->resize(200, 100);
    EXPECT_EQ(window_->frameGeometry().size(), QSize(475, 375));
    // Escape and Enter do not close it.
    QTest::keyClick(window_, Qt::Key_Escape);
    QTest::keyClick(window_, Qt::Key_Return);
    EXPECT_TRUE(window_->isVisible());
}

// Every control keeps its distances to the edges it is anchored to through
// resizes, a maximise and a restore: measured in the client area, which is
// what a window manager's frame leaves (run under Xvfb with openbox too).
TEST_F(Gui, ControlsKeepTheirDistancesToTheEdges) {
    struct Anchor {
        int id;
        bool left, top, right, bottom; // the edges it keeps its distance to
    };
    const Anchor anchors[] = {
        {IDC_LIST, true, true, true, true},
        {IDC_URLS, true, false, true, true},
        {IDC_OUTPUT_DIRECTORY, true, false, true, true},
        {IDC_THREADS, true, false, false, true},
        {IDC_RESUME, true, false, false, true},
        {IDC_LIMIT, true, false, false, true},
        {IDC_CONNECTIONS, true, false, false, true},
        {IDC_STATUS, true, false, true, true},
        {IDC_DOWNLOAD, false, false, true, true},
        {IDC_BROWSE, false, false, true, true},
        {IDC_VERSION, false, false, true, true},
        {IDC_DIGEST, false, false, true, true},
    };
    auto gaps = [&] {
        std::map<int, std::vector<int>> all;
        QSize client = window_->size();
        for (const Anchor &a : anchors) {
            QRect at = Item(a.id)->geometry();
            all[a.id] = {a.left ? at.left() : -1, a.top ? at.top() : -1,
                         a.right ? client.width() - at.right() : -1,
                         a.bottom ? client.height() - at.bottom() : -1};
        }
        return all;
    };
    auto settle = [&] {
        QTest::qWait(300); // the window manager's configure events
        QCoreApplication::processEvents();
    };
    settle();
    const std::map<int, std::vector<int>> first = gaps();
    const QSize normal = window_->size();
    const std::function<void()> steps[] = {
        [&] { window_->resize(normal.width() + 50, normal.height() + 50); },
        [&] { window_->resize(normal.width() + 120, normal.height() + 10); },
        [&] { window_->showMaximized(); },
        [&] { window_->showNormal(); },
        [&] { window_->resize(normal); },
    };
    int step = 0;
    for (const auto &change : steps) {
        change();
        settle();
        std::map<int, std::vector<int>> now = gaps();
        for (const Anchor &a : anchors)
            EXPECT_EQ(now[a.id], first.at(a.id)) << "control " << a.id << " after step " << step;
        step++;
    }
}

TEST(Resize, MinimumSizeExceptForTheLeftEdgeAlone) {
    Resize_Init();
    Resize_SetMinWidth(475);
    Resize_SetMinHeight(375);
    struct Case {
        int edge;
        int rect[4];
        int expected[4];
    } cases[] = {
        {8, {10, 20, 110, 120}, {10, 20, 485, 395}},   // bottom-right corner
        {4, {10, 20, 600, 500}, {10, 20, 600, 500}},   // large enough
        {1, {10, 20, 110, 120}, {10, 20, 110, 120}},   // left edge alone
        {4, {300, 20, 400, 420}, {300, 20, 775, 420}}, // top-left corner moves the right side
    };
    for (Case &c : cases) {
        Resize_OnSizing(nullptr, c.edge, c.rect);
        for (int i = 0; i < 4; i++)
            EXPECT_EQ(c.rect[i], c.expected[i]) << c.edge << " side " << i;
    }
    Resize_Shutdown();
}

TEST(Resize, AControlThatWouldNotFitWaitsForRoom) {
    Resize_Init();
    QWidget dialog;
    dialog.resize(300, 200);
    QWidget *box = new QWidget(&dialog);
    Window_SetItemId(box, 7);
    box->setGeometry(10, 10, 50, 20);
    Resize_AddControl(&dialog, 7, 0, 1, 0, 0);
    Resize_AddControl(&dialog, 8, 0, 1, 0, 0); // no such item
    dialog.resize(240, 200);                   // the box would be -10 wide
    Resize_OnSize(&dialog, RESIZE_RESTORED);
    EXPECT_EQ(box->geometry(), QRect(10, 10, 50, 20));
    Resize_OnSize(&dialog, RESIZE_MINIMIZED);
    EXPECT_EQ(box->geometry(), QRect(10, 10, 50, 20));
    dialog.resize(320, 200); // both changes together: +20
    Resize_OnSize(&dialog, RESIZE_RESTORED);
    EXPECT_EQ(box->geometry(), QRect(10, 10, 70, 20));
    Resize_Shutdown();
}

} // namespace
