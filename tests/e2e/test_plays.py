"""Real compositions, our examples and a few from the shared corpus, play from a packed bundle and quit."""
import os
import time
import unittest

import vpe2e

CORPUS = os.environ.get("VP_CORPUS_DIR", "")
CORPUS_PICKS = [
    "robertwijas__Quartz-Composer-Workshops/004 - Moves/Moves.qtz",
    "robertwijas__Quartz-Composer-Workshops/004 - Moves/Moves Circle.qtz",
    "kdeldycke__kevin-deldycke-blog/content/2010/snow.qtz",
]


class Plays(vpe2e.TestCase):
    def play(self, source, name, title=None):
        bundle = self.pack(source, name)
        with self.launch(bundle) as app:
            app.wait_window()
            if title:
                app.wait_title(lambda t: t == title)
            time.sleep(1.5)  # some frames, with whatever the composition does on them
            self.assertIsNone(app.proc.poll(), "ended by itself (%s):\n%s" % (app.proc.returncode, app.output()))
            app.keep_screenshot(name)
            app.key("ctrl+q")
            self.assertEqual(app.wait_exit(), 0, app.output())

    @unittest.skipUnless(vpe2e.EXAMPLES and os.path.isdir(vpe2e.EXAMPLES), "no examples folder")
    def test_examples(self):
        # The demo titles its window with the content size it is told through the protocol.
        cases = [("demo.qtz", "Vesperplay demo \u2014 512\u00d7384"), ("protocol.qtz", None), ("overlay.qtz", None),
                 ("shapes.qtz", None)]
        for n, (name, title) in enumerate(cases):
            with self.subTest(example=name):
                self.play(os.path.join(vpe2e.EXAMPLES, name), "Example%d" % n, title)

    @unittest.skipUnless(CORPUS and os.path.isdir(CORPUS), "the shared corpus is not beside the repository")
    def test_corpus_compositions(self):
        for n, relative in enumerate(CORPUS_PICKS):
            with self.subTest(composition=relative):
                self.play(os.path.join(CORPUS, relative), "Corpus%d" % n)


if __name__ == "__main__":
    unittest.main()
