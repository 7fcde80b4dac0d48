"""Every program of a sanitizer build carries the list of third-party leaks the project
cannot mend (cmake/lsan-suppressions.txt), so that its leak check passes over them however
the program is started (make run, by hand, by Sorvic) and a leak report means a fault of ours."""
import mmap
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from dorvex import BIN_DIR  # noqa: E402

LIST = os.path.join(os.path.dirname(__file__), "../../cmake/lsan-suppressions.txt")
# The programs that load the desktop's libraries (Qt with D-Bus under a display).
PROGRAMS = ("Dorvex", "Admin", "Sorvic", "Initializers")


class LeakSuppressionsTest(unittest.TestCase):
    def test_each_program_carries_the_whole_list(self):
        with open(LIST, "rb") as f:
            text = f.read()
        entries = [line for line in text.splitlines() if line.startswith(b"leak:")]
        self.assertIn(b"leak:libdbus-1.so", entries)
        for program in PROGRAMS:
            with self.subTest(program=program):
                with open(os.path.join(BIN_DIR, program), "rb") as f, \
                        mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ) as binary:
                    if binary.find(b"__asan_init") < 0:
                        self.skipTest("not a sanitizer build")
                    # The list is compiled in as one text, as the file has it.
                    self.assertGreaterEqual(binary.find(text), 0, program)


if __name__ == "__main__":
    unittest.main()
