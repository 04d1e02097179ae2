"""The reduce step on made-up task outcomes: which failure stands, which
pieces count, and which tasks the driver may cancel as outcomes arrive in
any order. (The driver's tests check the same against real counts; failures
of later pieces of a file cannot be made there.)"""

import itertools
import os
import sys
import unittest

sys.path.insert(0, os.environ.get("TALLYVANE_CLUSTER_PACKAGE", ""))

from tallyvane_cluster.merge import Failure, Merged, Watch, merge  # noqa: E402
from tallyvane_cluster.plan import Task  # noqa: E402


def ok(hits, day="2009-05-01", ends=False, undated=0):
    return {
        "hits": hits,
        "days": {day: sum(hits) - undated} if sum(hits) - undated else {},
        "undated": undated,
        "latest": day if sum(hits) - undated else None,
        "left_out": {"excluded": 1, "status": 0, "crawlers": 2, "repeats": 0, "unreadable": 0},
        "ends_file": ends,
    }


def bad(position=0, message=b"File access denied."):
    return {"failed": position, "message": message}


# Files 0 and 1 in one task, file 2 in three pieces, file 3 alone.
TASKS = [Task([0, 1]), Task([2], b"0:10"), Task([2], b"10:20"), Task([2], b"20:"), Task([3])]


class Merge(unittest.TestCase):

    def test_outcomes_in_order(self):
        # (what, outcomes of TASKS, the merged files' hits or the failing file)
        cases = [
            ("all counted", [ok([1, 2]), ok([3]), ok([4]), ok([5]), ok([6])], [1, 2, 12, 6]),
            ("a piece ends its file", [ok([1, 2]), ok([3], ends=True), ok([4]), ok([5]), ok([6])], [1, 2, 3, 6]),
            ("failures after the end do not count", [ok([1, 2]), ok([3]), ok([4], ends=True), bad(), ok([6])],
             [1, 2, 7, 6]),
            ("a worker's death after the end neither", [ok([1, 2]), ok([3], ends=True), {"error": "died"},
                                                        {"error": "died"}, ok([6])], [1, 2, 3, 6]),
            ("a failing piece before the end", [ok([1, 2]), bad(message=b"m"), ok([4], ends=True), ok([5]), ok([6])],
             Failure(2, b"m")),
            ("the earliest failure wins", [bad(1, b"first"), bad(message=b"later"), ok([4]), ok([5]), bad()],
             Failure(1, b"first")),
            ("an error names its task's files", [{"error": "died"}, ok([3]), ok([4]), ok([5]), bad()],
             Failure(0, b"died", 1)),
        ]
        for what, outcomes, expected in cases:
            with self.subTest(what):
                got = merge(4, TASKS, outcomes)
                self.assertEqual(got.hits if isinstance(got, Merged) else got, expected)

    def test_totals(self):
        got = merge(4, TASKS, [ok([1, 2], undated=1), ok([3], "2009-05-02"), ok([4], "2009-05-01", ends=True),
                               bad(), ok([6], "2009-04-30")])
        self.assertEqual(got.days, {"2009-05-01": 2 + 4, "2009-05-02": 3, "2009-04-30": 6})
        self.assertEqual((got.undated, got.latest), (1, "2009-05-02"))
        self.assertEqual(got.left_out, {"excluded": 4, "status": 0, "crawlers": 8, "repeats": 0, "unreadable": 0})


class WatchCancels(unittest.TestCase):

    def arrive(self, outcomes, order):
        watch = Watch(TASKS)
        dropped = []
        for i in order:
            dropped += watch.record(i, outcomes[i])
        return watch, sorted(dropped)

    def test_every_order_keeps_what_the_reduce_needs(self):
        # Whatever order the outcomes arrive in, the tasks left are enough for
        # the reduce, and it finds what it finds with all of them.
        cases = [
            [ok([1, 2]), ok([3]), ok([4]), ok([5]), ok([6])],
            [ok([1, 2]), ok([3]), bad(), ok([5]), bad()],
            [ok([1, 2]), ok([3], ends=True), bad(), bad(), ok([6])],
            [bad(1), ok([3]), bad(), ok([5]), ok([6])],
            [ok([1, 2]), ok([3]), ok([4], ends=True), bad(), bad()],
        ]
        for n, outcomes in enumerate(cases):
            for order in itertools.permutations(range(len(TASKS))):
                with self.subTest(case=n, order=order):
                    watch = Watch(TASKS)
                    for i in order:
                        if i < watch.needed:
                            watch.record(i, outcomes[i])
                        if watch.complete():
                            break
                    self.assertTrue(watch.complete())
                    kept = watch.needed
                    self.assertEqual(merge(4, TASKS[:kept], watch.outcomes[:kept]), merge(4, TASKS, outcomes))

    def test_what_is_dropped_when(self):
        outcomes = [ok([1, 2]), ok([3]), bad(), ok([5]), ok([6])]
        # A failing piece drops the later files only once the pieces before
        # it are known not to end the file.
        watch, dropped = self.arrive(outcomes, [2])
        self.assertEqual((watch.needed, dropped), (5, []))
        watch, dropped = self.arrive(outcomes, [2, 1])
        self.assertEqual((watch.needed, dropped), (4, [4]))
        # A whole file's failure drops everything after its file at once; the
        # tasks before it are still needed.
        watch = Watch(TASKS)
        self.assertEqual(watch.record(0, bad(0)), [1, 2, 3, 4])
        self.assertTrue(watch.complete())


if __name__ == "__main__":
    unittest.main()
