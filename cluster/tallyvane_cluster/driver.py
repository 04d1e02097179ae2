"""The driver: rules probe and listing here, the counting on the cluster, the
reduce here, and the output and save by tallyvane-count here."""

import base64
import concurrent.futures
import contextlib
import json
import os
import queue
import signal
import sys
import tempfile
import time
import uuid

from . import counter as tc
from . import files as tf
from . import merge as tm
from . import options
from . import plan as tp
from . import task as tt

# How long the driver waits for a worker to appear while there is none.
NO_WORKER_SECONDS = 60

PROGRAM = b"tallyvane_cluster"


class Stop(Exception):
    """Ends the count with a message on standard error and an exit status."""

    def __init__(self, status, message):
        super().__init__(message)
        self.status = status
        self.message = message


def _shown(text):
    """Control characters show as "?" on a terminal, as tallyvane-count shows
    them, so that a name cannot act on the screen; elsewhere bytes go as they are."""
    if not sys.stderr.isatty():
        return text
    return bytes(b if 32 <= b != 127 else 63 for b in text)


def _say(message):
    sys.stderr.flush()
    sys.stderr.buffer.write(_shown(message).rstrip(b"\n") + b"\n")
    sys.stderr.buffer.flush()


def _say_raw(stderr):
    sys.stderr.flush()
    sys.stderr.buffer.write(stderr)
    sys.stderr.buffer.flush()


def _bytes(text):
    return None if text is None else os.fsencode(text)


class _Quiet:
    """While a local cluster lives, the driver's standard output and error go
    to a scratch file, and so do those of the worker processes, which inherit
    them: nothing but the counter's results may reach standard output, and a
    worker's dying words (Dask's own tracebacks when one is killed) are no
    message of this count. Every message of the driver is written after."""

    def __init__(self):
        sys.stdout.flush()
        sys.stderr.flush()
        self.saved = (os.dup(1), os.dup(2))
        self.scratch = tempfile.TemporaryFile(prefix="tallyvane-cluster-")
        os.dup2(self.scratch.fileno(), 1)
        os.dup2(self.scratch.fileno(), 2)

    def end(self):
        sys.stdout.flush()
        sys.stderr.flush()
        for fd, saved in zip((1, 2), self.saved):
            os.dup2(saved, fd)
            os.close(saved)
        self.scratch.close()


@contextlib.contextmanager
def _results_file(doc):
    """The merged results as a file for the counter: a memory file passed to it
    where the system has them, so that a driver killed meanwhile leaves no file
    behind; else a temporary file, removed after. Yields (path, fds to pass)."""
    data = json.dumps(doc, ensure_ascii=True).encode("ascii")
    with tt.memory_file("tallyvane-results", data) as held:
        if held is not None:
            yield held
            return
    path = None
    try:
        fd, path = tempfile.mkstemp(prefix="tallyvane-cluster-", suffix=".json")
        with os.fdopen(fd, "wb") as f:
            f.write(data)
    except OSError as e:
        if path is not None:
            os.unlink(path)
        raise Stop(1, ("tallyvane_cluster: cannot write the merged results to a temporary file: %s" %
                       (e.strerror or e)).encode()) from None
    try:
        yield os.fsencode(path), ()
    finally:
        os.unlink(path)


