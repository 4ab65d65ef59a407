#!/usr/bin/env python3
"""The mail hook and the task's monitors together: qvrouter with the hook
library (KitType 2, QRVAMultiProcess 1) deposits memos from several threads
into mail1.box, mail2.box and mail3.box in turn while managers of
nQVDelvane64 start the boxes' monitors again and again; once the deposits
have ended, managers run until every box's monitor has ended with no held
memo left. The memos: rich-text memos of every body of the notes-cd corpus
(taken in turn), MIME memos of the mail corpus's messages (.eml, stored as
`qvdb import-eml` stores them), plain-text memos, a calendar notice and a
deletion (a memo in MIME that qvrouter deletes once every memo is deposited,
as a router deletes mail it delivered: the hook sees the deletion deposited).

Checked, and the run fails naming every breach: every deposit is stored
(none refused); every rich-text memo was held on its deposit (one "Holding
rich text email" line per universal id) and processed exactly once (one
"Processing rich text email" line per universal id) and comes out released
(routing state restored, no holding items); a converted one carries one
$MIMETrack entry, $QRVAVersion "4.6", and `qvdb eml` of it reads in Python's
email (policy.default) without defect; one saved as it came has its failure
line; the MIME memos are never held and stay as deposited; the deleted memo
is gone, deleted by qvrouter and never held. Prints deposits
per second and memos converted per second over the whole run."""
import glob
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
from email import policy
from email.parser import BytesParser

from mailbox_bench import (add_threads_and_cores_arguments, argument_parser, corpus_bodies,
                           data_directory, memo, programs)
from monitors_bench import BOXES, GIVE_UP_S, ended, pinned, read_log


def exported(qvdb, env, box):
    run = subprocess.run([qvdb, "export-json", box], env=env, stdout=subprocess.PIPE, check=True)
    notes = {}
    for note in json.loads(run.stdout)["notes"]:
        if note.get("class") not in (1, "document") or note.get("deleted"):
            continue
        items = {}
        for item in note.get("items", []):
            items.setdefault(item["name"].lower(), []).append(item)
        notes[note["unid"].upper()] = items
    return notes


def text(items, name):
    values = items.get(name.lower())
    if not values:
        return None
    value = values[0].get("text")
    return value if isinstance(value, str) else ""


