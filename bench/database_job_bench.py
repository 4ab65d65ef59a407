#!/usr/bin/env python3
"""The database jobs' speed: nQVDelvane64 converting an ordinary database of
memos (each a short two-paragraph rich-text body, as mailbox_bench.py makes
them, none held) to MIME in place, once with -scope:all and once with
-scope:view over its "($All)" view, each on one core in its own process,
against the copy floor measured in the same run: the same memos of a copy
of the database opened, written back unchanged and closed through the same
platform layer (qvbench's BM_MailBoxCopyFloor). For each it prints documents
per second, CPU seconds per document and the peak resident memory, then the
ratio of each job's speed to the floor's. The run fails when the floor did
not copy every memo or a job did not convert every memo."""
import os
import re
import sys
import tempfile

from mailbox_bench import argument_parser, copy_floor, data_directory, measured, memo, programs


ALL_VIEW = {"class": "view", "title": "($All)",
            "view": {"selection": "SELECT @All",
                     "columns": [{"item": "Subject", "title": "Subject", "sorted": True}]}}


def main():
    parser = argument_parser(__doc__)
    parser.add_argument("memos", nargs="?", type=int, default=2000,
                        help="memos in the database (default 2000)")
    args = parser.parse_args()
    memos = args.memos
    qvdb, task, qvbench = programs(args.build)
    with tempfile.TemporaryDirectory() as data:
        ini, env = data_directory(data, qvdb, [memo(n, held=False) for n in range(memos)] + [ALL_VIEW],
                                  ("all.nsf", "view.nsf", "copy.nsf"))

        floor = copy_floor(qvbench, env, data, os.path.join(data, "copy.nsf"), memos)

        jobs = []
        for name, db, scope in (("-scope:all -convert", "all.nsf", ["-scope:all"]),
                                ("-scope:view -convert", "view.nsf", ["-scope:view", "($All)"])):
            log_file = os.path.join(data, "qv.log")
            if os.path.exists(log_file):
                os.remove(log_file)
            result = measured([task, "=" + ini] + scope + ["-convert", db], env, data)
            with open(log_file, errors="replace") as f:
                log = f.read()
            summary = re.search(r"DB '%s'\. (\d+) documents processed .* (\d+) converted from rich text\."
                                % re.escape(db), log)
            if not summary or int(summary.group(2)) != memos or "failed." in log:
                sys.exit("%s did not convert every memo:\n%s" % (name, log))
            jobs.append((name, result))

    print("documents: %d (each process on core 0)" % memos)
    for name, (wall, cpu, rss) in jobs + [("copy floor", floor)]:
        print("%-24s %9.1f documents/s  %.6f CPU s/document  peak RSS %d KiB"
              % (name, memos / wall, cpu / memos, rss))
    for name, (wall, _, _) in jobs:
        print("ratio %-20s (floor speed / job speed): %.2f" % (name, wall / floor[0]))


if __name__ == "__main__":
    main()
