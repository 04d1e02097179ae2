"""The cluster driver against one tallyvane-count run over the same files.

One Dask cluster, started here, serves most cases through its address; its
workers get this package only as the driver ships it. The case of a worker
killed mid-count starts its own local cluster through the driver."""

import base64
import json
import logging
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
import warnings

import distributed

import support
from support import run_counter, run_driver

TEMP = None
LOGS = None
CLUSTER = None


def setUpModule():
    global TEMP, LOGS, CLUSTER
    # This Dask's own use of the event loop, not a fault of the tests.
    warnings.filterwarnings("ignore", category=DeprecationWarning, module="tornado")
    TEMP = tempfile.mkdtemp(prefix="tallyvane-cluster-test-")
    LOGS = support.make_logs(os.path.join(TEMP, "logs"))
    with open(os.path.join(TEMP, "crawlers.txt"), "wb") as f:
        f.write(support.CRAWLER_LIST)
    CLUSTER = distributed.LocalCluster(n_workers=2,
                                       threads_per_worker=1,
                                       processes=True,
                                       dashboard_address=None,
                                       silence_logs=logging.ERROR)


def tearDownModule():
    if CLUSTER is not None:
        CLUSTER.close()
    shutil.rmtree(TEMP, ignore_errors=True)


def write_ini(path, entries):
    with open(path, "wb") as f:
        f.write(b"[General]\n" + b"".join(b"%s=%s\n" % (k.encode(), v.encode()) for k, v in entries))


