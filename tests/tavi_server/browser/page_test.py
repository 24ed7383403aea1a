"""The embedded live-coding page, served by the real server program and
driven in Debian's headless Chromium: it connects, runs a line with
Ctrl+Enter and shows its output and errors, completes from the server,
stops a runaway script when Reset is pressed, and connects again after the
server restarts.

Chromium is driven through its DevTools protocol over a WebSocket, with
Debian's python3-websockets: no Node.js and no browser download. Run by
run-page-test.sh:

    /usr/bin/python3 page_test.py --server <kelo-tavi-server>
                                  --chromium <binary> --shots <folder>
"""

import argparse
import asyncio
import base64
import itertools
import json
import os
import re
import signal
import sys
import tempfile

import websockets

# Generous: a loaded 2-core machine, and a server built with sanitizers.
TIMEOUT = 60.0
POLL = 0.05


class Checks:
    def __init__(self):
        self.passed = 0
        self.failed = 0

    def check(self, condition, text):
        print(f"{'ok  ' if condition else 'FAIL'} {text}", flush=True)
        if condition:
            self.passed += 1
        else:
            self.failed += 1


# The server program -------------------------------------------------------

class Server:
    """The server program on a loopback port; ready once it prints the
    address it listens on."""

    def __init__(self, program):
        self.program = program
        self.process = None
        self.port = 0
        self.output = ""

    async def start(self, port):
        self.output = ""
        self.process = await asyncio.create_subprocess_exec(
            self.program, "--port", str(port),
            stdout=asyncio.subprocess.PIPE, stderr=asyncio.subprocess.STDOUT)
        try:
            await asyncio.wait_for(self._wait_listening(), TIMEOUT)
        except asyncio.TimeoutError:
            raise RuntimeError(f"server did not start: {self.output}") from None

    async def _wait_listening(self):
        while True:
            line = await self.process.stdout.readline()
            if not line:
                code = await self.process.wait()
                raise RuntimeError(f"server exited with {code}: {self.output}")
            self.output += line.decode(errors="replace")
            found = re.search(r"listening on http://127\.0\.0\.1:(\d+)/", self.output)
            if found:
                self.port = int(found.group(1))
                # Keep reading, so a full pipe never blocks the server.
                asyncio.ensure_future(self._drain())
                return

    async def _drain(self):
        while True:
            line = await self.process.stdout.readline()
            if not line:
                return
            self.output += line.decode(errors="replace")

    async def stop(self):
        """Ends the server with SIGTERM and returns its exit code."""
        if self.process is None:
            return None
        if self.process.returncode is None:
            self.process.send_signal(signal.SIGTERM)
        try:
            return await asyncio.wait_for(self.process.wait(), TIMEOUT)
        except asyncio.TimeoutError:
            self.process.kill()
            return await self.process.wait()


# Chromium over its DevTools protocol -----------------------------------------

class ProtocolError(RuntimeError):
    pass


class Browser:
    """Headless Chromium with a fresh profile, and one WebSocket to its
    DevTools endpoint that carries the commands of every page."""

    def __init__(self, binary):
        self.binary = binary
        self.process = None
        self.socket = None
        self.profile = tempfile.TemporaryDirectory(prefix="kelo-page-test-")
        self.ids = itertools.count(1)
        self.waiting = {}
        self.listeners = []
        self.reader = None

    async def launch(self):
        self.process = await asyncio.create_subprocess_exec(
            self.binary, "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
            "--disable-background-networking", "--disable-component-update", "--disable-sync",
            "--remote-debugging-port=0", f"--user-data-dir={self.profile.name}", "about:blank",
            stdout=asyncio.subprocess.DEVNULL, stderr=asyncio.subprocess.PIPE)
        output = ""
        while True:
            line = await asyncio.wait_for(self.process.stderr.readline(), TIMEOUT)
            if not line:
                raise RuntimeError(f"chromium exited: {output}")
            output += line.decode(errors="replace")
            found = re.search(r"DevTools listening on (ws://\S+)", output)
            if found:
                break
        asyncio.ensure_future(self._drain_stderr())
        self.socket = await websockets.connect(found.group(1), max_size=None, ping_interval=None)
        self.reader = asyncio.ensure_future(self._read())

    async def _drain_stderr(self):
        while await self.process.stderr.readline():
            pass

    async def _read(self):
        async for text in self.socket:
            message = json.loads(text)
            if "id" in message:
                future = self.waiting.pop(message["id"], None)
                if future is not None and not future.done():
                    if "error" in message:
                        future.set_exception(ProtocolError(json.dumps(message["error"])))
                    else:
                        future.set_result(message.get("result", {}))
            else:
                for listener in list(self.listeners):
                    listener(message)

    async def send(self, method, params=None, session=None):
        command = {"id": next(self.ids), "method": method, "params": params or {}}
        if session is not None:
            command["sessionId"] = session
        future = asyncio.get_running_loop().create_future()
        self.waiting[command["id"]] = future
        await self.socket.send(json.dumps(command))
        return await asyncio.wait_for(future, TIMEOUT)

    async def new_page(self, width, height):
        target = await self.send("Target.createTarget", {"url": "about:blank"})
        attached = await self.send("Target.attachToTarget", {"targetId": target["targetId"], "flatten": True})
        page = Page(self, attached["sessionId"])
        self.listeners.append(page.on_event)
        await page.send("Page.enable")
        await page.send("Runtime.enable")
        await page.send("Emulation.setDeviceMetricsOverride",
                        {"width": width, "height": height, "deviceScaleFactor": 1, "mobile": False})
        return page

    async def close(self):
        if self.socket is not None:
            try:
                await asyncio.wait_for(self.send("Browser.close"), 10)
            except Exception:
                pass
            await self.socket.close()
        if self.process is not None and self.process.returncode is None:
            try:
                await asyncio.wait_for(self.process.wait(), 10)
            except asyncio.TimeoutError:
                self.process.kill()
                await self.process.wait()
        self.profile.cleanup()


