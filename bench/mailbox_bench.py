#!/usr/bin/env python3
"""The Message Processor's speed: nQVDelvane64 converting a mail box of held
memos (each a short two-paragraph rich-text body) to MIME in place, on one
core, against the copy floor measured in the same run: the same memos of a
copy of the box opened, written back unchanged and closed through the same
platform layer (qvbench's BM_MailBoxCopyFloor). Each runs in its own process;
for each the script prints memos per second, CPU seconds per memo and the
peak resident memory, then the ratio of the speeds.
Usage: mailbox_bench.py <build dir> [memos]"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

BODY = ('PARAGRAPH\nTEXT FontID=0x0A000001 "Held until the task has converted it."\n'
        'PARAGRAPH\nTEXT FontID=0x0A010001 "A second paragraph in bold."\n')
HELD = [{"name": "RoutingState", "text": "HOLD"},
        {"name": "FailureReason", "text": "Quorvanta Pellucor - Held for processing"},
        {"name": "QRVARoutingState", "text": ""},
        {"name": "QRVAFailureReason", "text": ""}]


def memo(n, held=True):
    """Memo n with the body file as its rich text; held for the task as the
    mail hook holds mail unless held is false."""
    return {"class": "document", "unid": "%032X" % (n + 1),
            "items": [{"name": "Form", "text": "Memo"},
                      {"name": "Subject", "text": "Memo %d" % n},
                      {"name": "From", "text": "CN=Anna Berg/O=Acme"},
                      {"name": "SendTo", "textlist": ["bob@example.com"]},
                      {"name": "PostedDate", "time": "2024-03-01T10:14:58+01:00"},
                      {"name": "Body", "cdtext": "body.cdt"}] + (HELD if held else [])}


def measured(command, env, data):
    """Runs the command on core 0 under GNU time: wall seconds (measured here),
    CPU seconds (of the process tree, from its rusage) and the peak RSS in
    KiB that GNU time reports for the command alone (it forks the command
    from its own small process; a child forked from this script would count
    the script's memory as its own)."""
    if shutil.which("taskset"):
        command = ["taskset", "-c", "0"] + command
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
    run fails when the floor did not copy every one of its notes."""
    report = os.path.join(data, "floor.json")
    floor = measured([qvbench, "--benchmark_filter=^BM_MailBoxCopyFloor(/|$)",
                      "--benchmark_out=" + report, "--benchmark_out_format=json"],
                     dict(env, QV_BENCH_MAILBOX=copy), data)
    with open(report) as f:
        runs = json.load(f).get("benchmarks", [])
    copied = [r.get("notes") for r in runs if r.get("name", "").startswith("BM_MailBoxCopyFloor")]
    if copied != [notes]:
        sys.exit("the copy floor did not run over every note: %s" % runs)
    return floor


def main():
    build = os.path.abspath(sys.argv[1])
    memos = int(sys.argv[2]) if len(sys.argv) > 2 else 2000
    qvdb, task, qvbench = programs(build)
    with tempfile.TemporaryDirectory() as data:
        ini, env = data_directory(data, qvdb, [memo(n) for n in range(memos)],
                                  ("mail.box", "copy.nsf"))

        floor = copy_floor(qvbench, env, data, os.path.join(data, "copy.nsf"), memos)
        pass_ = measured([task, "=" + ini], env, data)
        with open(os.path.join(data, "qv.log"), errors="replace") as f:
            log = f.read()
        if "Failed" in log:
            sys.exit("the pass logged failures:\n" + log)

    print("memos: %d (each process on core 0)" % memos)
    for name, (wall, cpu, rss) in (("Message Processor pass", pass_), ("copy floor", floor)):
        print("%-24s %9.1f memos/s  %.6f CPU s/memo  peak RSS %d KiB"
              % (name, memos / wall, cpu / memos, rss))
    print("ratio (floor speed / pass speed): %.2f" % (floor[0] and pass_[0] / floor[0]))


if __name__ == "__main__":
    main()
