#!/usr/bin/python3
"""The shop-floor page in a real headless Chromium against the built `vx serve`.

Two simulated machines: "mill" is `vx sim --stay`, a control in READ that
outlasts the service's listening receive closing the line before its send;
"lathe" is `vx sim --send`, which punches a program once the service opens its
line. The browser checks the machines screen, the live log,
the refusal of an action without a session, signing in, uploading and a send
with its progress; then plain HTTP checks path traversal, the upload limit,
CSRF and the session cookie. Every wait is bounded; everything started is
stopped in the `finally`.

Usage: browser_test.py --vx PATH_TO_vx --artifacts DIR
Exit status: 0 passed, 1 failed, 77 skipped (no selenium or chromium here).
"""

import argparse
import http.client
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import traceback
import urllib.error
import urllib.request

SKIP = 77
TOKEN = "shop-floor-token-7"
UPLOAD_LIMIT_BYTES = 4096
TOTAL_LIMIT_S = 170  # the whole script, so that a hang still ends in the finally

try:
    from selenium import webdriver
    from selenium.common.exceptions import TimeoutException
    from selenium.webdriver.chrome.options import Options
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import Select, WebDriverWait
except ImportError:
    print("SKIP: python3-selenium is not installed (scripts/install-deps installs it)")
    sys.exit(SKIP)

CHROMIUM = shutil.which("chromium") or "/usr/bin/chromium"
CHROMEDRIVER = shutil.which("chromedriver") or "/usr/bin/chromedriver"

# A program long enough that its send is seen in progress: about 10 KB, some
# seconds at 19200 baud.
LONG_PROGRAM = ("%\nO2000 (LONG)\n" + "".join(f"N{10 * (i + 1)} G1 X{i}.5 Y{i % 7}.25 F300\n" for i in range(360))
                + "M30\n%\n")
PUNCHED_PROGRAM = "%\nO4321 (FROM LATHE)\nG0 X0 Z0\nG1 X10 Z-5 F0.2\nM30\n%\n"
SMALL_PROGRAM = "%\nO7 (UPLOADED)\nG0 X1\nM30\n%\n"
SECRET = "%\nO6666 (SECRET OUTSIDE THE FOLDERS)\n%\n"


def step(text):
    print(f"[{time.strftime('%H:%M:%S')}] {text}", flush=True)


class Failure(Exception):
    pass


def check(cond, what):
    if not cond:
        raise Failure(what)


def wait_until(fn, seconds, what, every_s=0.1):
    """Polls fn until it returns something true; fails with `what` after `seconds`."""
    until = time.monotonic() + seconds
    while True:
        v = fn()
        if v:
            return v
        if time.monotonic() > until:
            raise Failure(f"timed out after {seconds} s: {what}")
        time.sleep(every_s)


def mill_got(run):
    """What the mill's simulated control stored, with the line's CRs taken out."""
    try:
        with open(run.path("mill-got.nc"), errors="replace") as f:
            return f.read().replace("\r", "")
    except FileNotFoundError:
        return ""


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


class Http:
    """Plain HTTP to the service, with an optional session (cookie + CSRF)."""

    def __init__(self, port):
        self.port = port
        self.cookie = ""
        self.csrf = ""

    def request(self, method, path, body=None, headers=None, session=True):
        h = dict(headers or {})
        if session and self.cookie:
            h["Cookie"] = self.cookie
        if session and self.csrf and method == "POST":
            h["X-CSRF-Token"] = self.csrf
        c = http.client.HTTPConnection("127.0.0.1", self.port, timeout=10)
        try:
            # http.client sends the path as given: no ".." is folded away on our side.
            c.request(method, path, body=body, headers=h)
            r = c.getresponse()
            return r.status, dict((k.lower(), v) for k, v in r.getheaders()), r.read()
        finally:
            c.close()

    def login(self, token):
        status, headers, body = self.request(
            "POST", "/api/login", json.dumps({"token": token}), {"Content-Type": "application/json"}, session=False)
        if status == 200:
            self.cookie = headers.get("set-cookie", "").split(";")[0]
            self.csrf = json.loads(body)["csrf"]
        return status, headers, body