# Keys as a keyboard sends them: what CodeMirror's key bindings read.
KEYS = {
    "Enter": {"key": "Enter", "code": "Enter", "windowsVirtualKeyCode": 13},
    "Escape": {"key": "Escape", "code": "Escape", "windowsVirtualKeyCode": 27},
    " ": {"key": " ", "code": "Space", "windowsVirtualKeyCode": 32},
}
CONTROL = 2  # the DevTools protocol's modifier bit


class Page:
    def __init__(self, browser, session):
        self.browser = browser
        self.session = session
        self.errors = []

    def on_event(self, message):
        if message.get("sessionId") != self.session:
            return
        if message.get("method") == "Runtime.exceptionThrown":
            details = message["params"]["exceptionDetails"]
            exception = details.get("exception", {})
            self.errors.append(exception.get("description") or details.get("text", "exception"))

    async def send(self, method, params=None):
        return await self.browser.send(method, params, self.session)

    async def evaluate(self, expression):
        reply = await self.send("Runtime.evaluate",
                                {"expression": expression, "returnByValue": True, "awaitPromise": True})
        if "exceptionDetails" in reply:
            raise ProtocolError(f"{expression}: {json.dumps(reply['exceptionDetails'])}")
        return reply["result"].get("value")

    async def wait_for(self, expression, what, timeout=TIMEOUT):
        """Polls the expression until it is true; times out with what it
        waited for."""
        deadline = asyncio.get_running_loop().time() + timeout
        while not await self.evaluate(expression):
            if asyncio.get_running_loop().time() > deadline:
                raise TimeoutError(f"timed out waiting for {what}")
            await asyncio.sleep(POLL)

    async def goto(self, url):
        await self.send("Page.navigate", {"url": url})
        await self.wait_for("document.readyState === 'complete' && location.href !== 'about:blank'", f"{url} to load")

    async def wait_for_selector(self, selector, timeout=TIMEOUT):
        await self.wait_for(f"document.querySelector({json.dumps(selector)}) !== null", selector, timeout)

    async def click(self, selector):
        """A real mouse click in the middle of the element."""
        await self.wait_for_selector(selector)
        box = await self.evaluate(
            f"(() => {{ const e = document.querySelector({json.dumps(selector)}); e.scrollIntoView({{block: 'center'}});"
            " const r = e.getBoundingClientRect(); return {x: r.x + r.width / 2, y: r.y + r.height / 2}; })()")
        await self.send("Input.dispatchMouseEvent", {"type": "mouseMoved", **box})
        for kind in ("mousePressed", "mouseReleased"):
            await self.send("Input.dispatchMouseEvent", {"type": kind, "button": "left", "clickCount": 1, **box})

    async def type(self, text):
        for character in text:
            await self.send("Input.dispatchKeyEvent",
                            {"type": "keyDown", "key": character, "text": character, "unmodifiedText": character})
            await self.send("Input.dispatchKeyEvent", {"type": "keyUp", "key": character})

    async def press(self, key, modifiers=0):
        description = {**KEYS[key], "nativeVirtualKeyCode": KEYS[key]["windowsVirtualKeyCode"], "modifiers": modifiers}
        await self.send("Input.dispatchKeyEvent", {"type": "rawKeyDown", **description})
        await self.send("Input.dispatchKeyEvent", {"type": "keyUp", **description})

    async def screenshot(self, path):
        shot = await self.send("Page.captureScreenshot", {"format": "png"})
        with open(path, "wb") as file:
            file.write(base64.b64decode(shot["data"]))


# The page -----------------------------------------------------------------------

async def run_line(page, code):
    """Types a line into a fresh file and runs it with Ctrl+Enter."""
    await page.click(".tab-add")
    await page.type(code)
    await page.press("Enter", CONTROL)


