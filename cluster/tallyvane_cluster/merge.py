"""The reduce step: the tasks' results folded in the listing's order.

An outcome is what a task returned (see task.py), or {"error": text} when the
task raised on every try or its workers died; an error belongs to the task's
first file and names all of its files.
"""

import bisect
from dataclasses import dataclass, field

LEFT_OUT = ("excluded", "status", "crawlers", "repeats", "unreadable")


def failed(outcome):
    return "failed" in outcome or "error" in outcome


@dataclass
class Failure:
    file: int  # the failing file's index in the listing
    message: bytes
    others: int = 0  # further files of its task the message is about too


@dataclass
class Merged:
    hits: list
    days: dict = field(default_factory=dict)
    undated: int = 0
    latest: str = None
    left_out: dict = field(default_factory=lambda: dict.fromkeys(LEFT_OUT, 0))

    def add(self, outcome, files):
        for i, hits in zip(files, outcome["hits"]):
            self.hits[i] += hits
        for day, hits in outcome["days"].items():
            self.days[day] = self.days.get(day, 0) + hits
        self.undated += outcome["undated"]
        if outcome["latest"] is not None and (self.latest is None or outcome["latest"] > self.latest):
            self.latest = outcome["latest"]
        for k in LEFT_OUT:
            self.left_out[k] += outcome["left_out"][k]


def _failure(task, outcome):
    if "error" in outcome:
        return Failure(task.files[0], outcome["error"].encode(), len(task.files) - 1)
    return Failure(task.files[outcome["failed"]], outcome["message"])


def merge(file_count, tasks, outcomes):
    """The merged results, or the first failure in the listing's order. The
    pieces of a file count in order up to and including the first that ends
    the file (a byte 26); what the later ones found, failures included, does
    not count, as a reader of the whole file never reads that far."""
    merged = Merged([0] * file_count)
    ended = set()
    for task, outcome in zip(tasks, outcomes):
        if task.piece is not None and task.files[0] in ended:
            continue
        if failed(outcome):
            return _failure(task, outcome)
        merged.add(outcome, task.files)
        if task.piece is not None and outcome["ends_file"]:
            ended.add(task.files[0])
    return merged


class Watch:
    """Follows the outcomes as they arrive, in any order, to tell as early as
    possible which tasks are no longer needed: those after a file whose
    failure is certain (a whole file's, or a piece's whose earlier pieces have
    all been counted without ending the file). Linear in the tasks overall."""

    def __init__(self, tasks):
        self.tasks = tasks
        self.outcomes = [None] * len(tasks)
        self.first_file = [t.files[0] for t in tasks]
        self.needed = len(tasks)  # tasks from this index on are not needed
        self.done_needed = 0
        self.file_pieces = {}
        for i, t in enumerate(tasks):
            if t.piece is not None:
                self.file_pieces.setdefault(t.files[0], []).append(i)
        self.scanned = dict.fromkeys(self.file_pieces, 0)

    def complete(self):
        return self.done_needed == self.needed

    def record(self, index, outcome):
        """Takes a task's outcome; returns the indices of the tasks that are
        no longer needed because of it (those not yet done)."""
        if self.outcomes[index] is not None:
            return []
        self.outcomes[index] = outcome
        if index < self.needed:
            self.done_needed += 1
        task = self.tasks[index]
        if task.piece is not None:
            failing = self._scan_pieces(task.files[0])
        else:
            failing = _failure(task, outcome).file if failed(outcome) else None
        return [] if failing is None else self._not_needed_after(failing)

    def _scan_pieces(self, file):
        indices = self.file_pieces[file]
        k = self.scanned[file]
        failing = None
        while k < len(indices) and self.outcomes[indices[k]] is not None:
            outcome = self.outcomes[indices[k]]
            if failed(outcome):
                failing = file
            if failed(outcome) or outcome["ends_file"]:
                k = len(indices)
                break
            k += 1
        self.scanned[file] = k
        return failing

    def _not_needed_after(self, file):
        cut = bisect.bisect_right(self.first_file, file)
        if cut >= self.needed:
            return []
        dropped = range(cut, self.needed)
        self.done_needed -= sum(1 for i in dropped if self.outcomes[i] is not None)
        self.needed = cut
        return [i for i in dropped if self.outcomes[i] is None]
