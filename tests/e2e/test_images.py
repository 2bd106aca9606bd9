"""A packed bundle shows a picture it reads by relative path from its Resources folder; the player shows the
camera, here GStreamer's test pattern standing in for it, and plays on without one."""
import os
import plistlib
import struct
import unittest
import zlib

import vpe2e


def png(path, width, height, rgba):
    """Writes a PNG of one colour (8-bit RGBA)."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    row = b"\x00" + bytes(rgba) * width
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)) +
                chunk(b"IDAT", zlib.compress(row * height)) + chunk(b"IEND", b""))


class Images(vpe2e.TestCase):
    def test_picture_by_relative_path_in_a_bundle(self):
        folder = os.path.join(self.tmp, "pictures")
        os.makedirs(folder)
        png(os.path.join(folder, "plum.png"), 32, 32, (200, 40, 120, 255))
        composition = os.path.join(self.tmp, "picture.qtz")
        nodes = [
            {"class": "QCClear", "key": "Clear_1", "state": {}},
            {"class": "QCImageLoader", "key": "ImageLoader_1", "state": {"imagePath": "pictures/plum.png"}},
            # Twice the viewport's width: the square picture covers the whole window.
            {"class": "QCBillboard", "key": "Billboard_1", "state": {"ivarInputPortStates": {"inputScale": {"value": 4.0}}}},
        ]
        wires = {"connection_1": {"sourceNode": "ImageLoader_1", "sourcePort": "outputImage",
                                  "destinationNode": "Billboard_1", "destinationPort": "inputImage"}}
        with open(composition, "wb") as f:
            plistlib.dump({"rootPatch": {"class": "QCPatch", "state": {"nodes": nodes, "connections": wires}}}, f,
                          fmt=plistlib.FMT_BINARY)
        bundle = self.pack(composition, "Picture", "--width", "320", "--height", "240", "--resource", folder)
        with self.launch(bundle) as app:
            app.wait_window()
            app.wait_colour((200, 40, 120))
            app.keep_screenshot("picture")
            app.key("ctrl+q")
            self.assertEqual(app.wait_exit(), 0, app.output())

    def camera_composition(self):
        composition = os.path.join(self.tmp, "camera.qtz")
        nodes = [
            {"class": "QCClear", "key": "Clear_1", "state": {}},
            {"class": "QCVideoInput", "key": "VideoInput_1",
             "state": {"ivarInputPortStates": {"inputCapture": {"value": True}}, "width": 0, "height": 0}},
            # As wide as the view: the 4:3 picture fills a 4:3 window.
            {"class": "QCBillboard", "key": "Billboard_1", "state": {"ivarInputPortStates": {"inputScale": {"value": 2.0}}}},
        ]
        wires = {"connection_1": {"sourceNode": "VideoInput_1", "sourcePort": "outputImage",
                                  "destinationNode": "Billboard_1", "destinationPort": "inputImage"}}
        with open(composition, "wb") as f:
            plistlib.dump({"rootPatch": {"class": "QCPatch", "state": {"nodes": nodes, "connections": wires}}}, f,
                          fmt=plistlib.FMT_BINARY)
        return composition

    def test_camera_test_pattern(self):
        composition = self.camera_composition()
        with self.play("--size", "320x240", composition,
                       extra_env={"VESPERPLAY_VIDEO_SOURCE": "test-pattern:smpte75"}) as app:
            app.wait_window()
            i = app.info()
            # SMPTE 75% bars: grey leftmost, blue rightmost, seven to the width, over the top two thirds.
            app.wait_colour((191, 191, 191), at=(i.x + i.width // 14, i.y + i.height // 3))
            app.wait_colour((0, 0, 191), at=(i.x + i.width * 13 // 14, i.y + i.height // 3))
            app.keep_screenshot("test-pattern")
            app.key("ctrl+q")
            self.assertEqual(app.wait_exit(), 0, app.output())

    def test_no_camera_plays_on_and_says_why(self):
        composition = self.camera_composition()
        with self.play("--size", "320x240", composition, extra_env={"VESPERPLAY_VIDEO_SOURCE": "/dev/video97"}) as app:
            app.wait_window()
            wait = vpe2e.wait_until(lambda: "camera input" in app.output(), 10, 0.1)
            self.assertTrue(wait, app.output())
            self.assertIn("/dev/video97 does not exist", app.output())
            app.key("ctrl+q")
            self.assertEqual(app.wait_exit(), 0, app.output())
            self.assertEqual(app.output().count("camera input"), 1, app.output())


if __name__ == "__main__":
    unittest.main()
