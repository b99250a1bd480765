#!/usr/bin/env python3
"""readers_test.py - a mailbox in the LF form, written by the daemon from curl, swaks and smtplib,
read back by the mail readers Linux users have (mutt on a pseudo-terminal, s-nail in strict
RFC 4155 mode, formail, Python's mailbox); and smtplib and msmtp facing a locked mailbox.

Run by CTest once per built binary:  readers_test.py --binary PATH [--trace] [unittest args]
"""

import email
import email.policy
import email.utils
import fcntl
import glob
import mailbox
import os
import re
import shutil
import smtplib
import subprocess

import harness
from harness import IO_DEADLINE, wait_for

READER_DEADLINE = 30.0  # seconds for one reader to go through the mailbox

PAYLOAD = bytes(range(256)) * 40  # the attachment: every byte value

# The messages as their clients send them (CR LF lines), by subject. "rcpts" in the order given.
CURL_TEXT = (b"Subject: from curl\r\nMessage-Id: <curl@tarnwick.test>\r\n\r\n"
             b"From the start of a line\r\n.\r\n..two periods\r\n>From quoted\r\nlast\r\n")
SMTPLIB_8BIT = ("Subject: eight bit\r\nMessage-Id: <8bit@tarnwick.test>\r\n"
                "Content-Type: text/plain; charset=utf-8\r\n\r\n"
                "Grüße aus Köln, ½ € — ok\r\nFrom Köln\r\n").encode() + b"lone\rCR kept\r\n"
SMTPLIB_PLAIN = (b"Subject: plain many\r\nMessage-Id: <plain@tarnwick.test>\r\n\r\n"
                 b"one\r\n\r\ntwo after an empty line\r\n.\r\n")
MESSAGES = {
    "from curl": {"sender": "<curl@example.org>", "body": CURL_TEXT,
                  "rcpts": ["<a@example.net>", "<b@example.net>", "<c@example.net>"]},
    "with attachment": {"sender": "<swaks@example.org>", "body": None,
                        "rcpts": ["<r1@example.net>", "<r2@example.net>"]},
    "eight bit": {"sender": "<eight@example.org>", "body": SMTPLIB_8BIT,
                  "rcpts": ["<d@example.net>"]},
    "plain many": {"sender": "<plain@example.org>", "body": SMTPLIB_PLAIN,
                   "rcpts": ["<recipient-%02d@example.net>" % n for n in range(12)]},
}


def lf_form(text):
    """A message text as the LF form stores it: LF line ends, mboxrd quoting of From lines."""
    return re.sub(rb"(?m)^(>*From )", rb">\1", text.replace(b"\r\n", b"\n"))


def split_message(raw):
    """(headers, body) of one message as a reader gives it, its separator line taken off."""
    if raw.startswith(b"From "):
        raw = raw[raw.index(b"\n") + 1:]
    head, _, body = raw.partition(b"\n\n")
    return head + b"\n", body


def header_value(head, name):
    """One header's value, its folding undone."""
    m = re.search(rb"(?mi)^" + re.escape(name.encode()) + rb":[ \t]?(.*(?:\n[ \t].*)*)", head)
    return re.sub(rb"\n[ \t]", b" ", m[1]) if m else None