class Run:
    """Everything the test starts, so that the finally stops it all."""

    def __init__(self, vx, artifacts):
        self.vx = vx
        self.artifacts = artifacts
        self.dir = tempfile.mkdtemp(prefix="vx-web-test-")
        self.procs = []
        self.driver = None
        self.port = free_port()
        self.env = dict(os.environ, VARNOLIX_RUNTIME_DIR=self.path("run"), XDG_CONFIG_HOME=self.path("config"),
                        NO_COLOR="", LANG="C.UTF-8", LC_ALL="")

    def path(self, *parts):
        return os.path.join(self.dir, *parts)

    def write(self, rel, text):
        p = self.path(rel)
        os.makedirs(os.path.dirname(p), exist_ok=True)
        with open(p, "w") as f:
            f.write(text)
        return p

    def start(self, args, name):
        log = open(self.path(f"{name}.log"), "w")
        p = subprocess.Popen([self.vx] + args, cwd=self.dir, env=self.env, stdout=log, stderr=subprocess.STDOUT,
                             start_new_session=True)
        p.name = name
        p.logPath = log.name
        self.procs.append(p)
        return p

    def log_of(self, p):
        with open(p.logPath, errors="replace") as f:
            return f.read()

    def stop(self):
        if self.driver is not None:
            try:
                self.driver.quit()
            except Exception as e:  # a browser that is gone already
                print(f"closing the browser: {e}")
        for p in reversed(self.procs):
            if p.poll() is None:
                p.send_signal(signal.SIGTERM)
                try:
                    p.wait(10)
                except subprocess.TimeoutExpired:
                    pass
            # Each was started in a process group of its own: what it left behind (a
            # varnolix, a tape's send after a crash) goes with it.
            try:
                os.killpg(p.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            p.wait(5)
        shutil.rmtree(self.dir, ignore_errors=True)


def write_setup(run):
    step(f"setting up in {run.dir}")
    os.mkdir(run.path("run"), 0o700)
    os.mkdir(run.path("config"), 0o700)
    run.write("progs/mill/O2000.nc", LONG_PROGRAM)
    run.write("progs/lathe/O5.nc", "%\nO5 (LATHE ONLY)\nG0 X0\nM30\n%\n")
    run.write("punch/O4321.nc", PUNCHED_PROGRAM)
    run.write("secret.nc", SECRET)
    os.symlink(run.path("secret.nc"), run.path("progs/mill/link.nc"))
    hashed = subprocess.run([run.vx, "serve", "--hash-token"], input=TOKEN + "\n", capture_output=True, text=True,
                            timeout=20, env=run.env)
    check(hashed.returncode == 0 and hashed.stdout.strip(), f"vx serve --hash-token failed: {hashed.stderr}")
    token_hash = hashed.stdout.strip()
    profile = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "profiles", "haas-xon.toml")
    run.profile = os.path.abspath(profile)
    machine = ('[[machine]]\nname = "{name}"\nport = "{port}"\nprofile = "{profile}"\nprograms = "progs/{name}"\n'
               'received = "in/{name}"\nbaud = 19200\nidle_timeout = 1\nrequest_delay = 0.3\n')
    run.write("shop.toml",
              f'state_dir = "{run.path("state")}"\nruntime_dir = "{run.path("run")}"\n\n'
              + machine.format(name="mill", port=run.path("mill-line"), profile=run.profile)
              + machine.format(name="lathe", port=run.path("lathe-line"), profile=run.profile)
              + f'\n[web]\nlisten = "127.0.0.1:{run.port}"\ntoken_hash = "{token_hash}"\n'
              + f"upload_limit = {UPLOAD_LIMIT_BYTES}\n")


def start_browser(run):
    o = Options()
    o.binary_location = CHROMIUM
    # --no-sandbox only because CI runs the tests as root, here and nowhere else;
    # a container's /dev/shm may be too small for the renderer's shared memory.
    for a in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
              "--window-size=1280,900"):
        o.add_argument(a)
    run.driver = webdriver.Chrome(service=Service(CHROMEDRIVER), options=o)
    run.driver.set_page_load_timeout(20)
    run.driver.set_script_timeout(15)
    return run.driver


