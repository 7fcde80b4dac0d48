"""Dorvex with an unknown switch shows its usage text and starts nothing."""
import sys
import unittest

sys.path.insert(0, __import__("os").path.dirname(__file__))
from dorvex import ProgramFolder  # noqa: E402


class UsageTest(unittest.TestCase):
    def test_unknown_switch_prints_usage(self):
        folder = ProgramFolder()
        try:
            result = folder.run("/nonsense")
            self.assertIn(b"Usage", result.stdout + result.stderr)
        finally:
            folder.cleanup()


if __name__ == "__main__":
    unittest.main()
