#!/usr/bin/env python3
"""The Message Processor's speed: nQVDelvane64 converting a mail box of held
memos to MIME in place, on one core, against the copy floor measured in the
same run: the same memos of a copy of the box opened, each copied into a new
note of that box and stored, through the same platform layer (qvbench's
BM_MailBoxCopyFloor): reading a memo and storing a memo of its size.
Two forms, each its own box: short memos (a two-paragraph rich-text body)
and corpus-like memos (the rich-text bodies of the notes-cd corpus, taken in
turn; skipped when the corpus is absent); a third on request, memos of the
corpus's carved record runs alone. Each program runs in its own
process; for each the script prints memos per second, CPU seconds per memo
and the peak resident memory, then the ratio of the floor's speed to the
pass's, and the check the pass makes of the box before it writes as a
share of the pass's CPU time: its own (BM_MailBoxCheck over a third copy,
on the open handle), and what it adds to the reading of the memos that
follows on that handle against the same reading of a fourth copy without
the check (BM_MailBoxRead). The run fails when the floor did not copy every memo or ran
implausibly short, when the check did not run or the readings did not open
every memo, and when the pass did not handle every memo.

The pass saves each memo in a transaction of its own (it no longer groups
its commits), and so does the floor: each copy stored is its own commit. A
save writes only the item rows that changed, so the floor stores a new note
rather than writing its memo back unchanged, which would store next to
nothing. With --sizes the short memos are measured over boxes of each size
(e.g. 2000,20000,100000): time per memo of the pass and of the floor beside
it, and their ratio, which should stay flat as the box grows."""
import argparse
import base64
import glob
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

BODY = ('PARAGRAPH\nTEXT FontID=0x0A000001 "Held until the task has converted it."\n'
        'PARAGRAPH\nTEXT FontID=0x0A000101 "A second paragraph in bold."\n')
HELD = [{"name": "RoutingState", "text": "HOLD"},
        {"name": "FailureReason", "text": "Quorvanta Pellucor - Held for processing"},
        {"name": "QRVARoutingState", "text": ""},
        {"name": "QRVAFailureReason", "text": ""}]
# A stored rich-text item stays below this many bytes: a longer body is
# several Body items, cut at record borders.
ITEM_LIMIT = 40000
# The least time the floor takes for a note: less means it did not really
# open, write and close the notes.
FLOOR_LEAST_SECONDS_PER_NOTE = 1e-6
CORE = "0"


def memo(n, held=True, body=None):
    """Memo n with the body file as its rich text (or the Body items given);
    held for the task as the mail hook holds mail unless held is false."""
    body = body if body is not None else [{"name": "Body", "cdtext": "body.cdt"}]
    return {"class": "document", "unid": "%032X" % (n + 1),
            "items": [{"name": "Form", "text": "Memo"},
                      {"name": "Subject", "text": "Memo %d" % n},
                      {"name": "From", "text": "CN=Anna Berg/O=Acme"},
                      {"name": "SendTo", "textlist": ["bob@example.com"]},
                      {"name": "PostedDate", "time": "2024-03-01T10:14:58+01:00"}]
                     + body + (HELD if held else [])}


def record_spans(run):
    """(start, length) of each whole record of a run of stored records: the
    signature's high byte 0xFF names a word length, 0 a double-word length,
    any other value is the length itself; records start on even offsets."""
    at = 0
    while at + 2 <= len(run):
        high = run[at + 1]
        if high == 0xFF:
            length = int.from_bytes(run[at + 2:at + 4], "little")
        elif high == 0:
            length = int.from_bytes(run[at + 2:at + 6], "little")
        else:
            length = high
        if length < 2 or at + length > len(run):
            return
        yield at, length
        at += length + (length & 1)


def body_items(run):
    """A run of stored records as the Body items of qvdb's JSON import."""
    values = [b""]
    for at, length in record_spans(run):
        if values[-1] and len(values[-1]) + length > ITEM_LIMIT:
            values.append(b"")
        values[-1] += run[at:at + length] + (b"\0" if length & 1 else b"")
    return [{"name": "Body", "raw": {"type": 1, "base64": base64.b64encode(v).decode()}}
            for v in values if v]


def corpus_bodies(corpus, carved_only=False):
    """The rich-text bodies of the notes-cd corpus: its items in DXL (raw
    item data of type 1) and its carved record runs (only those with
    carved_only)."""
    bodies = []
    dxl = [] if carved_only else glob.glob(os.path.join(corpus, "dxl", "**", "*"), recursive=True)
    for path in sorted(dxl):
        if not os.path.isfile(path) or not path.endswith((".xml", ".form", ".page", ".subform")):
            continue
        with open(path, errors="replace") as f:
            text = f.read()
        for data in re.findall(r"<rawitemdata type='1'>([^<]*)</rawitemdata>", text):
            raw = base64.b64decode(data)
            if raw:
                bodies.append(raw)
    for path in sorted(glob.glob(os.path.join(corpus, "carved", "*", "*.cd"))):
        with open(path, "rb") as f:
            bodies.append(f.read())
    return [items for items in (body_items(b) for b in bodies) if items]


