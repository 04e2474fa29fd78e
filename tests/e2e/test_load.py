"""1024 connections at once, each sending commands for a bounded time."""
import asyncio
import os
import resource
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from harness import ACK, Server, frame, proc_counts, upgrade_request, upgraded, wait_until  # noqa: E402

CONNECTIONS = 1024
SECONDS = 3


async def client(port, stats, state, all_upgraded):
    reader, writer = await asyncio.open_connection("127.0.0.1", port)
    writer.write(upgrade_request(port))
    await reader.readuntil(b"\r\n\r\n")
    state["upgraded"] += 1
    if state["upgraded"] == CONNECTIONS:
        state["deadline"] = time.monotonic() + SECONDS
        all_upgraded.set()
    await all_upgraded.wait()
    msg = frame("touchmove 1,1")
    while time.monotonic() < state["deadline"]:
        writer.write(msg + msg)  # two commands in one batch
        await writer.drain()
        stats["sent"] += 2
        got = await reader.readexactly(6)
        assert got == ACK, got
        stats["acks"] += 1
    writer.close()
    await writer.wait_closed()


class Load(unittest.TestCase):
    def test_all_connections_at_once(self):
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, 8192), hard))
        with Server("--input", "log", "--connections", str(CONNECTIONS)) as srv:
            # Every task's threads run before it listens. The start's name lookup, done
            # before the page addresses are printed, may go on on a thread of its own
            # and end in its own time: the thread count may only go down.
            srv.wait_announced()
            fds0, threads0, _ = proc_counts(srv.proc.pid)
            stats = {"sent": 0, "acks": 0}
            state = {"upgraded": 0, "deadline": 0.0}

            async def main():
                all_upgraded = asyncio.Event()
                await asyncio.gather(*(client(srv.port, stats, state, all_upgraded) for _ in range(CONNECTIONS)))

            asyncio.run(asyncio.wait_for(main(), 180))
            self.assertEqual(state["upgraded"], CONNECTIONS)
            self.assertGreater(stats["acks"], CONNECTIONS)
            self.assertEqual(stats["acks"] * 2, stats["sent"])
            # every command executed, every connection closed again
            srv.wait_for(b".fin  active", CONNECTIONS, timeout=60)
            moves = srv.out.count(b"input: mouse")  # a follow-on mark "^" may stand before it
            self.assertEqual(moves, stats["sent"])
            # One more connection counts itself as the only one active.
            before = len(srv.out)
            probe = upgraded(srv.port)
            srv.wait_for(b"active 01/1024", start=before)
            probe.close()
            srv.wait_for(b".fin  active 00/1024", start=before)
            # The last end is printed just before its socket is closed.
            wait_until(lambda: proc_counts(srv.proc.pid)[0] == fds0, 10)
            fds1, threads1, _ = proc_counts(srv.proc.pid)
            self.assertEqual(fds1, fds0, "file descriptors")
            self.assertLessEqual(threads1, threads0, "threads")


if __name__ == "__main__":
    unittest.main()
