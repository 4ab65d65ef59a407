#!/usr/bin/env python3
"""The check the Message Processor makes of a mail box before its pass, over
boxes of 100 MB and 1 GB (or the sizes given): twenty held memos and, to
bring the box to its size, attachment objects of 1 MB that a memo owns.
For each box, in one run and each in its own process on one core
(qvbench): the check of every page (what a pass does when the last pass did
not end cleanly, or once per QRVABoxCheckHours) and the check of the log and
the header (what a pass does after a clean end), each as CPU milliseconds
and as a ratio to the baseline run beside it, the same box opened and
closed with nothing checked (BM_MailBoxOpenClose). The check after a clean
end should not grow with the box; the check of every page grows with it.
The run fails when the baseline or a check did not run."""
import json
import os
import sqlite3
import subprocess
import sys
import tempfile

import mailbox_bench
from mailbox_bench import add_core_argument, argument_parser, data_directory, measured, memo, programs

MEMOS = 20
OBJECT_BYTES = 1 << 20


def fill(box, megabytes):
    """Attachment objects of OBJECT_BYTES owned by the box's first note, until
    the file holds about the megabytes asked for."""
    sql = sqlite3.connect(box)
    owner = sql.execute("SELECT note_id FROM notes ORDER BY note_id LIMIT 1").fetchone()[0]
    have = os.path.getsize(box)
    count = max(0, (megabytes << 20) - have) // OBJECT_BYTES
    with sql:
        first = sql.execute("SELECT next_object_id FROM dbinfo WHERE id = 1").fetchone()[0]
        sql.executemany("INSERT INTO objects (object_id, obj_class, privileges, owner_note, data) "
                        "VALUES (?, 1, 0, ?, randomblob(?))",
                        ((first + n, owner, OBJECT_BYTES) for n in range(count)))
        sql.execute("UPDATE dbinfo SET next_object_id = ? WHERE id = 1", (first + count,))
    sql.execute("PRAGMA wal_checkpoint(TRUNCATE)")
    sql.close()


def runs_of(qvbench, env, data, box):
    """The checks and the baseline over the box: name -> the run's record."""
    report = os.path.join(data, "check.json")
    measured([qvbench, "--benchmark_filter=^(BM_MailBoxCheckDepth|BM_MailBoxOpenClose)(/|$)",
              "--benchmark_out=" + report, "--benchmark_out_format=json"],
             dict(env, QV_BENCH_MAILBOX=box), data)
    with open(report) as f:
        runs = json.load(f).get("benchmarks", [])
    got = {r.get("name", "").split("/iterations")[0]: r for r in runs if not r.get("error_occurred")}
    base = got.get("BM_MailBoxOpenClose")
    if base is None or "open_ms" not in base:
        sys.exit("the baseline (the box opened and closed) did not run: %s" % runs)
    for name in ("BM_MailBoxCheckDepth/0", "BM_MailBoxCheckDepth/1"):
        if name not in got or "check_ms" not in got[name]:
            sys.exit("%s did not run: %s" % (name, runs))
    return got


def main():
    parser = argument_parser(__doc__)
    parser.add_argument("sizes", nargs="?", default="100,1000",
                        help="box sizes in MB, comma-separated (default 100,1000)")
    add_core_argument(parser)
    args = parser.parse_args()
    mailbox_bench.CORE = args.core
    qvdb, _, qvbench = programs(args.build)
    print("box check (each process on core %s): CPU ms, and the ratio to opening and closing "
          "the same box" % mailbox_bench.CORE)
    for megabytes in (int(s) for s in args.sizes.split(",")):
        with tempfile.TemporaryDirectory(dir=os.environ.get("QV_BENCH_DIR")) as data:
            _, env = data_directory(data, qvdb, [memo(n) for n in range(MEMOS)], ("mail.box",))
            box = os.path.join(data, "mail.box")
            fill(box, megabytes)
            got = runs_of(qvbench, env, data, box)
            base = max(got["BM_MailBoxOpenClose"]["open_ms"], 1e-3)
            size = os.path.getsize(box) / (1 << 20)
            for name, what in (("BM_MailBoxCheckDepth/0", "unclean last pass (every page)"),
                               ("BM_MailBoxCheckDepth/1", "clean last pass (log and header)")):
                ms = got[name]["check_ms"]
                print("  %6.0f MB  %-34s %10.2f ms  ratio %8.2f" % (size, what, ms, ms / base))
            print("  %6.0f MB  %-34s %10.2f ms" % (size, "baseline: open and close", base))


if __name__ == "__main__":
    main()
