"""The parameter panel of a bundle packed with --parameter-panel: beside the playing window, the
published inputs' names right-aligned on a light background with a control beside each, closing on
its own; controls worked with the pointer and the keyboard change what the composition draws, and
values saved as defaults come back at the next start."""
import os
import plistlib
import struct
import subprocess
import time
import unittest
import zlib

import vpe2e
from vpe2e import close_to, composition

COLOUR = (51, 204, 102)  # parameters.qtz clears to (0.2, 0.8, 0.4)
NAMES = ("Speed", "Particle Count", "Caption")
LABEL_WIDTH = 160  # the labels' right edge, in the panel's content
BAR_HEIGHT = 48    # the message line and buttons below the rows
TOP_MARGIN = 6     # above the first row


def titled_windows(app):
    return {vpe2e.window_title(w): w for w in app.visible_windows()}


def grey_rows(info):
    """The window's content as rows of grey levels (0..255), from a screenshot."""
    p = subprocess.run(["import", "-silent", "-window", "root", "-crop",
                        "%dx%d+%d+%d" % (info.width, info.height, info.x, info.y), "-depth", "8", "gray:-"],
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=20, check=True)
    return [p.stdout[y * info.width:(y + 1) * info.width] for y in range(info.height)]


def text_lines(rows, dark=128):
    """(first column, last column) of the dark pixels of each run of rows holding some, top first."""
    lines, current = [], None
    for row in rows:
        cols = [x for x, v in enumerate(row) if v < dark]
        if cols:
            current = (min(cols), max(cols)) if current is None else (min(current[0], cols[0]), max(current[1], cols[-1]))
        elif current is not None:
            lines.append(current)
            current = None
    if current is not None:
        lines.append(current)
    return lines


# controls.qtz, played at 400x300: a bar 0.4 high at y = 0.3 (rows 50..130), Bar Width wide (0.5 of
# 0..2: columns 150..250), Bar Colour blue; a white strip at rows 230..270 when Show Strip is on.
BLACK, BLUE, RED, WHITE = (0, 0, 0), (0, 0, 255), (255, 0, 0), (255, 255, 255)
CONTROL_X = 166          # controls start right of the labels (160) and a gap
TRACK_START = CONTROL_X + 7
TRACK_LENGTH = 76
COLOUR_FIELD_X = CONTROL_X + 32 + 40
CHECK_BOX_X = CONTROL_X + 7


