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

import json
import os
import signal
import socket
import subprocess
import tempfile

_PREFIX = b"tallyvane-count: "
_LEFT_OUT = ("excluded", "status", "crawlers", "repeats", "unreadable")


def _run(counter, argv):
    try:
        done = subprocess.run([counter, *argv],
                              stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE,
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
    with tempfile.TemporaryDirectory(prefix="tallyvane-cluster-") as tmp:
        tmp = os.fsencode(tmp)
        # A settings file that does not exist is neither read nor created with
        # --no-save, so the worker's own settings never change a count.
        argv = [b"--ini=" + tmp + b"/absent.ini", b"--no-save", b"--all", b"--rules-off"]
        argv += task["options"]
        if task["crawlers"] is not None:
            crawlers = tmp + b"/crawlers.txt"
            with open(crawlers, "wb") as f:
                f.write(task["crawlers"])
            argv += [b"--no-crawlers", b"--crawler-list=" + crawlers]
        argv += [b"--json", b"--jobs=1", b"--folder=" + task["folder"]]
        names = task["names"]
        piece = [b"--piece=" + task["piece"]] if task["piece"] is not None else []
        done = _run(task["counter"], argv + [b"--file=" + n for n in names] + piece)
        if done.returncode == 0:
            return _result(done, len(names), task["piece"])
        if len(names) == 1:
            return _failure(0, _message(done))
        # The message does not name the file: count the files one by one up to
        # the one that fails.
        results = []
        for position, name in enumerate(names):
            one = _run(task["counter"], argv + [b"--file=" + name])
            if one.returncode != 0:
                return _failure(position, _message(one))
            result = _result(one, 1, None)
            if "failed" in result:
                return _failure(position, result["message"])
            results.append(result)
        # Each file counted on its own although the batch failed (a file that
        # changed meanwhile): these runs are the files' results.
        return _sum(results)
