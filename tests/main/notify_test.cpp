// Notifications on a session bus the test starts (dbus-daemon --session),
// observed by a notification service of the test's own on that bus: one
// when a batch ends, naming the file of a single download with Open and Open
// folder (which open through xdg-open), counting a larger batch; none with
// the setting off.
#include "desktop_support.h"
#include "main/gui.h"
#include "qt_environment.h"
#include "registry/registry.h"
#include "resize/resize.h"
#include "servers.h"
#include "socket/socket.h"
#include "test_support.h"
#include "thread/thread.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QTest>
#include <csignal>
#include <functional>
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

struct Bus {
    int pid = -1;
    std::string address;
} bus;

class BusEnvironment : public QtEnvironment<QApplication> {
  public:
    void SetUp() override {
        // The bus prints its address once it listens: the sign it is ready.
        int out[2];
        ASSERT_EQ(pipe(out), 0);
        bus.pid = fork();
        if (bus.pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL); // never outlives the test
            dup2(out[1], STDOUT_FILENO);
            execl("/usr/bin/dbus-daemon", "dbus-daemon", "--session", "--nofork",
                  "--print-address=1", (char *)nullptr);
            _exit(127);
        }
        close(out[1]);
        char text[512] = {};
        ssize_t got = read(out[0], text, sizeof text - 1);
        close(out[0]);
        ASSERT_GT(got, 0) << "dbus-daemon did not start";
        bus.address = std::string(text, (size_t)got);
        bus.address.erase(bus.address.find('\n'));
        setenv("DBUS_SESSION_BUS_ADDRESS", bus.address.c_str(), 1);
        QtEnvironment<QApplication>::SetUp();
        Socket_Startup();
        ThreadPool_Create();
    }
    void TearDown() override {
        ThreadPool_Destroy();
        Socket_Cleanup();
        QtEnvironment<QApplication>::TearDown();
        kill(bus.pid, SIGTERM);
        waitpid(bus.pid, nullptr, 0);
    }
};

const ::testing::Environment *const environment =
    ::testing::AddGlobalTestEnvironment(new BusEnvironment);

// org.freedesktop.Notifications as a desktop offers it, on a connection of
// its own: it keeps what it was asked to show.
class Service : public QDBusVirtualObject {
  public:
    struct Shown {
        QString summary, body;
        QStringList actions;
    };
    std::vector<Shown> shown;
    QDBusConnection connection = QDBusConnection::connectToBus(bus.address.c_str(), "service");

    Service() {
        connection.registerService("org.freedesktop.Notifications");
        connection.registerVirtualObject("/org/freedesktop/Notifications", this);
    }
    ~Service() override {
        connection.unregisterObject("/org/freedesktop/Notifications");
        connection.unregisterService("org.freedesktop.Notifications");
        QDBusConnection::disconnectFromBus("service");
    }
    QString introspect(const QString &) const override { return ""; }
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &from) override {
        if (message.member() != "Notify")
            return false;
        QList<QVariant> arguments = message.arguments();
        shown.push_back({arguments.value(3).toString(), arguments.value(4).toString(),
                         arguments.value(5).toStringList()});
        from.send(message.createReply(QVariant::fromValue((uint)shown.size())));
        return true;
    }
    // The user clicks an action of the notification numbered id.
    void Click(uint id, const QString &action) {
        QDBusMessage signal = QDBusMessage::createSignal(
            "/org/freedesktop/Notifications", "org.freedesktop.Notifications", "ActionInvoked");
        signal << id << action;
        connection.send(signal);
    }
};

bool WaitFor(const std::function<bool()> &done, double seconds) {
    for (int waited = 0; waited < seconds * 100; waited++) {
        if (done())
            return true;
        QTest::qWait(10);
    }
    return done();
}

class Notify : public ::testing::Test {
  protected:
    void SetUp() override {
        setenv("XDG_CONFIG_HOME", home_.path().c_str(), 1);
        setenv("XDG_DATA_HOME", home_.path().c_str(), 1);
        Resize_Init();
        ASSERT_EQ(TovaskGui_Create(&window_, nullptr), 1);
        window_->show();
        Window_SetText(Item(IDC_OUTPUT_DIRECTORY), out_.path().c_str());
    }
    void TearDown() override {
        window_->close();
        delete window_;
        Resize_Shutdown();
    }
    WindowHandle Item(int id) {
        WindowHandle item = nullptr;
        Window_GetItem(window_, id, &item);
        return item;
    }
    void Download(const std::string &urls) {
        Window_SetText(Item(IDC_URLS), urls.c_str());
        TovaskGui_Download(window_);
    }
    TempDir home_, out_;
    WindowHandle window_ = nullptr;
};

TEST_F(Notify, ABatchThatEndsIsToldOnce) {
    FaultServer server([](FaultConnection &c, const std::string &request) {
        if (request.find(" /missing ") != std::string::npos)
            c.Send("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
        else
            c.Send("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello");
    });
    const std::string base = "http://127.0.0.1:" + std::to_string(server.port());
    Service service;
    Download(base + "/one.txt\n");
    ASSERT_TRUE(WaitFor([&] { return service.shown.size() == 1; }, 20));
    EXPECT_EQ(service.shown[0].summary, "one.txt downloaded");
    EXPECT_EQ(service.shown[0].body, "Complete");
    EXPECT_EQ(service.shown[0].actions, QStringList({"open", "Open", "folder", "Open folder"}));
    // Open folder: through the desktop's opener, as the row menu's.
    {
        FakeOpener opener;
        service.Click(1, "folder");
        EXPECT_TRUE(WaitFor([&] { return !opener.Opened().empty(); }, 10));
        EXPECT_EQ(opener.Opened(), "file://" + out_.path() + "\n");
    }

    Download(base + "/two.txt\n" + base + "/three.txt\n" + base + "/missing\n");
    ASSERT_TRUE(WaitFor([&] { return service.shown.size() >= 2; }, 20));
    EXPECT_EQ(service.shown.size(), 2u); // one for the batch, not one a file
    EXPECT_EQ(service.shown[1].summary, "Downloads ended");
    EXPECT_EQ(service.shown[1].body, "2 done, 1 failed");
    EXPECT_TRUE(service.shown[1].actions.isEmpty());

    // Off by the setting.
    RegistryStruct *key = nullptr;
    ASSERT_EQ(Registry_Open(&key, "HKCU", u"Software\\Tovask", 1), 1);
    Registry_SetInt32(key, "Notifications", 0);
    Registry_Close(&key);
    Download(base + "/four.txt\n");
    EXPECT_TRUE(WaitFor([&] { return FileExists(out_.file("four.txt")); }, 20));
    QTest::qWait(300); // (a notification would come within the refresh that ended the batch)
    EXPECT_EQ(service.shown.size(), 2u);
}

} // namespace