def console_row(level, pattern):
    """An expression: a console row of the level whose text matches the
    regular expression."""
    return (f"Array.from(document.querySelectorAll('.console-row.level-{level}'))"
            f".some((row) => new RegExp({json.dumps(pattern)}).test(row.textContent))")


async def wait_row(page, level, pattern):
    await page.wait_for(console_row(level, pattern), f"a {level} row matching /{pattern}/")


async def completion_for(page, word, timeout=TIMEOUT):
    """The labels the page offers once it shows the server's answer for the
    whole word, whose last part (after its last "." or ":") every label of
    that answer starts with. The page asks as the letters come, so it may
    first show the answer for an earlier part of the word (for "s": select,
    string, ...). It gives up on an answer after 1.5 s and shows nothing;
    a server slowed down (a sanitizer build on a busy machine) can miss
    that, so while no such answer shows, Ctrl+Space asks again now and then,
    as a user would."""
    part = re.split(r"[.:]", word)[-1]
    loop = asyncio.get_running_loop()
    deadline = loop.time() + timeout
    ask_again = loop.time() + timeout / 6
    last = None
    while True:
        last = await page.evaluate(
            "document.querySelector('.cm-tooltip-autocomplete') === null ? null"
            " : Array.from(document.querySelectorAll('.cm-completionLabel')).map((label) => label.textContent)")
        if last and all(label.startswith(part) for label in last):
            return last
        now = loop.time()
        if now > deadline:
            offered = ", ".join(last) if last else "no list"
            raise TimeoutError(f"the completion for {word!r} did not show within {timeout:.0f} s;"
                               f" last offered: {offered}")
        if now > ask_again:
            await page.press(" ", CONTROL)
            ask_again = now + timeout / 6
        await asyncio.sleep(POLL)


async def exercise(page, servers, checks):
    base = f"http://127.0.0.1:{servers.port}"
    await page.goto(f"{base}/")
    checks.check(await page.evaluate("document.title") == "kelo live coding", "the server serves the page")
    await page.wait_for_selector(".conn-connected")
    checks.check(True, "header shows connected")

    await run_line(page, 'print("from the page", 6 * 7)')
    await wait_row(page, "stdout", r"from the page\s42")
    checks.check(True, "Ctrl+Enter runs the line and its output reaches the console")

    await run_line(page, 'error("boom from the page")')
    await wait_row(page, "error", "boom from the page")
    checks.check(await page.evaluate("document.querySelectorAll('.console-row.level-error .console-detail').length") == 1,
                 "a run-time error shows its traceback")

    # Completion from the server's live Lua state.
    await page.click(".tab-add")
    await page.type("string.fo")
    labels = await completion_for(page, "string.fo")
    checks.check("format" in labels, f"completion offers the server's answer ({', '.join(labels)})")
    await page.press("Escape")

    # A runaway script holds the server's only Lua thread; Reset stops it,
    # says so, and the console works again.
    await run_line(page, "while true do end")
    await asyncio.sleep(0.5)  # let it spin, so Reset arrives while it runs
    await page.click("header.topbar > button")
    await wait_row(page, "error", "runtime stopped")
    await wait_row(page, "notice", "running script was stopped")
    await run_line(page, 'print("after the reset")')
    await wait_row(page, "stdout", "after the reset")
    checks.check(True, "Reset during a runaway script stops it, says so, and the console recovers")

    # The server goes away and a new one takes its port: the page notices,
    # and connects again by itself.
    port = servers.port
    checks.check(await servers.stop() == 0, "the server stops cleanly on SIGTERM")
    await page.wait_for_selector(".conn-disconnected")
    checks.check(True, "header shows disconnected")
    await servers.start(port)
    await page.wait_for_selector(".conn-connected")
    checks.check(True, "the page reconnects after the server restarts")

    await run_line(page, 'print("after the restart")')
    await wait_row(page, "stdout", "after the restart")
    checks.check(True, "runs go to the new server")


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--server", required=True)
    parser.add_argument("--chromium", required=True)
    parser.add_argument("--shots", required=True)
    options = parser.parse_args()

    checks = Checks()
    server = Server(options.server)
    browser = Browser(options.chromium)
    page = None
    try:
        await server.start(0)
        await browser.launch()
        page = await browser.new_page(1280, 800)
        await exercise(page, server, checks)
        await page.screenshot(os.path.join(options.shots, "page-test.png"))
        checks.check(not page.errors, "no uncaught page errors" + (": " + " | ".join(page.errors) if page.errors else ""))
    except Exception as error:  # every failure is one failed check with its reason
        checks.check(False, f"{type(error).__name__}: {error}")
        if server.output:
            print(f"server output:\n{server.output}")
        if page is not None:
            try:
                await page.screenshot(os.path.join(options.shots, "page-test-failed.png"))
            except Exception:
                pass
    finally:
        await browser.close()
        await server.stop()

    print(f"{checks.passed} passed, {checks.failed} failed")
    return 0 if checks.failed == 0 else 1


if __name__ == "__main__":
    sys.exit(asyncio.run(main()))
