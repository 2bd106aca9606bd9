"""Start-up failures: the application ends by itself with status 1, never shows a window, and says what went
wrong and what to do, on standard error and in its log file."""
import os
import plistlib
import socket
import time
import unittest

import vpe2e
from vpe2e import composition


def break_missing(path):
    os.remove(path)


def break_garbage(path):
    # Same length, other bytes: descrambles to something that is not a composition.
    size = os.path.getsize(path)
    with open(path, "wb") as f:
        f.write(bytes((i * 37 + 11) % 256 for i in range(size)))


def break_truncated(path):
    with open(path, "r+b") as f:
        f.truncate(os.path.getsize(path) // 2)


def break_empty(path):
    open(path, "wb").close()


def break_no_patch_graph(path):
    # A well-formed package of a property list that is not a composition: nothing to play.
    with open(path, "wb") as f:
        f.write(vpe2e.scramble(plistlib.dumps({"name": "Only a name", "description": "no patch graph"})))


class StartFailures(vpe2e.TestCase):
    def check_failure(self, app, *expected):
        output = self.assert_ends_without_a_window(app)
        log = self.runner_log()
        for text in expected:
            self.assertIn(text, output, "not on standard error")
            self.assertIn(text, log, "not in the runner's log file")
        return output

    def test_a_broken_bundle_names_the_problem_and_the_remedy(self):
        cases = [
            (break_missing, "has no composition package"),
            (break_garbage, "is damaged"),
            (break_truncated, "is damaged"),
            (break_empty, "is empty"),
            (break_no_patch_graph, "holds no composition"),
        ]
        for damage, message in cases:
            with self.subTest(damage=damage.__name__):
                bundle = self.pack(composition("colour.qtz"), damage.__name__)
                damage(os.path.join(bundle, "Contents", "Resources", ".stub.qtz"))
                with self.launch(bundle) as app:
                    self.check_failure(app, message, "vesperplay-pack build")

    def test_nothing_to_play_is_said_before_any_display_is_looked_for(self):
        notes = os.path.join(self.tmp, "notes.qtz")
        with open(notes, "w") as f:
            f.write("not a composition\n")
        folder = os.path.join(self.tmp, "Plain.app")
        os.makedirs(folder)
        cases = [
            ([], "no composition to play"),
            ([os.path.join(self.tmp, "absent.qtz")], "no such file"),
            ([notes], "is not a composition"),
            ([folder], "not an application bundle"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                if os.path.exists(os.path.join(self.state, "vesperplay", "vesperplay.log")):
                    os.remove(os.path.join(self.state, "vesperplay", "vesperplay.log"))
                with self.play(*args) as app:
                    self.check_failure(app, message)

    def test_a_display_that_cannot_be_reached_ends_quickly_with_a_message(self):
        # A display number no server listens on, a stale Wayland socket, and a driver that shows nothing.
        free = next(n for n in range(90, 200) if not os.path.exists("/tmp/.X11-unix/X%d" % n))
        stale = os.path.join(self.tmp, "wayland-stale")
        sock = socket.socket(socket.AF_UNIX)
        sock.bind(stale)
        sock.close()  # the socket file stays, nothing listens
        cases = [
            ({"DISPLAY": ":%d" % free}, "does not answer"),
            ({"DISPLAY": "", "WAYLAND_DISPLAY": stale, "XDG_RUNTIME_DIR": self.tmp}, "does not answer"),
            ({"DISPLAY": "", "WAYLAND_DISPLAY": ""}, "neither DISPLAY nor WAYLAND_DISPLAY"),
            ({"SDL_VIDEODRIVER": "offscreen"}, "shows no window"),
        ]
        bundle = self.pack(composition("colour.qtz"), "Unseen")
        for env, message in cases:
            with self.subTest(env=env):
                with self.launch(bundle, extra_env=env) as app:
                    try:
                        app.proc.wait(timeout=5)
                    except Exception:
                        self.fail("still running 5 s later:\n" + app.output())
                    self.assertEqual(app.proc.returncode, 1, app.output())
                    self.assertIn(message, app.output())
                    self.assertIn("plays in a window on X11 or Wayland", self.runner_log())

    def test_no_usable_opengl_ends_before_the_window_shows(self):
        # No EGL or GLX vendor library can be found: the display is there, OpenGL is not.
        env = {"__EGL_VENDOR_LIBRARIES_FILENAMES": os.path.join(self.tmp, "none.json"),
               "__GLX_VENDOR_LIBRARY_NAME": "none-e2e", "LIBGL_DRIVERS_PATH": self.tmp}
        bundle = self.pack(composition("colour.qtz"), "NoGL")
        with self.launch(bundle, extra_env=env) as app:
            self.check_failure(app, "Failed to create OpenGL Context...", "no usable OpenGL")


if __name__ == "__main__":
    unittest.main()
