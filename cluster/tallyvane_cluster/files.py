"""From the --files GLOBs to the files to count, in order.

Names are bytes throughout: a file name need not be text.
"""

import glob
import os
from dataclasses import dataclass

from . import counter as tc


@dataclass
class Selection:
    """One folder of a GLOB and what to take from it: the files the counter
    lists for a mask, or one named file."""
    folder: bytes  # as typed, with its trailing "/"; empty for the working folder
    mask: bytes = None
    name: bytes = None


@dataclass
class LogFile:
    folder: bytes  # as typed, with its trailing "/"; empty for the working folder
    absolute: bytes  # the folder for the workers: absolute, with its trailing "/"
    name: bytes
    size: int = None
    format: str = None

    @property
    def path(self):
        """The path as listed, as messages show it."""
        return self.folder + self.name


def split_glob(text):
    """The selections of one GLOB, with the folder and mask its "No files
    matching" line would show."""
    if os.path.isdir(text):
        folder = text if text.endswith(b"/") else text + b"/"
        return [Selection(folder, mask=b"*")], folder, b"*"
    cut = text.rfind(b"/") + 1
    folder, last = text[:cut], text[cut:]
    if os.path.lexists(text):
        return [Selection(folder, name=last)], folder, last
    if not last:
        last = b"*"  # FOLDER/ stands for the folder's files
    if glob.has_magic(folder):
        folders = sorted(f if f.endswith(b"/") else f + b"/" for f in glob.glob(folder) if os.path.isdir(f))
        return [Selection(f, mask=last) for f in folders], folder, last
    return [Selection(folder, mask=last)], folder, last


def absolute_folder(folder, cwd):
    # Joined, not normalised: "a/../b" then means what it means to the system
    # when a is a link.
    if folder.startswith(b"/"):
        return folder
    return cwd.rstrip(b"/") + b"/" + folder


# Names listed in one run of the counter: GLOBs that each name a file (a
# shell's expansion of FOLDER/*) are listed many at a time, not one run each.
LIST_NAMES = 500
LIST_BYTES = 64 << 10


def _listings(selections, cwd):
    """(selection folder, absolute folder, what to list) for the selections in
    order, consecutive named files of one folder taken together."""
    runs = []
    for sel in selections:
        absolute = absolute_folder(sel.folder, cwd)
        if sel.name is None:
            runs.append((sel.folder, absolute, [b"--mask=" + sel.mask]))
            continue
        arg = b"--file=" + sel.name
        last = runs[-1] if runs else None
        if (last is not None and last[0] == sel.folder and last[2][0].startswith(b"--file=") and
                len(last[2]) < LIST_NAMES and sum(len(a) for a in last[2]) + len(arg) <= LIST_BYTES):
            last[2].append(arg)
        else:
            runs.append((sel.folder, absolute, [arg]))
    return runs


def resolve(globs, counter):
    """The files to count: GLOBs in the order given, each in the counter's
    listing order; a file reached twice is counted at its first place only.
    Raises CounterFailed when a listing fails."""
    cwd = os.fsencode(os.getcwd())
    files, seen = [], set()
    selections = [sel for text in globs for sel in split_glob(text)[0]]
    for folder, absolute, what in _listings(selections, cwd):
        for name, size, fmt in tc.list_files(counter, absolute, what):
            real = os.path.realpath(absolute + name)
            if real in seen:
                continue
            seen.add(real)
            files.append(LogFile(folder, absolute, name, size, fmt))
    return files
