"""The visualiser example, packed, hearing the test tones a user can name in VESPERPLAY_AUDIO_SOURCE: the bar of the
band that holds the tone stands tall, the others stay low, and the peak meter is as long as the tone is loud."""
import math
import os
import shutil
import signal
import struct
import subprocess
import unittest
import wave

import vpe2e

EXAMPLE = os.path.join(vpe2e.EXAMPLES, "visualizer.qtz") if vpe2e.EXAMPLES else ""
BACKGROUND = (10, 10, 18)  # the example's clear colour, 0.04 0.04 0.07
BANDS, LOWEST, HIGHEST = 16, 40.0, 16000.0


def band_of(frequency):
    """The band a frequency falls in: equal ratios from the lowest to the highest frequency."""
    return int(math.log(frequency / LOWEST) / math.log(HIGHEST / LOWEST) * BANDS)


class Screen:
    """Composition units (x -1..1 across, y up, 4:3) to root pixels of the window's content."""

    def __init__(self, info):
        self.info = info

    def at(self, x, y):
        half_height = self.info.height / self.info.width  # y spans -h..h with h = height / width
        return (self.info.x + int((x + 1) / 2 * self.info.width),
                self.info.y + int((half_height - y) / (2 * half_height) * self.info.height))

    def bar(self, i, y):
        return self.at(-0.9 + (i + 0.5) * 1.8 / BANDS, y)


def is_background(colour):
    return vpe2e.close_to(colour, BACKGROUND, 8)


def is_lit(colour):
    return max(colour) > 90


@unittest.skipUnless(EXAMPLE and os.path.exists(EXAMPLE), "examples/visualizer.qtz is not there")
class Visualizer(vpe2e.TestCase):
    def play_tone(self, bundle, tone):
        app = self.launch(bundle, {"VESPERPLAY_AUDIO_SOURCE": tone})
        app.wait_window()
        return app

    def test_the_bar_of_the_tone_stands_and_the_meter_follows_its_level(self):
        bundle = self.pack(EXAMPLE, "Visualizer", "--width", "512", "--height", "384")
        for frequency, amplitude in ((1000, 0.8), (200, 0.3)):
            with self.subTest(frequency=frequency, amplitude=amplitude), \
                    self.play_tone(bundle, "sine:%d:%g" % (frequency, amplitude)) as app:
                screen = Screen(app.info())
                loud = band_of(frequency)
                quiet = [b for b in range(BANDS) if abs(b - loud) > 1]
                # The loud band's bar reaches 1.3 * level above its foot at y = -0.7: past y = -0.7 + 0.9 * level.
                top = -0.7 + 0.9 * amplitude
                self.assertTrue(vpe2e.wait_until(lambda: is_lit(vpe2e.pixel(*screen.bar(loud, top))), 15),
                                "bar %d not lit at y %.2f: %s\n%s" % (loud, top, vpe2e.pixel(*screen.bar(loud, top)),
                                                                     app.output()))
                app.keep_screenshot("%d-Hz" % frequency)
                for b in quiet:
                    self.assertTrue(is_background(vpe2e.pixel(*screen.bar(b, -0.6))), "band %d is not low" % b)
                self.assertTrue(is_lit(vpe2e.pixel(*screen.bar(loud, -0.6))))
                # The meter runs from x = -0.9 for 1.8 * peak.
                end = -0.9 + 1.8 * amplitude
                self.assertTrue(is_lit(vpe2e.pixel(*screen.at(end - 0.1, 0.65))))
                self.assertTrue(is_background(vpe2e.pixel(*screen.at(end + 0.1, 0.65))))
                self.assertNotIn("no sound", app.output())

    def test_without_sound_the_bars_lie_flat_and_it_plays_on(self):
        bundle = self.pack(EXAMPLE, "Silent", "--width", "512", "--height", "384")
        with self.launch(bundle, {"VESPERPLAY_AUDIO_SOURCE": "/nonexistent/tone.wav"}) as app:
            app.wait_window()
            screen = Screen(app.info())
            vpe2e.wait_until(lambda: "no sound" in app.output(), 10)
            self.assertIn('no sound from sound file "/nonexistent/tone.wav" (No such file or directory)', app.output())
            self.assertEqual(app.output().count("no sound"), 1, app.output())
            app.wait_colour(BACKGROUND, at=screen.bar(band_of(1000), -0.5))
            for b in range(BANDS):
                self.assertTrue(is_background(vpe2e.pixel(*screen.bar(b, -0.6))), "band %d is not flat" % b)
            self.assertIsNone(app.proc.poll(), "the application stopped")


