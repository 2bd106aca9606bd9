"""Shared pieces of the end-to-end tests: packing bundles, launching them, and looking at their windows.

Everything is observed from outside, the way a user's desktop sees the program: windows through the X
server (xdotool, xwininfo, xprop), pixels through screenshots (ImageMagick's import), input injected with
XTEST (xdotool), windows closed through the window manager (wmctrl). Every wait is bounded and every
process a test starts is killed with its process group when the test ends.

Run them all with `tests/support/with-x --wm -- ctest --test-dir BUILD -L e2e` (the two-screen test starts its
own Xorg through run-dual). Set VP_E2E_ARTIFACTS=DIR to keep each test's screenshots and runner logs.
"""
import os
import plistlib
import re
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

RUNNER = os.environ.get("VP_RUNNER", "")
PACK = os.environ.get("VP_PACK", "")
COMPOSITIONS = os.environ.get("VP_E2E_COMPOSITIONS", os.path.join(os.path.dirname(__file__), "compositions"))
EXAMPLES = os.environ.get("VP_EXAMPLES_DIR", "")
CURSOR_PROBE = os.environ.get("VP_CURSOR_PROBE", "")
XDND_DROP = os.environ.get("VP_XDND_DROP", "")
# Screenshots and logs are kept here when set (to look at them), else in the test's own temporary folder.
ARTIFACTS = os.environ.get("VP_E2E_ARTIFACTS", "")

# Bounds for every wait. Generous: the machines running these are often heavily loaded.
WINDOW_TIMEOUT = 20.0
EXIT_TIMEOUT = 15.0


def run(*args, timeout=20.0, check=True):
    p = subprocess.run(list(args), stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=timeout)
    if check and p.returncode != 0:
        raise AssertionError("%s failed (%d): %s" % (" ".join(args), p.returncode, p.stderr.strip()))
    return p


def wait_until(predicate, timeout, interval=0.05):
    """Polls predicate until it returns something true; returns that value, or None on timeout."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() >= deadline:
            return None
        time.sleep(interval)


def composition(name):
    return os.path.join(COMPOSITIONS, name)


# ---- the X side -------------------------------------------------------------------------------------


class WindowInfo:
    def __init__(self, wid):
        self.wid = wid
        out = run("xwininfo", "-id", str(wid)).stdout
        def field(label):
            m = re.search(r"^\s*" + re.escape(label) + r":\s*(-?\d+)", out, re.M)
            return int(m.group(1)) if m else None
        self.x = field("Absolute upper-left X")
        self.y = field("Absolute upper-left Y")
        self.width = field("Width")
        self.height = field("Height")
        self.depth = field("Depth")
        self.mapped = "IsViewable" in out

    def __repr__(self):
        return "window %#x %dx%d+%d+%d depth %d" % (self.wid, self.width, self.height, self.x, self.y, self.depth)


def xprop(wid, prop):
    p = run("xprop", "-id", str(wid), prop, check=False)
    return p.stdout.strip() if p.returncode == 0 else ""


def window_title(wid):
    m = re.search(r'=\s*"(.*)"\s*$', xprop(wid, "_NET_WM_NAME"))
    return m.group(1) if m else None


def frame_extents(wid):
    """left, right, top, bottom that the window manager draws around the window, or None."""
    nums = re.findall(r"\d+", xprop(wid, "_NET_FRAME_EXTENTS").partition("=")[2])
    return tuple(int(n) for n in nums) if len(nums) == 4 else None


def wm_state(wid):
    return xprop(wid, "_NET_WM_STATE")


def size_hints(wid):
    """(min, max) sizes the program asked the window manager for, each (w, h) or None."""
    text = xprop(wid, "WM_NORMAL_HINTS")
    def size(kind):
        m = re.search(r"program specified %s size: (\d+) by (\d+)" % kind, text)
        return (int(m.group(1)), int(m.group(2))) if m else None
    return size("minimum"), size("maximum")


def pixel(x, y):
    """The colour on screen at root coordinates (x, y), as an (r, g, b) tuple of 0..255."""
    p = subprocess.run(["import", "-silent", "-window", "root", "-crop", "1x1+%d+%d" % (x, y), "-depth", "8", "rgb:-"],
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=20)
    if p.returncode != 0 or len(p.stdout) < 3:
        raise AssertionError("screenshot failed: %s" % p.stderr.decode(errors="replace"))
    return tuple(p.stdout[:3])


def close_to(colour, expected, tolerance=4):
    return all(abs(a - b) <= tolerance for a, b in zip(colour, expected))


def cursor_visible():
    """Whether the cursor the server shows at the pointer has any visible pixel (needs cursor-probe)."""
    return run(CURSOR_PROBE).stdout.strip() == "visible"


def screenshot(path, x, y, w, h):
    run("import", "-silent", "-window", "root", "-crop", "%dx%d+%d+%d" % (w, h, x, y), path)


def screens():
    """The monitors as RandR reports them: a list of (x, y, w, h), primary first."""
    out = run("xrandr", "--listactivemonitors").stdout
    found = []
    for line in out.splitlines()[1:]:
        m = re.search(r"(\d+)/\d+x(\d+)/\d+\+(\d+)\+(\d+)", line)
        if m:
            w, h, x, y = map(int, m.groups())
            found.append(((0 if "*" in line else 1), (x, y, w, h)))
    return [s for _, s in sorted(found, key=lambda e: e[0])]


def root_size():
    out = run("xwininfo", "-root").stdout
    w = int(re.search(r"Width:\s*(\d+)", out).group(1))
    h = int(re.search(r"Height:\s*(\d+)", out).group(1))
    return w, h


# ---- bundles and running them -----------------------------------------------------------------------


def pack(source, directory, name, *options):
    """Packs a composition into directory/name.app with our runner; returns the bundle's path."""
    bundle = os.path.join(directory, name + ".app")
    run(PACK, "build", source, "-o", bundle, "--runner", RUNNER, *options, timeout=60)
    return bundle


