#!/usr/bin/python3
"""Downloads handed over from a real browser: Debian's Chromium with the
extension of browser/ and the host installed by `tovask
--install-browser-integration`, a loopback server whose files need the
cookie its page set, and the Tovask window (started by the host itself, as
no window runs) under the X server of under_wm.sh.

Usage: under_wm.sh handoff_test.py TOVASK EXTENSION_DIR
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

TOVASK, EXTENSION = sys.argv[1], os.path.realpath(sys.argv[2])
EXTENSION_ID = "hfegminnngmodcebddmjjeafpcehhdji"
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
        self.wfile.write(body)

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


def main():
    work = tempfile.mkdtemp(prefix="tovask-browser-")
    home, runtime = os.path.join(work, "home"), os.path.join(work, "run")
    out, browser_out = os.path.join(work, "out"), os.path.join(work, "browser-downloads")
    config = os.path.join(home, ".config")
    profile = os.path.join(config, "chromium")
    for folder in (profile, runtime, out, browser_out, os.path.join(config, "tovask")):
        os.makedirs(folder, mode=0o700)
    os.environ.update(HOME=home, XDG_CONFIG_HOME=config, XDG_RUNTIME_DIR=runtime,
                      XDG_DATA_HOME=os.path.join(home, ".local", "share"))
    os.environ.pop("DBUS_SESSION_BUS_ADDRESS", None)
    with open(os.path.join(config, "tovask", "registry.reg"), "w") as f:
        f.write("Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software\\Tovask]\n"
                '"Output Path"="%s/"\n"Notifications"=dword:00000000\n' % out)

    installed = subprocess.run([TOVASK, "--install-browser-integration"], capture_output=True,
                               text=True)
    assert installed.returncode == 0, installed.stdout + installed.stderr
    manifest = os.path.join(profile, "NativeMessagingHosts", "tovask.json")
    assert "Chromium: " + manifest in installed.stdout, installed.stdout

    site, base = serve("127.0.0.1")
    other, Site.origins["other"] = serve("127.0.0.2")

    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for argument in ["--user-data-dir=" + profile, "--no-sandbox", "--no-first-run",
                     "--headless=new", "--disable-gpu", "--password-store=basic",
                     "--load-extension=" + EXTENSION,
                     "--disable-features=DisableLoadExtensionCommandLineSwitch"]:
        options.add_argument(argument)
    options.add_experimental_option("prefs", {
        "download.default_directory": browser_out, "download.prompt_for_download": False})
    driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
    try:
        # The options page finds the host ready, and turns capture on.
        driver.get("chrome-extension://%s/options.html" % EXTENSION_ID)
        status = wait_for("the host answers the options page", lambda: (
            lambda text: text if text != "Asking Tovask…" else None)(
                driver.find_element(By.ID, "status").text))
        assert status == "Tovask 0.1.0 is ready.", status
        driver.find_element(By.ID, "capture").click()
        wait_for("capture is kept", lambda: driver.execute_async_script(
            "chrome.storage.local.get('capture').then(v => arguments[0](v.capture === true))"))
        agent = driver.execute_script("return navigator.userAgent")

        # A captured download: the window (started by the host) fetches it
        # with the page's cookie, referrer and user agent, under the name
        # the page suggested; the browser's own download is cancelled.
        driver.get(base + "/page.html")
        driver.find_element(By.ID, "captured").click()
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
        driver.get("chrome-extension://%s/options.html" % EXTENSION_ID)
        kept = driver.execute_async_script(
            "chrome.downloads.search({}).then(list => arguments[0](list.map(d => [d.url, d.state])))")
        assert not [d for d in kept if d[1] == "complete"], kept
        assert not os.listdir(browser_out), os.listdir(browser_out)

        # Alt held on the click: the browser keeps the download.
        driver.get(base + "/page.html")
        link = driver.find_element(By.ID, "bypassed")
        ActionChains(driver).key_down(Keys.ALT).click(link).key_up(Keys.ALT).perform()
        mine = os.path.join(browser_out, "bypassed.bin")
        wait_for("the browser saved bypassed.bin", lambda: os.path.exists(mine) and
                 os.path.getsize(mine) == SIZE)
        assert not by_tovask("/files/bypassed.bin"), Site.requests
        assert not os.path.exists(os.path.join(out, "bypassed.bin"))

        # The menu's hand-over of a link: accepted by the running window; the
        # cookie goes to the link's origin and not to where it redirects.
        driver.get("chrome-extension://%s/options.html" % EXTENSION_ID)
        answer = driver.execute_async_script(
            "Tovask.handOver({url: arguments[0], referrer: arguments[1]}).then(arguments[2])",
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
        answer = driver.execute_async_script(
            "Tovask.handOver({url: 'file:///etc/passwd'}).then(arguments[0])")
        assert answer["result"] == "error", answer
        # With the host gone, the browser downloads as if Tovask were not there.
        removed = subprocess.run([TOVASK, "--uninstall-browser-integration"],
                                 capture_output=True, text=True)
        assert removed.returncode == 0 and not os.path.exists(manifest), removed.stdout
        driver.get(base + "/page.html")
        driver.find_element(By.ID, "captured").click()
        mine = os.path.join(browser_out, "report.bin")
        wait_for("the browser saved report.bin itself", lambda: os.path.exists(mine) and
                 os.path.getsize(mine) == SIZE)
        assert len(by_tovask("/files/get?id=7")) == 1, Site.requests
        print("browser hand-off: captured, bypassed, menu and unreachable downloads as expected")
    finally:
        driver.quit()
        for pid in windows_of(runtime):
            os.kill(pid, signal.SIGKILL)
        site.shutdown()
        other.shutdown()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    try:
        main()
    except Exception:
        traceback.print_exc()
        sys.exit(1)
