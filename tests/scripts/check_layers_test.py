#!/usr/bin/python3
"""The layer check on small trees: it must pass a clean tree and catch each kind of fault."""

import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "check-layers")

LAYERS = """low
old/part
mid other
top
"""


def write(root, path, text):
    full = os.path.join(root, path)
    os.makedirs(os.path.dirname(full), exist_ok=True)
    with open(full, "w", encoding="utf-8") as f:
        f.write(text)


class CheckLayersTest(unittest.TestCase):
    def tree(self, files):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        write(folder.name, "scripts/layers.txt", LAYERS)
        base = {
            "low/CMakeLists.txt": "dorvex_library(low LINKS Threads::Threads)\n",
            "low/low.h": "#pragma once\n",
            "mid/CMakeLists.txt": "dorvex_library(mid LINKS low)\n",
            "mid/mid.cpp": '#include "mid/mid.h"\n#include "low/low.h"\n',
            "mid/mid.h": "#pragma once\n",
            "other/CMakeLists.txt": "dorvex_library(other LINKS low)\n",
            "other/other.h": "#pragma once\n",
            "top/CMakeLists.txt": "dorvex_library(top LINKS mid)\nadd_executable(Top main.cpp)\n"
            "target_link_libraries(Top PRIVATE top)\n",
            "top/top.cpp": '#include "mid/mid.h"\n',
            # A program's main.cpp is not part of its folder's library.
            "top/main.cpp": '#include "top/top.h"\n',
        }
        base.update(files)
        for path, text in base.items():
            if text is not None:
                write(folder.name, path, text)
        return folder.name

    def run_check(self, root, *extra):
        return subprocess.run(
            [sys.executable, SCRIPT, "--root", root, "--layers", os.path.join(root, "scripts/layers.txt"), *extra],
            capture_output=True, text=True)

    def test_a_clean_tree_passes(self):
        result = self.run_check(self.tree({}))
        self.assertEqual(result.returncode, 0, result.stdout)

    def test_faults_fail(self):
        cases = [
            ("include up", {"low/low.cpp": '#include "mid/mid.h"\n'}, "upward arrow low -> mid"),
            ("link up", {"low/CMakeLists.txt": "dorvex_library(low LINKS top)\n"}, "upward arrow low -> top"),
            ("link up declared elsewhere", {"top/CMakeLists.txt": "dorvex_library(top LINKS mid)\n"
                                            "target_link_libraries(low PUBLIC mid)\n"}, "upward arrow low -> mid"),
            ("loop in one layer", {"mid/mid.cpp": '#include "other/other.h"\n',
                                   "other/other.cpp": '#include "mid/mid.h"\n'}, "loop between mid, other"),
            ("relative include up", {"low/x.cpp": '#include "../top/top.h"\n',
                                     "top/top.h": "#pragma once\n"}, "upward arrow low -> top"),
            ("folder not listed", {"new/CMakeLists.txt": "dorvex_library(new)\n"}, "new: not listed"),
        ]
        for what, files, message in cases:
            with self.subTest(what):
                result = self.run_check(self.tree(files))
                self.assertEqual(result.returncode, 1, result.stdout)
                self.assertIn(message, result.stdout)

    def test_the_split_folders_count_on_their_own(self):
        root = self.tree({
            "old/part/CMakeLists.txt": "dorvex_library(oldpart LINKS low)\n",
            "old/part/part.cpp": '#include "mid/mid.h"\n',
        })
        result = self.run_check(root)
        self.assertEqual(result.returncode, 1, result.stdout)
        self.assertIn("upward arrow old/part -> mid", result.stdout)


if __name__ == "__main__":
    unittest.main()
