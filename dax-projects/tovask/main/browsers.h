// Where browsers look for the native messaging host (native_host.h), and
// the manifests that point them to it: `tovask --install-browser-integration`
// and `--uninstall-browser-integration` for one user.
#pragma once

#include <string>
#include <vector>

// The host's name, as manifests and the extension give it.
#define BROWSERS_HOST_NAME "tovask"
// The extension of browser/ as each family names it (BROWSERS_CHROMIUM_ORIGIN
// and BROWSERS_FIREFOX_ID) come from the build.

// One browser's folder of host manifests for this user.
struct BrowserPlace {
    std::string browser; // "Firefox", "Chromium", ...
    bool firefox;        // a manifest of the Firefox kind (allowed_extensions)
    std::string home;    // the browser's own folder: no manifest is written unless it exists
    std::string folder;  // where its manifest goes
};

// The places of Firefox, LibreWolf, Chromium, Google Chrome, Brave, Vivaldi
// and Opera below home and the configuration folder ($XDG_CONFIG_HOME, or
// home/.config).
std::vector<BrowserPlace> Browsers_Places(const std::string &home, const std::string &config);
// A host manifest naming the program at host_path.
std::string Browsers_Manifest(bool firefox, const std::string &host_path);
// The script the manifests name (a browser starts it with arguments of its
// own): it runs program --native-messaging.
std::string Browsers_HostScript(const std::string &program);

// Writes the host script to data_folder/native-messaging-host (running
// program) and a manifest into the folder of each browser of places that
// is there. One line a browser in *report. 0 when nothing could be written.
int Browsers_Install(const std::vector<BrowserPlace> &places, const std::string &data_folder,
                     const std::string &program, std::string *report);
// Removes what Browsers_Install wrote. One line a manifest removed in
// *report; 1 when nothing of it is left.
int Browsers_Uninstall(const std::vector<BrowserPlace> &places, const std::string &data_folder,
                       std::string *report);