def bundle_info(bundle):
    with open(os.path.join(bundle, "Contents", "Info.plist"), "rb") as f:
        return plistlib.load(f)


def bundle_executable(bundle):
    return os.path.join(bundle, "Contents", "MacOS", bundle_info(bundle)["CFBundleExecutable"])


def bundle_identifier(bundle):
    return bundle_info(bundle)["CFBundleIdentifier"]


def scramble(data):
    """The composition package of plain composition bytes (the scrambling is its own inverse)."""
    a, x, c = 0xB21E469F, 0x5D31A4C7, 0xB2E6093F
    n = len(data)
    for _ in range(n):
        t = a * x + c
        x, c = t & 0xFFFFFFFF, t >> 32
    out = bytearray(data)
    for i in range(n):
        out[i] ^= x & 0xFF
        t = a * x + c
        x, c = t & 0xFFFFFFFF, t >> 32
    return bytes(out)


class App:
    """One launched application bundle (or the runner with a command line, when `command` is given).
    Use as a context manager: its process group dies on exit."""

    def __init__(self, test, bundle, extra_env=None, command=None):
        self.test = test
        self.bundle = bundle
        label = os.path.basename(bundle) if bundle else "vesperplay"
        self.log_path = os.path.join(test.artifacts, label + ".%d.log" % len(test.apps))
        env = dict(os.environ)
        env.update(test.env)
        env.update(extra_env or {})
        self.log = open(self.log_path, "wb")
        self.started = time.monotonic()
        argv = command if command is not None else [bundle_executable(bundle)]
        self.proc = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=self.log,
                                     stderr=subprocess.STDOUT, env=env, start_new_session=True)
        test.apps.append(self)
        self.wid = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.kill()
        return False

    def kill(self):
        if self.proc.poll() is None:
            try:
                os.killpg(self.proc.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            self.proc.wait(timeout=10)
        self.log.close()

    def output(self):
        self.log.flush()
        with open(self.log_path, "rb") as f:
            return f.read().decode(errors="replace")

    def visible_windows(self):
        p = run("xdotool", "search", "--onlyvisible", "--pid", str(self.proc.pid), check=False)
        return [int(w) for w in p.stdout.split()]

    def wait_window(self, timeout=WINDOW_TIMEOUT):
        def find():
            if self.proc.poll() is not None:
                raise AssertionError("the application exited (%s) before showing a window:\n%s"
                                     % (self.proc.returncode, self.output()))
            wins = self.visible_windows()
            return wins[0] if wins else None
        wid = wait_until(find, timeout, 0.1)
        if not wid:
            raise AssertionError("no window within %.0f s:\n%s" % (timeout, self.output()))
        self.wid = wid
        return wid

    def info(self):
        return WindowInfo(self.wid)

    def centre(self):
        i = self.info()
        return i.x + i.width // 2, i.y + i.height // 2

    def wait_colour(self, expected, timeout=WINDOW_TIMEOUT, at=None):
        """Waits until the window shows expected at its centre (or at root point `at`); returns the time."""
        def shown():
            x, y = at or self.centre()
            return close_to(pixel(x, y), expected)
        if not wait_until(shown, timeout, 0.1):
            x, y = at or self.centre()
            self.keep_screenshot("colour-timeout")
            raise AssertionError("expected %s at %d,%d, found %s" % (expected, x, y, pixel(x, y)))
        return time.monotonic()

    def wait_title(self, predicate, timeout=WINDOW_TIMEOUT):
        title = wait_until(lambda: (lambda t: t if t is not None and predicate(t) else None)(window_title(self.wid)),
                           timeout, 0.1)
        if title is None:
            raise AssertionError("title never matched; last %r" % window_title(self.wid))
        return title

    def keep_screenshot(self, label):
        i = self.info()
        path = os.path.join(self.test.artifacts, "%s-%s.png" % (self.test.id().split(".")[-1], label))
        screenshot(path, i.x, i.y, i.width, i.height)
        return path

    def activate(self):
        run("xdotool", "windowactivate", "--sync", str(self.wid), check=False)
        # The window manager may refuse activation requests that come too early; focus directly too.
        run("xdotool", "windowfocus", "--sync", str(self.wid), check=False)

    def key(self, *keys):
        self.activate()
        run("xdotool", "key", "--clearmodifiers", "--delay", "60", *keys)

    def point_at(self, x=None, y=None):
        """Moves the pointer over the content, by default to its centre."""
        i = self.info()
        run("xdotool", "mousemove", str(i.x + (x if x is not None else i.width // 2)),
            str(i.y + (y if y is not None else i.height // 2)))

    def click(self, button, x=None, y=None):
        self.activate()
        self.point_at(x, y)
        run("xdotool", "click", str(button))

    def close_through_window_manager(self):
        # _NET_CLOSE_WINDOW: the window manager sends WM_DELETE_WINDOW, as its close button does.
        run("wmctrl", "-i", "-c", "%#x" % self.wid)

    def wait_exit(self, timeout=EXIT_TIMEOUT):
        try:
            return self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise AssertionError("still running %.0f s later:\n%s" % (timeout, self.output()))


class TestCase(unittest.TestCase):
    """Gives each test a private home, config folder and PATH front, and kills what it launched."""

    def setUp(self):
        if not RUNNER or not os.access(RUNNER, os.X_OK):
            self.fail("VP_RUNNER does not name the runner executable (%r)" % RUNNER)
        if not PACK or not os.access(PACK, os.X_OK):
            self.fail("VP_PACK does not name vesperplay-pack (%r)" % PACK)
        if "DISPLAY" not in os.environ:
            self.skipTest("no X server (run under tests/support/with-x)")
        self.tmp = tempfile.mkdtemp(prefix="vp-e2e-")
        self.addCleanup(shutil.rmtree, self.tmp, True)
        if ARTIFACTS:
            self.artifacts = os.path.join(ARTIFACTS, self.id())
            os.makedirs(self.artifacts, exist_ok=True)
        else:
            self.artifacts = self.tmp
        self.config = os.path.join(self.tmp, "config")
        self.state = os.path.join(self.tmp, "state")
        self.bin = os.path.join(self.tmp, "bin")
        os.makedirs(self.bin)
        self.env = {
            "HOME": os.path.join(self.tmp, "home"),
            "XDG_CONFIG_HOME": self.config,
            "XDG_STATE_HOME": self.state,
            "PATH": self.bin + os.pathsep + os.environ.get("PATH", ""),
        }
        self.apps = []
        self.addCleanup(self._kill_apps)

    def _kill_apps(self):
        for app in self.apps:
            app.kill()

    def pack(self, source, name, *options):
        return pack(source, self.tmp, name, *options)

    def launch(self, bundle, extra_env=None):
        return App(self, bundle, extra_env)

    def play(self, *args, extra_env=None):
        """The runner started by hand: `vesperplay ARGS...`."""
        return App(self, None, extra_env, command=[RUNNER] + list(args))

    def runner_log(self):
        """What the runner wrote to its log file under the test's XDG_STATE_HOME."""
        path = os.path.join(self.state, "vesperplay", "vesperplay.log")
        if not os.path.exists(path):
            return ""
        with open(path, "rb") as f:
            return f.read().decode(errors="replace")

    def assert_ends_without_a_window(self, app, timeout=None):
        """The application ends by itself with status 1 and never shows a window; returns its output."""
        seen = []
        deadline = time.monotonic() + (timeout or EXIT_TIMEOUT)
        while app.proc.poll() is None and time.monotonic() < deadline:
            seen += app.visible_windows()
            time.sleep(0.05)
        self.assertIsNotNone(app.proc.poll(), "still running:\n" + app.output())
        self.assertEqual(seen, [], "a window appeared")
        self.assertEqual(app.proc.returncode, 1, app.output())
        return app.output()

    def defaults(self, bundle):
        """The application's saved user defaults, or None when the file does not exist."""
        path = os.path.join(self.config, "vesperplay", bundle_identifier(bundle) + ".plist")
        if not os.path.exists(path):
            return None
        with open(path, "rb") as f:
            return plistlib.load(f)
