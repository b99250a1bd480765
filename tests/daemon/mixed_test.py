#!/usr/bin/env python3
"""mixed_test.py - a mailbox that already holds messages of the other form than the profile's: the
daemon says so on its console at start-up and on the first delivery, and delivers all the same.

Run by CTest once per built binary:  mixed_test.py --binary PATH [--trace] [unittest args]
"""

import re
import smtplib

import harness
from harness import IO_DEADLINE

CRLF_BOX = (b"\r\nFrom <old@example.org> Sun, 05 Jan 97 14:03:09 PST\r\nX-Envelope-To: <me>\r\n"
            b"Return-Path: <old@example.org>\r\n\r\nan old message\r\n")
LF_BOX = (b"From <old@example.org> Sun Jan  5 14:03:09 1997\nX-Envelope-To: <me>\n"
          b"Return-Path: <old@example.org>\n\nan old message\n\n")
HOLDS_CRLF = ("Mixed mailbox: new mail gets LF lines (Format=mbox), but CR LF messages are "
              "in c:\\mail.txt")
HOLDS_LF = ("Mixed mailbox: new mail gets CR LF lines (no Format=mbox), but LF messages are "
            "in c:\\mail.txt")
TEXT = b"Subject: new\r\n\r\nnew mail\r\n"


class MixedMailboxTest(harness.DaemonCase):
    """Told once at start-up and once on the first delivery; every message still goes in."""

    def deliver_into(self, profile, old, told, args=()):
        """Starts a daemon on a mailbox holding old, sends two messages; returns the daemon's
        console output and boxes (stdout, stderr) once it has stopped, and the new mail."""
        self.write_profile(profile)
        with open(self.mailbox_path(), "wb") as f:
            f.write(old)
        d = self.daemon(args=args)
        d.wait_output(told, console_only=True)  # at start-up
        with smtplib.SMTP("127.0.0.1", self.port, timeout=IO_DEADLINE) as smtp:
            for n in range(2):
                smtp.sendmail("s%d@example.org" % n, ["r@example.net"], TEXT)
        box_now = self.wait_mailbox(lambda data: len(re.findall(rb"From <s\d@", data)) >= 2,
                                    "both messages in the mailbox")
        self.assert_clean_exit(d, d.terminate())
        self.assertTrue(box_now.startswith(old))
        return d.stdout().decode("latin-1"), d.stderr().decode("latin-1"), box_now[len(old):]

    def test_crlf_mailbox_under_the_mbox_profile_is_told_in_lines_and_boxes(self):
        out, err, new = self.deliver_into("[Pellandrix]\nFormat=mbox\n", CRLF_BOX, HOLDS_CRLF)
        self.assertEqual(out.count(HOLDS_CRLF), 2, out)
        self.assertEqual(err.count("TARNWICK: " + HOLDS_CRLF), 2, err)
        self.assertEqual(re.findall(rb"(?m)^From <(s\d)@", new), [b"s0", b"s1"])
        self.assertNotIn(b"\r\n", new)

    def test_lf_mailbox_under_the_crlf_profile_minimised_is_told_in_lines(self):
        out, err, new = self.deliver_into("[Pellandrix]\n", LF_BOX, HOLDS_LF,
                                          args=["--minimized"])
        self.assertEqual(out.count(HOLDS_LF), 2, out)
        self.assertNotIn("TARNWICK: " + HOLDS_LF, err)  # no box
        self.assertEqual(re.findall(rb"\r\nFrom <(s\d)@", new), [b"s0", b"s1"])


if __name__ == "__main__":
    harness.main()
