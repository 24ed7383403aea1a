#!/usr/bin/python3
"""Asks a running KELO standalone, through its scripting runtime on the given
loopback port, for a second loop beside the first and plays both, so the
window shows two moving loops. Exits 0 once the script's result arrives."""

import asyncio
import json
import sys

import websockets

CODE = "local id = o.create{ seconds = 3, pan = 0.55, db = -6 } o.play(id, true) o.play(1, true) print(id)"


async def main(port):
    async with websockets.connect(f"ws://127.0.0.1:{port}/", ping_interval=None) as socket:
        await socket.send(json.dumps({"type": "run_segment", "requestId": "loops", "code": CODE}))
        while True:
            message = json.loads(await socket.recv())
            if message.get("requestId") == "loops" and message.get("type") == "result":
                return 0 if message.get("ok") else 1


if __name__ == "__main__":
    sys.exit(asyncio.run(asyncio.wait_for(main(int(sys.argv[1])), 10)))
