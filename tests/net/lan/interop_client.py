"""A phone built on python3-websockets: handshake, greeting, ping/pong, a text and its delivery_ack.

Prints one JSON line with what it saw and exits 0; any failure raises and exits non-zero.
"""
import asyncio
import json
import sys

import websockets


async def main(port: int, message_id: str) -> None:
    seen = {}
    async with websockets.connect(f"ws://127.0.0.1:{port}/", open_timeout=5, close_timeout=1,
                                  ping_interval=None) as ws:
        greeting = json.loads(await asyncio.wait_for(ws.recv(), 5))
        assert greeting["type"] == "greeting", greeting["type"]
        seen["greeting"] = greeting["data"]
        await asyncio.wait_for(await ws.ping(b"interop"), 5)
        seen["pong"] = "interop"
        await ws.send(json.dumps({"type": "text", "messageId": message_id, "data": {"text": "hello from python"}}))
        ack = json.loads(await asyncio.wait_for(ws.recv(), 5))
        assert ack["type"] == "delivery_ack", ack["type"]
        seen["ack"] = ack["data"]
    print(json.dumps(seen), flush=True)


if __name__ == "__main__":
    asyncio.run(main(int(sys.argv[1]), sys.argv[2]))