def png(width, height, rgb):
    """A plain RGB PNG of one colour."""
    raw = b"".join(b"\x00" + bytes(rgb) * width for _ in range(height))
    chunk = lambda kind, data: (struct.pack(">I", len(data)) + kind + data +
                                struct.pack(">I", zlib.crc32(kind + data) & 0xffffffff))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def label_rows(panel):
    """The vertical centre of each label in the panel's content, top first (dark text left of 160)."""
    rows = grey_rows(panel)[:-BAR_HEIGHT]
    centres, start = [], None
    for y, row in enumerate(rows):
        dark = any(v < 128 for v in row[:LABEL_WIDTH])
        if dark and start is None:
            start = y
        elif not dark and start is not None:
            centres.append((start + y - 1) // 2)
            start = None
    return centres


class ParameterPanel(vpe2e.TestCase):
    def test_panel_lists_the_inputs_right_aligned_beside_the_playing_window(self):
        bundle = self.pack(composition("parameters.qtz"), "Panel", "--parameter-panel")
        with self.launch(bundle) as app:
            wins = vpe2e.wait_until(lambda: (lambda t: t if len(t) == 2 else None)(titled_windows(app)),
                                    vpe2e.WINDOW_TIMEOUT, 0.1)
            self.assertIsNotNone(wins, "two windows expected, have %s:\n%s" % (titled_windows(app), app.output()))
            self.assertEqual(sorted(wins), ["E2E Panel", "E2E Panel Parameters"])
            app.wid = wins["E2E Panel"]
            app.wait_colour(COLOUR)
            main, panel = app.info(), vpe2e.WindowInfo(wins["E2E Panel Parameters"])
            # To the right of the main window, tops level.
            self.assertGreater(panel.x, main.x + main.width, "%r / %r" % (main, panel))
            self.assertEqual(panel.y, main.y, "%r / %r" % (main, panel))
            self.assertGreaterEqual(panel.width, LABEL_WIDTH)

            # The names are drawn once the panel has been exposed; wait for the three lines of text.
            labels = lambda: [row[:LABEL_WIDTH] for row in grey_rows(panel)[:-BAR_HEIGHT]]
            lines = vpe2e.wait_until(lambda: (lambda l: l if len(l) == len(NAMES) else None)(
                text_lines(labels())), vpe2e.WINDOW_TIMEOUT, 0.2)
            vpe2e.screenshot(self.artifacts + "/panel.png", panel.x, panel.y, panel.width, panel.height)
            self.assertIsNotNone(lines, "three lines of text expected: %s" % (text_lines(labels()),))
            rows = grey_rows(panel)
            self.assertGreater(min(rows[-1][0], rows[0][-1]), 200, "the background is not light")
            # Right-aligned: every line ends just inside the labels' right edge, and the short names
            # start further right than the long one. (Only the labels' column: controls sit right of it.)
            for first, last in lines:
                self.assertTrue(LABEL_WIDTH - 8 <= last < LABEL_WIDTH, lines)
            speed, count, caption = lines
            self.assertGreater(speed[0], count[0] + 20, lines)
            self.assertGreater(caption[0], count[0] + 20, lines)

            # Closing the panel leaves the composition playing; Ctrl+Q still quits cleanly.
            subprocess.run(["wmctrl", "-i", "-c", "%#x" % wins["E2E Panel Parameters"]], check=True, timeout=20)
            gone = vpe2e.wait_until(lambda: list(titled_windows(app)) == ["E2E Panel"], vpe2e.WINDOW_TIMEOUT, 0.1)
            self.assertTrue(gone, titled_windows(app))
            time.sleep(0.5)
            self.assertIsNone(app.proc.poll(), app.output())
            app.wait_colour(COLOUR)
            app.key("ctrl+q")
            self.assertEqual(app.wait_exit(), 0, app.output())

    def open_controls(self, bundle):
        app = self.launch(bundle)
        wins = vpe2e.wait_until(lambda: (lambda t: t if len(t) == 2 else None)(titled_windows(app)),
                                vpe2e.WINDOW_TIMEOUT, 0.1)
        self.assertIsNotNone(wins, "two windows expected, have %s:\n%s" % (titled_windows(app), app.output()))
        app.wid = wins["E2E Controls"]
        panel = vpe2e.WindowInfo(wins["E2E Controls Parameters"])
        rows = vpe2e.wait_until(lambda: (lambda r: r if len(r) == 5 else None)(label_rows(panel)),
                                vpe2e.WINDOW_TIMEOUT, 0.2)
        self.assertIsNotNone(rows, "five labels expected: %s" % (label_rows(panel),))
        return app, panel, rows

    def drawn(self, app, x, y):
        i = app.info()
        return i.x + x, i.y + y

    def test_controls_change_the_picture_and_saved_defaults_come_back(self):
        bundle = self.pack(composition("controls.qtz"), "Controls", "--parameter-panel", "--width", "400",
                           "--height", "300")
        app, panel, rows = self.open_controls(bundle)
        width_row, colour_row, strip_row = rows[0], rows[1], rows[2]
        # As stored: a blue bar half a unit wide, no strip.
        app.wait_colour(BLUE, at=self.drawn(app, 200, 90))
        app.wait_colour(BLACK, at=self.drawn(app, 320, 90))
        app.wait_colour(BLACK, at=self.drawn(app, 200, 250))

        # Drag the slider's knob (a quarter along the track) past the track's end: the bar grows to
        # the window's width.
        knob = (panel.x + TRACK_START + TRACK_LENGTH // 4, panel.y + width_row)
        vpe2e.run("xdotool", "mousemove", str(knob[0]), str(knob[1]), "mousedown", "1")
        for dx in (10, 30, 60, 120):
            vpe2e.run("xdotool", "mousemove", str(knob[0] + dx), str(knob[1]))
            time.sleep(0.1)
        vpe2e.run("xdotool", "mouseup", "1")
        app.wait_colour(BLUE, at=self.drawn(app, 320, 90))
        app.wait_colour(BLUE, at=self.drawn(app, 10, 90))
        vpe2e.screenshot(self.artifacts + "/panel-dragged.png", panel.x, panel.y, panel.width, panel.height)

        # Type a colour into the colour well's field.
        vpe2e.run("xdotool", "mousemove", str(panel.x + COLOUR_FIELD_X), str(panel.y + colour_row), "click", "1")
        vpe2e.run("xdotool", "type", "--delay", "60", "#ff0000")
        vpe2e.run("xdotool", "key", "Return")
        app.wait_colour(RED, at=self.drawn(app, 200, 90))

        # Tick the check box: the strip appears.
        vpe2e.run("xdotool", "mousemove", str(panel.x + CHECK_BOX_X), str(panel.y + strip_row), "click", "1")
        app.wait_colour(WHITE, at=self.drawn(app, 200, 250))
        vpe2e.screenshot(self.artifacts + "/panel-changed.png", panel.x, panel.y, panel.width, panel.height)

        # Save as defaults (the button at the bottom right), then quit.
        vpe2e.run("xdotool", "mousemove", str(panel.x + panel.width - 6 - 62),
                  str(panel.y + panel.height - 6 - 11), "click", "1")
        saved = os.path.join(self.config, "vesperplay", vpe2e.bundle_identifier(bundle) + ".parameters.plist")
        self.assertTrue(vpe2e.wait_until(lambda: os.path.exists(saved), 5, 0.1), app.output())
        with open(saved, "rb") as f:
            values = plistlib.load(f)
        self.assertAlmostEqual(values["inputWidth"], 2.0, places=3)
        self.assertEqual(values["inputStrip"], True)
        self.assertAlmostEqual(values["inputColour"]["red"], 1.0, places=3)
        self.assertEqual(values["inputShape"], 1)
        self.assertEqual(values["inputLabel"], "hello")
        app.key("ctrl+q")
        self.assertEqual(app.wait_exit(), 0, app.output())

        # The next start begins from the saved values, in the picture and in the controls.
        app, panel, rows = self.open_controls(bundle)
        app.wait_colour(RED, at=self.drawn(app, 10, 90))
        app.wait_colour(WHITE, at=self.drawn(app, 200, 250))
        self.assertIn("defaults saved in", app.output())
        # The keyboard: Tab to the slider, Left arrow with Shift three times: 2 - 3 x 0.2 = 1.4,
        # so the bar (1.4 wide, columns 60..340) no longer reaches the left edge.
        vpe2e.run("xdotool", "mousemove", str(panel.x + 20), str(panel.y + panel.height - 20), "click", "1")
        vpe2e.run("xdotool", "key", "--delay", "80", "Tab", "shift+Left", "shift+Left", "shift+Left")
        app.wait_colour(BLACK, at=self.drawn(app, 10, 90))
        app.wait_colour(RED, at=self.drawn(app, 80, 90))
        app.key("ctrl+q")
        self.assertEqual(app.wait_exit(), 0, app.output())

    @unittest.skipUnless(vpe2e.XDND_DROP, "no xdnd-drop helper")
    def test_a_picture_dropped_on_the_panel_is_drawn(self):
        # picture.qtz: a white square (no picture yet) in the middle of a black window, showing the
        # picture on its input once there is one.
        red = os.path.join(self.tmp, "red.png")
        with open(red, "wb") as f:
            f.write(png(8, 8, (255, 0, 0)))
        bundle = self.pack(composition("picture.qtz"), "Picture", "--parameter-panel", "--width", "400",
                           "--height", "300")
        with self.launch(bundle) as app:
            wins = vpe2e.wait_until(lambda: (lambda t: t if len(t) == 2 else None)(titled_windows(app)),
                                    vpe2e.WINDOW_TIMEOUT, 0.1)
            self.assertIsNotNone(wins, app.output())
            app.wid = wins["E2E Picture"]
            app.wait_colour(WHITE)
            panel = vpe2e.WindowInfo(wins["E2E Picture Parameters"])
            well = (panel.x + CONTROL_X + 30, panel.y + TOP_MARGIN + 32)  # the one row, 64 high
            drop = vpe2e.run(vpe2e.XDND_DROP, str(wins["E2E Picture Parameters"]), str(well[0]), str(well[1]), red,
                             check=False)
            self.assertEqual(drop.returncode, 0, drop.stderr + app.output())
            app.wait_colour(RED)
            vpe2e.screenshot(self.artifacts + "/panel-picture.png", panel.x, panel.y, panel.width, panel.height)
            # A file that is not a picture is refused, says why, and the picture stays.
            notes = os.path.join(self.tmp, "notes.txt")
            with open(notes, "w") as f:
                f.write("not a picture")
            vpe2e.run(vpe2e.XDND_DROP, str(wins["E2E Picture Parameters"]), str(well[0]), str(well[1]), notes,
                      check=False)
            self.assertTrue(vpe2e.wait_until(lambda: "notes.txt" in app.output(), 5, 0.1), app.output())
            app.wait_colour(RED)
            app.key("ctrl+q")
            self.assertEqual(app.wait_exit(), 0, app.output())

    def test_without_the_option_there_is_no_panel(self):
        bundle = self.pack(composition("parameters.qtz"), "NoPanel")
        with self.launch(bundle) as app:
            app.wait_window()
            app.wait_colour(COLOUR)
            time.sleep(0.5)
            self.assertEqual(list(titled_windows(app)), ["E2E Panel"])
            app.key("ctrl+q")
            self.assertEqual(app.wait_exit(), 0, app.output())


if __name__ == "__main__":
    unittest.main()
