"""The runner started by hand: a composition file or a bundle given on the command line plays with the
player's options, each of which behaves as the packed option it stands for."""
import os
import re
import subprocess
import unittest

import vpe2e
from vpe2e import composition

COLOUR = (51, 204, 102)  # colour.qtz clears to (0.2, 0.8, 0.4)


def wm_class(wid):
    return re.findall(r'"([^"]*)"', vpe2e.xprop(wid, "WM_CLASS"))


class DirectPlay(vpe2e.TestCase):
    def test_a_file_plays_with_the_options_it_is_given(self):
        sw, sh = vpe2e.root_size()
        cases = [
            # options, content size (None: the whole screen), bordered, resizable, above others
            ([], (512, 384), True, False, False),
            (["--size", "320x200", "--no-border"], (320, 200), False, False, False),
            (["--size", "400x300", "--resizable", "--ontop"], (400, 300), True, True, True),
            # A covered screen is at the shielding level, above everything.
            (["--fullscreen"], None, False, False, True),
            (["--screen", "5"], None, False, False, True),  # past the last screen: the last one
        ]
        for options, size, bordered, resizable, above in cases:
            with self.subTest(options=options):
                with self.play(*options, composition("colour.qtz")) as app:
                    app.wait_window()
                    app.wait_colour(COLOUR)
                    i = app.info()
                    if size is None:
                        self.assertEqual((i.x, i.y, i.width, i.height), (0, 0, sw, sh), repr(i))
                    else:
                        self.assertEqual((i.width, i.height), size, repr(i))
                        self.assertLessEqual(abs(i.x - (sw - size[0]) // 2), 1, repr(i))
                        extents = vpe2e.frame_extents(app.wid)
                        self.assertEqual(extents is not None and extents[2] > 0, bordered, "extents %s" % (extents,))
                        low, high = vpe2e.size_hints(app.wid)
                        self.assertEqual(resizable, high is None or high[0] > size[0], "max %s" % (high,))
                    self.assertEqual("_NET_WM_STATE_ABOVE" in vpe2e.wm_state(app.wid), above, vpe2e.wm_state(app.wid))
                    # Named after the composition, grouped under the player's class, with its icon.
                    self.assertEqual(vpe2e.window_title(app.wid) if bordered else "E2E Colour", "E2E Colour")
                    self.assertEqual(wm_class(app.wid), ["vesperplay", "vesperplay"])
                    self.assertIn("Icon (64 x 64)", vpe2e.xprop(app.wid, "_NET_WM_ICON"))
                    app.key("ctrl+q")
                    self.assertEqual(app.wait_exit(), 0, app.output())

    def test_a_bundle_given_by_path_takes_options_over_its_own(self):
        bundle = self.pack(composition("colour.qtz"), "Stored", "--width", "300", "--height", "200")
        for options, size in (([], (300, 200)), (["--size", "260x180"], (260, 180))):
            with self.subTest(options=options):
                with self.play(*options, bundle) as app:
                    app.wait_window()
                    app.wait_colour(COLOUR)
                    i = app.info()
                    self.assertEqual((i.width, i.height), size, repr(i))
                    # The bundle's windows carry its executable's name, as its desktop entry expects.
                    self.assertEqual(wm_class(app.wid), ["Stored", "Stored"])
                    app.key("ctrl+q")
                    self.assertEqual(app.wait_exit(), 0, app.output())

    def test_the_parameter_panel_opens_beside_a_played_file(self):
        with self.play("--parameter-panel", composition("parameters.qtz")) as app:
            app.wait_window()
            self.assertTrue(vpe2e.wait_until(lambda: len(app.visible_windows()) == 2, vpe2e.WINDOW_TIMEOUT),
                            "no panel window:\n" + app.output())

    def test_out_of_range_sizes_are_noted_with_what_is_used(self):
        with self.play("--size", "10x20000", composition("colour.qtz")) as app:
            app.wait_window()
            # The width falls back on its default; the height is capped (the X server may cap it further).
            self.assertEqual(app.info().width, 512)
            self.assertIn("--size 10x20000: each side must be 16..16384; the window is 512x16384", app.output())

    def test_help_version_and_refused_command_lines(self):
        programs = [vpe2e.RUNNER, vpe2e.PACK]
        shot = os.path.join(os.path.dirname(os.path.dirname(vpe2e.PACK)), "shot", "vesperplay-shot")
        if os.access(shot, os.X_OK):
            programs.append(shot)
        for program in programs:
            with self.subTest(program=os.path.basename(program)):
                v = vpe2e.run(program, "--version")
                self.assertRegex(v.stdout, r"^vesperplay(-pack|-shot)? \d+\.\d+\.\d+\n$")
                h = vpe2e.run(program, "--help")
                self.assertIn("--", h.stdout)
        h = vpe2e.run(vpe2e.RUNNER, "--help").stdout
        for option in ("--size WxH", "--fullscreen", "--screen N", "--ontop", "--no-border", "--resizable",
                       "--parameter-panel", "--version"):
            self.assertIn(option, h)
        for args, message in ((["--size", "big", "x.qtz"], "WIDTHxHEIGHT"), (["--screen", "0", "x.qtz"], "0 or less"),
                              (["--bogus"], "unknown option"), (["a.qtz", "b.qtz"], "one composition")):
            with self.subTest(args=args):
                p = vpe2e.run(vpe2e.RUNNER, *args, check=False)
                self.assertEqual(p.returncode, 2, p.stderr)
                self.assertIn(message, p.stderr)
                self.assertIn("--help", p.stderr)


if __name__ == "__main__":
    unittest.main()
