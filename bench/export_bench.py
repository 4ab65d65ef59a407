#!/usr/bin/env python3
"""The export's speed: nQVDelvane64 -export of a database of memos (each a
short two-paragraph rich-text body, as mailbox_bench.py makes them, sent and
none held) as one .eml file per memo and as one .mbox file, and of a
database of as many appointments as one .ics file, each on one core in its
own process, against the copy floor measured in the same run over a copy of
the same database: the same documents found by the same search, opened,
their Body values written to one file in the output folder and closed,
through the same platform layer (qvbench's BM_ExportCopyFloor). For each it
prints documents per second, CPU seconds per document and the peak resident
memory, then the ratio of the floor's speed to the export's. The run fails
when the floor did not read every document or an export did not write every
one.

With --htm-sizes the htm export of memos is measured over databases of each
size (e.g. 2000,10000): time per document of the export and of its floor,
and their ratio, which should stay flat as the database grows."""
import json
import os
import re
import sys
import tempfile

import mailbox_bench
from mailbox_bench import (add_core_argument, argument_parser, data_directory, measured, memo,
                           programs)


def appointment(n):
    """Appointment n: a memo's items, its form and times, a zone."""
    note = memo(n, held=False)
    items = [i for i in note["items"] if i["name"] not in ("Form", "PostedDate")]
    items += [{"name": "Form", "text": "Appointment"},
              {"name": "StartDateTime", "time": "2024-03-14T09:30:00-05:00"},
              {"name": "EndDateTime", "time": "2024-03-14T10:45:00-05:00"},
              {"name": "StartTimeZone", "text": "Z=5$DO=1$DL=3 2 1 11 1 1$ZN=Eastern"}]
    note["items"] = items
    return note


def export_floor(qvbench, env, data, database, out, documents):
    """The floor over the database copy into a file of the folder out."""
    os.makedirs(out, exist_ok=True)
    report = os.path.join(data, "floor.json")
    floor = measured([qvbench, "--benchmark_filter=^BM_ExportCopyFloor(/|$)",
                      "--benchmark_out=" + report, "--benchmark_out_format=json"],
                     dict(env, QV_BENCH_MAILBOX=database,
                          QV_BENCH_EXPORT_FILE=os.path.join(out, "floor.bin")), data)
    with open(report) as f:
        runs = [r for r in json.load(f).get("benchmarks", [])
                if r.get("name", "").startswith("BM_ExportCopyFloor")]
    if [r.get("notes") for r in runs] != [documents]:
        sys.exit("the export floor did not read every document: %s" % runs)
    return floor


def export(task, ini, env, data, database, fmt, out, documents):
    """One export of the database in the format into the folder out."""
    log_file = os.path.join(data, "qv.log")
    if os.path.exists(log_file):
        os.remove(log_file)
    result = measured([task, "=" + ini, "-dir:" + out, "-fmt:" + fmt, "-scope:all", "-export",
                       database], env, data)
    with open(log_file, errors="replace") as f:
        log = f.read()
    summary = re.search(r"(\d+) documents exported in [^\n]*", log)
    if (not summary or int(summary.group(1)) != documents or "failed" in summary.group(0)
            or "skipped" in summary.group(0)):
        sys.exit("-fmt:%s did not export every document:\n%s" % (fmt, log[-4000:]))
    return result


def main():
    parser = argument_parser(__doc__)
    parser.add_argument("documents", nargs="?", type=int, default=2000,
                        help="documents of each kind (default 2000)")
    add_core_argument(parser)
    parser.add_argument("--htm-sizes", default="",
                        help="measure the htm export over databases of each of these sizes "
                             "instead (comma-separated, e.g. 2000,10000)")
    args = parser.parse_args()
    documents = args.documents
    mailbox_bench.CORE = args.core
    qvdb, task, qvbench = programs(args.build)
    if args.htm_sizes:
        htm_rows = []
        for size in (int(n) for n in args.htm_sizes.split(",")):
            with tempfile.TemporaryDirectory(dir=os.environ.get("QV_BENCH_DIR")) as data:
                ini, env = data_directory(data, qvdb, [memo(n, held=False) for n in range(size)],
                                          ("export.nsf", "copy.nsf"))
                floor = export_floor(qvbench, env, data, os.path.join(data, "copy.nsf"),
                                     os.path.join(data, "floor"), size)
                result = export(task, ini, env, data, "export.nsf", "htm",
                                os.path.join(data, "out-htm"), size)
                htm_rows.append((size, result, floor))
        print("-fmt:htm as the database grows (each process on core %s):" % mailbox_bench.CORE)
        for size, (wall, cpu, rss), floor in htm_rows:
            print("  %7d documents  %.6f CPU s/document  floor %.6f  ratio %.2f  peak RSS %d KiB"
                  % (size, cpu / size, floor[1] / size, cpu / floor[1], rss))
        return
    rows = []
    with tempfile.TemporaryDirectory(dir=os.environ.get("QV_BENCH_DIR")) as data:
        for what, notes, formats in (
                ("memos", [memo(n, held=False) for n in range(documents)], ("eml", "mbox")),
                ("appointments", [appointment(n) for n in range(documents)], ("ics",))):
            folder = os.path.join(data, what)
            os.makedirs(folder)
            ini, env = data_directory(folder, qvdb, notes, ("export.nsf", "copy.nsf"))
            floor = export_floor(qvbench, env, folder, os.path.join(folder, "copy.nsf"),
                                 os.path.join(folder, "floor"), documents)
            for fmt in formats:
                result = export(task, ini, env, folder, "export.nsf", fmt,
                                os.path.join(folder, "out-" + fmt), documents)
                rows.append(("-fmt:%s (%s)" % (fmt, what), result, floor))
            rows.append(("copy floor (%s)" % what, floor, floor))
    print("documents: %d of each kind (each process on core %s)" % (documents, mailbox_bench.CORE))
    for name, (wall, cpu, rss), _ in rows:
        print("%-28s %9.1f documents/s  %.6f CPU s/document  peak RSS %d KiB"
              % (name, documents / wall, cpu / documents, rss))
    for name, (wall, _, _), floor in rows:
        if not name.startswith("copy floor"):
            print("ratio %-24s (floor speed / export speed): %.2f" % (name, wall / floor[0]))


if __name__ == "__main__":
    main()