def memos_to_deposit(count, corpus):
    """The planned notes, the .eml files and the kind of each universal id
    (the .eml files get theirs from the import)."""
    bodies = corpus_bodies(os.path.join(corpus, "notes-cd"))
    if not bodies:
        sys.exit("router_monitors_run: no notes-cd corpus at %s" % corpus)
    messages = sorted(glob.glob(os.path.join(corpus, "mail", "**", "*.eml"), recursive=True))
    messages = messages[:max(1, count // 10)]
    plain = max(1, count // 20)
    rich = count - len(messages) - plain - 2
    notes, kinds = [], {}
    for n in range(rich):
        notes.append(memo(n, held=False, body=bodies[n % len(bodies)]))
        kinds[notes[-1]["unid"]] = "rich"
    for n in range(rich, rich + plain):
        notes.append(memo(n, held=False, body=[{"name": "Body", "text": "Plain-text memo %d." % n}]))
        kinds[notes[-1]["unid"]] = "plain"
    notice = memo(rich + plain, held=False)
    notice["items"][0] = {"name": "Form", "text": "Notice"}
    notice["items"] += [{"name": "NoticeType", "text": "I"},
                        {"name": "StartDateTime", "time": "2024-03-04T09:00:00+01:00"},
                        {"name": "EndDateTime", "time": "2024-03-04T10:00:00+01:00"}]
    notes.append(notice)
    kinds[notice["unid"]] = "notice"
    deleted = memo(rich + plain + 1, held=False, body=[{"name": "Body", "mime": {
        "headers": "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=UTF-8\r\n\r\n",
        "body": "Delivered, then deleted by the router.\r\n"}}])
    notes.append(deleted)
    kinds[deleted["unid"]] = "deleted"
    return notes, messages, kinds


def main():
    parser = argument_parser(__doc__)
    parser.add_argument("count", nargs="?", type=int, default=1000,
                        help="memos deposited (default 1000)")
    add_threads_and_cores_arguments(parser, threads=4)
    args = parser.parse_args()
    build, count, threads, cores = args.build, args.count, args.threads, args.cores
    corpus = os.environ.get("QV_CORPUS_DIR",
                            os.path.join(os.path.dirname(__file__), "..", "..", "shared", "corpus"))
    qvdb, task, _ = programs(build)
    router = os.path.join(build, "qvrouter")
    hook = os.path.join(build, "libqvmailhook.so")
    for path in (router, hook):
        if not os.path.exists(path):
            sys.exit("router_monitors_run: %s is not built" % path)
    breaches = []
    with tempfile.TemporaryDirectory(dir=os.environ.get("QV_BENCH_DIR")) as data:
        ini, env = data_directory(data, qvdb, [], BOXES)
        with open(ini, "a") as f:
            f.write("KitType=2\nQRVAMultiProcess=1\nQRVADebug=1\n")
        notes, messages, kinds = memos_to_deposit(count, corpus)
        deposits = os.path.join(data, "deposits.json")
        with open(deposits, "w") as f:
            json.dump({"notes": notes}, f)
        deposited = len(notes) + len(messages)
        deletions = [unid for unid, kind in kinds.items() if kind == "deleted"]

        start = time.perf_counter()
        router_run = subprocess.Popen(
            pinned([router, "=" + ini, hook, ",".join(BOXES), deposits] + messages + ["--threads", str(threads)]
                   + [arg for unid in deletions for arg in ("--delete", unid)], cores), env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        managers = 0
        while router_run.poll() is None:
            subprocess.run(pinned([task, "=" + ini], cores), env=env, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
            managers += 1
            time.sleep(0.2)
        out, err = router_run.communicate()
        deposit_s = time.perf_counter() - start
        stored = out.count("stored NT")
        if (router_run.returncode != 0 or stored != deposited or "refused" in out
                or out.count("deleted NT") != len(deletions)):
            breaches.append("deposits: %d of %d stored (exit %d) %s" % (stored, deposited, router_run.returncode,
                                                                        err[-400:]))
        # The deposits have ended: a manager, then another each time the
        # monitors have ended with held memos left.
        while True:
            subprocess.run(pinned([task, "=" + ini], cores), env=env, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
            managers += 1
            while not ended(data):
                if time.perf_counter() - start > GIVE_UP_S:
                    sys.exit("router_monitors_run: the monitors did not end\n" + read_log(data)[-4000:])
                time.sleep(0.05)
            held = sum(1 for box in BOXES for items in exported(qvdb, env, box).values()
                       if text(items, "RoutingState") == "HOLD")
            if held == 0:
                break
        total_s = time.perf_counter() - start

        log = read_log(data)
        holding = re.findall(r"Holding (rich text|MIME) email ([0-9A-F]{32})", log)
        processing = re.findall(r"Processing (rich text|MIME) email ([0-9A-F]{32})", log)
        converted = 0
        found = set()
        for box in BOXES:
            for unid, items in exported(qvdb, env, box).items():
                found.add(unid)
                kind = kinds.get(unid, "mime")
                if kind == "deleted":
                    breaches.append("%s %s: the deleted memo is still there" % (box, unid))
                    continue
                held_lines = holding.count(("rich text", unid)) + holding.count(("MIME", unid))
                lines = processing.count(("rich text", unid))
                if kind == "mime":
                    if held_lines or lines or text(items, "QRVARoutingState") is not None:
                        breaches.append("%s %s: a MIME memo was held or processed" % (box, unid))
                    continue
                if held_lines != 1 or lines != 1:
                    breaches.append("%s %s (%s): held %d times, processed %d times" % (box, unid, kind,
                                                                                     held_lines, lines))
                if text(items, "RoutingState") not in (None, "") or "qrvaroutingstate" in items:
                    breaches.append("%s %s: routing not restored" % (box, unid))
                body = items.get("body", [{}])[0]
                if body.get("raw", {}).get("type") == 0x0019 or text(items, "$QRVAVersion") is not None:
                    if text(items, "$QRVAVersion") != "4.6" or len(items.get("$mimetrack", [])) != 1:
                        breaches.append("%s %s: $QRVAVersion %r, %d $MIMETrack" % (
                            box, unid, text(items, "$QRVAVersion"), len(items.get("$mimetrack", []))))
                    eml = subprocess.run([qvdb, "eml", box, unid], env=env, stdout=subprocess.PIPE,
                                         stderr=subprocess.PIPE)
                    if eml.returncode != 0:
                        breaches.append("%s %s: qvdb eml failed: %s" % (box, unid, eml.stderr[-200:]))
                        continue
                    message = BytesParser(policy=policy.default).parsebytes(eml.stdout)
                    defects = [type(d).__name__ for part in message.walk() for d in part.defects]
                    if defects:
                        breaches.append("%s %s: defects %s" % (box, unid, defects))
                    converted += 1
                elif "Failed to process email " + unid not in log:
                    breaches.append("%s %s: neither converted nor failed with its line" % (box, unid))
        missing = [unid for unid in kinds if unid not in found and kinds[unid] != "deleted"]
        if missing:
            breaches.append("memos lost: %s" % missing[:10])
        if len(found) != deposited - len(deletions):
            breaches.append("%d memos in the boxes, %d deposited, %d deleted" % (len(found), deposited,
                                                                                len(deletions)))
        for unid in deletions:
            if re.search(r"(Holding|Processing) (rich text|MIME) email " + unid, log):
                breaches.append("%s: the deleted memo was held or processed" % unid)

    print("memos: %d deposited from %d threads into %s (%d rich text, %d MIME, %d plain text, 1 notice, "
          "%d deleted after delivery)%s"
          % (deposited, threads, ", ".join(BOXES), sum(1 for k in kinds.values() if k == "rich"),
             len(messages) + 1, sum(1 for k in kinds.values() if k == "plain"), len(deletions),
             " (cores %s)" % cores if cores else ""))
    print("deposits:  %9.1f memos/s  %.2f s while %d managers started monitors" % (deposited / deposit_s,
                                                                                 deposit_s, managers))
    print("converted: %d memos, %.1f memos/s over the whole run (%.2f s)" % (converted, converted / total_s,
                                                                            total_s))
    if breaches:
        sys.exit("router_monitors_run failed:\n" + "\n".join(breaches[:50]))


if __name__ == "__main__":
    main()
