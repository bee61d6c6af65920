// The running window takes the addresses a later `tovask URL...` hands it.
#include "main/gui.h"
#include "main/instance.h"

#include "dax-str/dax-str.h"

#include <QObject>
#include <QSocketNotifier>
#include <QWidget>
#include <string>
#include <vector>

namespace {

// Lives as the window's child: the channel, and the request options of the
// hand-offs, which their jobs use until the window has closed.
class Listener : public QObject {
  public:
    // Parented to the window, so the listener is deleted with it; the notifier fires on the
    // listening descriptor whenever a connection is waiting.
    Listener(WindowHandle window, int fd, std::string path)
        : QObject(window), window_(window), fd_(fd), path_(std::move(path)),
          notifier_(fd, QSocketNotifier::Read, this) {
        // Each activation takes exactly one waiting connection, and the notifier fires again while
        // more are queued.
        connect(&notifier_, &QSocketNotifier::activated, this, [this] { Take(); });
    }
    // Closes the listener and removes its socket. It then frees every options struct made for a
    // hand-off, which are kept until here because the downloads they started go on using them.
    ~Listener() override {
        Instance_Close(fd_, path_);
        for (DownloadOptionsStruct *options : options_)
            DownloadOptions_Destroy(&options);
    }

  private:
    void Take() {
        std::vector<std::string> words;
        // On -1 Instance_Receive has already answered and closed the connection, so nothing is
        // left to do.
        int connection = Instance_Receive(fd_, &words);
        if (connection < 0)
            return;
        TovaskGuiStruct *gui = nullptr;
        // A window without its record, or one that is closing, refuses the hand-off rather than
        // starting downloads.
        if (!TovaskGui_GetRecord(window_, &gui) || gui->closing) {
            Instance_Answer(connection, "error: the window is closing");
            return;
        }
        std::string urls, name;
        // The arguments are built like an argv, with the program's name first and pointers into
        // words, which outlive the DownloadOptions_ReadWords call.
        std::vector<char *> arguments = {const_cast<char *>("tovask")};
        bool requests = false;
        int32_t count = 0;
        for (size_t i = 0; i < words.size(); i++) {
            const char *word = words[i].c_str();
            // One leading '-' or '/' is ignored, so "-post", "/post" and "post" all match, while
            // "--post" leaves "-post" and matches nothing.
            const char *bare = word[0] == '-' || word[0] == '/' ? word + 1 : word;
            bool valued = String_Equals(bare, "header") || String_Equals(bare, "post");
            // "name" consumes the following word, and a trailing "name" with no value is ignored.
            if (String_Equals(bare, "name")) {
                if (i + 1 < words.size())
                    name = words[++i];
            } else if (valued || String_Equals(bare, "insecure")) {
                requests = true;
                arguments.push_back(const_cast<char *>(word));
                // The word is passed on with its dash intact; "header" and "post" also carry the
                // next word as their value, while "insecure" stands alone.
                if (valued && i + 1 < words.size())
                    arguments.push_back(const_cast<char *>(words[++i].c_str()));
            } else if (String_StartsWithNoCase(word, "http://") ||
                       String_StartsWithNoCase(word, "https://")) {
                // Any other word that is not an http or https address is dropped. Each address
                // becomes one line, and count tracks how many there are.
                urls.append(words[i]).append("\n");
                count++;
            }
        }
        // The request words of this hand-off go to its own downloads only.
        DownloadOptionsStruct *options = nullptr;
        // Without request words, options stays null and the hand-off shares the window's own
        // gui->options.
        if (requests && DownloadOptions_Create(&options)) {
            // The options are filled in order: protocol setting, then proxy environment, then this
            // hand-off's words.
            TovaskGui_ReadProtocolSetting(options);
            DownloadOptions_ReadProxyEnvironment(options);
            DownloadOptions_ReadWords(options, (int32_t)arguments.size(), arguments.data());
            options_.push_back(options);
        }
        // A suggested name is a file's: it names a hand-off of one address.
        TovaskGui_StartLines(window_, urls.c_str(), options ? options : gui->options,
                             count == 1 && !name.empty() ? name.c_str() : nullptr);
        // Brings the window forward so the user sees the new downloads.
        window_->showNormal();
        window_->raise();
        window_->activateWindow();
        // "ok" is answered only once the lines have been handed to the window.
        Instance_Answer(connection, "ok");
    }

    WindowHandle window_;
    int fd_;
    std::string path_;
    QSocketNotifier notifier_;
    std::vector<DownloadOptionsStruct *> options_;
};

} // namespace

// Returns 1 once listening and 0 otherwise, which covers no safe folder as well as a window
// already listening or the socket failing.
int TovaskGui_ListenForOthers(WindowHandle window) {
    std::string problem;
    std::string path = Instance_Path(&problem);
    if (path.empty()) {
        DEBUG_ERROR("Other tovask commands cannot hand addresses to this window: %~s\n",
                    problem.c_str());
        return 0;
    }
    int fd = Instance_Listen(path);
    if (fd < 0)
        return 0;
    // Not leaked, because the window owns it as a child; from here on the Listener also owns fd
    // and path.
    new Listener(window, fd, path);
    return 1;
}
