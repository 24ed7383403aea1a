#!/usr/bin/python3
"""Runs a Lua snippet in a running KELO standalone through its scripting
runtime on the given loopback port and prints what the snippet printed.
Exits 0 once the snippet's result arrives and it succeeded."""

import asyncio
import json
import sys

import websockets


async def main(port, code):
    async with websockets.connect(f"ws://127.0.0.1:{port}/", ping_interval=None) as socket:
        await socket.send(json.dumps({"type": "run_segment", "requestId": "q", "code": code}))
        printed = []
        while True:
            message = json.loads(await socket.recv())
            if message.get("type") == "console":
                printed.append(message.get("text", "").rstrip("\n"))
            if message.get("requestId") == "q" and message.get("type") in ("result", "error"):
                print("\n".join(printed))
                return 0 if message.get("ok") else 1


if __name__ == "__main__":
    sys.exit(asyncio.run(asyncio.wait_for(main(int(sys.argv[1]), sys.argv[2]), 10)))
