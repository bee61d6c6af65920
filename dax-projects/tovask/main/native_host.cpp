// The browsers' native messaging host: messages in, checked, handed to the
// running window, answered.
#include "main/native_host.h"
#include "main/instance.h"

#include "dax-str/dax-str.h"
#include "internet/internet.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// StartWindow's child is tried every START_POLL_MS for up to this long, which is 300 tries.
const int START_WAIT_MS = 30000; // a window started for a hand-off listens within this
const int START_POLL_MS = 100;

// Reads up to length bytes, however they arrive: how many came before the
// input ended (-1 when it failed).
ssize_t ReadFully(int fd, char *bytes, size_t length) {
    // It loops because a pipe may deliver fewer bytes than asked. EINTR retries, and end of input
    // stops early, so a short count tells the caller the input ended.
    size_t got = 0;
    while (got < length) {
        ssize_t now = read(fd, bytes + got, length - got);
        if (now < 0 && errno == EINTR)
            continue;
        if (now < 0)
            return -1;
        if (now == 0)
            break;
        got += (size_t)now;
    }
    return (ssize_t)got;
}

// Bytes below 0x20 and DEL count as control characters; bytes of 0x80 and above, as in multi-byte
// UTF-8, pass.
bool HasControl(const std::string &text) {
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7F)
            return true;
    return false;
}

// A field that is text or absent (""); false when it is something else.
bool TextField(const QJsonObject &object, const char *name, std::string *text) {
    // An absent or null field reads as empty text and succeeds; a number, bool, list or object
    // fails.
    QJsonValue value = object.value(QLatin1String(name));
    text->clear();
    if (value.isUndefined() || value.isNull())
        return true;
    if (!value.isString())
        return false;
    *text = value.toString().toStdString();
    return true;
}

// An http or https address that can reach a request as it is.
bool IsWebAddress(const std::string &text) {
    // An address over 16 KiB, or one with any control byte or space, is refused before parsing.
    // Then the scheme must match without regard to case, and the parse must succeed with a
    // non-empty host.
    if (text.empty() || text.size() > 16 * 1024 || HasControl(text) ||
        text.find(' ') != std::string::npos)
        return false;
    if (!String_StartsWithNoCase(text.c_str(), "http://") &&
        !String_StartsWithNoCase(text.c_str(), "https://"))
        return false;
    UrlStruct *url = nullptr;
    // If no parser can be made, the address is refused.
    if (!Url_Create(&url))
        return false;
    bool valid = Url_Parse(url, text.c_str()) && url->host[0];
    Url_Delete(&url);
    return valid;
}

// A cookie as browsers keep it: a name without control characters, ';'
// or '=' (nor blanks at its ends), a value without control characters or
// ';', so that it stays one cookie of one header line.
bool IsCookieName(const std::string &name) {
    // An empty name, or one with a blank at either end, is refused before the per-byte check.
    if (name.empty() || name.front() == ' ' || name.back() == ' ')
        return false;
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7F || c == ';' || c == '=')
            return false;
    return true;
}

// An empty value is allowed.
bool IsCookieValue(const std::string &value) {
    for (unsigned char c : value)
        if (c < 0x20 || c == 0x7F || c == ';')
            return false;
    return true;
}

// Absent or null cookies give an empty string and succeed; a single bad entry fails the whole
// message.
bool ReadCookies(const QJsonObject &object, std::string *cookie, std::string *problem) {
    QJsonValue value = object.value(QLatin1String("cookies"));
    cookie->clear();
    if (value.isUndefined() || value.isNull())
        return true;
    if (!value.isArray()) {
        *problem = "cookies is not a list";
        return false;
    }
    for (const QJsonValue &entry : value.toArray()) {
        std::string name, text;
        if (!entry.isObject() || !TextField(entry.toObject(), "name", &name) ||
            !TextField(entry.toObject(), "value", &text)) {
            *problem = "a cookie is not a name and a value";
            return false;
        }
        // The reason names the cookie, never its value.
        if (!IsCookieName(name)) {
            *problem = "a cookie's name is not usable in a request";
            return false;
        }
        if (!IsCookieValue(text)) {
            *problem = "the value of the cookie " + name + " is not usable in a request";
            return false;
        }
        // Pairs are joined with "; ", so a=1 and b=2 give "a=1; b=2".
        if (!cookie->empty())
            cookie->append("; ");
        cookie->append(name).append("=").append(text);
        // The length is checked after each pair is appended, so any message whose joined cookies
        // exceed NATIVE_HOST_COOKIE_MAX fails.
        if (cookie->size() > NATIVE_HOST_COOKIE_MAX) {
            *problem = "the cookies are too long";
            return false;
        }
    }
    return true;
}

// Builds the compact JSON answer. The error field appears only when a reason is given, and version
// only with the ready result.
std::string Answer(const char *result, const std::string &error) {
    QJsonObject answer;
    answer.insert(QLatin1String("result"), QLatin1String(result));
    if (!error.empty())
        answer.insert(QLatin1String("error"), QString::fromStdString(error));
    if (String_Equals(result, "ready"))
        answer.insert(QLatin1String("version"), QLatin1String(TOVASK_VERSION));
    return QJsonDocument(answer).toJson(QJsonDocument::Compact).toStdString();
}

