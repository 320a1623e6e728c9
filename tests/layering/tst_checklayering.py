#!/usr/bin/env python3
"""scripts/check-layering over small trees that each test writes: every kind of breach is named, with the file and
include that made it, and a tree without one passes.

    tst_checklayering.py PATH-OF-check-layering
"""

import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

CHECKER = None

# A tree that keeps every rule: each case below adds or replaces files of it.
CLEAN = {
    "norvamd/include/norvamd/common.h": "",
    "norvamd/include/norvamd/devicecontroller.h": '#include "norvamd/common.h"\n',
    "norvamd/src/core/deviceid.cpp": '#include "norvamd/common.h"\n',
    "norvamd/src/usb/hidcontroller.h": '#include "norvamd/common.h"\n',
    # An area and its Linux layer include each other: they count as one folder.
    "norvamd/src/usb/hidcontroller.cpp": '#include "usb/hidcontroller.h"\n#include "usb/os/linux/sysfs.h"\n',
    "norvamd/src/usb/os/linux/sysfs.h": '#include "usb/hidcontroller.h"\n',
    "norvamd/src/camera/cameradevice.h": '#include "usb/hidcontroller.h"\n#include "fencing/fencechannel.h"\n',
    "norvamd/src/fencing/fencechannel.h": "",
    "norvamd/src/registry/deviceregistry.h": '#include "camera/cameradevice.h"\n',
    "norvamd/src/controller/devicecontroller.cpp": '#include "norvamd/devicecontroller.h"\n'
                                                   '#include "registry/deviceregistry.h"\n',
    "client/src/main.cpp": '#include "app/mainapplication.h"\n',
    "client/src/app/mainapplication.h": '#include "norvamd/devicecontroller.h"\n#include "viewmodel/model.h"\n',
    "client/src/viewmodel/model.h": '#include "os/linux/preview.h"\n',
    "client/src/os/linux/preview.h": "",
    "tests/camera/tst_camera.cpp": "\n" * 1000,
}


def run(files):
    """The checker's exit status and output over CLEAN changed by `files` (None removes a file)."""
    with tempfile.TemporaryDirectory() as root:
        for name, text in {**CLEAN, **files}.items():
            if text is None:
                continue
            path = Path(root) / name
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_text(text)
        done = subprocess.run([sys.executable, CHECKER, "--root", root], capture_output=True, text=True)
        return done.returncode, done.stdout


class CheckLayering(unittest.TestCase):
    def test_clean_tree_passes(self):
        self.assertEqual(run({}), (0, ""))

    def test_each_breach_is_named(self):
        cases = [
            ("an include of a folder above",
             {"norvamd/src/usb/hidcontroller.cpp": '#include "registry/deviceregistry.h"\n'},
             ['norvamd/src: usb/ includes registry/, a folder above it '
              '(norvamd/src/usb/hidcontroller.cpp: "registry/deviceregistry.h")']),
            ("two folders that include each other",
             {"norvamd/src/fencing/fencechannel.h": '#include "camera/cameradevice.h"\n'},
             ['norvamd/src: camera/ and fencing/ include each other (norvamd/src/camera/cameradevice.h: '
              '"fencing/fencechannel.h"; norvamd/src/fencing/fencechannel.h: "camera/cameradevice.h")',
              "norvamd/src: fencing/ includes camera/, a folder above it"]),
            ("a public header of a higher folder",
             {"norvamd/src/camera/cameradevice.h": '#include "norvamd/devicecontroller.h"\n'},
             ["norvamd/src: camera/ includes controller/, a folder above it "
              '(norvamd/src/camera/cameradevice.h: "norvamd/devicecontroller.h")']),
            ("a public header that includes an internal one",
             {"norvamd/include/norvamd/devicecontroller.h": '#include "registry/deviceregistry.h"\n'},
             ['norvamd/include/norvamd/devicecontroller.h: a public header includes the internal '
              '"registry/deviceregistry.h"']),
            ("a public header no folder claims",
             {"norvamd/include/norvamd/stray.h": ""},
             ["norvamd/include/norvamd/stray.h: a public header that no folder of the library claims"]),
            ("a library folder without a place",
             {"norvamd/src/stray/stray.cpp": ""},
             ["norvamd/src/stray/stray.cpp: its folder stray/ has no place in the library's layers"]),
            ("the program including an internal header",
             {"client/src/viewmodel/model.h": '#include "camera/cameradevice.h"\n'},
             ['client/src/viewmodel/model.h: includes the device library\'s internal "camera/cameradevice.h"']),
            ("the program's lower folder including a higher one",
             {"client/src/os/linux/preview.h": '#include "viewmodel/model.h"\n'},
             ["client/src: os/linux/ and viewmodel/ include each other",
              "client/src: os/linux/ includes viewmodel/, a folder above it "
              '(client/src/os/linux/preview.h: "viewmodel/model.h")']),
            ("a program folder without a place, and an include of it",
             {"client/src/stray/stray.h": "",
              "client/src/viewmodel/model.h": '#include "os/linux/preview.h"\n#include "stray/stray.h"\n'},
             ["client/src/stray/stray.h: its folder stray/ has no place in the program's layers"]),
            ("a source file above 1,000 lines",
             {"tests/camera/tst_camera.cpp": "\n" * 1001, "client/qml/Long.qml": "\n" * 1200},
             ["tests/camera/tst_camera.cpp: 1001 lines, more than 1000",
              "client/qml/Long.qml: 1200 lines, more than 1000"]),
        ]
        for name, files, expected in cases:
            with self.subTest(name):
                status, output = run(files)
                self.assertEqual(status, 1, output)
                lines = output.splitlines()
                self.assertEqual(lines[-1], f"{len(lines) - 1} breach(es) of the layering; "
                                            "the layers are written in scripts/check-layering")
                for line in expected:
                    self.assertTrue(any(printed.startswith(line) for printed in lines), (line, output))
                self.assertEqual(len(lines) - 1, len(expected), output)


if __name__ == "__main__":
    CHECKER = sys.argv.pop(1)
    unittest.main()