class LfMailboxCase(harness.DaemonCase):
    """A daemon writing the LF form, and a mailbox it has filled from three clients."""

    def setUp(self):
        super().setUp()
        self.write_profile("[Pellandrix]\nFormat=mbox\n")
        self.box = os.path.join(self.root, "mail.txt")
        self.out = os.path.join(self.root, "out")
        os.makedirs(self.out)

    def run_client(self, args, stdin=None):
        result = subprocess.run(args, input=stdin, capture_output=True, timeout=IO_DEADLINE + 5)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)

    def fill(self):
        d = self.daemon()
        path = os.path.join(self.root, "curl.eml")
        with open(path, "wb") as f:
            f.write(CURL_TEXT)
        curl = MESSAGES["from curl"]
        self.run_client(["curl", "-sS", "--max-time", str(int(IO_DEADLINE)),
                         "--mail-from", curl["sender"].strip("<>"), "--upload-file", path,
                         "smtp://127.0.0.1:%d" % self.port] +
                        [a for r in curl["rcpts"] for a in ("--mail-rcpt", r.strip("<>"))])
        blob = os.path.join(self.root, "blob.bin")
        with open(blob, "wb") as f:
            f.write(PAYLOAD)
        swaks = MESSAGES["with attachment"]
        self.run_client(["swaks", "--server", "127.0.0.1:%d" % self.port, "--timeout", "20",
                         "--from", swaks["sender"].strip("<>"),
                         "--to", ",".join(r.strip("<>") for r in swaks["rcpts"]),
                         "--header", "Subject: with attachment",
                         "--body", "From the body of swaks\n.\n", "--attach", "@" + blob])
        with smtplib.SMTP("127.0.0.1", self.port, timeout=IO_DEADLINE) as smtp:
            smtp.ehlo()
            for subject, text, options in (("eight bit", SMTPLIB_8BIT, ["BODY=8BITMIME"]),
                                           ("plain many", SMTPLIB_PLAIN, [])):
                m = MESSAGES[subject]
                smtp.sendmail(m["sender"].strip("<>"), [r.strip("<>") for r in m["rcpts"]],
                              text, mail_options=options)
                smtp.rset()
                smtp.ehlo()
        self.wait_for_bytes(len(MESSAGES))
        self.assert_clean_exit(d, d.terminate())

    def wait_for_bytes(self, count):
        """Until the mailbox holds count separator lines."""
        self.wait_mailbox(lambda data: len(re.findall(rb"(?m)^From ", data)) >= count,
                          "%d messages in the mailbox" % count)

    def assert_read_back(self, raws, kept_blank):
        """Every message the reader gave, by subject: each one once, its envelope headers, and its
        body byte for byte (the attachment decoded). kept_blank: the reader keeps the empty line
        that ends each message in the mailbox."""
        by_subject = {}
        for raw in raws:
            head, body = split_message(raw)
            by_subject.setdefault(header_value(head, "Subject").decode(), []).append((head, body))
        self.assertEqual(sorted(by_subject), sorted(MESSAGES))
        for subject, m in MESSAGES.items():
            with self.subTest(subject):
                (head, body), = by_subject[subject]
                self.assertEqual(header_value(head, "X-Envelope-To"),
                                 ", ".join(m["rcpts"]).encode())
                self.assertEqual(header_value(head, "Return-Path"), m["sender"].encode())
                if kept_blank:
                    self.assertTrue(body.endswith(b"\n\n"), body[-40:])
                    body = body[:-1]
                if m["body"] is not None:
                    self.assertEqual(body, split_message(lf_form(m["body"]))[1])
                else:
                    parsed = email.message_from_bytes(head + b"\n" + body,
                                                      policy=email.policy.compat32)
                    parts = [p.get_payload(decode=True) for p in parsed.walk()
                             if p.get_filename()]
                    self.assertEqual(parts, [PAYLOAD])
                    self.assertIn(b"\n>From the body of swaks\n.\n", body)

    def saved(self):
        """The files a reader wrote into the out folder, oldest name first."""
        names = sorted(glob.glob(os.path.join(self.out, "*")))
        raws = []
        for name in names:
            with open(name, "rb") as f:
                raws.append(f.read())
        return raws