// A window of this user's started for the hand-off, away from the browser:
// its own session, its standard streams on /dev/null. Its pid, or -1.
pid_t StartWindow(const char *program) {
    // In the parent, fork returns the child's pid, or -1 with errno set when no child was made;
    // only the child goes past this line.
    pid_t child = fork();
    if (child != 0)
        return child;
    // A new session detaches the window from the browser's session and process group.
    setsid();
    int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
    }
    // The host ignores SIGPIPE, and an ignored signal stays ignored across exec, so the default is
    // restored for the window.
    signal(SIGPIPE, SIG_DFL);
    execl(program, "tovask", (char *)nullptr);
    // This is reached only when exec failed; _exit leaves without running the copied process's
    // exit handlers or flushing its stdio buffers.
    _exit(127);
}

} // namespace

int NativeHost_Read(int fd, std::string *message, std::string *problem) {
    // The length is read in native byte order, as the browser sends it.
    uint32_t length = 0;
    ssize_t got = ReadFully(fd, (char *)&length, sizeof length);
    // Zero bytes before a length means the input ended cleanly between two messages.
    if (got == 0)
        return NATIVE_HOST_END;
    if (got != (ssize_t)sizeof length) {
        *problem = "the input broke off inside a message's length";
        return NATIVE_HOST_BROKEN;
    }
    if (length == 0) {
        *problem = "an empty message";
        return NATIVE_HOST_REFUSED;
    }
    // The oversized body is drained in 64 KiB pieces; a 3 MB message takes 48 reads, after which
    // the stream is at the next length prefix.
    if (length > NATIVE_HOST_MESSAGE_MAX) {
        // Read past, so the next message can still be read.
        char skip[64 * 1024];
        for (uint32_t left = length; left > 0;) {
            size_t take = left < sizeof skip ? left : sizeof skip;
            if (ReadFully(fd, skip, take) != (ssize_t)take) {
                *problem = "the input broke off inside a message";
                return NATIVE_HOST_BROKEN;
            }
            left -= (uint32_t)take;
        }
        *problem = "a message over 1 MB";
        return NATIVE_HOST_REFUSED;
    }
    // The string is sized first and filled in place; length is at least 1 here, so &(*message)[0]
    // points inside it.
    message->resize(length);
    if (ReadFully(fd, &(*message)[0], length) != (ssize_t)length) {
        *problem = "the input broke off inside a message";
        return NATIVE_HOST_BROKEN;
    }
    return NATIVE_HOST_MESSAGE;
}

int NativeHost_Write(int fd, const std::string &message) {
    // The native-order uint32 prefix matches NativeHost_Read. Prefix and body go into one buffer,
    // so a short write resumes exactly where it stopped.
    uint32_t length = (uint32_t)message.size();
    std::string bytes((const char *)&length, sizeof length);
    bytes += message;
    for (size_t at = 0; at < bytes.size();) {
        ssize_t put = write(fd, bytes.data() + at, bytes.size() - at);
        if (put < 0 && errno == EINTR)
            continue;
        // A zero-byte write or any error other than EINTR ends the write with 0, and nothing more
        // is written.
        if (put <= 0)
            return 0;
        at += (size_t)put;
    }
    return 1;
}

int NativeHost_Check(const std::string &message, NativeHostRequest *request, std::string *problem) {
    *request = NativeHostRequest();
    QJsonParseError error;
    QJsonDocument document =
        QJsonDocument::fromJson(QByteArray(message.data(), (qsizetype)message.size()), &error);
    // Bad UTF-8 gets its own reason, apart from other parse errors.
    if (error.error == QJsonParseError::IllegalUTF8String) {
        *problem = "the message is not UTF-8";
        return 0;
    }
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        *problem = "the message is not a JSON object";
        return 0;
    }
    QJsonObject object = document.object();
    std::string type;
    if (!TextField(object, "type", &type) || (type != "download" && type != "ping")) {
        *problem = "the message's type is neither download nor ping";
        return 0;
    }
    // A ping needs no other field.
    if (type == "ping") {
        request->ping = true;
        return 1;
    }
    if (!TextField(object, "url", &request->url) || !IsWebAddress(request->url)) {
        *problem = "the address is not an http or https address";
        return 0;
    }
    if (!TextField(object, "referrer", &request->referrer) ||
        !TextField(object, "userAgent", &request->user_agent) ||
        !TextField(object, "filename", &request->file_name)) {
        *problem = "referrer, userAgent and filename are text";
        return 0;
    }
    // A page that is no web address (about:blank, a file) is no referrer.
    if (!request->referrer.empty() && !IsWebAddress(request->referrer)) {
        // Such a referrer is dropped rather than refused, but one holding control characters
        // refuses the whole message.
        if (HasControl(request->referrer)) {
            *problem = "the referrer holds control characters";
            return 0;
        }
        request->referrer.clear();
    }
    // Header values are also capped in length: 1024 bytes for the user agent and 4096 for the file
    // name.
    if (HasControl(request->user_agent) || request->user_agent.size() > 1024) {
        *problem = "the user agent is not usable in a request";
        return 0;
    }
    if (HasControl(request->file_name) || request->file_name.size() > 4096) {
        *problem = "the file name holds control characters or is too long";
        return 0;
    }
    // Cookies are checked last, and their problem, if any, is the one reported.
    return ReadCookies(object, &request->cookie, problem) ? 1 : 0;
}