def browser_steps(run, base):
    d = start_browser(run)
    wait = WebDriverWait(d, 15)

    def by_id(i):
        return d.find_element(By.ID, i)

    def shown(i):
        els = d.find_elements(By.ID, i)
        return els[0] if els and els[0].is_displayed() else None

    def wait_for(fn, what, seconds=15):
        try:
            return WebDriverWait(d, seconds, poll_frequency=0.1).until(lambda _: fn())
        except TimeoutException:
            raise Failure(f"timed out after {seconds} s: {what}") from None

    def text(i):
        e = d.find_elements(By.ID, i)
        return e[0].text if e else ""

    def log_row(machine, direction, file, result=None):
        # In the page's own script: the table may be rebuilt between two reads from here.
        row_id = d.execute_script("""
            const [machine, direction, file, result] = arguments;
            for (const tr of document.querySelectorAll('#log-rows tr')) {
              const c = [...tr.cells].map((td) => td.textContent.trim());
              if (c[1] === machine && c[2] === direction && c[3].includes(file) && (!result || c[5] === result))
                return tr.id;
            }
            return null;""", machine, direction, file, result)
        return by_id(row_id) if row_id else None

    step("the machines screen lists both machines")
    d.get(base)
    wait_for(lambda: shown("machine-mill") and shown("machine-lathe"), "both machine cards")
    wait_for(lambda: by_id("machine-mill").get_attribute("data-state") == "listening", "mill listening")
    wait_for(lambda: text("live") == "live", "the live connection to api/events")

    step("the log screen, then the lathe punches a program: its row comes without a reload")
    by_id("tab-log").click()
    wait_for(lambda: shown("log-table"), "the log table")
    d.execute_script("window.notReloaded = true;")
    lathe = run.start(["sim", "--profile", run.profile, "--set", "baud=19200", "--link", run.path("lathe-line"),
                       "--send", run.path("punch/O4321.nc")], "sim-lathe")
    # The service finds the new line on its next try (1, 2, 4 ... s after it missed it).
    row = wait_for(lambda: log_row("lathe", "receive", "O4321.nc", "ok"), "the lathe's row in the log", 40)
    check(d.execute_script("return window.notReloaded === true;"), "the page reloaded to show the row")
    check(lathe.wait(15) == 0, f"vx sim --send failed: {run.log_of(lathe)}")
    row_id = row.get_attribute("id").removeprefix("log-row-")
    sha = row.find_element(By.CSS_SELECTOR, "td.sha code").get_attribute("textContent")
    check(len(sha) == 64, f"a SHA-256 in the row, not {sha!r}")
    step("the received program can be viewed")
    by_id(f"view-{row_id}").click()
    wait_for(lambda: "G1 X10 Z-5" in text("viewer-text"), "the received program in the viewer")
    check(not shown("viewer-warning"), "a fresh file is not marked as changed")
    check(by_id(f"download-{row_id}").get_attribute("href").endswith(f"/api/log/{row_id}/file?download=1"),
          "the download link")
    by_id("viewer-close").click()

    step("without a session, a send is refused and the sign-in form is shown")
    d.execute_script("location.hash = '#send';")
    wait_for(lambda: shown("send-form"), "the send screen")
    Select(by_id("send-machine")).select_by_value("mill")
    wait_for(lambda: any(o.get_attribute("value") == "O2000.nc"
                         for o in by_id("send-program").find_elements(By.TAG_NAME, "option")), "mill's programs")
    by_id("send-start").click()
    wait_for(lambda: shown("error") and text("error-text"), "an error for the refused send")
    check(shown("signin-form") and shown("token"), "the sign-in form after a refused action")
    refused = d.execute_async_script("""
        const done = arguments[arguments.length - 1];
        fetch('api/machines/mill/cancel', {method: 'POST'}).then((r) => done(r.status), () => done(-1));""")
    check(refused == 403, f"a POST without CSRF header from the page: {refused}, not 403")
    check("O2000" not in mill_got(run), "nothing went to the mill without a session")

    step("signing in")
    by_id("token").send_keys(TOKEN)
    by_id("signin").click()
    wait_for(lambda: shown("signed-in") and not shown("signin-form"), "the page says signed in")
    check(d.execute_script("return document.cookie;") == "", "the session cookie is not readable by scripts")

    step("uploading a program into the mill's folder; a second upload is offered to replace")
    small = run.write("upload/O7.nc", SMALL_PROGRAM)
    by_id("upload-file").send_keys(small)
    by_id("upload-start").click()
    wait_for(lambda: os.path.exists(run.path("progs/mill/O7.nc")), "O7.nc in the mill's folder")
    wait_for(lambda: Select(by_id("send-program")).first_selected_option.get_attribute("value") == "O7.nc",
             "the uploaded program chosen")
    with open(run.path("progs/mill/O7.nc")) as f:
        check(f.read() == SMALL_PROGRAM, "the uploaded bytes")
    by_id("upload-file").send_keys(small)
    by_id("upload-start").click()
    wait_for(lambda: shown("upload-replace"), "the replace button after a 409")
    by_id("upload-replace").click()
    wait_for(lambda: not shown("upload-replace") and "O7.nc" in text("upload-result"), "the replaced upload")
    wait_for(lambda: "O7 (UPLOADED)" in text("program-text"), "the uploaded program shown")
    by_id("tape-toggle").click()
    wait_for(lambda: d.execute_script("const i = document.getElementById('tape-img');"
                                      "return i.complete && i.naturalWidth > 0;"), "the tape picture beside it")

    step("sending O2000.nc to the mill from the page: progress, then the log row")
    Select(by_id("send-program")).select_by_value("O2000.nc")
    wait_for(lambda: "O2000 (LONG)" in text("program-text"), "the program shown beside the send")
    by_id("send-start").click()
    d.execute_script("location.hash = '#machines';")
    wait_for(lambda: by_id("machine-mill").get_attribute("data-state") == "sending", "mill's card says sending", 10)
    wait_for(lambda: shown("progress-mill") and "O2000.nc" in text("text-mill") and "lines" in text("detail-mill"),
             "the send's progress on the card")
    d.save_screenshot(os.path.join(run.artifacts, "machines.png"))
    # The simulated control ends once the program has come and the line closes.
    try:
        status = run.mill_sim.wait(40)
    except subprocess.TimeoutExpired:
        raise Failure(f"the mill never got the whole program: {run.log_of(run.mill_sim)}") from None
    check(status == 0, f"the mill's simulated control: {run.log_of(run.mill_sim)}")
    check(mill_got(run) == LONG_PROGRAM, f"the mill stored what was sent, not {mill_got(run)[:200]!r}")
    wait_for(lambda: "send O2000.nc ok" in text("last-mill"), "the send as mill's last transfer", 20)
    by_id("tab-log").click()
    wait_for(lambda: log_row("mill", "send", "O2000.nc", "ok"), "the send's row in the log")
    d.save_screenshot(os.path.join(run.artifacts, "log.png"))
    step("the log filtered to receptions")
    Select(by_id("log-direction")).select_by_value("receive")
    wait_for(lambda: not log_row("mill", "send", "O2000.nc") and log_row("lathe", "receive", "O4321.nc"),
             "only the reception in the filtered log")


