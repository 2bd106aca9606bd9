"""A packed bundle shows a picture it reads by relative path from its Resources folder."""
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


if __name__ == "__main__":
    unittest.main()
