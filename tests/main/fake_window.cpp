// Stands in for the window in the host's tests: listens on the user's
// channel, writes "S" to $FAKE_WINDOW_LOG when it starts and then the words
// of each hand-off, answers "ok", and ends after two hand-offs (or 20 s
// without one).
#include "main/instance.h"

#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <unistd.h>
#include <vector>

static void Log(const std::string &text) {
    const char *path = getenv("FAKE_WINDOW_LOG");
    int fd = path ? open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600) : -1;
    if (fd < 0)
        return;
    if (write(fd, text.data(), text.size()) != (ssize_t)text.size())
        _exit(3);
    close(fd);
}

int main() {
    Log("S\n");
    std::string problem;
    std::string path = Instance_Path(&problem);
    int listener = path.empty() ? -1 : Instance_Listen(path);
    if (listener < 0)
        return 1;
    for (int taken = 0; taken < 2;) {
        pollfd entry = {listener, POLLIN, 0};
        if (poll(&entry, 1, 20000) != 1)
            break;
        std::vector<std::string> words;
        int connection = Instance_Receive(listener, &words);
        if (connection < 0)
            continue;
        std::string text;
        for (const std::string &word : words)
            text += word + "\n";
        Log(text);
        Instance_Answer(connection, "ok");
        taken++;
    }
    Instance_Close(listener, path);
    return 0;
}
