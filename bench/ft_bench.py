#!/usr/bin/env python3
"""Full-text query speed: `qvdb ft` of a word found in every note of a
50,000-note database, against the same query run by SQLite's own shell on
the same file (the index's terms joined with the notes, universal ids out).
Prints both times and their ratio."""
import argparse
import json
import os
import subprocess
import tempfile
import time


def best_of(runs, command, env):
    best = None
    for _ in range(runs):
        start = time.perf_counter()
        subprocess.run(command, env=env, check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        took = time.perf_counter() - start
        best = took if best is None or took < best else best
    return best


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("qvdb", help="the qvdb program to measure")
    parser.add_argument("notes", nargs="?", type=int, default=50000,
                        help="notes in the database (default 50000)")
    args = parser.parse_args()
    qvdb, notes = args.qvdb, args.notes
    if not os.access(qvdb, os.X_OK):
        parser.error("%s is not a program" % qvdb)
    with tempfile.TemporaryDirectory() as data:
        ini = os.path.join(data, "notes.ini")
        with open(ini, "w") as f:
            f.write("Directory=%s\n" % data)
        env = dict(os.environ, QV_NOTESINI=ini)
        fixture = os.path.join(data, "bench.json")
        with open(fixture, "w") as f:
            json.dump({"database": {"title": "Full-text bench"},
                       "notes": [{"unid": "%032X" % (n + 1),
                                  "items": [{"name": "Form", "text": "Memo"},
                                            {"name": "Subject",
                                             "text": "orchard report %d" % n}]}
                                 for n in range(notes)]}, f)
        subprocess.run([qvdb, "create", "bench.nsf", "--title", "Full-text bench"], env=env, check=True,
                       stdout=subprocess.DEVNULL)
        subprocess.run([qvdb, "import", "bench.nsf", fixture], env=env, check=True,
                       stdout=subprocess.DEVNULL)
        # The first query builds the index; both sides then read it.
        subprocess.run([qvdb, "ft", "bench.nsf", "orchard"], env=env, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        sql = ("SELECT f.rowid, n.oid FROM fulltext AS f JOIN notes AS n ON n.note_id = f.rowid "
               "WHERE fulltext MATCH '\"orchard\"' AND n.deleted = 0 ORDER BY f.rowid;")
        shell = best_of(5, ["sqlite3", os.path.join(data, "bench.nsf"), sql], env)
        tool = best_of(5, [qvdb, "ft", "bench.nsf", "orchard"], env)
        print("notes=%d qvdb_ft_s=%.3f sqlite3_shell_s=%.3f ratio=%.2f"
              % (notes, tool, shell, tool / shell))


if __name__ == "__main__":
    main()
