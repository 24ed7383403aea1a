#!/usr/bin/python3
"""What the standalone window costs in CPU, state by state.

Starts the standalone application on a virtual display (Xvfb) with a paced
ALSA device as its sound card (the alsa-pacer plug-in: real-time blocks, no
hardware), both pinned to the measurement cores, then measures the process
and each of its threads over an interval in each of these states:

  idle           one loop (the first-run import), stopped, nothing selected
  idle-selected  the same loop selected
  playing        8 loops playing, one selected
  hidden         the same 8 loops playing, the window unmapped

With --no-window the program given is bench/editor/HeadlessHost.cpp's
(kelo_headless_host: the same processor and audio device, no window) and the
one state is "playing": the reference for what a hidden window adds.

CPU is user + system time from /proc/PID/stat and /proc/PID/task/*/stat,
given as a share of one core; threads are grouped by name. A thread's
wake-ups are its context switches (voluntary and not) per second. Loops
are made and played through the scripting runtime's WebSocket; the
selection and the help overlay are driven with X key and mouse events
(xdotool).

Usage:
  bench/editor/window_cpu.py --app build/.../Standalone/KELO \\
      --pacer /path/to/libasound_module_pcm_pacer.so [--seconds 20] [--runs 2] \\
      [--cores 0,1] [--states idle,idle-selected,playing,hidden] [--json out.json]
  bench/editor/window_cpu.py --no-window --app build/bench/kelo_headless_host \\
      --pacer ... --states playing

Build the pacer as /work/shared/tools/alsa-pacer/README.md says. Needs Xvfb,
xdotool and Python's websockets module. Not part of the test suite.
"""

import argparse
import asyncio
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

import websockets

TICKS = os.sysconf("SC_CLK_TCK")


def stat_ticks(path):
    with open(path) as f:
        text = f.read()
    fields = text[text.rfind(")") + 2:].split()
    return int(fields[11]) + int(fields[12])  # utime + stime


def thread_names(pid):
    names = {}
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/comm") as f:
                names[tid] = f.read().strip()
        except OSError:
            pass
    return names


def switches(path):
    """The times a thread went to sleep or was put aside: its wake-ups."""
    count = 0
    with open(path) as f:
        for line in f:
            if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                count += int(line.split()[1])
    return count


def sample(pid):
    threads = {}
    wakes = {}
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            threads[tid] = stat_ticks(f"/proc/{pid}/task/{tid}/stat")
            wakes[tid] = switches(f"/proc/{pid}/task/{tid}/status")
        except OSError:
            pass
    return stat_ticks(f"/proc/{pid}/stat"), threads, wakes


def measure(pid, seconds):
    names = thread_names(pid)
    start_total, start_threads, start_wakes = sample(pid)
    t0 = time.monotonic()
    time.sleep(seconds)
    end_total, end_threads, end_wakes = sample(pid)
    elapsed = time.monotonic() - t0
    names.update(thread_names(pid))
    # Unnamed threads carry the program's name: they are told apart by the
    # order in which they were started (for this application: the grid's
    # thread, then the scripting runtime's I/O thread and its worker).
    per_name = {}
    wakes_per_name = {}
    order = {}
    for tid in sorted(end_threads, key=int):
        name = names.get(tid, "?")
        if tid == str(pid):
            name = "message thread"
        else:
            order[name] = order.get(name, 0) + 1
            name = f"{name} #{order[name]}"
        used = end_threads[tid] - start_threads.get(tid, 0)
        per_name[name] = per_name.get(name, 0) + used
        woken = end_wakes.get(tid, 0) - start_wakes.get(tid, 0)
        wakes_per_name[name] = wakes_per_name.get(name, 0) + woken
    share = lambda ticks: 100.0 * ticks / TICKS / elapsed
    return {
        "process": share(end_total - start_total),
        "threads": {name: share(t) for name, t in per_name.items()},
        "wakeups_per_second": {name: w / elapsed for name, w in wakes_per_name.items()},
        "thread_count": len(end_threads),
    }


async def run_lua(port, code):
    async with websockets.connect(f"ws://127.0.0.1:{port}/", ping_interval=None) as socket:
        await socket.send(json.dumps({"type": "run_segment", "requestId": "m", "code": code}))
        printed = []
        while True:
            message = json.loads(await socket.recv())
            if message.get("type") == "console":
                printed.append(message.get("text", "").rstrip("\n"))
            if message.get("requestId") == "m" and message.get("type") in ("result", "error"):
                if not message.get("ok"):
                    raise RuntimeError(f"lua failed: {message}")
                return "\n".join(printed)


def lua(port, code):
    return asyncio.run(asyncio.wait_for(run_lua(port, code), 20))


