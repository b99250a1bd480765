#!/usr/bin/env python3
"""settings_test.py - the whole daemon with profile values it cannot use, relative mailbox
paths, a temporary directory removed under it, and peers that send invisible characters.

Run by CTest once per built binary:  settings_test.py --binary PATH [--trace] [unittest args]
"""

import os
import shutil
import smtplib
import socket
import tempfile
import time

import harness
from harness import IO_DEADLINE, DaemonCase, ReplyReader, message_text, raw_conversation

TIMEOUT_TOLD = "%s in tarnwick.ini is not a whole number of seconds from 0 to 65535: 300 is used"
MAIL_TOLD = "The Mail path in tarnwick.ini is longer than 143 characters: c:\\mail.txt is used"


class SettingsTest(DaemonCase):
    """Profile values that cannot be used are told and replaced by the defaults."""

    def send_one(self, n):
        with smtplib.SMTP("127.0.0.1", self.port, timeout=IO_DEADLINE) as smtp:
            smtp.sendmail("p@example.org", ["q@example.net"], message_text(n))

    def test_bad_values_are_told_and_the_defaults_used(self):
        # Told in a box (the console shows boxes on stderr), or as a log line when minimised.
        # 65538 read in 16 bits would be 2 s: a peer idle for longer is still served.
        self.write_profile("[Pellandrix]\nCommandTimeout=65538\nDataTimeout=2abc\nMail=%s\n"
                           % ("m" * 200))
        cases = [("a box", (), "TARNWICK: ", False),
                 ("minimised: a log line", ("--minimized",), "> ", True)]
        for n, (label, args, before, console_only) in enumerate(cases):
            with self.subTest(label):
                d = self.daemon(args=args)
                for told in (TIMEOUT_TOLD % "CommandTimeout", TIMEOUT_TOLD % "DataTimeout",
                             MAIL_TOLD):
                    d.wait_output(before + told, console_only=console_only)
                with socket.create_connection(("127.0.0.1", self.port), timeout=5) as s:
                    end = time.monotonic() + IO_DEADLINE
                    replies = ReplyReader(s)
                    replies.next(end)
                    time.sleep(3)
                    s.sendall(b"NOOP\r\n")
                    self.assertTrue(replies.next(end).startswith(b"200 "))
                self.send_one(n)
                (head, body), = self.wait_messages(1)
                self.assertEqual(body, message_text(n))
                self.assert_clean_exit(d, d.terminate())
                os.remove(os.path.join(self.root, "mail.txt"))

    def test_relative_and_climbing_mail_paths_stay_under_the_root(self):
        # Started from another directory: a relative path is taken from the root, never from
        # the directory the daemon was started in, and ".." stops at the root.
        os.makedirs(os.path.join(self.root, "box"))
        elsewhere = tempfile.mkdtemp(prefix="tarnwick-cwd-")
        self.addCleanup(shutil.rmtree, elsewhere, True)
        self.addCleanup(os.chdir, os.getcwd())
        os.chdir(elsewhere)
        cases = [("relative", "box\\in.txt", "box/in.txt"),
                 ("relative with slashes", "box/other.txt", "box/other.txt"),
                 ("climbing above the root", "c:\\..\\..\\..\\up.txt", "up.txt"),
                 ("climbing from a relative path", "..\\box\\..\\..\\rel.txt", "rel.txt")]
        for n, (label, value, expected) in enumerate(cases):
            with self.subTest(label):
                self.write_profile("[Pellandrix]\nMail=%s\n" % value)
                d = self.daemon()
                self.send_one(n)
                (head, body), = self.wait_messages(1, path=os.path.join(self.root, expected))
                self.assertEqual(body, message_text(n))
                self.assert_clean_exit(d, d.terminate())
        self.assertEqual(os.listdir(elsewhere), [])
        self.assertFalse(os.path.exists(os.path.join(os.path.dirname(self.root), "up.txt")))


class TempDirTest(DaemonCase):
    """A temporary directory that a cleaner removes while the daemon runs comes back."""

    def test_removed_temp_is_made_again_and_mail_flows(self):
        d = self.daemon()
        temp = os.path.join(self.root, "TEMP")
        for n in range(2):
            with self.subTest(round=n):
                shutil.rmtree(temp)
                shutil.rmtree(harness.short_temp(self.root), ignore_errors=True)  # C:\TEMP stands for both
                with smtplib.SMTP("127.0.0.1", self.port, timeout=IO_DEADLINE) as smtp:
                    smtp.sendmail("p@example.org", ["q@example.net"], message_text(n))
                d.wait_output("> Made the temporary directory C:\\TEMP again", count=n + 1,
                              console_only=True)
                self.assertEqual([body for _, body in self.wait_messages(n + 1)],
                                 [message_text(k) for k in range(n + 1)])
                self.assertEqual(os.stat(temp).st_mode & 0o777, 0o700)
        self.assert_temp_empty()
        self.assert_clean_exit(d, d.terminate())


class InvisibleTextTest(DaemonCase):
    """Characters that draw nothing or turn the line around reach the console as their bytes."""

    def test_bidi_and_format_characters_in_helo_are_shown_escaped(self):
        # Other UTF-8 still reaches the console as it came.
        cases = [("right-to-left override", b"\xe2\x80\xae", b"\\xE2\\x80\\xAE"),
                 ("right-to-left isolate", b"\xe2\x81\xa7", b"\\xE2\\x81\\xA7"),
                 ("zero width space", b"\xe2\x80\x8b", b"\\xE2\\x80\\x8B"),
                 ("byte order mark", b"\xef\xbb\xbf", b"\\xEF\\xBB\\xBF"),
                 ("umlaut kept", "\u00fc".encode(), "\u00fc".encode())]
        d = self.daemon()
        script = b"".join(b"HELO evil%dtxt.%sexe\r\n" % (n, raw)
                          for n, (_, raw, _) in enumerate(cases)) + b"QUIT\r\n"
        raw_conversation(self.port, script)
        d.wait_output("Disconnected!", console_only=True)
        self.assert_clean_exit(d, d.terminate())
        shown = d.stdout()
        for n, (label, raw, escaped) in enumerate(cases):
            with self.subTest(label):
                self.assertIn(b">HELO evil%dtxt.%sexe" % (n, escaped), shown)
                if raw != escaped:
                    self.assertNotIn(raw, shown)


if __name__ == "__main__":
    harness.main()
