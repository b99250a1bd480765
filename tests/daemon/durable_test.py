#!/usr/bin/env python3
"""durable_test.py - the whole daemon in durable mode (Sync=1): a message answered 250 is whole
in the mailbox even when the daemon is killed right after, peers that reset while their 250
waits leave only whole messages and a daemon that runs on, and many connections at once each
get their 250 for every message, all of them in the mailbox.

Run by CTest once per built binary:  durable_test.py --binary PATH [--trace] [unittest args]
"""

import os
import signal
import smtplib
import socket
import struct
import threading
import time

import harness
from harness import IO_DEADLINE, DaemonCase, ReplyReader, message_text, parse_mailbox, stuffed


class DurableTest(DaemonCase):
    """Sync=1: every 250 waits for the mailbox's sync, which many messages share."""

    def setUp(self):
        super().setUp()
        self.write_profile("[Pellandrix]\nSync=1\n")

    def open_message(self, s):
        """The greeting and one envelope up to DATA's 354 on s; the reply reader and deadline."""
        replies = ReplyReader(s)
        end = time.monotonic() + IO_DEADLINE
        replies.next(end)
        s.sendall(b"HELO pc7\r\nMAIL FROM:<p@example.org>\r\n"
                  b"RCPT TO:<q@example.net>\r\nDATA\r\n")
        for code in (b"250", b"250", b"250", b"354"):
            self.assertEqual(replies.next(end)[:3], code)
        return replies, end

    def test_a_message_answered_250_is_whole_after_a_kill(self):
        cases = (("short", message_text(1)),
                 ("larger than the copy buffer", message_text(2, b"y" * 78 + b"\r\n") * 600),
                 ("pipelined with more commands", message_text(3)))
        for label, body in cases:
            with self.subTest(label):
                if os.path.exists(self.mailbox_path()):
                    os.remove(self.mailbox_path())
                d = self.daemon()
                with socket.create_connection(("127.0.0.1", self.port), timeout=5) as s:
                    replies, end = self.open_message(s)
                    tail = b"NOOP\r\nNOOP\r\n" if label.startswith("pipelined") else b""
                    s.sendall(stuffed(body) + b".\r\n" + tail)
                    self.assertEqual(replies.next(end), b"250 Ok\r\n")
                    d.proc.send_signal(signal.SIGKILL)
                    d.proc.wait()
                with open(self.mailbox_path(), "rb") as f:
                    (head, stored), = parse_mailbox(f.read())
                self.assertEqual(stored, body)

    def test_peers_that_reset_before_their_250_leave_only_whole_messages(self):
        d = self.daemon()
        for n in range(10):
            with socket.create_connection(("127.0.0.1", self.port), timeout=5) as s:
                self.open_message(s)
                s.sendall(stuffed(message_text(n)) + b".\r\nNOOP\r\n")
                s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        with smtplib.SMTP("127.0.0.1", self.port, timeout=IO_DEADLINE) as smtp:
            smtp.sendmail("p@example.org", ["q@example.net"], message_text(99))
        # A reset that overtook its message's bytes leaves nothing; every message there is whole.
        stored = self.wait_mailbox(lambda data: message_text(99) in data, "the last message")
        bodies = [body for head, body in parse_mailbox(stored)]
        self.assertEqual(bodies.count(message_text(99)), 1)
        for body in bodies:
            self.assertIn(body, [message_text(n) for n in list(range(10)) + [99]])
        self.assert_clean_exit(d, d.terminate())

    def test_many_connections_at_once_each_get_250_for_every_message(self):
        clients, messages = 20, 5
        d = self.daemon()
        failures = []

        def client(c):
            try:
                with smtplib.SMTP("127.0.0.1", self.port, timeout=IO_DEADLINE) as smtp:
                    for m in range(messages):
                        smtp.sendmail("p%d@example.org" % c, ["q@example.net"],
                                      message_text(c * messages + m))
            except (smtplib.SMTPException, OSError) as e:
                failures.append("client %d: %r" % (c, e))

        threads = [threading.Thread(target=client, args=(c,)) for c in range(clients)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        self.assertEqual(failures, [])
        stored = self.wait_messages(clients * messages)
        self.assertEqual(sorted(body for head, body in stored),
                         sorted(message_text(n) for n in range(clients * messages)))
        self.assert_temp_empty()
        self.assert_clean_exit(d, d.terminate())


if __name__ == "__main__":
    harness.main()