class Session:
    def __init__(self, args, work):
        self.args = args
        self.work = work
        self.display = None
        self.xvfb = None
        self.app = None
        self.env = None
        self.window = None
        self.port = None

    def start(self):
        home = os.path.join(self.work, "home")
        os.makedirs(home)
        silence = os.path.join(self.work, "input.f32")
        with open(silence, "wb") as f:
            f.write(bytes(8 * 48000))
        with open(os.path.join(home, ".asoundrc"), "w") as f:
            f.write(f'pcm_type.pacer {{ lib "{os.path.abspath(self.args.pacer)}" }}\n')
            f.write(f'pcm.!default {{ type pacer infile "{silence}" }}\n')
        pin = ["taskset", "-c", self.args.cores]
        for number in range(91, 140):
            if not os.path.exists(f"/tmp/.X11-unix/X{number}") and not os.path.exists(f"/tmp/.X{number}-lock"):
                self.display = f":{number}"
                break
        self.xvfb = subprocess.Popen(pin + ["Xvfb", self.display, "-screen", "0", "1600x1200x24", "-nolisten", "tcp"],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for _ in range(100):
            if os.path.exists(f"/tmp/.X11-unix/X{self.display[1:]}"):
                break
            time.sleep(0.05)
        self.env = dict(os.environ, HOME=home, KELO_SETTINGS_DIR=os.path.join(self.work, "settings"),
                        DISPLAY=self.display)
        self.env.pop("WAYLAND_DISPLAY", None)
        if self.args.ui_scale:
            self.env["KELO_UI_SCALE"] = self.args.ui_scale
        self.log = os.path.join(self.work, "log")
        with open(self.log, "w") as log:
            self.app = subprocess.Popen(pin + [os.path.abspath(self.args.app)], env=self.env, stdout=log,
                                        stderr=subprocess.STDOUT)
        pattern = re.compile(r"^\[tavi\] runtime listening on ws://127\.0\.0\.1:(\d+)$", re.M)
        for _ in range(300):
            with open(self.log) as f:
                found = pattern.search(f.read())
            if found:
                self.port = int(found.group(1))
                break
            if self.app.poll() is not None:
                raise RuntimeError("the application exited early")
            time.sleep(0.1)
        if self.port is None:
            raise RuntimeError("the scripting runtime did not start")
        if self.args.no_window:
            return
        for _ in range(50):
            for wid in self.xdotool("search", "--name", "^KELO$").split():
                if subprocess.run(["xdotool", "windowfocus", "--sync", wid], env=self.env,
                                  capture_output=True).returncode == 0:
                    if self.xdotool("getwindowfocus").strip() == wid:
                        self.window = wid
                        break
            if self.window:
                break
            time.sleep(0.1)
        if not self.window:
            raise RuntimeError("no window titled KELO")

    def xdotool(self, *arguments):
        return subprocess.run(["xdotool", *arguments], env=self.env, capture_output=True, text=True).stdout

    def key(self, name):
        self.xdotool("windowfocus", "--sync", self.window)
        time.sleep(0.2)
        self.xdotool("key", name)
        time.sleep(0.3)

    def screenshot(self, path):
        subprocess.run(["import", "-window", "root", path], env=self.env, check=False)

    def stop(self):
        for process in (self.app, self.xvfb):
            if process is not None and process.poll() is None:
                process.send_signal(signal.SIGTERM)
                try:
                    process.wait(10)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()


def enter(session, state, settle):
    port = session.port
    if state == "idle":
        # The help overlay opens at start; H closes it. A double click on
        # the empty field's corner clears the selection.
        session.key("h")
        lua(port, "for _, id in ipairs(o.list()) do o.play(id, false) end")
        session.xdotool("mousemove", "--window", session.window, "30", "120", "click", "--repeat", "2",
                        "--delay", "80", "1")
        session.xdotool("mousemove", "--window", session.window, "5", "5")
    elif state == "idle-selected":
        session.key("F1")
    elif state == "playing":
        lua(port, "local n = #o.list() for i = n + 1, 8 do o.create{ seconds = 1 + i * 0.7, "
                  "pan = -0.8 + i * 0.2, db = -3 * (i % 4) } end "
                  "for _, id in ipairs(o.list()) do o.play(id, true) end")
        if not session.args.no_window:
            session.key("F1")
    elif state == "hidden":
        session.xdotool("windowunmap", "--sync", session.window)
    time.sleep(settle)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--app", required=True)
    parser.add_argument("--pacer", required=True)
    parser.add_argument("--seconds", type=float, default=20.0)
    parser.add_argument("--runs", type=int, default=2)
    parser.add_argument("--cores", default="0,1")
    parser.add_argument("--settle", type=float, default=3.0)
    parser.add_argument("--states", default="idle,idle-selected,playing,hidden")
    parser.add_argument("--ui-scale", default="")
    parser.add_argument("--screenshots", default="", help="folder for a picture of each shown state")
    parser.add_argument("--json", default="")
    parser.add_argument("--no-window", action="store_true", help="the program has no window (kelo_headless_host)")
    args = parser.parse_args()

    states = args.states.split(",")
    results = []
    for run in range(args.runs):
        work = tempfile.mkdtemp(prefix="kelo-window-cpu-")
        session = Session(args, work)
        try:
            session.start()
            time.sleep(2.0)
            for state in states:
                enter(session, state, args.settle)
                if args.screenshots and state != "hidden" and not args.no_window:
                    os.makedirs(args.screenshots, exist_ok=True)
                    session.screenshot(os.path.join(args.screenshots, f"{state}-run{run + 1}.png"))
                figures = measure(session.app.pid, args.seconds)
                figures.update(run=run + 1, state=state)
                results.append(figures)
                message = figures["threads"].get("message thread", 0)
                print(f"run {run + 1} {state:14s} process {figures['process']:5.1f} %  message thread {message:5.1f} %",
                      flush=True)
                for name, value in sorted(figures["threads"].items(), key=lambda item: -item[1]):
                    if value >= 0.05:
                        wakes = figures["wakeups_per_second"].get(name, 0)
                        print(f"      {value:5.2f} %  {wakes:6.0f} wake-ups/s  {name}", flush=True)
        finally:
            session.stop()
            shutil.rmtree(work, ignore_errors=True)
    if args.json:
        with open(args.json, "w") as f:
            json.dump(results, f, indent=1)
    return 0


if __name__ == "__main__":
    sys.exit(main())
