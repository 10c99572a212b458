"""The start command with the sample mailbox, and a 50 MB answer from a separate server process."""

import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

from support import Client, Control, items_of

HERE = os.path.dirname(os.path.abspath(__file__))


class Proc:
    """run_server.py in a child process; its ports come from the port file."""

    def __init__(self, *args):
        self.dir = tempfile.mkdtemp(prefix="kvx-run-")
        self.port_file = os.path.join(self.dir, "ports")
        self.out = ""
        self.p = subprocess.Popen([sys.executable, os.path.join(HERE, "run_server.py"), "--port-file",
                                   self.port_file] + list(args), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                  text=True)
        deadline = time.time() + 15
        while not os.path.exists(self.port_file):
            if self.p.poll() is not None or time.time() > deadline:
                raise RuntimeError("server did not start: %s" % self.p.stderr.read())
            time.sleep(0.05)
        with open(self.port_file) as f:
            self.info = dict(line.strip().split("=", 1) for line in f if "=" in line)
        self.port = int(self.info["port"])
        self.control_port = int(self.info["control_port"])
        self.scheme = self.info["scheme"]

    def peak_rss_kb(self):
        with open("/proc/%d/status" % self.p.pid) as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
        raise unittest.SkipTest("no VmHWM in /proc")

    def stop(self):
        if self.p.returncode is None:
            self.p.terminate()
            try:
                self.out, _ = self.p.communicate(timeout=10)
            except subprocess.TimeoutExpired:
                self.p.kill()
                self.out, _ = self.p.communicate()
        return self.out

    def close(self):
        self.stop()
        shutil.rmtree(self.dir, ignore_errors=True)


class RunServerTest(unittest.TestCase):
    def setUp(self):
        self.proc = Proc("--sample")
        self.addCleanup(self.proc.close)
        self.client = Client(self.proc)
        self.addCleanup(self.client.close)

    def test_sample_mailbox(self):
        self.assertEqual(self.proc.scheme, "http")
        self.client.auth("demo@korvex.test", "demo")
        answer = self.client.sync()
        messages = sum(len(ids) for ids in items_of(answer, "m").values())
        self.assertEqual(messages, 50)
        self.assertEqual(sum(len(v) for v in items_of(answer, "cn").values()), 21)
        self.assertEqual(sum(len(v) for v in items_of(answer, "task").values()), 4)
        box = Control(self.proc).mailbox("demo@korvex.test")
        with_attachments = [i for i in box["items"] if i["kind"] == "message" and "a" in i["flags"]]
        self.assertGreaterEqual(len(with_attachments), 20)
        health = Control(self.proc).ok("GET", "/health")
        self.assertEqual(health["gal_entries"], 100)
        weekly = [i for i in box["items"] if i["uid"] == "sample-weekly-team-meeting"]
        self.assertEqual(len(weekly), 1)

    def test_stops_on_sigterm_and_removes_the_port_file(self):
        out = self.proc.stop()
        self.assertIn("korvex-server port=%d" % self.proc.port, out)
        self.assertFalse(os.path.exists(self.proc.port_file))


class LargeAnswerTest(unittest.TestCase):
    SIZE = 50 * 1024 * 1024

    def test_50_mb_answer_streams_with_bounded_memory(self):
        proc = Proc()
        self.addCleanup(proc.close)
        control = Control(proc)
        control.ok("POST", "/seed", {"accounts": [{"name": "big@example.test", "password": "big"}]})
        raw = self.SIZE * 3 // 4  # base64 makes it about 50 MB of MIME
        new = control.change({"op": "add_message", "subject": "Big", "body": "see attachment",
                              "attachments": [{"filename": "big.bin", "size": raw}]},
                             account="big@example.test")["results"][0]["id"]
        size = next(i["size"] for i in control.mailbox("big@example.test")["items"] if i["id"] == new)
        self.assertGreater(size, self.SIZE)
        client = Client(proc)
        self.addCleanup(client.close)
        client.auth("big@example.test", "big")
        before = proc.peak_rss_kb()
        for path, expect in (("/service/user/~/?fmt=native&id=%d" % new, size),
                             ("/service/user/~/?fmt=zip&meta=1&zlv=1&list=%d" % new, None)):
            with self.subTest(path=path):
                client.conn.request("GET", path, headers={"Cookie": "KX_AUTH_TOKEN=%s" % client.token})
                r = client.conn.getresponse()
                self.assertEqual(r.status, 200)
                got = 0
                while True:
                    piece = r.read(1024 * 1024)
                    if not piece:
                        break
                    got += len(piece)
                if expect is not None:
                    self.assertEqual(got, expect)
                else:
                    self.assertGreater(got, 1024 * 1024)
        growth_mb = (proc.peak_rss_kb() - before) / 1024.0
        self.assertLess(growth_mb, 20, "server peak memory grew by %.1f MB" % growth_mb)
        self.assertLess(before / 1024.0, 80, "composing the message held it in memory")


if __name__ == "__main__":
    unittest.main()
