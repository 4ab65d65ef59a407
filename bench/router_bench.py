#!/usr/bin/env python3
"""Deposits per second through qvrouter with the mail hook, holding mail for
the task (QRVAMultiProcess=1) and converting it on the spot
(QRVAMultiProcess=0), each against the baseline measured in the same run: the
same memos deposited through the tests' hook library, which only answers "go
on". The memos are the Message Processor benchmark's rich-text memos. Prints
deposits per second of each and the ratio to the baseline; the run fails when
any run did not store every memo (so also when the baseline did not run), or
when the converting run did not convert every memo."""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

from mailbox_bench import (add_threads_and_cores_arguments, argument_parser, data_directory, memo,
                           programs)


def pinned(command, cores):
    return (["taskset", "-c", cores] + command) if cores and shutil.which("taskset") else command


def deposit(router, hook, ini, env, data, deposits, settings, threads, cores):
    """Seconds to deposit every memo into a fresh mail.box, and qvrouter's output."""
    with open(ini, "w") as f:
        f.write("Directory=%s\nQRVAInternetDomain=acme.example\nKitType=2\n%s\n" % (data, settings))
    for name in ("mail.box", "qv.log"):
        try:
            os.remove(os.path.join(data, name))
        except FileNotFoundError:
            pass
    subprocess.run([env["QVDB"], "create", "mail.box"], env=env, check=True, stdout=subprocess.DEVNULL)
    start = time.perf_counter()
    run = subprocess.run(pinned([router, "=" + ini, hook, "mail.box", deposits, "--threads", str(threads)], cores),
                         env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    seconds = time.perf_counter() - start
    return seconds, run


def main():
    parser = argument_parser(__doc__)
    parser.add_argument("memos", nargs="?", type=int, default=500,
                        help="memos deposited in each run (default 500)")
    add_threads_and_cores_arguments(parser, threads=4)
    args = parser.parse_args()
    build, memos, threads, cores = args.build, args.memos, args.threads, args.cores
    qvdb, _, _ = programs(build)
    router = os.path.join(build, "qvrouter")
    mail_hook = os.path.join(build, "libqvmailhook.so")
    baseline_hook = os.path.join(build, "bench", "libqv_bench_hook.so")
    for path in (router, mail_hook, baseline_hook):
        if not os.path.exists(path):
            sys.exit("router_bench: %s is not built (the baseline or the hook cannot run)" % path)
    failed = []
    with tempfile.TemporaryDirectory(dir=os.environ.get("QV_BENCH_DIR")) as data:
        ini, env = data_directory(data, qvdb, [], [])
        env["QVDB"] = qvdb
        deposits = os.path.join(data, "deposits.json")
        with open(deposits, "w") as f:
            json.dump({"notes": [memo(n, held=False) for n in range(memos)]}, f)
        runs = [("baseline (hook answering go on)", baseline_hook, ""),
                ("mail hook holding", mail_hook, "QRVAMultiProcess=1"),
                ("mail hook converting", mail_hook, "QRVAMultiProcess=0\nQRVADebug=1")]
        rates = {}
        for name, hook, settings in runs:
            seconds, run = deposit(router, hook, ini, env, data, deposits, settings, threads, cores)
            stored = run.stdout.count("stored NT")
            if run.returncode != 0 or stored != memos:
                failed.append("%s: %d of %d memos stored (exit %d) %s" % (name, stored, memos, run.returncode,
                                                                            run.stderr[-400:]))
                continue
            if "converting" in name:
                with open(os.path.join(data, "qv.log"), errors="replace") as f:
                    converted = f.read().count("Processing rich text email")
                if converted != memos:
                    failed.append("%s: %d of %d memos converted" % (name, converted, memos))
                    continue
            rates[name] = memos / seconds
        base = rates.get(runs[0][0])
        for name, _, _ in runs:
            if name not in rates:
                continue
            ratio = ("%.3f of the baseline" % (rates[name] / base)) if base else "no baseline"
            print("%-34s %9.1f deposits/s  %s" % (name, rates[name], ratio))
    if failed:
        sys.exit("router_bench failed:\n" + "\n".join(failed))


if __name__ == "__main__":
    main()