class ReadersTest(LfMailboxCase):
    """Each reader finds every message of the LF form and reads it back exactly."""

    def test_mailbox_is_lf_only(self):
        self.fill()
        with open(self.box, "rb") as f:
            data = f.read()
        self.assertTrue(data.startswith(b"From <"), data[:60])
        self.assertNotIn(b"\r\n", data)
        self.assertIn(b"lone\rCR kept\n", data)  # a CR within a line stays
        self.assertTrue(data.endswith(b"\n\n"))
        lines = data.split(b"\n")
        for line in lines:
            if line.startswith(b"From "):
                self.assertRegex(line, rb"^From <[^ ]+> [A-Z][a-z]{2} [A-Z][a-z]{2} [ 123]\d "
                                       rb"\d\d:\d\d:\d\d \d{4}$")
        # The trace header ends with its date, as RFC 5322 has it.
        received = [line for line in lines if line.startswith(b"Received: ")]
        self.assertEqual(len(received), len(MESSAGES))
        for line in received:
            self.assertRegex(line, rb"^Received: from \S+ \[127\.0\.0\.1\] by \S+ \([^)]+\); "
                                   rb"[A-Z][a-z]{2}, \d\d [A-Z][a-z]{2} \d{4} \d\d:\d\d:\d\d "
                                   rb"[+-]\d{4}$")

    def test_python_mailbox(self):
        self.fill()
        box = mailbox.mbox(self.box, create=False)
        try:
            self.assertEqual(len(box), len(MESSAGES))
            raws = [box.get_bytes(key) for key in box.keys()]
            for message in box:
                self.assertRegex(message.get_from(), r"^<\S+> \w{3} \w{3} [ \d]\d [\d:]{8} \d{4}$")
                # The date after the trace header's semicolon is one the email package reads.
                date = email.utils.parsedate_to_datetime(message["Received"].rsplit(";", 1)[1])
                self.assertIsNotNone(date.tzinfo)
        finally:
            box.close()
        self.assert_read_back(raws, kept_blank=False)

    def test_formail(self):
        self.require("formail")
        self.fill()
        with open(self.box, "rb") as f:
            result = subprocess.run(["formail", "-s", "sh", "-c", 'cat > "$OUT/$FILENO"'],
                                    stdin=f, capture_output=True, timeout=READER_DEADLINE,
                                    env=dict(os.environ, OUT=self.out))
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(len(self.saved()), len(MESSAGES))
        self.assert_read_back(self.saved(), kept_blank=True)

    def test_s_nail_strict(self):
        # mbox-rfc4155 makes s-nail take only RFC 4155 separator lines as message boundaries.
        self.require("s-nail")
        self.fill()
        strict = ["s-nail", "-n", "-R", "-S", "mbox-rfc4155", "-S", "headline=MSG %m"]
        listing = subprocess.run(strict + ["-H", "-f", self.box], stdin=subprocess.DEVNULL,
                                 capture_output=True, timeout=READER_DEADLINE)
        self.assertEqual(listing.returncode, 0, listing.stderr)
        self.assertEqual(listing.stderr, b"")  # no "non-conforming From_ line" warning
        numbers = re.findall(rb"(?m)^\W*MSG +(\d+)", listing.stdout)
        self.assertEqual(len(numbers), len(MESSAGES), listing.stdout)
        # "copy" writes each message as s-nail found it, bytes untouched.
        script = "".join("copy %d %s/%03d\n" % (n, self.out, n) for n in range(1, len(numbers) + 1))
        copies = subprocess.run(strict + ["-#", "-f", self.box], input=script.encode() + b"quit\n",
                                capture_output=True, timeout=READER_DEADLINE)
        self.assertEqual(copies.returncode, 0, copies.stderr)
        self.assert_read_back(self.saved(), kept_blank=True)

    def test_mutt_on_a_terminal(self):
        # Read-only under tmux, one step at a time, each waited for on the screen: every message
        # tagged (the status line counts them), then piped, undecoded, to a file of its own.
        self.require("mutt")
        self.require("tmux")
        self.fill()
        save = os.path.join(self.root, "save.sh")
        with open(save, "w") as f:
            # Written under a dot name, then renamed: a message counts only once it is whole.
            f.write('#!/bin/sh\nt="$(mktemp "%s/.msg.XXXXXX")" && cat > "$t" && mv "$t" "%s/${t##*/.}"\n'
                    % (self.out, self.out))
        os.chmod(save, 0o755)
        rc = os.path.join(self.root, "muttrc")
        with open(rc, "w") as f:
            f.write('set status_format="STATUS msgs=%m tagged=%t"\nset pipe_split=yes\n'
                    'set pipe_decode=no\nset wait_key=no\nset mbox_type=mbox\n')
        mutt = self.terminal("mutt -n -F %s -R -f %s" % (rc, self.box), env={"TERM": "xterm"})
        count = len(MESSAGES)
        mutt.wait_screen("STATUS msgs=%d tagged=0" % count, READER_DEADLINE)
        mutt.keys("T")  # tag-pattern
        mutt.wait_screen("Tag messages matching:")
        mutt.keys("~A", literal=True)
        mutt.keys("Enter")
        mutt.wait_screen("STATUS msgs=%d tagged=%d" % (count, count))
        mutt.keys(";")  # tag-prefix
        mutt.wait_screen("tag-")
        mutt.keys("|")  # pipe-message
        mutt.wait_screen("Pipe to command:")
        mutt.keys(save, literal=True)
        mutt.keys("Enter")
        wait_for(lambda: len(self.saved()) >= count, "%d piped messages" % count,
                 READER_DEADLINE, mutt.screen)
        self.assert_read_back(self.saved(), kept_blank=True)

    def require(self, program):
        if shutil.which(program) is None:
            self.skipTest("%s is not installed (scripts/deps.sh test installs it)" % program)


