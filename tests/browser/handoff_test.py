#!/usr/bin/python3
"""Downloads handed over from a real browser: Debian's Chromium or Firefox
ESR with the extension of browser/ and the host installed by `tovask
--install-browser-integration`, a loopback server whose files need the
cookie its page set, and the Tovask window (started by the host itself, as
no window runs) under the X server of under_wm.sh.

Usage: under_wm.sh handoff_test.py chromium|firefox TOVASK EXTENSION_DIR
"""
import hashlib
import http.server
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import traceback

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

from marionette import ELEMENT, Marionette

BROWSER, TOVASK, EXTENSION = sys.argv[1], sys.argv[2], os.path.realpath(sys.argv[3])
FIREFOX_ID = "handoff@tovask"
COOKIE = "session=S3cret-4711"
SIZE = 3 * 1024 * 1024  # over the capture's 1 MB minimum
BODY = b"".join(hashlib.sha256(str(i).encode()).digest() for i in range(SIZE // 32))
WAIT = 90  # seconds: the longest a sign may take to come


def wait_for(what, check):
    """Waits for check() to be true (a sign, polled), failing after WAIT s."""
    deadline = time.monotonic() + WAIT
    while time.monotonic() < deadline:
        value = check()
        if value:
            return value
        time.sleep(0.1)
    raise AssertionError("no sign within %d s: %s" % (WAIT, what))


class Site(http.server.BaseHTTPRequestHandler):
    """A page that sets a cookie, and files given only with it."""
    protocol_version = "HTTP/1.1"
    requests = []  # (server, path, headers) of every request
    origins = {}

    def log_message(self, *args):
        pass

    def send(self, status, body, headers=()):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        # A file takes about a second, as downloads do that are worth handing
        # over: the browser's own download is still running when the
        # extension decides on it.
        for at in range(0, len(body), 64 * 1024):
            self.wfile.write(body[at:at + 64 * 1024])
            time.sleep(0.02)

    def do_GET(self):
        host = self.server.server_address[0]
        Site.requests.append((host, self.path, dict(self.headers)))
        if self.path == "/page.html":
            links = "".join(
                '<p><a id="%s" href="%s"%s>%s</a></p>' % (id, href, extra, id)
                for id, href, extra in [
                    ("captured", "/files/get?id=7", ' download="report.bin"'),
                    ("bypassed", "/files/bypassed.bin", ""),
                ])
            self.send(200, ("<!DOCTYPE html><title>files</title>" + links).encode(),
                      [("Content-Type", "text/html"),
                       ("Set-Cookie", COOKIE + "; Path=/; HttpOnly")])
        elif self.path == "/files/moved.bin":
            self.send(302, b"", [("Location", Site.origins["other"] + "/files/elsewhere.bin")])
        elif self.path in ("/files/get?id=7", "/files/bypassed.bin", "/files/elsewhere.bin"):
            if COOKIE not in self.headers.get("Cookie", "") and host == "127.0.0.1":
                self.send(403, b"<html>Log in first</html>", [("Content-Type", "text/html")])
            else:
                headers = [("Content-Type", "application/octet-stream")]
                if self.path == "/files/bypassed.bin":
                    headers.append(("Content-Disposition", "attachment"))
                self.send(200, BODY, headers)
        else:
            self.send(404, b"", [("Content-Type", "text/plain")])


def serve(address):
    server = http.server.ThreadingHTTPServer((address, 0), Site)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server, "http://%s:%d" % server.server_address


def by_tovask(path):
    """The requests of the window for path (it asks for a digest; browsers do not)."""
    return [r for r in Site.requests if r[1] == path and "Want-Repr-Digest" in r[2]]


def windows_of(runtime):
    """The pids of tovask windows started with this runtime folder."""
    pids = []
    for entry in os.listdir("/proc"):
        try:
            if os.path.realpath("/proc/%s/exe" % entry) != os.path.realpath(TOVASK):
                continue
            with open("/proc/%s/environ" % entry, "rb") as f:
                if ("XDG_RUNTIME_DIR=" + runtime).encode() in f.read().split(b"\0"):
                    pids.append(int(entry))
        except (OSError, ValueError):
            pass
    return pids


class Chromium:
    """Debian's Chromium through chromedriver, the extension unpacked."""
    name = "Chromium"
    extension_page = "chrome-extension://hfegminnngmodcebddmjjeafpcehhdji/options.html"

    def __init__(self, work, home, config, downloads):
        self.profile = os.path.join(config, "chromium")
        os.makedirs(self.profile, mode=0o700)
        self.manifest = os.path.join(self.profile, "NativeMessagingHosts", "tovask.json")
        self.downloads = downloads
        self.driver = None

    def start(self):
        options = webdriver.ChromeOptions()
        options.binary_location = "/usr/bin/chromium"
        for argument in ["--user-data-dir=" + self.profile, "--no-sandbox", "--no-first-run",
                         "--headless=new", "--disable-gpu", "--password-store=basic",
                         "--load-extension=" + EXTENSION,
                         "--disable-features=DisableLoadExtensionCommandLineSwitch"]:
            options.add_argument(argument)
        options.add_experimental_option("prefs", {
            "download.default_directory": self.downloads, "download.prompt_for_download": False})
        self.driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)

    def open(self, url):
        self.driver.get(url)

    def open_extension_page(self):
        self.driver.get(self.extension_page)

    def text_of(self, id):
        return self.driver.find_element(By.ID, id).text

    def click(self, id, bypass=False):
        link = self.driver.find_element(By.ID, id)
        if bypass:  # Alt, the extension's default here
            ActionChains(self.driver).key_down(Keys.ALT).click(link).key_up(Keys.ALT).perform()
        else:
            link.click()

    def run(self, script, *args):
        return self.driver.execute_script(script, *args)

    def run_async(self, script, *args):
        return self.driver.execute_async_script(script, *args)

    def quit(self):
        if self.driver:
            self.driver.quit()


class Firefox:
    """Debian's Firefox ESR through Marionette, the extension installed as
    a temporary add-on (Firefox runs unsigned extensions only that way)."""
    name = "Firefox"
    uuid = "6a1e0c2d-7f3b-4e58-9b1a-2c4d5e6f7a8b"  # the extension's moz-extension host
    extension_page = "moz-extension://%s/options.html" % uuid

    def __init__(self, work, home, config, downloads):
        os.makedirs(os.path.join(home, ".mozilla"), mode=0o700)
        self.manifest = os.path.join(home, ".mozilla", "native-messaging-hosts", "tovask.json")
        self.profile = os.path.join(work, "firefox-profile")
        os.makedirs(self.profile, mode=0o700)
        prefs = {
            "marionette.port": 0,  # any free port, written to MarionetteActivePort
            "extensions.webextensions.uuids": json.dumps({FIREFOX_ID: self.uuid}),
            "browser.download.dir": downloads,
            "browser.download.folderList": 2,
            "browser.download.useDownloadDir": True,
            "browser.download.always_ask_before_handling_new_types": False,
            "browser.download.alwaysOpenPanel": False,
            "browser.shell.checkDefaultBrowser": False,
            "browser.startup.homepage_override.mstone": "ignore",
            "datareporting.policy.dataSubmissionEnabled": False,
            "toolkit.telemetry.reportingpolicy.firstRun": False,
            "app.update.disabledForTesting": True,
            "network.proxy.type": 0,
        }
        with open(os.path.join(self.profile, "user.js"), "w") as f:
            for name, value in prefs.items():
                f.write("user_pref(%s, %s);\n" % (json.dumps(name), json.dumps(value)))
        self.process = None
        self.session = None

    def start(self):
        port_file = os.path.join(self.profile, "MarionetteActivePort")
        self.process = subprocess.Popen(
            ["/usr/bin/firefox-esr", "--headless", "--marionette", "-remote-allow-system-access",
             "--no-remote", "--profile", self.profile],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        port = wait_for("Firefox listens for Marionette", lambda: os.path.exists(port_file) and
                        open(port_file).read().strip())
        self.session = Marionette(int(port))
        self.session.call("WebDriver:NewSession", {"capabilities": {"alwaysMatch": {}}})
        installed = self.session.call("Addon:Install", {"path": EXTENSION, "temporary": True})
        assert installed["value"] == FIREFOX_ID, installed

    def open(self, url):
        self.session.call("WebDriver:Navigate", {"url": url})

    def open_extension_page(self):
        # Marionette navigates to no moz-extension: address; the browser
        # itself opens it in a new tab.
        before = self.session.call("WebDriver:GetWindowHandles")
        self.session.call("Marionette:SetContext", {"value": "chrome"})
        self.session.call("WebDriver:ExecuteScript", {"script": """
            const window = Services.wm.getMostRecentWindow('navigator:browser');
            window.gBrowser.selectedTab = window.gBrowser.addTab(arguments[0], {
              triggeringPrincipal: Services.scriptSecurityManager.getSystemPrincipal()});
            """, "args": [self.extension_page]})
        self.session.call("Marionette:SetContext", {"value": "content"})
        tab, = [h for h in self.session.call("WebDriver:GetWindowHandles") if h not in before]
        self.session.call("WebDriver:SwitchToWindow", {"handle": tab})
        wait_for("the extension page loaded", lambda: self.run(
            "return document.readyState === 'complete' && location.href") == self.extension_page)

    def _find(self, id):
        found = self.session.call("WebDriver:FindElement", {"using": "css selector",
                                                             "value": "#" + id})
        return found["value"]

    def text_of(self, id):
        return self.session.call("WebDriver:GetElementText", {"id": self._find(id)[ELEMENT]})["value"]

    def click(self, id, bypass=False):
        element = self._find(id)
        if not bypass:
            self.session.call("WebDriver:ElementClick", {"id": element[ELEMENT]})
            return
        pause = {"type": "pause", "duration": 0}
        self.session.call("WebDriver:PerformActions", {"actions": [
            {"type": "key", "id": "keyboard", "actions": [
                # Ctrl, the extension's default here
                {"type": "keyDown", "value": Keys.CONTROL}, pause, pause, pause,
                {"type": "keyUp", "value": Keys.CONTROL}]},
            {"type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"},
             "actions": [pause, {"type": "pointerMove", "origin": element, "x": 0, "y": 0},
                         {"type": "pointerDown", "button": 0},
                         {"type": "pointerUp", "button": 0}, pause]}]})
        self.session.call("WebDriver:ReleaseActions")

    def run(self, script, *args):
        return self.session.call("WebDriver:ExecuteScript",
                                 {"script": script, "args": list(args)}).get("value")

    def run_async(self, script, *args):
        return self.session.call("WebDriver:ExecuteAsyncScript",
                                 {"script": script, "args": list(args)}).get("value")

    def quit(self):
        if self.session:
            try:
                self.session.call("Marionette:Quit")
            except Exception:
                pass
            self.session.close()
        if self.process:
            self.process.kill()
            self.process.wait()


# Scripts run in the extension's options page.
API = "const api = globalThis.browser ?? globalThis.chrome; const done = arguments[arguments.length - 1];"


def main():
    work = tempfile.mkdtemp(prefix="tovask-browser-")
    home, runtime = os.path.join(work, "home"), os.path.join(work, "run")
    out, browser_out = os.path.join(work, "out"), os.path.join(work, "browser-downloads")
    config = os.path.join(home, ".config")
    for folder in (config, runtime, out, browser_out, os.path.join(config, "tovask")):
        os.makedirs(folder, mode=0o700)
    os.environ.update(HOME=home, XDG_CONFIG_HOME=config, XDG_RUNTIME_DIR=runtime,
                      XDG_DATA_HOME=os.path.join(home, ".local", "share"))
    os.environ.pop("DBUS_SESSION_BUS_ADDRESS", None)
    with open(os.path.join(config, "tovask", "registry.reg"), "w") as f:
        f.write("Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software\\Tovask]\n"
                '"Output Path"="%s/"\n"Notifications"=dword:00000000\n' % out)
    browser = BROWSERS[BROWSER](work, home, config, browser_out)

    installed = subprocess.run([TOVASK, "--install-browser-integration"], capture_output=True,
                               text=True)
    assert installed.returncode == 0, installed.stdout + installed.stderr
    assert browser.name + ": " + browser.manifest in installed.stdout, installed.stdout

    site, base = serve("127.0.0.1")
    other, Site.origins["other"] = serve("127.0.0.2")
    try:
        browser.start()
        # The options page finds the host ready, and turns capture on.
        browser.open_extension_page()
        status = wait_for("the host answers the options page", lambda: (
            lambda text: text if text != "Asking Tovask…" else None)(browser.text_of("status")))
        assert status == "Tovask 0.1.0 is ready.", status
        browser.click("capture")
        wait_for("capture is kept", lambda: browser.run_async(
            API + "api.storage.local.get('capture').then(v => done(v.capture === true))"))

        # A captured download: the window (started by the host) fetches it
        # with the page's cookie, referrer and user agent, under the name
        # the page suggested; the browser's own download is cancelled.
        browser.open(base + "/page.html")
        agent = browser.run("return navigator.userAgent")
        browser.click("captured")
        saved = os.path.join(out, "report.bin")
        wait_for("the window saved report.bin whole", lambda: os.path.exists(saved) and
                 open(saved, "rb").read() == BODY)
        fetched = by_tovask("/files/get?id=7")
        assert fetched, Site.requests
        headers = fetched[0][2]
        assert headers.get("Cookie") == COOKIE, headers
        assert headers.get("Referer") == base + "/page.html", headers
        assert headers.get("User-Agent") == agent, (headers, agent)
        assert windows_of(runtime), "the host started no window"
        browser.open_extension_page()
        kept = browser.run_async(
            API + "api.downloads.search({}).then(list => done(list.map(d => [d.url, d.state])))")
        assert not [d for d in kept if d[1] == "complete"], kept
        assert not os.listdir(browser_out), os.listdir(browser_out)

        # The bypass key held on the click: the browser keeps the download.
        browser.open(base + "/page.html")
        browser.click("bypassed", bypass=True)
        mine = os.path.join(browser_out, "bypassed.bin")
        wait_for("the browser saved bypassed.bin", lambda: os.path.exists(mine) and
                 os.path.getsize(mine) == SIZE)
        assert not by_tovask("/files/bypassed.bin"), Site.requests
        assert not os.path.exists(os.path.join(out, "bypassed.bin"))

        # The menu's hand-over of a link: accepted by the running window; the
        # cookie goes to the link's origin and not to where it redirects.
        browser.open_extension_page()
        answer = browser.run_async(
            API + "Tovask.handOver({url: arguments[0], referrer: arguments[1]}).then(done)",
            base + "/files/moved.bin", base + "/page.html")
        assert answer == {"result": "accepted"}, answer
        moved = os.path.join(out, "moved.bin")  # named after the address given
        wait_for("the window saved the redirected file", lambda: os.path.exists(moved) and
                 os.path.getsize(moved) == SIZE)
        first, = by_tovask("/files/moved.bin")
        assert first[2].get("Cookie") == COOKIE, first
        second, = by_tovask("/files/elsewhere.bin")
        assert second[0] == "127.0.0.2" and "Cookie" not in second[2], second
        # A refused address comes back as the extension's answer.
        answer = browser.run_async(API + "Tovask.handOver({url: 'file:///etc/passwd'}).then(done)")
        assert answer["result"] == "error", answer
        # With the host gone, the browser downloads as if Tovask were not there.
        removed = subprocess.run([TOVASK, "--uninstall-browser-integration"],
                                 capture_output=True, text=True)
        assert removed.returncode == 0 and not os.path.exists(browser.manifest), removed.stdout
        browser.open(base + "/page.html")
        browser.click("captured")
        mine = os.path.join(browser_out, "report.bin")
        wait_for("the browser saved report.bin itself", lambda: os.path.exists(mine) and
                 os.path.getsize(mine) == SIZE)
        assert len(by_tovask("/files/get?id=7")) == 1, Site.requests
        print("browser hand-off from %s: captured, bypassed, menu and unreachable downloads "
              "as expected" % browser.name)
    finally:
        browser.quit()
        for pid in windows_of(runtime):
            os.kill(pid, signal.SIGKILL)
        site.shutdown()
        other.shutdown()
        shutil.rmtree(work, ignore_errors=True)


BROWSERS = {"chromium": Chromium, "firefox": Firefox}


if __name__ == "__main__":
    try:
        main()
    except Exception:
        traceback.print_exc()
        sys.exit(1)
