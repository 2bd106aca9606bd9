"""Compositions and saved state a hostile or careless author could hand us: the application still
quits at once when asked, saves its preferences, and opens a sane window."""
import os
import plistlib
import signal
import time
import unittest

import vpe2e
from vpe2e import close_to

COLOUR = (51, 204, 102)


def write_composition(path, nodes, connections=None):
    clear = {"class": "QCClear", "key": "Clear_1",
             "state": {"ivarInputPortStates": {"inputColor": {"value": {"red": 0.2, "green": 0.8, "blue": 0.4,
                                                                        "alpha": 1.0}}}}}
    root = {"name": "E2E Hostile",
            "rootPatch": {"class": "QCPatch", "state": {"nodes": [clear] + nodes, "connections": connections or {}}}}
    with open(path, "wb") as f:
        plistlib.dump(root, f)
    return path


def endless_script():
    # The script feeds a sprite, so that it runs every frame.
    script = {"class": "QCJavaScript", "key": "Forever",
              "state": {"script": "function (__number out) main (__number x) { while (true) {} }"}}
    sprite = {"class": "QCSprite", "key": "Sprite_1", "state": {}}
    wire = {"connection_1": {"sourceNode": "Forever", "sourcePort": "out",
                             "destinationNode": "Sprite_1", "destinationPort": "inputX"}}
    return [script, sprite], wire


def endless_iterator():
    # Four billion runs of a subgraph: one frame would take minutes.
    inner = {"class": "QCClear", "key": "Wipe",
             "state": {"ivarInputPortStates": {"inputColor": {"value": {"red": 0.2, "green": 0.8, "blue": 0.4,
                                                                        "alpha": 1.0}}}}}
    return [{"class": "QCIterator", "key": "Counter",
             "state": {"nodes": [inner], "connections": {},
                       "ivarInputPortStates": {"inputCount": {"value": 4000000000}}}}], {}


class Hostile(vpe2e.TestCase):
    def runaway_bundle(self, name, graph):
        source = write_composition(os.path.join(self.tmp, name + ".qtz"), *graph)
        return self.pack(source, name, "--autosave", "Main", "--closable")

    def test_runaway_compositions_quit_at_once_and_save_their_preferences(self):
        quits = {
            "ctrl+q": lambda app: app.key("ctrl+q"),
            "window manager close": lambda app: app.close_through_window_manager(),
            "SIGHUP": lambda app: os.kill(app.proc.pid, signal.SIGHUP),
        }
        for kind, node in (("Script", endless_script()), ("Iterator", endless_iterator())):
            for n, (how, quit) in enumerate(quits.items()):
                with self.subTest(composition=kind, quit=how):
                    bundle = self.runaway_bundle("%s%d" % (kind, n), node)
                    with self.launch(bundle) as app:
                        app.wait_window()
                        time.sleep(1.0)  # well into the runaway frames
                        asked = time.monotonic()
                        quit(app)
                        status = app.wait_exit()
                        took = time.monotonic() - asked
                        self.assertEqual(status, 0, app.output())
                        self.assertLess(took, 3.0, app.output())
                        prefs = self.defaults(bundle)
                        self.assertIsNotNone(prefs, app.output())
                        self.assertIn("NSWindow Frame Main", prefs)
                        if kind == "Script":
                            self.assertIn("script of 'Forever' stopped", app.output())

    def test_an_absurd_saved_frame_is_ignored_and_the_window_is_sane(self):
        sw, sh = vpe2e.root_size()
        source = write_composition(os.path.join(self.tmp, "plain.qtz"), [])
        cases = {
            "huge": "0 0 100000000 100000000 0 0 %d %d " % (sw, sh),
            "off every screen": "50000 50000 300 200 0 0 %d %d " % (sw, sh),
        }
        for n, (label, saved) in enumerate(cases.items()):
            with self.subTest(saved=label):
                bundle = self.pack(source, "Absurd%d" % n, "--autosave", "Main", "--width", "300", "--height", "200")
                path = os.path.join(self.config, "vesperplay", vpe2e.bundle_identifier(bundle) + ".plist")
                os.makedirs(os.path.dirname(path), exist_ok=True)
                with open(path, "wb") as f:
                    plistlib.dump({"NSWindow Frame Main": saved}, f)
                with self.launch(bundle) as app:
                    app.wait_window()
                    app.wait_colour(COLOUR)
                    i = app.info()
                    self.assertLessEqual(i.width, sw, repr(i))
                    self.assertLessEqual(i.height, sh, repr(i))
                    self.assertTrue(0 <= i.x < sw and 0 <= i.y < sh, repr(i))
                    started = time.monotonic()
                    app.key("ctrl+q")
                    self.assertEqual(app.wait_exit(), 0, app.output())
                    self.assertLess(time.monotonic() - started, 3.0)
                    self.assertIn("saved window frame", app.output())


if __name__ == "__main__":
    unittest.main()