// These are the same words the command line takes, where header and name each take the next word
// as their value. A request with a referrer and a file name gives url, header, "Referer: ...",
// name, file.
std::vector<std::string> NativeHost_Words(const NativeHostRequest &request) {
    std::vector<std::string> words = {request.url};
    if (!request.referrer.empty())
        words.insert(words.end(), {"header", "Referer: " + request.referrer});
    if (!request.user_agent.empty())
        words.insert(words.end(), {"header", "User-Agent: " + request.user_agent});
    if (!request.cookie.empty())
        words.insert(words.end(), {"header", "Cookie: " + request.cookie});
    if (!request.file_name.empty())
        words.insert(words.end(), {"name", request.file_name});
    return words;
}

// Each message read gets one answer. A refused or unusable message gets an error answer and the
// loop goes on, while broken input or a failed write ends it.
int NativeHost_Serve(int in, int out, NativeHostHand hand, void *user) {
    for (;;) {
        std::string message, problem, answer;
        int got = NativeHost_Read(in, &message, &problem);
        if (got == NATIVE_HOST_END)
            return 1;
        if (got == NATIVE_HOST_BROKEN) {
            fprintf(stderr, "tovask --native-messaging: %s\n", problem.c_str());
            return 0;
        }
        NativeHostRequest request;
        if (got == NATIVE_HOST_REFUSED || !NativeHost_Check(message, &request, &problem)) {
            fprintf(stderr, "tovask --native-messaging: refused a message: %s\n", problem.c_str());
            answer = Answer("error", problem);
        } else if (request.ping) {
            answer = Answer("ready", "");
        } else {
            // An empty reason from hand means accepted; any other text goes back as the error.
            std::string why = hand(NativeHost_Words(request), user);
            answer = why.empty() ? Answer("accepted", "") : Answer("error", why);
        }
        if (!NativeHost_Write(out, answer))
            return 0;
    }
}

// Instance_Hand gives above zero when a window took the words, below zero when it refused them,
// and zero when none listened.
std::string NativeHost_HandToWindow(const std::vector<std::string> &words, void *user) {
    std::string problem, answer;
    std::string path = Instance_Path(&problem);
    if (path.empty())
        return "no safe place to reach the Tovask window: " + problem;
    // A refusal's answer loses a leading "error: ", so only the reason itself goes back.
    auto taken = [&](int handed) -> std::string {
        if (handed > 0)
            return "";
        const char *prefix = "error: ";
        return answer.compare(0, strlen(prefix), prefix) == 0 ? answer.substr(strlen(prefix))
                                                              : answer;
    };
    int handed = Instance_Hand(path, words, &answer);
    if (handed != 0)
        return taken(handed);
    // None runs. One host at a time starts one: the others wait here and
    // then find it listening.
    std::string lock_path = path + ".lock";
    // O_NOFOLLOW refuses a symbolic link at the lock path. O_CLOEXEC closes the descriptor in the
    // window started below when it execs, so the window does not keep holding the lock.
    int lock = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lock < 0 || flock(lock, LOCK_EX) != 0) {
        if (lock >= 0)
            close(lock);
        return "cannot lock " + lock_path + ": " + strerror(errno);
    }
    // The hand-off is tried again under the lock, because another host may have started a window
    // while this one waited.
    handed = Instance_Hand(path, words, &answer);
    // A window is started only when still none listens; otherwise window stays 0.
    pid_t window = handed == 0 ? StartWindow((const char *)user) : 0;
    std::string result;
    if (window < 0) {
        result = std::string("cannot start the Tovask window: ") + strerror(errno);
    } else if (handed != 0) {
        result = taken(handed);
    } else {
        result = "the Tovask window did not start listening";
        // Each round first checks whether the child has exited, then tries the hand-off, then
        // sleeps START_POLL_MS.
        for (int waited = 0; waited < START_WAIT_MS; waited += START_POLL_MS) {
            int status = 0;
            // The child ending this early means the window could not come up, so there is no point
            // in waiting longer.
            if (waitpid(window, &status, WNOHANG) == window) {
                result = "the Tovask window could not start (is there a display?)";
                break;
            }
            handed = Instance_Hand(path, words, &answer);
            if (handed != 0) {
                result = taken(handed);
                break;
            }
            // poll with no descriptors serves as a sleep of START_POLL_MS milliseconds.
            poll(nullptr, 0, START_POLL_MS);
        }
    }
    // Other hosts waiting in flock go on only now, and then find the started window listening.
    close(lock); // (the lock goes with its descriptor)
    return result;
}
