"""What the cluster driver's tests share: the programs, and a generated folder
of logs with what a count has to get right."""

import bz2
import gzip
import lzma
import os
import random
import shutil
import subprocess
import sys


def _needed(name):
    value = os.environ.get(name)
    if not value:
        sys.exit("%s is not set: run these tests through CTest" % name)
    return value


COUNTER = _needed("TALLYVANE_COUNTER")
PACKAGE = _needed("TALLYVANE_CLUSTER_PACKAGE")
SAMPLES = _needed("TALLYVANE_SAMPLES")

# A piece size that splits the large generated files into dozens of pieces,
# while the small ones stay whole.
SMALL_PIECES = "4096"


def run_counter(args, cwd, stdin=subprocess.DEVNULL):
    return subprocess.run([COUNTER, *args], cwd=cwd, stdin=stdin, capture_output=True, check=False)


def run_driver(args, cwd, scheduler, counter=COUNTER, env=None):
    """The driver as a user runs it; its workers get nothing of this package
    but what the driver ships."""
    env = dict(os.environ, **(env or {}), PYTHONPATH=PACKAGE, PYTHONDONTWRITEBYTECODE="1")
    return subprocess.run(
        [sys.executable, "-m", "tallyvane_cluster", "--counter", counter, "--scheduler", scheduler, *args],
        cwd=cwd,
        env=env,
        stdin=subprocess.DEVNULL,
        capture_output=True,
        check=False)


def write_script(path, text):
    with open(path, "w") as f:
        f.write("#!/bin/sh\n" + text)
    os.chmod(path, 0o700)
    return path


def running(pid):
    """Whether the process is alive (a zombie is not)."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def _line(rng, day, hit=True, status=None, agent=None, end=b"\n"):
    status = status or rng.choice(["200", "200", "200", "206", "304", "404", "-"])
    agent = agent or rng.choice([
        "Mozilla/5.0 (X11; Linux x86_64)",
        "Mozilla/5.0 (compatible; Googlebot/2.1; +http://www.google.com/bot.html)",
        "Tallybot/1.0",
        "curl/8.5.0",
    ])
    path = "/files/vadevid.exe/" if hit else "/index.html"
    text = '10.0.%d.%d - - [%02d/May/2009:%02d:%02d:%02d -0700] "GET %s HTTP/1.1" %s %d "-" "%s"' % (
        rng.randrange(4), rng.randrange(250), day, rng.randrange(24), rng.randrange(60), rng.randrange(60), path,
        status, rng.randrange(100, 90000), agent)
    return text.encode() + end


def _lines(rng, count, crlf_every=0):
    out = []
    for n in range(count):
        end = b"\r\n" if crlf_every and n % crlf_every == 0 else b"\n"
        roll = rng.random()
        if roll < 0.03:
            out.append(b"GET /files/vadevid.exe/ HTTP/1.1 with no time stamp" + end)  # an undated hit
        elif roll < 0.06:
            out.append(_line(rng, 31, end=end).replace(b"31/May", b"31/Jun"))  # a day that does not exist
        elif roll < 0.09:
            out.append(_line(rng, rng.randrange(1, 29), end=end).replace(b"GET ", b"GET /mirror-check"))
        else:
            out.append(_line(rng, rng.randrange(1, 29), hit=roll < 0.7, end=end))
    return b"".join(out)


def make_logs(folder):
    """A folder holding plain, gzip, xz and bzip2 logs, CRLF lines, a byte 26
    that ends a small file and one that ends a large one, hits a status list, the
    crawler rule and an exclude text tell apart, undated hits, an empty file
    and a name that is not UTF-8."""
    os.makedirs(folder)
    rng = random.Random(20090501)
    for name in os.listdir(SAMPLES):
        if name.endswith(".log"):
            shutil.copy(os.path.join(SAMPLES, name), folder)

    def put(name, data):
        with open(os.path.join(os.fsencode(folder), os.fsencode(name)), "wb") as f:
            f.write(data)

    put("large.log", _lines(rng, 900, crlf_every=7))
    # A byte 26 ends its line; first in a line, it ends the file.
    ended = _lines(rng, 500)
    cut = ended.index(b"\n", len(ended) * 2 // 5) + 1
    ended = ended[:cut] + b"\x1a" + ended[cut:]
    put("large-ended.log", ended[:1000] + b"\x1a" + ended[1000:])
    put("crlf.log", _lines(rng, 25).replace(b"\n", b"\r\n"))
    small = _lines(rng, 30)
    cut = small.index(b"\n", 900) + 1
    put("small-ended.log", small[:cut] + b"\x1a" + small[cut:])
    put("rotated.log.1.gz", gzip.compress(_lines(rng, 120), mtime=0))
    put("rotated.log.2.xz", lzma.compress(_lines(rng, 120)))
    put("rotated.log.3.bz2", bz2.compress(_lines(rng, 120)))
    put(b"caf\xe9.log", _lines(rng, 40))
    put("empty.log", b"")
    return folder


CRAWLER_LIST = b"# only this one\nTallybot\n"
