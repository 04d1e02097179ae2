"""tallyvane-count run on the driver: the rules probe, the listings, the last step."""

import base64
import json
import subprocess


class CounterFailed(Exception):
    """A run on the driver that failed; its standard error is shown as it is."""

    def __init__(self, status, stderr):
        super().__init__(stderr)
        self.status = status
        self.stderr = stderr


def _start_failure(counter, e):
    return b"tallyvane_cluster: cannot start %s: %s\n" % (counter, (e.strerror or str(e)).encode())


def _json_run(counter, argv, stdin=subprocess.DEVNULL):
    try:
        done = subprocess.run([counter, *argv], stdin=stdin, stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=False)
    except OSError as e:
        raise CounterFailed(1, _start_failure(counter, e)) from None
    if done.returncode != 0:
        status = done.returncode if 0 < done.returncode < 128 else 1
        stderr = done.stderr or b"tallyvane_cluster: %s ended with exit status %d\n" % (counter, done.returncode)
        raise CounterFailed(status, stderr)
    try:
        return json.loads(done.stdout)
    except ValueError:
        raise CounterFailed(1, b"tallyvane_cluster: %s wrote no JSON document (is it tallyvane-count?)\n" %
                            counter) from None


def probe_rules(counter, argv):
    """The hit rules a run with these options counts by, as the counter resolves them."""
    doc = _json_run(counter, argv + [b"--no-save", b"--all", b"--stdin", b"--json"])
    try:
        rules = doc["rules"]
        return {
            "status": rules["status"],
            "exclude": list(rules["exclude"]),
            "no_crawlers": rules["no_crawlers"] is True,
            "crawler_list": rules["crawler_list"],
            "once_a_day": rules["once_a_day"] is True,
        }
    except (KeyError, TypeError):
        raise CounterFailed(1, b"tallyvane_cluster: %s reported no hit rules (is it tallyvane-count?)\n" %
                            counter) from None


def name_bytes(entry):
    """The exact bytes of a name in a document of the counter."""
    if "name_base64" in entry:
        return base64.b64decode(entry["name_base64"], validate=True)
    return entry["name"].encode("utf-8")


def list_files(counter, folder, selection):
    """The files a run over folder (absolute, with its "/") with the selection
    ([--mask=M] or [--file=N, ...]) would count: [(name bytes, size, format)]."""
    doc = _json_run(counter, [b"--folder=" + folder, *selection, b"--list", b"--json"])
    try:
        return [(name_bytes(f), f["size"], f["format"]) for f in doc["files"]]
    except (KeyError, TypeError, ValueError):
        raise CounterFailed(1, b"tallyvane_cluster: %s listed files in a form this program cannot read\n" %
                            counter) from None


def show_results(counter, argv, fds=()):
    """The last step: the counter prints and saves the merged results with the
    driver's own standard input, output and error. Returns its exit status."""
    try:
        done = subprocess.run([counter, *argv], pass_fds=fds, check=False)
    except OSError as e:
        raise CounterFailed(1, _start_failure(counter, e)) from None
    return done.returncode if done.returncode >= 0 else 128 - done.returncode