def http_steps(run):
    h = Http(run.port)
    step("HTTP: POST without a session is refused")
    status, _, _ = h.request("POST", "/api/machines/mill/cancel")
    check(status == 403, f"cancel without cookie or CSRF: {status}")

    step("HTTP: the session cookie is HttpOnly and SameSite=Strict")
    status, headers, _ = h.login(TOKEN)
    check(status == 200, f"login with the token: {status}")
    cookie = headers.get("set-cookie", "").lower()
    check("httponly" in cookie and "samesite=strict" in cookie, f"the cookie's attributes: {cookie}")
    csrf, h.csrf = h.csrf, ""
    status, _, _ = h.request("POST", "/api/machines/mill/cancel")
    check(status == 403, f"cancel with the cookie but no CSRF header: {status}")
    h.csrf = csrf

    step("HTTP: nothing outside the folders is served")
    status, _, body = h.request("GET", "/api/log?direction=send&limit=1")
    send_id = json.loads(body)["rows"][0]["id"]
    for path in ("/api/machines/mill/programs/..%2F..%2Fetc%2Fpasswd", "/../../etc/passwd",
                 "/api/machines/mill/programs/..%2F..%2Fsecret.nc", "/api/machines/mill/programs/link.nc",
                 "/api/machines/mill/programs/..%2Flathe%2FO5.nc", f"/api/log/{send_id}/file",
                 "/api/machines/nobody/programs", "/%2e%2e/%2e%2e/etc/passwd"):
        status, _, body = h.request("GET", path)
        check(400 <= status < 500, f"GET {path}: {status}, not 4xx")
        check(b"root:" not in body and b"SECRET" not in body and b"LATHE ONLY" not in body,
              f"GET {path} served {body[:80]!r}")
        step(f"  GET {path} -> {status}")
    step("HTTP: bad upload names")
    for name in ("../x", ".hidden", "a/b", "..", "/tmp/x"):
        path = "/api/machines/mill/programs?name=" + urllib.request.quote(name, safe="")
        status, _, body = h.request("POST", path, SMALL_PROGRAM.encode())
        check(400 <= status < 500, f"upload named {name!r}: {status}, not 4xx")
        step(f"  upload {name!r} -> {status}")
    check(not os.path.exists(run.path("progs/x")) and not os.path.exists(run.path("x")),
          "an upload landed outside the folder")
    names = os.listdir(run.path("progs/mill"))
    # O7.nc and perhaps the copy its replacement kept, and nothing of the bad names.
    check(all(n in ("O2000.nc", "link.nc") or n.startswith("O7.") for n in names),
          f"the mill's folder holds only what it should: {names}")

    step("HTTP: an upload past the limit is 413")
    status, _, body = h.request("POST", "/api/machines/mill/programs?name=O9.nc", b"G1 X1\n" * 1000)
    check(status == 413, f"an upload of 6000 bytes with a limit of {UPLOAD_LIMIT_BYTES}: {status}")
    check("error" in json.loads(body), f"an error text with the 413: {body[:80]!r}")
    check(not os.path.exists(run.path("progs/mill/O9.nc")), "the oversized upload was kept")

    step("HTTP: a wrong token is refused")
    status, headers, body = Http(run.port).login("not-the-token")
    check(status == 403, f"login with a wrong token: {status}")
    check("set-cookie" not in headers, "a cookie for a wrong token")


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--vx", required=True)
    ap.add_argument("--artifacts", required=True)
    args = ap.parse_args()
    for p in (CHROMIUM, CHROMEDRIVER):
        if not os.access(p, os.X_OK):
            print(f"SKIP: {p} is missing (scripts/install-deps installs chromium and chromium-driver)")
            return SKIP
    os.makedirs(args.artifacts, exist_ok=True)

    def too_long(signum, frame):
        raise Failure(f"the test ran past {TOTAL_LIMIT_S} s")

    signal.signal(signal.SIGALRM, too_long)
    signal.alarm(TOTAL_LIMIT_S)
    run = Run(os.path.abspath(args.vx), os.path.abspath(args.artifacts))
    serve = None
    try:
        write_setup(run)
        step("starting the simulated mill, in READ")
        run.mill_sim = run.start(["sim", "--profile", run.profile, "--set", "baud=19200", "--link",
                                  run.path("mill-line"), "--stay", "-o", run.path("mill-got.nc")], "sim-mill")
        wait_until(lambda: os.path.islink(run.path("mill-line")), 10, "the mill's line")
        step(f"starting vx serve on 127.0.0.1:{run.port}")
        serve = run.start(["serve", "--config", run.path("shop.toml")], "serve")

        def answers():
            if serve.poll() is not None:
                raise Failure(f"vx serve ended with {serve.returncode}: {run.log_of(serve)}")
            try:
                with urllib.request.urlopen(f"http://127.0.0.1:{run.port}/api/session", timeout=2) as r:
                    return r.status == 200
            except (urllib.error.URLError, ConnectionError):
                return False

        wait_until(answers, 20, "the page's server to answer")
        browser_steps(run, f"http://127.0.0.1:{run.port}/")
        http_steps(run)
        step("passed")
        return 0
    except Exception as e:  # a Failure, or a fault of the browser or the test itself
        print(f"FAILED: {e}" if isinstance(e, Failure) else f"FAILED:\n{traceback.format_exc()}", flush=True)
        if run.driver is not None:
            try:
                run.driver.save_screenshot(os.path.join(run.artifacts, "failure.png"))
                for entry in run.driver.get_log("browser"):
                    print(f"browser: {entry['message']}")
            except Exception as e2:
                print(f"no screenshot of the failure: {e2}")
        for p in run.procs:
            print(f"--- {p.name} output:\n{run.log_of(p)}")
        return 1
    finally:
        signal.alarm(0)
        run.stop()


if __name__ == "__main__":
    sys.exit(main())
