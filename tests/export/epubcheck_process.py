"""epubcheck's error lines for EPUB books, from one Java process that stays
up for the life of this Python (epubcheck_books.java, fed one path a line).

Loading epubcheck's schemas costs a few CPU seconds, a small book's check
some hundredths: a test program whose checks run in one long-lived Python
(the check server) starts Java once for all its books, not once per check.
The Java process ends when its input ends: when this Python exits, or
after a book it could not answer (the next book starts a new one).
"""
import atexit
import os
import shutil
import subprocess

# The JVM's quick compiler and one-thread collector: a check of a few books
# is mostly start-up, which the optimising compiler and parallel collector
# make three times dearer in CPU.
JVM_OPTIONS = ["-XX:TieredStopAtLevel=1", "-XX:+UseSerialGC"]

_process = None


def _start():
    found = shutil.which("epubcheck")
    java = shutil.which("java")
    if found is None or java is None:
        return None
    source = os.path.join(os.path.dirname(os.path.abspath(__file__)), "epubcheck_books.java")
    # The program's own start: the check server's descriptors (its channel
    # to the test program) are not inherited, and the Java process's
    # output is read here only.
    return subprocess.Popen([java] + JVM_OPTIONS + ["-cp", os.path.realpath(found), source],
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, text=True, encoding="utf-8",
                            errors="replace", cwd="/")


def _stop():
    global _process
    if _process is not None:
        try:
            _process.stdin.close()
        except OSError:
            pass
        _process.wait()
        _process.stdout.close()
        _process = None


atexit.register(_stop)


def _check(path):
    """The error lines of one book; a list holding the last lines the Java
    process wrote when it ended without answering."""
    global _process
    if _process is None:
        _process = _start()
    seen, errors = [], []
    try:
        _process.stdin.write(path + "\n")
        _process.stdin.flush()
        reading = False
        for line in _process.stdout:
            line = line.rstrip("\n")
            seen.append(line)
            if line == "BOOK " + path:
                reading = True
            elif reading and line.startswith("DONE "):
                if line != "DONE ok" and not errors:
                    errors.append("epubcheck: not valid")
                return errors
            elif reading and line.startswith(("ERROR", "FATAL")):
                errors.append(line[:400])
    except OSError:
        pass
    _process.kill()
    _stop()
    return seen[-5:] or ["epubcheck ended without a verdict on " + path]


def check(paths):
    """epubcheck's error lines of each book, in order (None each when
    epubcheck or java is not installed)."""
    if shutil.which("epubcheck") is None or shutil.which("java") is None:
        return [None] * len(paths)
    out = []
    for path in paths:
        path = os.path.abspath(path)
        out.append(["epubcheck: a path with a line break cannot be named"] if "\n" in path
                   else _check(path))
    return out
