"""The map step, run on a worker: one tallyvane-count run over a task's files.

This module uses the standard library only. The driver ships it by value with
each task, so a worker needs Dask and tallyvane-count, not this package.

A task is a dict:
  counter   the tallyvane-count to run (bytes; a bare name is found on PATH)
  options   the rule, match and range options, the same for every task (bytes)
  crawlers  the crawler list's bytes, or None when crawlers are not left out
  folder    the absolute folder with its trailing "/" (bytes)
  names     the files in that folder, in order (bytes)
  piece     b"START:END" or b"START:" for a piece of the single file, or None

It returns one of
  {"hits": [per file], "days": {date: hits}, "undated": n, "latest": date or
   None, "left_out": {rule: n}, "ends_file": bool}
  {"failed": position of the failing file in names, "message": bytes}
A failure the counter reports (exit status 1 or 2) is the file's own and comes
back as a result, since counting it again would fail again. A counter that was
killed, stopped, or could not be started raises, so that the scheduler runs
the task again.
"""

import contextlib
import json
import os
import signal
import socket
import subprocess
import tempfile

_PREFIX = b"tallyvane-count: "
_LEFT_OUT = ("excluded", "status", "crawlers", "repeats", "unreadable")

# A settings file that cannot exist: /dev/null is no folder. With --no-save it
# is neither read nor created, so the worker's own settings never change a count.
_ABSENT_INI = b"/dev/null/absent.ini"


def _dies_with_worker():
    """On Linux, the counter is killed when the worker process dies (killed,
    or stopped with its cluster), rather than counting on for no one. Made on
    the worker: what it holds is not sent with a task."""
    if os.uname().sysname != "Linux":
        return None
    try:
        import ctypes

        prctl = ctypes.CDLL(None, use_errno=True).prctl
    except (ImportError, OSError, AttributeError):
        return None
    pr_set_pdeathsig = 1

    def arm():
        prctl(pr_set_pdeathsig, int(signal.SIGKILL), 0, 0, 0)

    return arm


@contextlib.contextmanager
def memory_file(name, data):
    """`data` as a file that a child process opens by its path: a memory file
    passed to it, so that nothing is left behind whoever is killed. Yields
    (path, fds to pass), or None where the system has no memory files."""
    if not (hasattr(os, "memfd_create") and os.path.isdir("/proc/self/fd")):
        yield None
        return
    fd = os.memfd_create(name)
    try:
        written = 0
        while written < len(data):
            written += os.write(fd, data[written:])
        yield b"/proc/self/fd/%d" % fd, (fd,)
    finally:
        os.close(fd)


@contextlib.contextmanager
def _crawler_list(crawlers):
    """The crawler list as a file for the counter: a memory file where the
    system has them, else a temporary file. Yields (path or None, fds to
    pass)."""
    if crawlers is None:
        yield None, ()
        return
    with memory_file("tallyvane-crawlers", crawlers) as held:
        if held is not None:
            yield held
            return
    with tempfile.TemporaryDirectory(prefix="tallyvane-cluster-") as tmp:
        path = os.path.join(os.fsencode(tmp), b"crawlers.txt")
        with open(path, "wb") as f:
            f.write(crawlers)
        yield path, ()


def _run(counter, argv, fds=()):
    try:
        done = subprocess.run([counter, *argv],
                              stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE,
                              pass_fds=fds,
                              preexec_fn=_dies_with_worker(),
                              check=False)
    except OSError as e:
        raise RuntimeError("%s could not be started on %s: %s" %
                           (os.fsdecode(counter), socket.gethostname(), e.strerror or e)) from None
    if done.returncode < 0:
        try:
            name = signal.Signals(-done.returncode).name
        except ValueError:
            name = "signal %d" % -done.returncode
        raise RuntimeError("tallyvane-count was killed by %s on %s" % (name, socket.gethostname()))
    if done.returncode == 130:
        raise RuntimeError("tallyvane-count was stopped on %s" % socket.gethostname())
    return done


def _message(done):
    """The counter's own message: the last line of its standard error."""
    lines = [line for line in done.stderr.splitlines() if line.strip()]
    if not lines:
        return b"tallyvane-count ended with exit status %d and no message" % done.returncode
    line = lines[-1]
    return line[len(_PREFIX):] if line.startswith(_PREFIX) else line


def _failure(position, message):
    return {"failed": position, "message": message}


def _result(done, count, piece):
    """The document of a run that completed, or a failure when it is not one."""
    try:
        doc = json.loads(done.stdout)
        files = doc["files"]
        if len(files) != count:
            return _failure(0, b"tallyvane-count counted %d files instead of %d" % (len(files), count))
        result = {
            "hits": [int(f["hits"]) for f in files],
            "days": {str(d["date"]): int(d["hits"]) for d in doc["days"]},
            "undated": int(doc["undated"]),
            "latest": doc["latest_date"],
            "left_out": {k: int(doc["left_out"][k]) for k in _LEFT_OUT},
            "ends_file": False,
        }
        if piece is not None:
            result["ends_file"] = doc["ends_file"] is True
        return result
    except (ValueError, KeyError, TypeError) as e:
        return _failure(0, ("tallyvane-count wrote no result this program can read (%s)" % e).encode())


def _sum(results):
    total = {"hits": [], "days": {}, "undated": 0, "latest": None, "left_out": dict.fromkeys(_LEFT_OUT, 0)}
    for r in results:
        total["hits"] += r["hits"]
        for day, hits in r["days"].items():
            total["days"][day] = total["days"].get(day, 0) + hits
        total["undated"] += r["undated"]
        if r["latest"] is not None and (total["latest"] is None or r["latest"] > total["latest"]):
            total["latest"] = r["latest"]
        for k in _LEFT_OUT:
            total["left_out"][k] += r["left_out"][k]
    total["ends_file"] = False
    return total


def count_task(task):
    with _crawler_list(task["crawlers"]) as (crawlers, fds):
        return _count(task, crawlers, fds)


def _count(task, crawlers, fds):
    argv = [b"--ini=" + _ABSENT_INI, b"--no-save", b"--all", b"--rules-off"]
    argv += task["options"]
    if crawlers is not None:
        argv += [b"--no-crawlers", b"--crawler-list=" + crawlers]
    argv += [b"--json", b"--jobs=1", b"--folder=" + task["folder"]]
    names = task["names"]
    piece = [b"--piece=" + task["piece"]] if task["piece"] is not None else []
    done = _run(task["counter"], argv + [b"--file=" + n for n in names] + piece, fds)
    if done.returncode == 0:
        return _result(done, len(names), task["piece"])
    if len(names) == 1:
        return _failure(0, _message(done))
    # The message does not name the file: count the files one by one up to
    # the one that fails.
    results = []
    for position, name in enumerate(names):
        one = _run(task["counter"], argv + [b"--file=" + name], fds)
        if one.returncode != 0:
            return _failure(position, _message(one))
        result = _result(one, 1, None)
        if "failed" in result:
            return _failure(position, result["message"])
        results.append(result)
    # Each file counted on its own although the batch failed (a file that
    # changed meanwhile): these runs are the files' results.
    return _sum(results)
