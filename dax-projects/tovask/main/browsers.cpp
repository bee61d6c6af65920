// Host manifests for the browsers of one user.
#include "main/browsers.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char HOST_SCRIPT[] = "native-messaging-host";

bool IsFolder(const std::string &path) {
    struct stat facts;
    return stat(path.c_str(), &facts) == 0 && S_ISDIR(facts.st_mode);
}

// Makes every missing folder of path (0700: browsers' folders are private).
bool MakeFolders(const std::string &path) {
    // Calls mkdir on each prefix that ends before a slash, then on the whole path: for "/a/b" it
    // tries "/a", then "/a/b". Starting at 1 skips the root, and a prefix that gives EEXIST is
    // passed over.
    for (size_t at = 1; at <= path.size(); at++) {
        if (at < path.size() && path[at] != '/')
            continue;
        std::string part = path.substr(0, at);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    // EEXIST also comes from a plain file, so the end of the path is checked to be a folder.
    return IsFolder(path);
}

// Writes the file whole under a temporary name, then renames it into place.
bool WriteFile(const std::string &path, const std::string &text, mode_t mode) {
    std::string temporary = path + ".new";
    // O_NOFOLLOW keeps a symbolic link at the temporary name from being written through. O_TRUNC
    // drops whatever an earlier failed run left there.
    int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd < 0)
        return false;
    bool whole = write(fd, text.data(), text.size()) == (ssize_t)text.size();
    // Each call runs before whole is tested, so the descriptor is always closed. fchmod sets mode
    // exactly, because open applies the umask and keeps the mode of a file that already exists.
    whole = fchmod(fd, mode) == 0 && whole;
    whole = close(fd) == 0 && whole;
    // rename replaces the old file in one step, so a browser reads either the old manifest or the
    // new one. On any failure the temporary file is removed.
    if (!whole || rename(temporary.c_str(), path.c_str()) != 0) {
        unlink(temporary.c_str());
        return false;
    }
    return true;
}

std::string ManifestPath(const BrowserPlace &place) {
    // Adjacent literals join: a folder ".../native-messaging-hosts" gives
    // ".../native-messaging-hosts/tovask.json".
    return place.folder + "/" BROWSERS_HOST_NAME ".json";
}

} // namespace

std::vector<BrowserPlace> Browsers_Places(const std::string &home, const std::string &config) {
    // Chromium-family browsers keep both their own folder and their manifests under config:
    // "Brave" with config "/h/.config" checks "/h/.config/BraveSoftware/Brave-Browser" and writes
    // into its NativeMessagingHosts.
    auto chromium = [&](const char *browser, const std::string &folder) {
        return BrowserPlace{browser, false, config + "/" + folder,
                            config + "/" + folder + "/NativeMessagingHosts"};
    };
    return {
        {"Firefox", true, home + "/.mozilla", home + "/.mozilla/native-messaging-hosts"},
        {"LibreWolf", true, home + "/.librewolf", home + "/.librewolf/native-messaging-hosts"},
        chromium("Chromium", "chromium"),
        chromium("Google Chrome", "google-chrome"),
        chromium("Brave", "BraveSoftware/Brave-Browser"),
        chromium("Vivaldi", "vivaldi"),
        chromium("Opera", "opera"),
    };
}

std::string Browsers_Manifest(bool firefox, const std::string &host_path) {
    QJsonObject manifest;
    manifest.insert(QLatin1String("name"), QLatin1String(BROWSERS_HOST_NAME));
    manifest.insert(QLatin1String("description"),
                    QLatin1String("Tovask download manager: takes downloads from the browser"));
    manifest.insert(QLatin1String("path"), QString::fromStdString(host_path));
    manifest.insert(QLatin1String("type"), QLatin1String("stdio"));
    // A Firefox-kind manifest names the extension's id under allowed_extensions; the others name
    // the extension's origin under allowed_origins.
    if (firefox)
        manifest.insert(QLatin1String("allowed_extensions"),
                        QJsonArray{QLatin1String(BROWSERS_FIREFOX_ID)});
    else
        manifest.insert(QLatin1String("allowed_origins"),
                        QJsonArray{QLatin1String(BROWSERS_CHROMIUM_ORIGIN)});
    return QJsonDocument(manifest).toJson(QJsonDocument::Indented).toStdString();
}

std::string Browsers_HostScript(const std::string &program) {
    // The path in single quotes: nothing in it is read by the shell.
    std::string quoted = "'";
    for (char c : program)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    quoted += "'";
    // exec replaces the shell with the program, and "$@" passes on the arguments the browser
    // gives.
    return "#!/bin/sh\n"
           "# Started by a browser for the Tovask extension; see tovask(1).\n"
           "exec " +
           quoted + " --native-messaging \"$@\"\n";
}

int Browsers_Install(const std::vector<BrowserPlace> &places, const std::string &data_folder,
                     const std::string &program, std::string *report) {
    std::string script = data_folder + "/" + HOST_SCRIPT;
    // The script comes first because every manifest names it; without it no manifest is written.
    if (!MakeFolders(data_folder) || !WriteFile(script, Browsers_HostScript(program), 0755)) {
        *report += "Error: cannot write " + script + ": " + strerror(errno) + "\n";
        return 0;
    }
    int written = 0;
    for (const BrowserPlace &place : places) {
        // A browser whose own folder is missing gets no manifest and is not counted.
        if (!IsFolder(place.home)) {
            *report += place.browser + ": not found (" + place.home + " does not exist)\n";
            continue;
        }
        std::string manifest = ManifestPath(place);
        if (MakeFolders(place.folder) &&
            WriteFile(manifest, Browsers_Manifest(place.firefox, script), 0644)) {
            *report += place.browser + ": " + manifest + "\n";
            written++;
        } else {
            *report += "Error: " + place.browser + ": cannot write " + manifest + ": " +
                       strerror(errno) + "\n";
        }
    }
    if (written == 0)
        *report += "No browser was found: start yours once, then run this again.\n";
    // 1 as soon as one manifest was written, even if others failed.
    return written > 0 ? 1 : 0;
}

int Browsers_Uninstall(const std::vector<BrowserPlace> &places, const std::string &data_folder,
                       std::string *report) {
    int left = 0;
    for (const BrowserPlace &place : places) {
        std::string manifest = ManifestPath(place);
        // ENOENT means the manifest was never there: no error, and nothing is left behind.
        if (unlink(manifest.c_str()) == 0)
            *report += place.browser + ": removed " + manifest + "\n";
        else if (errno != ENOENT)
            left++, *report += "Error: cannot remove " + manifest + ": " + strerror(errno) + "\n";
    }
    std::string script = data_folder + "/" + HOST_SCRIPT;
    if (unlink(script.c_str()) != 0 && errno != ENOENT)
        left++, *report += "Error: cannot remove " + script + ": " + strerror(errno) + "\n";
    // The folders Browsers_Install made stay. The result is 1 only when every manifest and the
    // script are gone or never existed.
    return left == 0 ? 1 : 0;
}
