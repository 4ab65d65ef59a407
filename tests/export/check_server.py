"""Runs the tests' check scripts one after another in one Python, so that a
test program starts the interpreter (and imports email, html5lib,
icalendar...) once instead of once per check.

Each request on standard input is a line with the length of its body, then
the body: NUL-separated fields, the working directory, the number of
arguments, the arguments (the script first, or "-c" and
the code) and the environment entries
(NAME=value). The script runs as __main__ with that argv, directory and
environment, its standard input empty and its output captured, as it would
in a process of its own. Each answer is a line "code outlength errlength",
then the output bytes, then the error output bytes. The server ends at the
end of its input.
"""
import io
import os
import runpy
import sys
import time
import traceback


def read_request(stream):
    line = stream.readline()
    if not line:
        return None
    body = stream.read(int(line))
    fields = body.split(b"\0")
    cwd = fields[0]
    count = int(fields[1])
    return cwd, fields[2:2 + count], fields[2 + count:]


def exit_code(stop, err):
    """The process exit status sys.exit(stop.code) gives."""
    if stop.code is None:
        return 0
    if isinstance(stop.code, int):
        return stop.code & 0xFF
    print(stop.code, file=err)
    return 1


def run(cwd, argv, env):
    os.chdir(cwd)
    os.environb.clear()
    for entry in env:
        name, _, value = entry.partition(b"=")
        if name:
            os.environb[name] = value
    time.tzset()
    args = [os.fsdecode(a) for a in argv]
    out = io.TextIOWrapper(io.BytesIO(), encoding=sys.__stdout__.encoding,
                           errors=sys.__stdout__.errors)
    err = io.TextIOWrapper(io.BytesIO(), encoding=sys.__stderr__.encoding,
                           errors="backslashreplace", line_buffering=True)
    saved = sys.argv, sys.path[:], sys.stdin, sys.stdout, sys.stderr
    inline = args[0] == "-c"  # python3 -c CODE ARGS...: argv[0] is "-c"
    sys.argv = [args[0]] + args[2:] if inline else args
    sys.path[0] = "" if inline else os.path.dirname(os.path.abspath(args[0]))
    sys.stdin = open(os.devnull, "r")
    sys.stdout, sys.stderr = out, err
    code = 0
    try:
        if inline:
            exec(compile(args[1], "<string>", "exec"), {"__name__": "__main__"})
        else:
            runpy.run_path(args[0], run_name="__main__")
    except SystemExit as stop:
        code = exit_code(stop, err)
    except BaseException:  # what an uncaught exception does to a process
        traceback.print_exc(file=err)
        code = 1
    finally:
        sys.stdin.close()
        sys.argv, sys.path[:], sys.stdin, sys.stdout, sys.stderr = saved
    out.flush()
    err.flush()
    return code, out.buffer.getvalue(), err.buffer.getvalue()


def main():
    # The descriptors the test program had open when it started this
    # server (a locked file, a pipe a test waits to see closed) are not
    # kept open for the rest of its run.
    os.closerange(3, os.sysconf("SC_OPEN_MAX"))
    requests = sys.stdin.buffer
    answers = sys.stdout.buffer
    while True:
        request = read_request(requests)
        if request is None:
            return
        code, out, err = run(*request)
        answers.write(b"%d %d %d\n" % (code, len(out), len(err)) + out + err)
        answers.flush()


if __name__ == "__main__":
    main()