def measured(command, env, data):
    """Runs the command pinned to CORE under GNU time: wall seconds (measured
    here), CPU seconds (of the process tree, from its rusage) and the peak
    RSS in KiB that GNU time reports for the command alone (it forks the
    command from its own small process; a child forked from this script would
    count the script's memory as its own)."""
    if shutil.which("taskset"):
        command = ["taskset", "-c", CORE] + command
    report = os.path.join(data, "time.txt")
    start = time.perf_counter()
    process = subprocess.Popen(["/usr/bin/time", "-o", report, "-f", "%M"] + command, env=env,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(process.pid, 0)
    wall = time.perf_counter() - start
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit("failed: %s" % " ".join(command))
    with open(report) as f:
        rss = int(f.read().split()[-1])
    return wall, usage.ru_utime + usage.ru_stime, rss


def build_directory(path):
    """The absolute path of a build directory given on the command line; an
    argument error when it is no directory (so a mistyped option is named
    rather than taken for one)."""
    if not os.path.isdir(path):
        raise argparse.ArgumentTypeError("%s is not a build directory" % path)
    return os.path.abspath(path)


def argument_parser(doc):
    """A command-line parser for a benchmark script: the script's doc text as
    its help and the build directory as its first argument."""
    parser = argparse.ArgumentParser(description=doc,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("build", type=build_directory,
                        help="the build directory holding qvdb, nQVDelvane64 and bench/qvbench")
    return parser


def add_core_argument(parser):
    """The optional core every measured process is pinned to."""
    parser.add_argument("core", nargs="?", default="0",
                        help="the core every measured process is pinned to (default 0)")


def add_threads_and_cores_arguments(parser, threads=None):
    """The optional depositing threads (when a default is given) and the cores
    handed to taskset."""
    if threads is not None:
        parser.add_argument("threads", nargs="?", type=int, default=threads,
                            help="qvrouter's depositing threads (default %d)" % threads)
    parser.add_argument("cores", nargs="?", default="",
                        help="the cores for taskset, e.g. 2-4 (default: not pinned)")


def programs(build):
    """qvdb, nQVDelvane64 and qvbench of the build directory."""
    return (os.path.join(build, "qvdb"), os.path.join(build, "nQVDelvane64"),
            os.path.join(build, "bench", "qvbench"))


def data_directory(data, qvdb, notes, databases):
    """NOTES.INI of the data directory, the memos' body file, and each database
    created and filled with the notes: the NOTES.INI path and the environment
    that names it."""
    ini = os.path.join(data, "notes.ini")
    with open(ini, "w") as f:
        f.write("Directory=%s\nQRVAInternetDomain=acme.example\n" % data)
    env = dict(os.environ, QV_NOTESINI=ini)
    with open(os.path.join(data, "body.cdt"), "w") as f:
        f.write(BODY)
    fixture = os.path.join(data, "notes.json")
    with open(fixture, "w") as f:
        json.dump({"notes": notes}, f)
    for db in databases:
        subprocess.run([qvdb, "create", db], env=env, check=True, stdout=subprocess.DEVNULL)
        subprocess.run([qvdb, "import", db, fixture], env=env, check=True,
                       stdout=subprocess.DEVNULL)
    return ini, env


def copy_floor(qvbench, env, data, copy, notes):
    """The copy floor over the database copy, measured as measured() does. The
    run fails when the floor did not copy every one of its notes, or took
    less time than copying them can."""
    report = os.path.join(data, "floor.json")
    floor = measured([qvbench, "--benchmark_filter=^BM_MailBoxCopyFloor(/|$)",
                      "--benchmark_out=" + report, "--benchmark_out_format=json"],
                     dict(env, QV_BENCH_MAILBOX=copy), data)
    with open(report) as f:
        runs = json.load(f).get("benchmarks", [])
    runs = [r for r in runs if r.get("name", "").startswith("BM_MailBoxCopyFloor")]
    if [r.get("notes") for r in runs] != [notes]:
        sys.exit("the copy floor did not run over every note: %s" % runs)
    seconds = runs[0].get("real_time", 0) * {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}.get(
        runs[0].get("time_unit", "ns"), 1e-9)
    if seconds < notes * FLOOR_LEAST_SECONDS_PER_NOTE:
        sys.exit("the copy floor ran implausibly short (%.6f s for %d notes): %s"
                 % (seconds, notes, runs))
    return floor


def box_check(qvbench, env, data, checked_copy, read_copy, memos):
    """The box check in CPU seconds: its own time over the first copy, and
    its cost to the pass: the check and the reading of every memo after it
    on the same handle, less the reading of every memo of the second copy
    without the check. The run fails when the check did not run or a reading
    did not open every memo."""
    def counters(name, copy):
        report = os.path.join(data, name + ".json")
        measured([qvbench, "--benchmark_filter=^%s(/|$)" % name,
                  "--benchmark_out=" + report, "--benchmark_out_format=json"],
                 dict(env, QV_BENCH_MAILBOX=copy), data)
        with open(report) as f:
            runs = json.load(f).get("benchmarks", [])
        runs = [r for r in runs if r.get("name", "").startswith(name)]
        if len(runs) != 1 or runs[0].get("notes") != memos:
            sys.exit("%s did not open every memo: %s" % (name, runs))
        return runs[0]
    checked = counters("BM_MailBoxCheck", checked_copy)
    if checked.get("checked") != 1:
        sys.exit("the box check did not run: %s" % checked)
    read = counters("BM_MailBoxRead", read_copy)
    own = checked["check_ms"] * 1e-3
    return own, own + (checked["read_ms"] - read["read_ms"]) * 1e-3


def pass_over(name, qvdb, task, qvbench, notes, memos):
    """The pass and its floor over a box of the notes; the figures of both,
    and the box check's time as a share of the pass."""
    with tempfile.TemporaryDirectory(dir=os.environ.get("QV_BENCH_DIR")) as data:
        ini, env = data_directory(data, qvdb, notes,
                                  ("mail.box", "copy.nsf", "check.nsf", "read.nsf"))
        floor = copy_floor(qvbench, env, data, os.path.join(data, "copy.nsf"), memos)
        check, added = box_check(qvbench, env, data, os.path.join(data, "check.nsf"),
                                 os.path.join(data, "read.nsf"), memos)
        pass_ = measured([task, "=" + ini], env, data)
        with open(os.path.join(data, "qv.log"), errors="replace") as f:
            log = f.read()
    summary = re.search(r"(\d+) memos? looked at, (\d+) held, (\d+) converted, "
                        r"(\d+) released unconverted, (\d+) failed", log)
    if not summary or int(summary.group(2)) != memos or int(summary.group(5)) != 0:
        sys.exit("%s: the pass did not handle every memo:\n%s" % (name, log[-4000:]))
    print("%s: %d memos, %s converted, %s released unconverted (each process on core %s)"
          % (name, memos, summary.group(3), summary.group(4), CORE))
    for what, (wall, cpu, rss) in (("Message Processor pass", pass_), ("copy floor", floor)):
        print("  %-24s %9.1f memos/s  %.6f CPU s/memo  peak RSS %d KiB"
              % (what, memos / wall, cpu / memos, rss))
    print("  ratio (floor speed / pass speed): %.2f" % (pass_[0] / floor[0]))
    # CPU seconds hold on a machine whose other work stretches the wall time.
    print("  ratio of CPU time (pass / floor): %.2f" % (pass_[1] / floor[1]))
    print("  box check before the pass: %.1f CPU ms, %.4f of the pass's CPU; with the reading "
          "after it, %.1f CPU ms more than the reading alone, %.4f of the pass's CPU"
          % (check * 1e3, check / pass_[1], added * 1e3, added / pass_[1]))
    return pass_, floor


def main():
    global CORE
    parser = argument_parser(__doc__)
    parser.add_argument("memos", nargs="?", type=int, default=2000,
                        help="memos in each box (default 2000)")
    add_core_argument(parser)
    parser.add_argument("forms", nargs="?", choices=("short", "corpus", "carved", "both"),
                        default="both",
                        help="which boxes to measure (default both: short and corpus-like; "
                             "carved: memos of the corpus's carved record runs alone, the "
                             "largest real bodies)")
    parser.add_argument("--sizes", default="",
                        help="measure short memos over boxes of each of these sizes instead "
                             "(comma-separated, e.g. 2000,20000,100000)")
    args = parser.parse_args()
    memos, CORE, forms = args.memos, args.core, args.forms
    qvdb, task, qvbench = programs(args.build)
    if args.sizes:
        rows = []
        for size in (int(n) for n in args.sizes.split(",")):
            pass_, floor = pass_over("short memos", qvdb, task, qvbench,
                                     [memo(n) for n in range(size)], size)
            rows.append((size, pass_, floor))
        print("time per memo as the box grows (CPU s per memo; the floor's beside it):")
        for size, pass_, floor in rows:
            print("  %7d memos  pass %.6f  floor %.6f  ratio %.2f"
                  % (size, pass_[1] / size, floor[1] / size, pass_[1] / floor[1]))
        return
    if forms in ("short", "both"):
        pass_over("short memos", qvdb, task, qvbench, [memo(n) for n in range(memos)], memos)
    if forms in ("corpus", "carved", "both"):
        name = "carved-run memos" if forms == "carved" else "corpus-like memos"
        corpus = os.environ.get("QV_CORPUS_DIR",
                                os.path.join(os.path.dirname(__file__), "..", "..", "shared",
                                             "corpus"))
        bodies = corpus_bodies(os.path.join(corpus, "notes-cd"), forms == "carved")
        if not bodies:
            print("%s: skipped (no notes-cd corpus at %s)" % (name, corpus))
            return
        pass_over(name, qvdb, task, qvbench,
                  [memo(n, body=bodies[n % len(bodies)]) for n in range(memos)], memos)


if __name__ == "__main__":
    main()
