#!/usr/bin/env python3
"""The manager's monitors against one process: three mail boxes of held memos
(the Message Processor benchmark's memos, 700 each by default) converted by
three monitor children that one manager run of nQVDelvane64 starts
(QRVAMultiProcess=1), against one process walking copies of the same three
boxes (QRVAMultiProcess=0) measured in the same run. The monitors' time runs
from the manager's start until every box's monitor file records a clean end;
the walk's is its process's. Prints memos per second of each and the ratio.
The run fails when either did not convert every memo."""
import os
import shutil
import subprocess
import sys
import tempfile
import time

from mailbox_bench import (add_threads_and_cores_arguments, argument_parser, data_directory, memo,
                           programs)

BOXES = ("mail1.box", "mail2.box", "mail3.box")
GIVE_UP_S = 3600


def pinned(command, cores):
    return (["taskset", "-c", cores] + command) if cores and shutil.which("taskset") else command


def converted(log):
    return log.count("Processing rich text email")


def read_log(data):
    with open(os.path.join(data, "qv.log"), errors="replace") as f:
        return f.read()


def ended(data):
    """True when every box's monitor file records a clean end."""
    for box in BOXES:
        try:
            with open(os.path.join(data, box + ".monitor")) as f:
                if not f.read().startswith("ended "):
                    return False
        except FileNotFoundError:
            return False
    return True


def monitors(task, ini, env, data, cores):
    start = time.perf_counter()
    subprocess.run(pinned([task, "=" + ini], cores), env=env, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    while not ended(data):
        if time.perf_counter() - start > GIVE_UP_S:
            sys.exit("the monitors did not end:\n" + read_log(data))
        time.sleep(0.005)
    return time.perf_counter() - start


def walk(task, ini, env, cores):
    start = time.perf_counter()
    subprocess.run(pinned([task, "=" + ini], cores), env=env, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.perf_counter() - start


def main():
    parser = argument_parser(__doc__)
    parser.add_argument("per_box", nargs="?", type=int, default=700,
                        help="memos in each mail box (default 700)")
    add_threads_and_cores_arguments(parser)
    args = parser.parse_args()
    per_box, cores = args.per_box, args.cores
    qvdb, task, _ = programs(args.build)
    total = per_box * len(BOXES)
    notes = [memo(n) for n in range(per_box)]
    with tempfile.TemporaryDirectory() as many, tempfile.TemporaryDirectory() as one:
        many_ini, many_env = data_directory(many, qvdb, notes, BOXES)
        one_ini, one_env = data_directory(one, qvdb, notes, BOXES)
        with open(many_ini, "a") as f:
            f.write("QRVAMultiProcess=1\nQRVADebug=1\n")
        with open(one_ini, "a") as f:
            f.write("QRVAMultiProcess=0\nQRVADebug=1\n")

        walked = walk(task, one_ini, one_env, cores)
        spread = monitors(task, many_ini, many_env, many, cores)
        for name, data in (("walk", one), ("monitors", many)):
            count = converted(read_log(data))
            if count != total:
                sys.exit("the %s converted %d memos of %d" % (name, count, total))

    print("memos: %d in %d mail boxes%s" % (total, len(BOXES), " (cores %s)" % cores if cores else ""))
    for name, seconds in (("three monitors", spread), ("one process walking", walked)):
        print("%-22s %9.1f memos/s  %.3f s" % (name, total / seconds, seconds))
    print("ratio (monitors speed / walk speed): %.2f" % (walked / spread))


if __name__ == "__main__":
    main()
