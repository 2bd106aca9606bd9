"""Desktop integration as a user meets it: with the player's desktop entry and the MIME type of compositions
installed (here in a temporary XDG data folder), opening a .qtz file with xdg-open plays it."""
import os
import shutil
import subprocess
import unittest

import vpe2e
from vpe2e import composition

DATA = os.environ.get("VP_DATA_DIR", os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "data"))
COLOUR = (51, 204, 102)


class Desktop(vpe2e.TestCase):
    def setUp(self):
        super().setUp()
        for tool in ("xdg-open", "xdg-mime", "update-mime-database", "update-desktop-database"):
            if not shutil.which(tool):
                self.fail("%s is missing (scripts/setup installs it)" % tool)
        data = os.path.join(self.tmp, "data")
        os.makedirs(os.path.join(data, "applications"))
        os.makedirs(os.path.join(data, "mime", "packages"))
        shutil.copy(os.path.join(DATA, "vesperplay.desktop"), os.path.join(data, "applications"))
        shutil.copy(os.path.join(DATA, "vesperplay.xml"), os.path.join(data, "mime", "packages"))
        # The installed entry starts `vesperplay` from PATH, as /usr/bin/vesperplay is found.
        os.symlink(vpe2e.RUNNER, os.path.join(self.bin, "vesperplay"))
        vpe2e.run("update-mime-database", os.path.join(data, "mime"), timeout=60)
        vpe2e.run("update-desktop-database", os.path.join(data, "applications"), timeout=60)
        self.env.update({"XDG_DATA_HOME": data, "XDG_DATA_DIRS": "/usr/local/share:/usr/share"})
        self.env.pop("XDG_CURRENT_DESKTOP", None)

    def xdg(self, *args):
        env = dict(os.environ)
        env.update(self.env)
        env.pop("XDG_CURRENT_DESKTOP", None)
        return subprocess.run(list(args), stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env,
                              timeout=30).stdout.strip()

    def test_opening_a_composition_plays_it(self):
        # A name with a space and no "name" entry: the window is titled after the file.
        path = os.path.join(self.tmp, "My Colour.qtz")
        with open(composition("colour.qtz"), "rb") as f:
            text = f.read().replace(b"<key>name</key>\n\t<string>E2E Colour</string>\n", b"")
        with open(path, "wb") as f:
            f.write(text)
        self.assertEqual(self.xdg("xdg-mime", "query", "filetype", path), "application/x-vesperplay-composition")
        self.assertEqual(self.xdg("xdg-mime", "query", "default", "application/x-vesperplay-composition"),
                         "vesperplay.desktop")
        opener = vpe2e.App(self, None, command=["xdg-open", path])

        def player_window():
            p = vpe2e.run("xdotool", "search", "--onlyvisible", "--class", "vesperplay", check=False)
            return [int(w) for w in p.stdout.split()]
        wins = vpe2e.wait_until(player_window, vpe2e.WINDOW_TIMEOUT, 0.1)
        self.assertTrue(wins, "xdg-open started no player window:\n" + opener.output())
        opener.wid = wins[0]
        opener.wait_colour(COLOUR)
        self.assertEqual(vpe2e.window_title(opener.wid), "My Colour")
        opener.key("ctrl+q")
        self.assertTrue(vpe2e.wait_until(lambda: not player_window(), vpe2e.EXIT_TIMEOUT), "the player did not quit")


if __name__ == "__main__":
    unittest.main()
