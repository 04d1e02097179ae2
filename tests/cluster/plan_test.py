"""The tasks a count is cut into: every file covered once, in order, and a
piece size far too small for the files still making a bounded number of
tasks."""

import os
import sys
import unittest

sys.path.insert(0, os.environ.get("TALLYVANE_CLUSTER_PACKAGE", ""))

from tallyvane_cluster.files import LogFile  # noqa: E402
from tallyvane_cluster.plan import PIECES_PER_THREAD, plan  # noqa: E402


def log(size, fmt="plain", folder=b"/logs/"):
    return LogFile(folder, folder, b"f", size, fmt)


class Plan(unittest.TestCase):

    def test_tasks_cover_the_files_in_order(self):
        # (what, files, piece size, worker threads)
        cases = [
            ("whole files in groups", [log(10), log(20), log(0), log(None, None)], 1 << 20, 2),
            ("one large file in pieces", [log(10_000)], 1000, 2),
            ("a large file among small ones", [log(5), log(10_000), log(7), log(9_000, "gzip")], 1000, 4),
            ("a piece size of one byte", [log(1_000_000), log(3)], 1, 2),
            ("several large files, one byte", [log(400_000), log(300_000), log(2)], 1, 3),
        ]
        for what, files, piece_size, threads in cases:
            with self.subTest(what):
                tasks = plan(files, piece_size, threads)
                self.assertEqual([i for t in tasks for i in t.files if t.piece is None or t.piece.startswith(b"0:")],
                                 list(range(len(files))))
                pieces = [t for t in tasks if t.piece is not None]
                self.assertLessEqual(len(pieces), PIECES_PER_THREAD * threads)
                for i in {t.files[0] for t in pieces}:
                    bounds = [t.piece.split(b":") for t in pieces if t.files == [i]]
                    # From 0, each piece starting where the last ended, the
                    # last running to the file's end.
                    self.assertEqual(bounds[0][0], b"0")
                    self.assertEqual([b[0] for b in bounds[1:]], [b[1] for b in bounds[:-1]])
                    self.assertEqual(bounds[-1][1], b"")
                    self.assertGreater(len(bounds), 2)


if __name__ == "__main__":
    unittest.main()
