"""Headless Chromium for the output checks: one browser driven over its
DevTools pipe, loading page after page in one tab."""
import json
import os
import subprocess


class Browser:
    """One headless Chromium driven over its DevTools pipe (fd 3 in, fd 4
    out, messages ending in NUL): pages load one after the other in one
    tab, so many files cost one browser start."""

    def __init__(self, browser, profile):
        to_browser_r, self.to_browser = os.pipe()
        self.from_browser, from_browser_w = os.pipe()

        def fds():
            # Copies first: either end may already be fd 3 or 4.
            reading, writing = os.dup(to_browser_r), os.dup(from_browser_w)
            os.dup2(reading, 3)
            os.dup2(writing, 4)

        self.proc = subprocess.Popen(
            [browser, "--headless", "--no-sandbox", "--disable-gpu", "--remote-debugging-pipe",
             "--allow-file-access-from-files", "--user-data-dir=" + profile, "about:blank"],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            preexec_fn=fds, close_fds=False)
        os.close(to_browser_r)
        os.close(from_browser_w)
        self.buffer = b""
        self.next_id = 0
        self.events = []
        target = self.call("Target.createTarget", {"url": "about:blank"})["targetId"]
        self.session = self.call("Target.attachToTarget", {"targetId": target, "flatten": True})["sessionId"]
        self.call("Page.enable", session=True)
        self.call("Runtime.enable", session=True)
        self.call("Log.enable", session=True)

    def read(self, deadline):
        import select
        import time

        while b"\0" not in self.buffer:
            left = deadline - time.time()
            if left <= 0 or not select.select([self.from_browser], [], [], left)[0]:
                raise TimeoutError("no answer from the browser")
            chunk = os.read(self.from_browser, 1 << 16)
            if not chunk:
                raise EOFError("the browser ended")
            self.buffer += chunk
        message, self.buffer = self.buffer.split(b"\0", 1)
        return json.loads(message)

    def call(self, method, params=None, session=False, timeout=120):
        import time

        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params or {}}
        if session:
            message["sessionId"] = self.session
        os.write(self.to_browser, json.dumps(message).encode() + b"\0")
        deadline = time.time() + timeout
        while True:
            answer = self.read(deadline)
            if answer.get("id") == self.next_id:
                if "error" in answer:
                    raise RuntimeError("%s: %s" % (method, answer["error"]))
                return answer.get("result", {})
            self.events.append(answer)

    def wait_event(self, method, timeout=120):
        import time

        deadline = time.time() + timeout
        while True:
            for i, e in enumerate(self.events):
                if e.get("method") == method:
                    del self.events[i]
                    return e
            self.events.append(self.read(deadline))

    def load(self, path):
        """The page's DOM once loaded, the scripts' uncaught errors, and
        [src, natural width] of each of its images."""
        self.events = []
        self.call("Page.navigate", {"url": "file://" + os.path.abspath(path)}, session=True)
        self.wait_event("Page.loadEventFired")
        dom = self.call("Runtime.evaluate", {"expression": "document.documentElement.outerHTML",
                                             "returnByValue": True}, session=True)
        errors = [e["params"]["exceptionDetails"].get("text", "") + " " +
                  str(e["params"]["exceptionDetails"].get("exception", {}).get("description", ""))
                  for e in self.events if e.get("method") == "Runtime.exceptionThrown"]
        images = self.call("Runtime.evaluate", {
            "expression": "Array.from(document.images).map(i => [i.getAttribute('src') || '', i.naturalWidth])",
            "returnByValue": True}, session=True)
        return dom.get("result", {}).get("value", ""), errors, images.get("result", {}).get("value", [])

    def visit(self, path, expression):
        """The value of the expression once the page loaded (that of the
        promise it gives, once settled, for a promise; its text when
        the page did not load: "ERR ..."), and every error its console got:
        console.error and assert calls, uncaught exceptions, and the
        browser's own error entries (a resource that failed to load, a
        refused script)."""
        self.events = []
        went = self.call("Page.navigate", {"url": "file://" + os.path.abspath(path)}, session=True)
        if went.get("errorText"):
            return "ERR " + went["errorText"], []
        self.wait_event("Page.loadEventFired")
        value = self.call("Runtime.evaluate", {"expression": expression, "returnByValue": True,
                                               "awaitPromise": True}, session=True).get("result", {}).get("value", "ERR no value")
        errors = []
        for e in self.events:
            p = e.get("params", {})
            if e.get("method") == "Runtime.consoleAPICalled" and p.get("type") in ("error", "assert"):
                errors.append(" ".join(str(a.get("value", a.get("description", "")))
                                       for a in p.get("args", [])))
            elif e.get("method") == "Runtime.exceptionThrown":
                d = p.get("exceptionDetails", {})
                errors.append(d.get("exception", {}).get("description") or d.get("text", "exception"))
            elif e.get("method") == "Log.entryAdded" and p.get("entry", {}).get("level") == "error":
                errors.append("%s %s" % (p["entry"].get("text", ""), p["entry"].get("url", "")))
        return value, errors

    def close(self):
        try:
            self.call("Browser.close", timeout=30)
        except Exception:  # already gone
            pass
        try:
            self.proc.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        os.close(self.to_browser)
        os.close(self.from_browser)
