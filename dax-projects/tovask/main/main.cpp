// tovask: the windowed program. Starts the process-wide services in order,
// runs the main window until it has closed itself, and ends them in the
// reverse order. Addresses given as arguments fill the address box.
#include "main/browsers.h"
#include "main/gui.h"
#include "main/instance.h"
#include "main/native_host.h"

#include "dax-str/dax-str.h"
#include "resize/resize.h"
#include "socket/socket.h"

#include <QApplication>
#include <QMessageBox>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <pwd.h>
#include <string>
#include <unistd.h>
#include <vector>

static void ShowDebugBox(const char *title, const char *text) {
    QMessageBox::critical(nullptr, QString::fromUtf8(title), QString::fromUtf8(text));
}

static bool IsAddress(const char *word) {
    return String_StartsWithNoCase(word, "http://") || String_StartsWithNoCase(word, "https://");
}

static bool TakesValue(const char *word) {
    if (word[0] == '-' || word[0] == '/')
        word++;
    return String_Equals(word, "header") || String_Equals(word, "post") ||
           String_Equals(word, "name");
}

static const char HELP[] =
    "Usage: tovask [URL ...] [header 'Name: value'] [post name=value] [insecure]\n"
    "              [http1.1] [http2-prior-knowledge]\n"
    "Opens the Tovask window, a download manager; the addresses given fill its\n"
    "Urls box. header and post (repeatable) add a request header or a form field\n"
    "to every download of the run; insecure turns TLS certificate checks off;\n"
    "http1.1 never speaks HTTP/2 (used when an https server offers it, unless\n"
    "the setting Use HTTP/2 is 0), http2-prior-knowledge speaks it to plain\n"
    "http servers too.\n"
    "When a Tovask window of yours runs already, the addresses go to it instead\n"
    "and start at once, with these words for them alone.\n"
    "\n"
    "  --help      show this help\n"
    "  --version   show the version\n"
    "  --install-browser-integration    let your browsers' Tovask extension reach\n"
    "                                   this program (Firefox, LibreWolf, Chromium,\n"
    "                                   Chrome, Brave, Vivaldi, Opera)\n"
    "  --uninstall-browser-integration  undo that\n"
    "  --native-messaging               the host a browser starts (not for people)\n"
    "\n"
    "The words debug, file, append, perthread, verbose, window and memtest turn on\n"
    "the diagnostics log. tovask-get downloads without a window.\n";

// The running program's path, for what starts it again.
static std::string ProgramPath() {
    char path[PATH_MAX];
    ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    return length > 0 ? std::string(path, (size_t)length) : "/usr/bin/tovask";
}

static std::string Home() {
    const char *home = getenv("HOME");
    if (!home || home[0] != '/') {
        const passwd *entry = getpwuid(getuid());
        home = entry ? entry->pw_dir : "/";
    }
    return home;
}

// An XDG folder: the variable's absolute path, else below home.
static std::string Folder(const char *variable, const char *below_home) {
    const char *value = getenv(variable);
    return value && value[0] == '/' ? std::string(value) : Home() + below_home;
}

// The host a browser starts: its standard output carries only the
// messages (anything else printed goes to standard error).
static int ServeBrowser() {
    int out = fcntl(1, F_DUPFD_CLOEXEC, 3);
    if (out < 0 || dup2(2, 1) < 0)
        return 1;
    signal(SIGPIPE, SIG_IGN); // a browser gone is a failed write
    std::string program = ProgramPath();
    return NativeHost_Serve(0, out, NativeHost_HandToWindow, (void *)program.c_str()) ? 0 : 1;
}

static int BrowserIntegration(bool install) {
    std::vector<BrowserPlace> places =
        Browsers_Places(Home(), Folder("XDG_CONFIG_HOME", "/.config"));
    std::string data = Folder("XDG_DATA_HOME", "/.local/share") + "/tovask", report;
    int done = install ? Browsers_Install(places, data, ProgramPath(), &report)
                       : Browsers_Uninstall(places, data, &report);
    fputs(report.c_str(), stdout);
    return done ? 0 : 1;
}

// --help and --version answer before anything needs a display, and the
// browser words run without one.
static bool Answered(int argc, char **argv, int *status) {
    for (int i = 1; i < argc; i++) {
        if (TakesValue(argv[i])) {
            i++;
        } else if (String_Equals(argv[i], "--native-messaging")) {
            *status = ServeBrowser();
            return true;
        } else if (String_Equals(argv[i], "--install-browser-integration") ||
                   String_Equals(argv[i], "--uninstall-browser-integration")) {
            *status = BrowserIntegration(argv[i][2] == 'i');
            return true;
        } else if (String_Equals(argv[i], "--help") || String_Equals(argv[i], "-h")) {
            fputs(HELP, stdout);
            return true;
        } else if (String_Equals(argv[i], "--version") || String_Equals(argv[i], "-V")) {
            fputs("tovask " TOVASK_VERSION "\n", stdout);
            return true;
        }
    }
    return false;
}

// A window of this user's runs already: the words go to it. True when it
// took them (or refused them: said on standard error, *status 1).
static bool HandedOver(int argc, char **argv, int *status) {
    std::string problem, answer;
    std::string path = Instance_Path(&problem);
    if (path.empty())
        return false;
    std::vector<std::string> words(argv + 1, argv + argc);
    int handed = Instance_Hand(path, words, &answer);
    if (handed < 0)
        fprintf(stderr, "Error: the running Tovask window did not take the addresses: %s\n",
                answer.c_str());
    *status = handed > 0 ? 0 : 1;
    return handed != 0;
}

int main(int argc, char **argv) {
    int status = 0;
    if (Answered(argc, argv, &status))
        return status;
    if (HandedOver(argc, argv, &status))
        return status;
    std::string urls;
    for (int i = 1; i < argc; i++) {
        if (TakesValue(argv[i]))
            i++; // a request option's value is never an address
        else if (IsAddress(argv[i]))
            urls.append(argv[i]).append("\n");
    }

    uint32_t debug_flags = 0;
    const char16_t *command_line = nullptr;
    CommandLine_Get(&command_line);
    Debug_ParseOptions(&debug_flags, command_line);
    Debug_Init(u"debug.log", debug_flags);
    Memory_Init(1);
    Socket_Startup();
    Resize_Init();
    DownloadOptionsStruct *options = nullptr;
    DownloadOptions_Create(&options);
    DownloadOptions_ReadProxyEnvironment(options);
    TovaskGui_ReadProtocolSetting(options);
    DownloadOptions_ReadWords(options, argc, argv);

    {
        QApplication application(argc, argv);
        Platform_SetMessageBoxHook(ShowDebugBox);
        TovaskGui_Run(urls.empty() ? nullptr : urls.c_str(), options);
        Platform_SetMessageBoxHook(nullptr);
    }

    Resize_Shutdown();
    DownloadOptions_Destroy(&options);
    Socket_Cleanup();
    Memory_Shutdown();
    Debug_Shutdown();
    return 1;
}