class Driver(unittest.TestCase):

    def setUp(self):
        self.work = tempfile.mkdtemp(dir=TEMP, prefix="case-")
        shutil.copytree(LOGS, os.path.join(self.work, "logs"), symlinks=True)
        shutil.copy(os.path.join(TEMP, "crawlers.txt"), self.work)
        self.absent_ini = os.path.join(self.work, "settings", "absent.ini")

    def cluster(self, args, **kw):
        return run_driver(args, self.work, CLUSTER.scheduler_address, **kw)

    def assertSameRun(self, cluster_run, one_run):
        self.assertEqual(one_run.returncode, 0, one_run.stderr)
        self.assertEqual((cluster_run.returncode, cluster_run.stderr), (0, b""))
        self.assertEqual(cluster_run.stdout, one_run.stdout)

    def test_output_equals_one_run(self):
        ini_rules = os.path.join(self.work, "rules.ini")
        write_ini(ini_rules, [("Status", "2xx"), ("Nocrawlers", "1"), ("Crawlerlist", "crawlers.txt"),
                              ("Exclude1", "mirror-check")])
        absent = ["--ini", self.absent_ini]
        # (what, the options of both runs, the driver's GLOBs)
        cases = [
            ("json", ["--json"] + absent, ["logs/"]),
            ("text and report page", ["--by", "day", "--report", "page.html"] + absent, ["logs/*"]),
            ("rule options", ["--json", "--status", "200", "--no-crawlers", "--exclude", "mirror-check"] + absent,
             ["logs"]),
            ("settings file's rules and crawler list", ["--json", "--ini", ini_rules], ["logs/"]),
            ("match texts and range", ["--json", "--match1", "GET", "--match2", "vadevid", "--since", "2009-05-03",
                                       "--until", "2009-05-20"] + absent, ["logs/*"]),
            ("csv by month", ["--csv", "--by", "month"] + absent, ["logs/"]),
        ]
        pages = [os.path.join(self.work, p) for p in ("page.html", "one-page.html")]
        for what, both, globs in cases:
            with self.subTest(what):
                for page in pages:
                    if os.path.exists(page):
                        os.remove(page)
                one = run_counter(["--folder", "logs/", "--mask", "*", "--no-save", "--all"] +
                                  [a if a != "page.html" else "one-page.html" for a in both], self.work)
                got = self.cluster(["--files", *globs, "--piece-size", support.SMALL_PIECES, "--no-save"] + both)
                self.assertSameRun(got, one)
                if "--report" in both:
                    with open(pages[0], "rb") as a, open(pages[1], "rb") as b:
                        self.assertEqual(a.read(), b.read())
        self.assertFalse(os.path.exists(os.path.dirname(self.absent_ini)), "a --no-save count wrote settings")

    def test_the_fixture_shows_what_it_is_for(self):
        # Without these, the equality above would prove less than it seems.
        one = run_counter(["--folder", "logs/", "--mask", "*", "--no-save", "--all", "--json", "--ini", self.absent_ini,
                           "--status", "200", "--no-crawlers", "--exclude", "mirror-check"], self.work)
        doc = json.loads(one.stdout)
        self.assertTrue(all(doc["left_out"][k] > 0 for k in ("excluded", "status", "crawlers", "unreadable")), doc)
        self.assertGreater(doc["undated"], 0)
        names = {f["name"]: f["hits"] for f in doc["files"]}
        self.assertIn("caf\ufffd.log", names)
        sizes = {n: os.path.getsize(os.path.join(LOGS, n)) for n in ("large.log", "large-ended.log")}
        self.assertTrue(all(s > 10 * int(support.SMALL_PIECES) for s in sizes.values()), sizes)
        # The byte 26 of a large file ends it for the count.
        with open(os.path.join(LOGS, "large-ended.log"), "rb") as f:
            hit_lines = f.read().count(b"vadevid.exe/ HTTP")
        self.assertLess(0, names["large-ended.log"])
        self.assertLess(names["large-ended.log"], hit_lines // 2)

    def test_globs_in_order_each_file_once(self):
        os.makedirs(os.path.join(self.work, "more"))
        with open(os.path.join(self.work, "more", "extra.LOG"), "wb") as f:
            f.write(b'1.2.3.4 - - [02/Jun/2009:10:00:00 -0700] "GET /files/vadevid.exe/ HTTP/1.1" 200 5\n')
        os.symlink(os.path.join("..", "logs", "crlf.log"), os.path.join(self.work, "more", "link.log"))

        def listed(folder, mask):
            doc = json.loads(run_counter(["--folder", folder, "--mask", mask, "--list", "--json"], self.work).stdout)
            return [base64.b64decode(f["name_base64"]) if "name_base64" in f else f["name"].encode()
                    for f in doc["files"]]

        # One folder: the names a run over it shows.
        logs_log = listed("logs/", "*.log")
        rest = [n for n in listed("logs/", "*") if n not in logs_log]
        one = run_counter(["--folder", "logs/", "--json", "--no-save", "--all", "--ini", self.absent_ini] +
                          [a for n in [b"crlf.log"] + [n for n in logs_log if n != b"crlf.log"] + rest
                           for a in ("--file", n)], self.work)
        got = self.cluster(["--files", "logs/crlf.log", "logs/*.log", "l?gs/", "--json", "--no-save", "--ini",
                            self.absent_ini])
        self.assertSameRun(got, one)
        # Several folders: the paths as listed; a link to a file counted
        # already is not counted again, a folder is not a file of its parent.
        more = [n for n in listed("more/", "*.log") if n != b"link.log"]
        self.assertIn(b"extra.LOG", more)
        one = run_counter(["--json", "--no-save", "--all", "--ini", self.absent_ini, "--file", "logs/crlf.log"] +
                          [a for n in more for a in ("--file", b"more/" + n)], self.work)
        got = self.cluster(["--files", "logs/crlf.log", "m*/*.log", "--json", "--no-save", "--ini", self.absent_ini])
        self.assertSameRun(got, one)

    def test_files_named_one_by_one(self):
        # As a shell expands logs/*: the names are listed together, not in a
        # run of the counter each.
        names = sorted(os.listdir(os.path.join(self.work.encode(), b"logs")))
        listings = os.path.join(self.work, "listings")
        wrapper = support.write_script(
            os.path.join(self.work, "counter-noting-listings"),
            'case " $* " in *" --list "*) echo >> "%s";; esac\nexec "%s" "$@"\n' % (listings, support.COUNTER))
        one = run_counter(["--folder", "logs/", "--json", "--no-save", "--all", "--ini", self.absent_ini] +
                          [a for n in names for a in (b"--file", n)], self.work)
        globs = [b"logs/" + n for n in names]
        got = self.cluster(["--files", *globs, "--json", "--no-save", "--ini", self.absent_ini], counter=wrapper)
        self.assertSameRun(got, one)
        with open(listings) as f:
            self.assertEqual(f.read(), "\n")

    def test_a_driver_killed_while_showing_leaves_no_file(self):
        tmp = os.path.join(self.work, "tmp")
        os.makedirs(tmp)
        wrapper = support.write_script(
            os.path.join(self.work, "counter-killing-the-driver"),
            'case " $* " in *" --results="*) kill -TERM $PPID;; esac\nexec "%s" "$@"\n' % support.COUNTER)
        got = self.cluster(["--files", "logs/", "--json", "--no-save", "--ini", self.absent_ini],
                           counter=wrapper,
                           env={"TMPDIR": tmp})
        self.assertEqual(got.returncode, -signal.SIGTERM, got.stderr)
        self.assertEqual(os.listdir(tmp), [])

    def test_no_files(self):
        one = run_counter(["--folder", "logs/", "--mask", "*.none", "--no-save", "--all", "--ini", self.absent_ini],
                          self.work)
        got = self.cluster(["--files", "logs/*.none", "nowhere/*/x", "--no-save", "--ini", self.absent_ini])
        self.assertSameRun(got, one)
        self.assertIn(b"No files matching", got.stdout)

    def test_failing_files(self):
        bad = os.path.join(self.work, "bad")
        os.makedirs(os.path.join(bad, "sub"))
        os.mkfifo(os.path.join(bad, "pipe.log"))
        for name in ("good-1.log", "good-2.log", "good-3.log"):
            shutil.copy(os.path.join(LOGS, "crlf.log"), os.path.join(bad, name))
        with open(os.path.join(LOGS, "rotated.log.1.gz"), "rb") as f:
            gz = f.read()
        with open(os.path.join(bad, "damaged.gz"), "wb") as f:
            f.write(gz[:40] + bytes(b ^ 0x55 for b in gz[40:80]) + gz[80:])
        with open(os.path.join(bad, "short.gz"), "wb") as f:
            f.write(gz[:len(gz) // 2])
        failing = {"sub", "pipe.log", "damaged.gz", "short.gz"}
        doc = json.loads(run_counter(["--folder", "bad/", "--mask", "*", "--list", "--json"], self.work).stdout)
        order = [f["name"] for f in doc["files"]]
        self.assertEqual(failing & set(order), failing)
        first = next(n for n in order if n in failing)
        alone = run_counter(["--folder", "bad/", "--file", first, "--no-save", "--all", "--ini", self.absent_ini],
                            self.work)
        self.assertEqual(alone.returncode, 1)
        message = alone.stderr.strip().split(b"\n")[-1].replace(b"tallyvane-count: ", b"", 1)
        saving_ini = os.path.join(self.work, "tally", "t.ini")
        os.makedirs(os.path.dirname(saving_ini))
        # All files in one task (found again one by one: a good file first, so
        # that the failing one is not the task's first), and a task per file.
        for piece_size in ("1048576", "1000"):
            with self.subTest(piece_size=piece_size):
                got = self.cluster(
                    ["--files", "bad/good-1.log", "bad/", "--piece-size", piece_size, "--save", "--ini", saving_ini])
                self.assertEqual(got.returncode, 1, got.stderr)
                self.assertEqual(got.stdout, b"")
                self.assertEqual(got.stderr, b"tallyvane_cluster: bad/" + first.encode() + b": " + message + b"\n")
                self.assertEqual(os.listdir(os.path.dirname(saving_ini)), [])

    def test_save_commits_once(self):
        ini = os.path.join(self.work, "tally", "Tallyvane.ini")
        os.makedirs(os.path.dirname(ini))
        got = self.cluster(["--files", "logs/", "--piece-size", support.SMALL_PIECES, "--json", "--save", "--ini", ini])
        self.assertEqual(got.returncode, 0, got.stderr)
        doc = json.loads(got.stdout)
        self.assertTrue(doc["saved"])
        self.assertEqual(doc["saved_after"]["count"], doc["total"])
        now = json.loads(run_counter(["--ini", ini, "--no-save", "--all", "--stdin", "--json"], self.work).stdout)
        self.assertEqual(now["saved_before"], {"date": doc["latest_date"], "count": doc["total"]})
        history = json.loads(run_counter(["--ini", ini, "--history", "--json"], self.work).stdout)
        self.assertEqual((history["days"], history["undated"]), (doc["days"], doc["undated"]))

    def test_refused(self):
        once = os.path.join(self.work, "once.ini")
        write_ini(once, [("Onceaday", "1")])
        # (arguments, exit status, a text of the message)
        cases = [
            (["--files", "logs/", "--once-a-day"], 2, b"--once-a-day is not counted across a cluster"),
            (["--files", "logs/", "--ini", once], 1, b"--rules-off"),
            (["--files", "logs/", "--piece-size", "0"], 2, b"--piece-size"),
            (["--files", "logs/", "--new-only"], 2, b"--new-only"),
            (["--files", "logs/", "--since", "2009-13-01"], 2, b"YYYY-MM-DD"),
            (["--files", "logs/", "--crawler-list", "crawlers.txt"], 2, b"--no-crawlers"),
            (["--files", "logs/", "--no-crawlers", "--crawler-list", "missing.txt"], 1, b"missing.txt"),
            (["--files", "logs/", "--json", "--csv"], 2, b"--csv"),
        ]
        for args, status, text in cases:
            with self.subTest(args=args):
                # The scheduler is never reached: bad usage is found first.
                got = run_driver(args, self.work, "tcp://127.0.0.1:1")
                self.assertEqual(got.returncode, status, got.stderr)
                self.assertIn(text, got.stderr)
                self.assertEqual(got.stdout, b"")
        got = run_driver(["--files", "logs/", "--no-save"], self.work, "local:0")
        self.assertEqual(got.returncode, 2)


class WorkerKilled(unittest.TestCase):
    """A counter that kills the worker process running it (only a worker
    passes --jobs=1), on local clusters the driver starts."""

    def setUp(self):
        self.work = tempfile.mkdtemp(dir=TEMP, prefix="killed-")
        shutil.copytree(LOGS, os.path.join(self.work, "logs"))
        self.ini = os.path.join(self.work, "absent.ini")

    def killer(self, pattern, kill):
        return support.write_script(os.path.join(self.work, "counter-killing-its-worker"),
                                    'case " $* " in %s) %s;; esac\nexec "%s" "$@"\n' % (pattern, kill, support.COUNTER))

    def test_a_worker_killed_once_changes_nothing(self):
        # The killed worker's counter goes with it (here it would sleep on),
        # and leaves no file behind.
        mark = os.path.join(self.work, "killed")
        tmp = os.path.join(self.work, "tmp")
        os.makedirs(tmp)
        wrapper = self.killer('*" --jobs=1 "*',
                              'mkdir "%s" 2>/dev/null && { echo $$ > "%s/pid"; kill -9 $PPID; exec sleep 600; }' %
                              (mark, mark))
        rules = ["--no-crawlers", "--crawler-list", os.path.join(TEMP, "crawlers.txt")]
        both = ["--json", "--no-save", "--ini", self.ini] + rules
        one = run_counter(["--folder", "logs/", "--mask", "*", "--all"] + both, self.work)
        got = run_driver(
            ["--files", "logs/", "--piece-size", support.SMALL_PIECES] + both,
            self.work,
            "local:2",
            counter=wrapper,
            env={"TMPDIR": tmp})
        self.assertTrue(os.path.isdir(mark), "no worker was killed")
        with open(os.path.join(mark, "pid")) as f:
            orphan = int(f.read())
        self.addCleanup(lambda: support.running(orphan) and os.kill(orphan, signal.SIGKILL))
        self.assertEqual(got.returncode, 0, got.stderr)
        self.assertEqual(got.stdout, one.stdout)
        self.assertFalse(support.running(orphan), "the killed worker's counter runs on")
        self.assertEqual([n for n in os.listdir(tmp) if n.startswith("tallyvane-")], [])

    def test_a_file_that_kills_every_worker_fails_the_count(self):
        wrapper = self.killer('*" --jobs=1 "*" --file=crlf.log "*', "kill -9 $PPID")
        got = run_driver(["--files", "logs/", "--piece-size", "1000", "--json", "--save", "--ini", self.ini],
                         self.work, "local:2", counter=wrapper)
        self.assertEqual((got.returncode, got.stdout), (1, b""), got.stderr)
        self.assertEqual(got.stderr, b"tallyvane_cluster: logs/crlf.log: every worker process that counted this task "
                         b"died before it finished\n")
        self.assertFalse(os.path.exists(self.ini))



class SchedulerLost(unittest.TestCase):
    """A scheduler of its own, killed while it runs the count."""

    def stop(self, process):
        if process.poll() is None:
            process.terminate()
            process.wait()

    def test_the_scheduler_killed_mid_count(self):
        work = tempfile.mkdtemp(dir=TEMP, prefix="lost-")
        shutil.copytree(LOGS, os.path.join(work, "logs"))
        where = os.path.join(work, "scheduler.json")
        quiet = {"stdout": subprocess.DEVNULL, "stderr": subprocess.DEVNULL}
        scheduler = subprocess.Popen([
            sys.executable, "-m", "distributed.cli.dask_scheduler", "--host", "127.0.0.1", "--port", "0",
            "--no-dashboard", "--scheduler-file", where
        ], **quiet)
        self.addCleanup(self.stop, scheduler)
        worker = subprocess.Popen([
            sys.executable, "-m", "distributed.cli.dask_worker", "--scheduler-file", where, "--nworkers", "1",
            "--nthreads", "1", "--no-dashboard"
        ], **quiet)
        self.addCleanup(self.stop, worker)
        while not os.path.exists(where) and scheduler.poll() is None:
            time.sleep(0.1)
        with open(where) as f:
            address = json.load(f)["address"]
        wrapper = support.write_script(
            os.path.join(work, "counter-killing-the-scheduler"),
            'case " $* " in *" --jobs=1 "*) kill -9 %d; exec sleep 600;; esac\nexec "%s" "$@"\n' %
            (scheduler.pid, support.COUNTER))
        ini = os.path.join(work, "t.ini")
        got = run_driver(["--files", "logs/", "--save", "--ini", ini], work, address, counter=wrapper)
        self.assertEqual((got.returncode, got.stdout), (1, b""), got.stderr)
        self.assertEqual(
            got.stderr, b"tallyvane_cluster: the scheduler at " + address.encode() +
            b" lost this count's tasks (it stopped, restarted, or could not be reached); nothing was counted\n")
        self.assertFalse(os.path.exists(ini))


if __name__ == "__main__":
    unittest.main()