class Count:

    def __init__(self, args):
        self.args = args
        counter = os.fsencode(args.counter)
        if b"/" in counter and not counter.startswith(b"/"):
            counter = os.fsencode(os.getcwd()).rstrip(b"/") + b"/" + counter
        self.counter = counter
        self.settings = []
        if args.ini is not None:
            self.settings.append(b"--ini=" + _bytes(args.ini))
        if args.ledger is not None:
            self.settings.append(b"--ledger=" + _bytes(args.ledger))
        self.selection = []  # what narrows the hits, on the workers and in the report
        for name in ("match1", "match2", "since", "until"):
            value = getattr(args, name)
            if value is not None:
                self.selection.append(b"--%s=%s" % (name.encode(), _bytes(value)))

    def user_rules(self):
        a = self.args
        argv = []
        if a.status is not None:
            argv.append(b"--status=" + _bytes(a.status))
        for text in a.exclude or []:
            argv.append(b"--exclude=" + _bytes(text))
        if a.no_crawlers:
            argv.append(b"--no-crawlers")
        if a.crawler_list is not None:
            argv.append(b"--crawler-list=" + _bytes(a.crawler_list))
        if a.rules_off:
            argv.append(b"--rules-off")
        return argv

    def resolve_rules(self):
        """The rules as one run would count by them, and the options that
        make a worker count by them alone."""
        rules = tc.probe_rules(self.counter, self.settings + self.user_rules() + self.selection)
        if rules["once_a_day"]:
            raise Stop(
                1, b"tallyvane_cluster: the once-a-day rule is on in the settings file, and it is not counted "
                b"across a cluster; --rules-off counts without the settings file's rules")
        worker = []
        if rules["status"] is not None:
            worker.append(b"--status=" + rules["status"].encode())
        if self.args.exclude:
            excludes = [_bytes(t) for t in self.args.exclude]
        else:
            # The document holds text; an exclude text that is not UTF-8
            # would reach the workers changed.
            if any("\ufffd" in t for t in rules["exclude"]):
                raise Stop(
                    1, b"tallyvane_cluster: an exclude text of the settings file is not UTF-8 text and cannot be "
                    b"sent to the workers as it is; give the exclude texts with --exclude")
            excludes = [t.encode() for t in rules["exclude"]]
        worker += [b"--exclude=" + t for t in excludes]
        crawlers = None
        if rules["no_crawlers"]:
            path = _bytes(self.args.crawler_list) if self.args.crawler_list is not None else None
            if path is None:
                path = os.fsencode(rules["crawler_list"])
            try:
                with open(path, "rb") as f:
                    crawlers = f.read()
            except OSError as e:
                raise Stop(1, b"tallyvane_cluster: cannot read the crawler list %s: %s" %
                           (path, e.strerror.encode() if e.strerror else str(e).encode())) from None
        self.rules = rules
        self.worker_options = worker + self.selection
        self.crawlers = crawlers

    def list_files(self):
        self.files = tf.resolve([os.fsencode(g) for g in self.args.files], self.counter)
        _, self.first_folder, self.first_mask = tf.split_glob(os.fsencode(self.args.files[0]))

    # The count on the cluster.

    def connect(self):
        import logging

        # Dask's own notes (a worker restarted, a stale folder purged) would
        # only clutter the counter's messages; its errors still show. Set
        # before the import, so that the worker processes take it too.
        os.environ.setdefault("DASK_LOGGING__DISTRIBUTED", "error")
        import cloudpickle
        import distributed

        logging.getLogger("distributed").setLevel(logging.ERROR)
        cloudpickle.register_pickle_by_value(tt)
        kind, where = self.args.scheduler
        if kind == "local":
            self.quiet = _Quiet()
            try:
                self.cluster = distributed.LocalCluster(n_workers=where,
                                                        threads_per_worker=1,
                                                        processes=True,
                                                        dashboard_address=None,
                                                        silence_logs=logging.ERROR)
                self.client = distributed.Client(self.cluster)
            except Exception as e:  # noqa: BLE001 (any failure to start is reported)
                raise Stop(1, ("tallyvane_cluster: cannot start the local cluster: %s" % e).encode()) from None
            self.address = "local:%d" % where
            return
        self.cluster = None
        self.address = where
        try:
            self.client = distributed.Client(where, timeout=30)
        except Exception as e:  # noqa: BLE001
            raise Stop(1, ("tallyvane_cluster: cannot reach the scheduler at %s: %s" % (where, e)).encode()) from None
        try:
            self.client.wait_for_workers(1, timeout=NO_WORKER_SECONDS)
        except Exception:  # noqa: BLE001 (a time-out, by its type in this version or another)
            if self.client.status != "running":
                raise Stop(1, ("tallyvane_cluster: lost the connection to the scheduler at %s" %
                               where).encode()) from None
            raise Stop(1, ("tallyvane_cluster: no worker joined the scheduler at %s within %d seconds" %
                           (where, NO_WORKER_SECONDS)).encode()) from None

    def close(self):
        client, cluster = getattr(self, "client", None), getattr(self, "cluster", None)
        self.client = self.cluster = None
        try:
            if client is not None:
                client.close()
            if cluster is not None:
                cluster.close()
        except Exception:  # noqa: BLE001 (what closes badly has done its work)
            pass
        quiet, self.quiet = getattr(self, "quiet", None), None
        if quiet is not None:
            quiet.end()

    def work(self, task):
        first = self.files[task.files[0]]
        return {
            "counter": self.counter,
            "options": self.worker_options,
            "crawlers": self.crawlers,
            "folder": first.absolute,
            "names": [self.files[i].name for i in task.files],
            "piece": task.piece,
        }

    def error_text(self, exc):
        from distributed.scheduler import KilledWorker

        if isinstance(exc, KilledWorker):
            return "every worker process that counted this task died before it finished"
        if isinstance(exc, RuntimeError):
            return str(exc)
        return "%s: %s" % (type(exc).__name__, exc)

    def lost(self):
        # Dask's own reports of the broken connection, as the client closes,
        # would only bury this message: the count ends with it.
        import logging

        logging.disable(logging.CRITICAL)
        return Stop(1, ("tallyvane_cluster: the scheduler at %s lost this count's tasks (it stopped, restarted, "
                        "or could not be reached); nothing was counted" % self.address).encode())

    def check_connected(self):
        if self.client.status != "running":
            raise self.lost()

    def run_tasks(self):
        client = self.client
        threads = sum(client.nthreads().values())
        self.tasks = tp.plan(self.files, self.args.piece_size, threads)
        run = uuid.uuid4().hex
        arrived = queue.SimpleQueue()
        futures = []
        for i, task in enumerate(self.tasks):
            # Earlier tasks first, so that the reduce in order can go on and an
            # earlier failure is found first.
            fut = client.submit(tt.count_task,
                                self.work(task),
                                key="tallyvane-count-%s-%d" % (run, i),
                                pure=False,
                                retries=2,
                                priority=len(self.tasks) - i)
            fut.add_done_callback(lambda _, i=i: arrived.put(i))
            futures.append(fut)
        self.futures = futures
        watch = tm.Watch(self.tasks)
        alone_since = None
        while not watch.complete():
            try:
                batch = [arrived.get(timeout=5)]
            except queue.Empty:
                self.check_connected()
                if client.scheduler_info().get("workers"):
                    alone_since = None
                elif alone_since is None:
                    alone_since = time.monotonic()
                elif time.monotonic() - alone_since > NO_WORKER_SECONDS:
                    raise Stop(1, ("tallyvane_cluster: no worker has been left on the scheduler at %s for %d "
                                   "seconds; nothing was counted" % (self.address, NO_WORKER_SECONDS)).encode())
                continue
            while True:
                try:
                    batch.append(arrived.get_nowait())
                except queue.Empty:
                    break
            batch = [i for i in batch if i < watch.needed]
            # Only the tasks no longer needed are cancelled here: a needed one
            # cancelled went with the scheduler, or with the connection to it.
            if any(futures[i].status == "cancelled" for i in batch):
                raise self.lost()
            self.check_connected()
            # A result lost with its worker since it arrived is counted again
            # by the scheduler: gather waits for it.
            wanted = [i for i in batch if futures[i].status != "error"]
            outcomes = {}
            try:
                outcomes.update(zip(wanted, client.gather([futures[i] for i in wanted])))
            except Exception:  # noqa: BLE001 (one of them failed meanwhile: each on its own)
                self.check_connected()
                for i in wanted:
                    try:
                        outcomes[i] = futures[i].result()
                    except concurrent.futures.CancelledError:
                        raise self.lost() from None
                    except Exception as e:  # noqa: BLE001
                        outcomes[i] = {"error": self.error_text(e)}
            for i in batch:
                if i not in outcomes:
                    outcomes[i] = {"error": self.error_text(futures[i].exception())}
            for i in batch:
                dropped = watch.record(i, outcomes[i])
                if dropped:
                    try:
                        client.cancel([futures[k] for k in dropped])
                    except Exception:  # noqa: BLE001
                        self.check_connected()
                        raise
        needed = watch.needed
        return tm.merge(len(self.files), self.tasks[:needed], watch.outcomes[:needed])

    def cancel_all(self):
        # Without the scheduler there is nothing to cancel, and asking would
        # wait for it to come back.
        client = getattr(self, "client", None)
        if client is not None and client.status == "running" and getattr(self, "futures", None):
            try:
                self.client.cancel(self.futures)
            except Exception:  # noqa: BLE001
                pass

    # The output.

    def document(self, merged):
        one_folder = len({f.folder for f in self.files}) <= 1
        entries = []
        for f, hits in zip(self.files, merged.hits):
            name = f.name if one_folder else f.path
            entry = {"name": name.decode("utf-8", "replace")}
            try:
                name.decode("utf-8")
            except UnicodeDecodeError:
                entry["name_base64"] = base64.b64encode(name).decode("ascii")
            entry["hits"] = hits
            entries.append(entry)
        days = [{"date": d, "hits": merged.days[d]} for d in sorted(merged.days) if merged.days[d]]
        return {
            "files": entries,
            "total": sum(merged.hits),
            "latest_date": merged.latest,
            "days": days,
            "undated": merged.undated,
            "rules": self.rules,
            "left_out": merged.left_out,
        }

    def show(self, doc):
        with _results_file(doc) as (path, fds):
            return self._show(path, fds)

    def _show(self, path, fds):
        a = self.args
        argv = [b"--results=" + path]
        if self.first_folder:
            argv.append(b"--folder=" + self.first_folder)
        argv.append(b"--mask=" + self.first_mask)
        argv += self.selection + self.settings
        if a.answer:
            argv.append(a.answer.encode())
        if a.json:
            argv.append(b"--json")
        if a.csv:
            argv.append(b"--csv")
        if a.by:
            argv.append(b"--by=" + a.by.encode())
        if a.report is not None:
            argv.append(b"--report=" + _bytes(a.report))
        # Ctrl-C now reaches the counter, which stops as a run stops; the
        # driver waits for its status.
        previous = signal.signal(signal.SIGINT, lambda *_: None)
        try:
            return tc.show_results(self.counter, argv, fds)
        finally:
            signal.signal(signal.SIGINT, previous)

    def failure_text(self, failure):
        path = self.files[failure.file].path
        if failure.others:
            path += b" (and %d more files of its task)" % failure.others
        return PROGRAM + b": " + path + b": " + failure.message


def main(argv=None):
    args = options.parse(argv)
    count = Count(args)
    try:
        try:
            count.resolve_rules()
            count.list_files()
            if count.files:
                count.connect()
                result = count.run_tasks()
            else:
                result = tm.Merged([])
        finally:
            count.cancel_all()
            count.close()
        if isinstance(result, tm.Failure):
            _say(count.failure_text(result))
            return 1
        return count.show(count.document(result))
    except tc.CounterFailed as e:
        _say_raw(e.stderr)
        return e.status
    except Stop as e:
        _say(e.message)
        return e.status
    except KeyboardInterrupt:
        count.cancel_all()
        count.close()
        _say(b"tallyvane_cluster: Count stopped")
        return 130
