// Downloads the given addresses in the main window, as a user pressing
// "Download" would, and quits when every row has ended: the window's cost
// next to tovask-get on the same jobs.
//   bench_window_download DIRECTORY THREADS URL...
// BENCH_ROWS=N waits for N rows instead of one an address (a tree's
// address makes a row for each of its files). BENCH_REMOVE=1 then removes
// every finished row and prints the time it took and the memory before
// and after.
#include "main/gui.h"

#include "resize/resize.h"
#include "socket/socket.h"

#include <QApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

// CPU seconds of the process, user and system.
static double CpuSeconds() {
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return (double)usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 +
           (double)usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
}

// Resident memory of the process now, in MiB.
static double ResidentMiB() {
    long pages = 0, resident = 0;
    FILE *statm = fopen("/proc/self/statm", "r");
    if (statm) {
        if (fscanf(statm, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        fclose(statm);
    }
    return (double)resident * (double)sysconf(_SC_PAGESIZE) / 1048576.0;
}

static double PeakMiB() {
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return (double)usage.ru_maxrss / 1024.0;
}

static bool Ended(WindowHandle list, int32_t expected) {
    int32_t count = 0;
    ListView_GetItemCount(list, &count);
    if (count < expected)
        return false;
    for (int32_t row = 0; row < count; row++) {
        int32_t image = 0;
        char digest[260];
        ListView_GetItemImage(list, row, &image);
        ListView_GetItemText(list, row, 8, digest, sizeof digest);
        // A file's row has ended when its digest shows; a page read for
        // its links has none.
        size_t shown = std::string(digest).size();
        bool done = image == ROW_STATE_FAILED ||
                    (image == ROW_STATE_COMPLETE && (shown == 32 || shown == 0));
        if (!done)
            return false;
    }
    return true;
}

int main(int argc, char **argv) {
    if (argc < 4) {
        fprintf(stderr, "usage: %s DIRECTORY THREADS URL...\n", argv[0]);
        return 2;
    }
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // Settings, the kept list and the window's channel of this run alone.
    char config[] = "/tmp/tovask-bench-XXXXXX";
    setenv("XDG_CONFIG_HOME", mkdtemp(config), 1);
    setenv("XDG_DATA_HOME", config, 1);
    setenv("XDG_RUNTIME_DIR", config, 1);
    const char *rows = getenv("BENCH_ROWS");
    int32_t expected = rows ? atoi(rows) : argc - 3;
    std::string urls;
    for (int i = 3; i < argc; i++)
        urls.append(argv[i]).append("\n");

    Socket_Startup();
    Resize_Init();
    int status = 0;
    {
        QApplication application(argc, argv);
        WindowHandle window = nullptr;
        TovaskGui_Create(&window, urls.c_str());
        window->show();
        WindowHandle list = nullptr, threads = nullptr, directory = nullptr;
        Window_GetItem(window, IDC_LIST, &list);
        Window_GetItem(window, IDC_THREADS, &threads);
        Window_GetItem(window, IDC_OUTPUT_DIRECTORY, &directory);
        Window_SetText(threads, argv[2]);
        Window_SetText(directory, argv[1]);
        QCoreApplication::processEvents();
        double empty = ResidentMiB();
        double start = Platform_GetMonotonicSeconds();
        TovaskGui_Download(window);
        while (!Ended(list, expected)) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            QThread::msleep(5);
        }
        // The downloads alone, without the start of Qt and the window.
        fprintf(stderr, "downloads: %.3f s\n", Platform_GetMonotonicSeconds() - start);
        const char *remove = getenv("BENCH_REMOVE");
        if (remove && atoi(remove) == 1) {
            // The window's own note of the batch's end comes with its next
            // refreshes.
            QEventLoop settle;
            QTimer::singleShot(500, &settle, &QEventLoop::quit);
            settle.exec();
            double full = ResidentMiB(), peak = PeakMiB();
            double from = Platform_GetMonotonicSeconds();
            TovaskGui_RemoveFinished(window);
            QCoreApplication::processEvents();
            double took = Platform_GetMonotonicSeconds() - from;
            int32_t left = 0;
            ListView_GetItemCount(list, &left);
            printf(
                "rows: %d, memory: empty window %.0f MiB, with the rows %.0f MiB (peak %.0f MiB), "
                "after removing them %.0f MiB in %.3f s (%d rows left)\n",
                expected, empty, full, peak, ResidentMiB(), took, left);
        }
        // BENCH_IDLE_SECONDS: then the window's CPU while it only shows the
        // finished rows, as a share of one core.
        const char *idle = getenv("BENCH_IDLE_SECONDS");
        if (idle && atof(idle) > 0) {
            double before = CpuSeconds(), from = Platform_GetMonotonicSeconds();
            QEventLoop wait;
            QTimer::singleShot((int)(atof(idle) * 1000), &wait, &QEventLoop::quit);
            wait.exec();
            double used = CpuSeconds() - before, spent = Platform_GetMonotonicSeconds() - from;
            printf("idle CPU with %d rows: %.2f %%\n", argc - 3, 100.0 * used / spent);
        }
        window->close();
        delete window;
    }
    Resize_Shutdown();
    Socket_Cleanup();
    std::string cleanup = std::string("rm -rf ") + config;
    status = system(cleanup.c_str()) == 0 ? status : 1;
    return status;
}
