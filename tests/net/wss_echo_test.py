"""ws-echo with --tls-cert/--tls-key against python3-websockets over wss: echoes in both
frame types, a plain ws:// client refused, and SIGHUP serving a renewed certificate to
new clients while a bad file keeps the one in use.

Usage: /usr/bin/python3 wss_echo_test.py <path to ws-echo>
"""
import asyncio
import os
import shutil
import signal
import ssl
import subprocess
import sys
import tempfile
import threading
import unittest

import websockets

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from gw_wait import await_line  # noqa: E402
from gw_wire import make_certificate  # noqa: E402

WS_ECHO = None
TIMEOUT = 30


class WssEchoTest(unittest.IsolatedAsyncioTestCase):
    async def asyncSetUp(self):
        self.dir = tempfile.mkdtemp(prefix="gw-wss-echo-")
        self.first = make_certificate(self.dir, "echo-first", 0x51)
        self.second = make_certificate(self.dir, "echo-second", 0x52)
        self.cert, self.key = os.path.join(self.dir, "live.crt"), os.path.join(self.dir, "live.key")
        self.install(self.first)
        self.trust = ssl.create_default_context()
        for pair in (self.first, self.second):
            self.trust.load_verify_locations(cafile=pair[0])
        self.echo = subprocess.Popen([WS_ECHO, "0", "--threads", "2", "--tls-cert", self.cert,
                                      "--tls-key", self.key],
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        line = await asyncio.to_thread(self.echo.stdout.readline)
        self.assertTrue(line.startswith("listening on "), line)
        self.port = int(line.split()[2])
        self.errors = []
        self.reader = threading.Thread(target=self.read_errors, daemon=True)
        self.reader.start()

    def read_errors(self):
        for line in self.echo.stderr:
            self.errors.append(line.rstrip("\n"))

    async def asyncTearDown(self):
        self.echo.terminate()
        self.echo.wait(TIMEOUT)
        self.reader.join(TIMEOUT)
        self.echo.stdout.close()
        self.echo.stderr.close()
        shutil.rmtree(self.dir, ignore_errors=True)

    def install(self, pair):
        for source, target in zip(pair, (self.cert, self.key)):
            shutil.copyfile(source, target + ".new")
            os.replace(target + ".new", target)

    async def wait_error_lines(self, text, count):
        await await_line(lambda: list(self.errors), text, count, TIMEOUT)

    async def served_serial(self):
        reader, writer = await asyncio.wait_for(
            asyncio.open_connection("127.0.0.1", self.port, ssl=self.trust,
                                    server_hostname="127.0.0.1"), TIMEOUT)
        serial = int(writer.get_extra_info("peercert")["serialNumber"], 16)
        writer.close()
        return serial

    async def test_echo_over_wss_and_plain_clients_refused(self):
        async with websockets.connect(f"wss://127.0.0.1:{self.port}/", ssl=self.trust,
                                      max_size=None, open_timeout=TIMEOUT) as ws:
            for message in (b"", b"x", bytes(range(256)) * 300, "text ✓"):
                await ws.send(message)
                self.assertEqual(await asyncio.wait_for(ws.recv(), TIMEOUT), message)
        with self.assertRaises((websockets.InvalidMessage, websockets.InvalidHandshake,
                                ConnectionError, EOFError)):
            await websockets.connect(f"ws://127.0.0.1:{self.port}/", open_timeout=TIMEOUT)

    async def test_sighup_reloads_for_new_clients_and_a_bad_file_keeps_the_old_pair(self):
        self.assertEqual(await self.served_serial(), 0x51)
        live = await websockets.connect(f"wss://127.0.0.1:{self.port}/", ssl=self.trust,
                                        open_timeout=TIMEOUT)
        self.install(self.second)
        self.echo.send_signal(signal.SIGHUP)
        await self.wait_error_lines("TLS certificate reloaded: CN=echo-second, expires ", 1)
        self.assertEqual(await self.served_serial(), 0x52)
        await live.send(b"still here")
        self.assertEqual(await asyncio.wait_for(live.recv(), TIMEOUT), b"still here")
        await live.close()
        with open(self.key, "wb") as f:
            f.write(b"-----BEGIN PRIVATE KEY-----\nnot a key\n-----END PRIVATE KEY-----\n")
        self.echo.send_signal(signal.SIGHUP)
        await self.wait_error_lines("TLS certificate not reloaded, the previous one stays", 1)
        self.assertEqual(await self.served_serial(), 0x52)


if __name__ == "__main__":
    WS_ECHO = sys.argv[1]
    unittest.main(argv=[sys.argv[0], *sys.argv[2:]])