def write_tone(path, frequency, amplitude, seconds, rate=48000):
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(b"".join(struct.pack("<h", int(32767 * amplitude * math.sin(2 * math.pi * frequency * i / rate)))
                               for i in range(int(rate * seconds))))


@unittest.skipUnless(EXAMPLE and os.path.exists(EXAMPLE), "examples/visualizer.qtz is not there")
@unittest.skipUnless(shutil.which("pulseaudio") and shutil.which("paplay"), "no PulseAudio server and player")
class RealSoundServer(vpe2e.TestCase):
    """The capture device proper: a private PulseAudio server whose null sink plays a tone, heard through its
    monitor source. The server goes away and comes back while the visualiser plays."""

    def setUp(self):
        super().setUp()
        self.runtime = os.path.join(self.tmp, "runtime")
        os.makedirs(self.runtime, mode=0o700)
        self.sound_env = dict(os.environ, **self.env, XDG_RUNTIME_DIR=self.runtime)
        self.sound_env.pop("VESPERPLAY_AUDIO_SOURCE", None)
        self.processes = []
        self.addCleanup(self.stop_all)
        self.tone = os.path.join(self.tmp, "tone.wav")
        write_tone(self.tone, 1000, 0.8, 60)

    def start(self, *argv):
        p = subprocess.Popen(list(argv), env=self.sound_env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                             start_new_session=True)
        self.processes.append(p)
        return p

    def stop(self, p):
        if p.poll() is None:
            os.killpg(p.pid, signal.SIGKILL)
            p.wait(timeout=10)

    def stop_all(self):
        for p in self.processes:
            self.stop(p)

    def start_server(self):
        server = self.start("pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit",
                            "-L", "module-null-sink sink_name=room", "-L", "module-native-protocol-unix auth-anonymous=1")
        ready = vpe2e.wait_until(lambda: subprocess.run(["pactl", "info"], env=self.sound_env, stdout=subprocess.DEVNULL,
                                                          stderr=subprocess.DEVNULL).returncode == 0, 15, 0.2)
        if not ready:
            self.skipTest("the PulseAudio server does not start here")
        self.start("paplay", "-d", "room", self.tone)
        return server

    def test_the_device_goes_away_and_comes_back(self):
        bundle = self.pack(EXAMPLE, "Heard", "--width", "512", "--height", "384")
        server = self.start_server()
        env = {"XDG_RUNTIME_DIR": self.runtime, "PULSE_SOURCE": "room.monitor", "VESPERPLAY_AUDIO_SOURCE": ""}
        with self.launch(bundle, env) as app:
            app.wait_window()
            screen = Screen(app.info())
            loud = band_of(1000)
            tall = lambda: is_lit(vpe2e.pixel(*screen.bar(loud, -0.7 + 0.9 * 0.8)))
            flat = lambda: is_background(vpe2e.pixel(*screen.bar(loud, -0.6)))
            self.assertTrue(vpe2e.wait_until(tall, 15), "the tone's bar does not stand:\n" + app.output())
            app.keep_screenshot("heard")

            self.stop(server)
            self.assertTrue(vpe2e.wait_until(flat, 10), "the bar does not fall when the server goes:\n" + app.output())
            self.assertTrue(vpe2e.wait_until(lambda: "no sound from" in app.output(), 5), app.output())
            self.assertIsNone(app.proc.poll(), "the application stopped with the sound server")

            self.start_server()
            self.assertTrue(vpe2e.wait_until(tall, 20), "the bar does not stand again:\n" + app.output())
            self.assertEqual(app.output().count("no sound from"), 1, app.output())
            self.assertIn("capturing from the default capture device again", app.output())


if __name__ == "__main__":
    unittest.main()
