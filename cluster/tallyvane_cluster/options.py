"""The command line (its --help is the user's reference)."""

import argparse
import os

DEFAULT_PIECE_SIZE = 64 << 20

DESCRIPTION = """\
Counts hits in access logs on a Dask cluster, with tallyvane-count as the map
step: each worker counts whole files, or pieces of a large plain file, and the
driver adds the results up in the listing's order. The output (result lines,
--by, --csv, --json, --report), the question "Save new values?" on a terminal,
and the save are those of one tallyvane-count run over the same files, made by
tallyvane-count itself on this machine once the counting is done: the tally is
saved once, here, never on a worker.

It always counts every line (as tallyvane-count --all): there is no counting
of only new lines, and no --once-a-day, across a cluster."""

EPILOG = """\
The rules of the settings file (--ini) apply as in tallyvane-count, each rule
option replacing its own rule; they are resolved here and sent to the workers,
with the crawler list's contents. The workers need the logs at the same
absolute paths as here (shared storage), Dask, and tallyvane-count (--counter);
not this package, nor the settings file.

Exit status: 0 when the count completed, 1 when it failed (the first failing
file in the listing's order is named, with the counter's message, and nothing
is written to standard output or saved), 2 on bad usage, 130 when stopped by
Ctrl-C."""


def _text(name):

    def check(value):
        if value == "":
            raise argparse.ArgumentTypeError("%s needs a non-empty value" % name)
        return value

    return check


def _piece_size(value):
    try:
        n = int(value, 10)
    except ValueError:
        n = 0
    if n <= 0:
        raise argparse.ArgumentTypeError("needs a number of bytes above 0, not %r" % value)
    return n


def _scheduler(value):
    if value == "local":
        return ("local", os.cpu_count() or 1)
    if value.startswith("local:"):
        count = value[len("local:"):]
        if not count.isdigit() or int(count) < 1 or int(count) > 1024:
            raise argparse.ArgumentTypeError("local:N needs a number of workers from 1 to 1024, not %r" % count)
        return ("local", int(count))
    if value == "":
        raise argparse.ArgumentTypeError("needs an address such as tcp://host:8786, or local or local:N")
    return ("address", value)


def parser():
    p = argparse.ArgumentParser(prog="python3 -m tallyvane_cluster",
                description=DESCRIPTION,
                epilog=EPILOG,
                formatter_class=argparse.RawDescriptionHelpFormatter)
    add = p.add_argument
    add("--scheduler",
        required=True,
        type=_scheduler,
        metavar="ADDRESS|local[:N]",
        help="the address of a running Dask scheduler (tcp://host:8786), or local:N to start N worker "
        "processes of one thread each on this machine for this count (local: one per core)")
    add("--files",
        required=True,
        nargs="+",
        action="extend",
        type=_text("a GLOB"),
        metavar="GLOB",
        help="the files to count, in this order: FOLDER/MASK counts the files tallyvane-count lists in FOLDER "
        "for MASK (* and ?, ASCII case-insensitive, in the counter's listing order); FOLDER may hold *, ? "
        "and [...] (Python's glob, folders taken in sorted order); a GLOB that names a file counts it alone, "
        "one that names a folder counts all its files. A file reached twice counts once, at its first "
        "place. Names in the results are those of one tallyvane-count run over the folder when all files "
        "lie in one folder, else the paths as listed")
    add("--counter",
        default="tallyvane-count",
        type=_text("--counter"),
        metavar="PATH",
        help="the tallyvane-count to run here and on every worker (default: tallyvane-count, found on PATH "
        "where it runs; a relative path is taken from this working folder)")
    add("--piece-size",
        default=DEFAULT_PIECE_SIZE,
        type=_piece_size,
        metavar="BYTES",
        help="a plain file larger than two pieces is counted as pieces of this size by several workers "
        "(larger ones when there would be more than 64 per worker thread); whole files are grouped into "
        "tasks of about this size (default: %d, 64 MiB)" % DEFAULT_PIECE_SIZE)
    add("--match1", metavar="TEXT", help="first match text (default: tallyvane-count's)")
    add("--match2", metavar="TEXT", help="second match text (default: tallyvane-count's)")
    out = p.add_mutually_exclusive_group()
    out.add_argument("--json", action="store_true", help="the results as one JSON document, as tallyvane-count")
    out.add_argument("--csv", action="store_true", help="the hits per period as CSV rows, as tallyvane-count")
    add("--by", choices=("day", "month", "year"), help="the hits per day, month or year, as tallyvane-count")
    add("--since", metavar="DAY", help="count only hits on or after DAY (YYYY-MM-DD)")
    add("--until", metavar="DAY", help="count only hits on or before DAY (YYYY-MM-DD)")
    add("--report", metavar="FILE.html", type=_text("--report"), help="also write the report page")
    add("--status", metavar="LIST", help="count only hits with a status in LIST (200,206 or 200-299 or 2xx)")
    add("--exclude", metavar="TEXT", action="append", help="leave out hit lines holding TEXT; repeatable")
    add("--no-crawlers", action="store_true", help="leave out hits of crawlers")
    add("--crawler-list", metavar="FILE", help="the crawler list for --no-crawlers, read here")
    add("--rules-off", action="store_true", help="count without the settings file's hit rules")
    add("--ini", metavar="FILE", type=_text("--ini"), help="the settings file (default: tallyvane-count's)")
    add("--ledger", metavar="FILE", type=_text("--ledger"), help="the ledger (default: tallyvane-count's)")
    # The last of the two counts, as for tallyvane-count.
    add("--save",
        dest="answer",
        action="store_const",
        const="--save",
        help="add the hits to the saved count, once, on this machine")
    add("--no-save", dest="answer", action="store_const", const="--no-save", help="save nothing")
    add("--once-a-day", action="store_true", help="refused: a visitor cannot be told apart across a cluster")
    return p


def parse(argv):
    p = parser()
    args = p.parse_args(argv)
    if args.once_a_day:
        p.error("--once-a-day is not counted across a cluster")
    return args