class LockedMailboxTest(LfMailboxCase):
    """A reader holds the mailbox locked: clients are told to try again (451), and the mail gets
    in once the lock is gone."""

    TEXT = b"Subject: while locked\r\n\r\nheld back, then delivered\r\n"

    def locked(self):
        """The mailbox, existing and locked with fcntl as mail readers lock it."""
        f = open(self.box, "ab")
        fcntl.lockf(f, fcntl.LOCK_EX)
        return f

    def test_smtplib_retries(self):
        self.daemon()
        lock = self.locked()
        try:
            with smtplib.SMTP("127.0.0.1", self.port, timeout=IO_DEADLINE) as smtp:
                with self.assertRaises(smtplib.SMTPDataError) as refused:
                    smtp.sendmail("l@example.org", ["m@example.net"], self.TEXT)
            self.assertEqual(refused.exception.smtp_code, 451)
            self.assertEqual(refused.exception.smtp_error,
                             b"Error opening Mail file. Try to re-send later.")
        finally:
            lock.close()
        wait_for(self.send_again, "delivery once the lock is gone")
        self.assert_delivered_once()

    def send_again(self):
        """As a client retrying later would: whether the message got in this time."""
        try:
            with smtplib.SMTP("127.0.0.1", self.port, timeout=IO_DEADLINE) as smtp:
                smtp.sendmail("l@example.org", ["m@example.net"], self.TEXT)
            return True
        except smtplib.SMTPDataError:
            return False

    def test_msmtp_refused_then_delivers(self):
        if shutil.which("msmtp") is None:
            self.skipTest("msmtp is not installed (scripts/deps.sh test installs it)")
        self.daemon()
        conf = os.path.join(self.root, "msmtprc")
        with open(conf, "w") as f:
            f.write("account default\nhost 127.0.0.1\nport %d\nfrom l@example.org\n"
                    "auth off\ntls off\n" % self.port)
        os.chmod(conf, 0o600)
        send = ["msmtp", "-C", conf, "m@example.net"]
        lock = self.locked()
        try:
            first = subprocess.run(send, input=self.TEXT, capture_output=True,
                                   timeout=IO_DEADLINE)
        finally:
            lock.close()
        # msmtp exits EX_TEMPFAIL (75) only for a 4xx reply to MAIL; any refusal of the message
        # itself it counts as EX_UNAVAILABLE (69), whatever the code. The reply is what counts.
        self.assertIn(first.returncode, (69, 75), first.stderr)
        self.assertIn(b"server message: 451 Error opening Mail file. Try to re-send later.",
                      first.stderr)
        second = subprocess.run(send, input=self.TEXT, capture_output=True, timeout=IO_DEADLINE)
        self.assertEqual(second.returncode, 0, second.stderr)
        self.assert_delivered_once()

    def assert_delivered_once(self):
        self.wait_for_bytes(1)
        box = mailbox.mbox(self.box, create=False)
        try:
            bodies = [m.get_payload(decode=False) for m in box]
        finally:
            box.close()
        self.assertEqual(bodies, ["held back, then delivered\n"])


if __name__ == "__main__":
    harness.main()
