#!/usr/bin/env python3
"""daemon_test.py - the whole daemon on a loopback port in a temporary root, driven by curl,
swaks, smtplib and raw sockets; every message is then looked for, byte for byte, in the mailbox.

Run by CTest once per built binary:  daemon_test.py --binary PATH [--trace] [unittest args]
"""

import os
import re
import shutil
import smtplib
import socket
import struct
import subprocess
import time

import harness
from harness import (IO_DEADLINE, DaemonCase, ReplyReader, envelope, free_port, message_text,
                     parse_mailbox, raw_conversation, read_reply, reply_codes, stuffed,
                     wait_for)


class ClientsTest(DaemonCase):
    """Real clients deliver into the mailbox, byte for byte."""

    def test_curl_upload(self):
        self.daemon()
        body = (b"Subject: from curl\r\n\r\nline one\r\n.leading period\r\n"
                b"\ttabbed line\r\nlast\r\n")
        path = os.path.join(self.root, "upload.eml")
        with open(path, "wb") as f:
            f.write(body)
        result = subprocess.run(
            ["curl", "-sS", "--max-time", str(int(IO_DEADLINE)),
             "--mail-from", "Anna@Example.ORG", "--mail-rcpt", "otto@example.net",
             "--upload-file", path, "smtp://127.0.0.1:%d" % self.port],
            capture_output=True, timeout=IO_DEADLINE + 5)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assert_one_message(body, b"<anna@example.org>", b"<otto@example.net>")

    def test_swaks(self):
        if shutil.which("swaks") is None:
            self.skipTest("swaks is not installed (scripts/deps.sh test installs it)")
        self.daemon()
        # swaks ends the data with CR LF "." CR LF itself
        data = "Subject: from swaks\nX-Test: yes\n\nfirst line\n.dotted\nlast line"
        result = subprocess.run(
            ["swaks", "--server", "127.0.0.1:%d" % self.port, "--timeout", "20",
             "--from", "sw@example.org", "--to", "rc@example.net", "--data", data],
            capture_output=True, timeout=IO_DEADLINE + 5)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        body = data.replace("\n", "\r\n").encode() + b"\r\n"
        self.assert_one_message(body, b"<sw@example.org>", b"<rc@example.net>")

    def test_smtplib_plain_and_8bit(self):
        self.daemon()
        plain = message_text(1)
        eight = "Subject: 8bit\r\n\r\nGrüße aus Köln, ½ € — ok\r\n".encode("utf-8")
        with smtplib.SMTP("127.0.0.1", self.port, timeout=IO_DEADLINE) as smtp:
            smtp.sendmail("a@example.org", ["b@example.net"], plain)
            smtp.rset()  # a conversation keeps its sender until RSET, which also ends EHLO
            smtp.ehlo()
            smtp.sendmail("c@example.org", ["d@example.net"], eight,
                          mail_options=["BODY=8BITMIME"])
        (h1, b1), (h2, b2) = self.wait_messages(2)
        self.assertEqual(b1, plain)
        self.assertEqual(h1["comment"], b"1.61/PELLANDRIX")
        self.assertEqual(b2, eight)
        self.assertEqual(h2["comment"], b"1.0/PELLANDRIX/8BITMIME")
        self.assertEqual(h2["rcpt"], b"<d@example.net>")

    def test_smtplib_several_messages_on_one_connection(self):
        # As mail libraries reuse a connection: the next MAIL FROM follows the last "250 Ok".
        self.daemon()
        with smtplib.SMTP("127.0.0.1", self.port, timeout=IO_DEADLINE) as smtp:
            for n in range(3):
                smtp.sendmail("s%d@example.org" % n, ["r%d@example.net" % n], message_text(n))
        messages = self.wait_messages(3)
        for n, (head, body) in enumerate(messages):
            self.assertEqual(body, message_text(n))
            self.assertEqual(head["sender"], b"<s%d@example.org>" % n)
            self.assertEqual(head["rcpt"], b"<r%d@example.net>" % n)

    def test_raw_greeting_and_quit(self):
        self.daemon()
        with socket.create_connection(("127.0.0.1", self.port), timeout=5) as s:
            deadline = time.monotonic() + IO_DEADLINE
            greeting = read_reply(s, deadline)
            self.assertRegex(greeting, rb"^220 \S+ Corvadel v1\.61/Pellandrix ready at "
                                       rb"\w{3}, \d\d \w{3} \d\d \d\d:\d\d:\d\d ?\S*\r\n$")
            s.sendall(b"QUIT\r\n")
            self.assertTrue(read_reply(s, deadline).startswith(b"221"))


    def test_commands_sent_before_the_greeting(self):
        # Bytes that arrive while the peer's name is still being looked up wait for the
        # greeting: they are neither lost nor answered first.
        self.daemon()
        with socket.create_connection(("127.0.0.1", self.port), timeout=5) as s:
            s.sendall(b"HELO early\r\nMAIL FROM:<e@example.org>\r\nRCPT TO:<f@example.net>\r\n"
                      b"DATA\r\n" + stuffed(message_text(5)) + b".\r\nQUIT\r\n")
            deadline = time.monotonic() + IO_DEADLINE
            replies, codes = ReplyReader(s), []
            for _ in range(7):
                codes.append(replies.next(deadline)[:3])
                if codes[-1] == b"221":
                    break
        self.assertEqual(codes, [b"220", b"250", b"250", b"250", b"354", b"250", b"221"])
        self.assert_one_message(message_text(5), b"<e@example.org>", b"<f@example.net>")

    def test_curl_several_recipients(self):
        # The envelope keeps the last recipient; the text arrives once, whatever the count.
        self.daemon()
        body = b"Subject: three\r\n\r\n.\r\n..\r\nend\r\n"
        path = os.path.join(self.root, "three.eml")
        with open(path, "wb") as f:
            f.write(body)
        result = subprocess.run(
            ["curl", "-sS", "--max-time", str(int(IO_DEADLINE)), "--mail-from", "m@example.com",
             "--mail-rcpt", "a@x.org", "--mail-rcpt", "b@y.org", "--mail-rcpt", "c@z.org",
             "--upload-file", path, "smtp://127.0.0.1:%d" % self.port],
            capture_output=True, timeout=IO_DEADLINE + 5)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assert_one_message(body, b"<m@example.com>", b"<c@z.org>")

    def test_swaks_attachment_pipelined(self):
        if shutil.which("swaks") is None:
            self.skipTest("swaks is not installed (scripts/deps.sh test installs it)")
        import email
        self.daemon()
        payload = bytes(range(256)) * 40  # every byte value, base64 lines of 76
        path = os.path.join(self.root, "blob.bin")
        with open(path, "wb") as f:
            f.write(payload)
        result = subprocess.run(
            ["swaks", "--server", "127.0.0.1:%d" % self.port, "--timeout", "20", "--pipeline",
             "--from", "att@example.org", "--to", "r1@example.net,r2@example.net",
             "--header", "Subject: with attachment", "--attach", "@" + path],
            capture_output=True, timeout=IO_DEADLINE + 5)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        (head, body), = self.wait_messages(1)
        self.assertEqual(head["rcpt"], b"<r2@example.net>")
        message = email.message_from_bytes(body)
        self.assertEqual(message["Subject"], "with attachment")
        parts = [p.get_payload(decode=True) for p in message.walk() if p.get_filename()]
        self.assertEqual(parts, [payload])

    def test_from_lines_quoted_and_mailbox_splits(self):
        # Body lines that would read as separators get one more ">"; a mail reader then finds
        # exactly the messages delivered, each with the text as sent.
        import mailbox
        cases = [("From and a blank", b"From the start", b">From the start"),
                 ("already quoted", b">From quoted", b">>From quoted"),
                 ("quoted twice", b">>From twice", b">>>From twice"),
                 ("no blank after From", b"Fromage", b"Fromage"),
                 ("From not at the start", b" From inside", b" From inside"),
                 ("lower case", b"from lower", b"from lower")]
        self.daemon()
        with smtplib.SMTP("127.0.0.1", self.port, timeout=IO_DEADLINE) as smtp:
            for n, (label, line, _) in enumerate(cases):
                smtp.sendmail("q@example.org", ["r@example.net"],
                              b"Subject: case %d\r\n\r\n%s\r\nend\r\n" % (n, line))
                smtp.rset()
        messages = self.wait_messages(len(cases))
        for n, ((label, _, stored), (head, body)) in enumerate(zip(cases, messages)):
            with self.subTest(label):
                self.assertEqual(body, b"Subject: case %d\r\n\r\n%s\r\nend\r\n" % (n, stored))
        box = mailbox.mbox(os.path.join(self.root, "mail.txt"), create=False)
        try:
            subjects = [m["Subject"] for m in box]
        finally:
            box.close()
        self.assertEqual(subjects, ["case %d" % n for n in range(len(cases))])

class ProfileTest(DaemonCase):
    """The profile's Debug and Mail keys."""

    def send_one(self, n):
        with smtplib.SMTP("127.0.0.1", self.port, timeout=IO_DEADLINE) as smtp:
            smtp.sendmail("p@example.org", ["q@example.net"], message_text(n))

    def test_debug_levels(self):
        cases = [("Debug=0 shows the log", "Debug=0\n", True),
                 ("Debug=5 hides the log", "Debug=5\n", False),
                 ("no key: threshold 2", "", True)]
        for label, key, shown in cases:
            with self.subTest(label):
                self.write_profile("[Pellandrix]\n" + key)
                d = self.daemon()
                self.send_one(1)
                d.wait_output("Message from:")  # delivery's own line ignores the level
                self.assert_clean_exit(d, d.terminate())
                self.assertEqual("Connection from" in d.output(), shown, d.output())
                os.remove(os.path.join(self.root, "mail.txt"))

    def test_mail_path(self):
        other = os.path.join(self.root, "boxes")
        os.makedirs(other)
        cases = [("posix path", os.path.join(other, "inbox"), os.path.join(other, "inbox")),
                 ("drive path", "c:\\spool.txt", os.path.join(self.root, "spool.txt"))]
        for n, (label, value, expected) in enumerate(cases):
            with self.subTest(label):
                self.write_profile("; the mailbox\n[pellandrix]\nmail=%s\n" % value)
                d = self.daemon()
                self.send_one(n)
                (head, body), = self.wait_messages(1, path=expected)
                self.assertEqual(body, message_text(n))
                self.assert_clean_exit(d, d.terminate())
                self.assertFalse(os.path.exists(os.path.join(self.root, "mail.txt")))


class StartStopTest(DaemonCase):
    """Refused start-ups and clean ends."""

    def test_second_copy_refused(self):
        first = self.daemon()
        second = self.daemon(wait=False, port=free_port())
        self.assert_clean_exit(second, second.wait_exit(), status=3)
        self.assertIn("There is a previous instance of TARNWICK already running!",
                      second.output())
        first.wait_ready()  # the running copy is not disturbed

    def test_port_taken(self):
        with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as holder:
            holder.bind(("0.0.0.0", self.port))
            holder.listen(1)
            d = self.daemon(wait=False)
            self.assert_clean_exit(d, d.wait_exit(), status=7)
        self.assertIn("WSAEADDRINUSE: Something else is already using the SMTP port!", d.output())
        # Nothing is left behind: the next start on the same root and port works.
        self.daemon()

    def test_listen_address(self):
        # Linux routes all of 127/8 to the loopback device: another 127 address is another
        # machine's address as far as the listener is concerned.
        cases = [("loopback only", "127.0.0.1", "127.0.0.2"),
                 ("another loopback address", "127.0.0.2", "127.0.0.1")]
        for label, listen, other in cases:
            with self.subTest(label):
                d = self.daemon(args=["--listen", listen], host=listen)
                with smtplib.SMTP(listen, self.port, timeout=IO_DEADLINE) as smtp:
                    smtp.sendmail("l@example.org", ["m@example.net"], message_text(1))
                with self.assertRaises(ConnectionRefusedError):
                    socket.create_connection((other, self.port), timeout=5).close()
                self.assert_clean_exit(d, d.terminate())
                (head, body), = self.wait_messages(1)
                self.assertEqual(body, message_text(1))
                os.remove(os.path.join(self.root, "mail.txt"))

    def test_listen_address_refused(self):
        # A value that is no address is a usage error; an address of no local interface is the
        # listener's own failure, told as such.
        bad = self.daemon(wait=False, args=["--listen", "localhost"])
        self.assertEqual(bad.wait_exit(), 2)
        self.assertIn("usage: tarnwick", bad.output())
        foreign = self.daemon(wait=False, args=["--listen", "192.0.2.1"])
        self.assertEqual(foreign.wait_exit(), 8)
        self.assertIn("WSAEADDRNOTAVAIL: Address not available", foreign.output())

    def test_version(self):
        result = subprocess.run([harness.BINARY, "--version"], capture_output=True,
                                timeout=IO_DEADLINE)
        self.assertEqual(result.returncode, 0)
        self.assertRegex(result.stdout, rb"^tarnwick \d+\.\d+\n$")

    def test_sigterm_during_conversations(self):
        d = self.daemon()
        socks = []
        try:
            deadline = time.monotonic() + IO_DEADLINE
            # Each script with the count of its replies: once they are in, its state is reached.
            for script, replies in [(b"", 0), (b"HELO me\r\n", 1), (b"MAIL FROM:<x@y>\r\n", 1),
                                    (b"MAIL FROM:<x@y>\r\nRCPT TO:<z@w>\r\nDATA\r\n", 3),
                                    (b"HELO me\r\nMAIL FROM:<x@y>\r\nRCPT TO:<z@w>\r\n"
                                     b"DATA\r\nSubject: half\r\n\r\nbody", 4)]:
                s = socket.create_connection(("127.0.0.1", self.port), timeout=5)
                socks.append(s)
                reader = ReplyReader(s)
                reader.next(deadline)
                s.sendall(script)
                for _ in range(replies):
                    reader.next(deadline)
            d.wait_output("Subject: half")  # the message's text is taken too
            self.assert_clean_exit(d, d.terminate())
        finally:
            for s in socks:
                s.close()

    def test_trace_lines(self):
        d = self.daemon()
        with smtplib.SMTP("127.0.0.1", self.port, timeout=IO_DEADLINE) as smtp:
            smtp.sendmail("t@example.org", ["u@example.net"], message_text(7))
        self.wait_messages(1)
        self.assert_clean_exit(d, d.terminate())
        err = d.stderr()
        if harness.TRACE:
            # one trace line each, in the order written (the console shows each on its own line)
            lines = [line.rstrip(b"\r") for line in err.split(b"\n")]
            wanted = [b"VOSKER: WinMain() Begin", b"VOSKER: Starting smtpInit",
                      b"VOSKER: smtpServer() Begin", b"VOSKER: smtpAppendToFile() End",
                      b"VOSKER: WinMain() End"]
            found = [line for line in lines if line in wanted]
            self.assertEqual(sorted(set(found), key=found.index), wanted, err[-2000:])
        else:
            self.assertNotIn(b"VOSKER: ", err)


class ConnectionsTest(DaemonCase):
    """Peers that leave early, and many peers at once."""

    def test_peer_closes_at_once(self):
        d = self.daemon()
        for n in range(5):
            socket.create_connection(("127.0.0.1", self.port), timeout=5).close()
        # wait_ready's own conversation also ends in a disconnection
        d.wait_output("Disconnected!", count=6)
        with smtplib.SMTP("127.0.0.1", self.port, timeout=IO_DEADLINE) as smtp:
            smtp.sendmail("a@b", ["c@d"], message_text(3))
        (head, body), = self.wait_messages(1)
        self.assertEqual(body, message_text(3))

    def test_many_concurrent_connections(self):
        import asyncio
        count = 500
        self.daemon()

        # All 500 connect in one burst (far more than the listen backlog of 10), and every
        # conversation is open before any message is sent.
        handshakes = all_open = None
        opened = []

        async def one(n):
            async with handshakes:
                reader, writer = await asyncio.open_connection("127.0.0.1", self.port)
                greeting = await asyncio.wait_for(reader.readline(), IO_DEADLINE)
            assert greeting.startswith(b"220"), greeting

            async def reply():
                while True:
                    line = await reader.readline()
                    if not line:
                        raise ConnectionError("closed")
                    if line[3:4] == b" ":
                        return line

            opened.append(n)
            if len(opened) == count:
                all_open.set()
            await all_open.wait()  # every conversation is open before any message is sent
            for command, code in ((b"HELO c%d\r\n" % n, b"250"),
                                  (b"MAIL FROM:<s%d@example.org>\r\n" % n, b"250"),
                                  (b"RCPT TO:<r%d@example.net>\r\n" % n, b"250"),
                                  (b"DATA\r\n", b"354")):
                writer.write(command)
                line = await reply()
                assert line.startswith(code), (command, line)
            writer.write(stuffed(message_text(n)) + b".\r\n")
            assert (await reply()).startswith(b"250")
            writer.write(b"QUIT\r\n")
            await reply()
            writer.close()

        async def all_of_them():
            nonlocal handshakes, all_open
            handshakes, all_open = asyncio.Semaphore(count), asyncio.Event()
            await asyncio.wait_for(asyncio.gather(*(one(n) for n in range(count))),
                                   timeout=120)

        asyncio.run(all_of_them())
        messages = self.wait_messages(count)
        self.assertEqual(len(messages), count)
        numbers = sorted(int(re.search(rb"\r\nNumber: (\d+)\r\n", body)[1])
                         for _, body in messages)
        self.assertEqual(numbers, list(range(count)))
        for head, body in messages:
            n = int(re.search(rb"Number: (\d+)", body)[1])
            self.assertEqual(body, message_text(n))
            self.assertEqual(head["rcpt"], b"<r%d@example.net>" % n)


# Bytes that a terminal would act on; the console must show every one of them escaped.
CONTROL_CHARS = re.compile("[\x00-\x09\x0b-\x1f\x7f-\x9f]")


class RawPeersTest(DaemonCase):
    """Broken and hostile peers: each gets a clear answer and the next peer is served."""

    def test_over_long_lines(self):
        # An over-long command is refused once and the conversation goes on; an over-long
        # message line is kept whole.
        d = self.daemon()
        sizes, sent = (3000, 100000), []
        for size in sizes:
            with self.subTest(size=size):
                sent.append(b"Subject: long %d\r\n\r\n%s\r\n%s\r\n" % (size, b"x" * size,
                                                                        b"y" * (size + 1)))
                _, replies = raw_conversation(
                    self.port, b"NOOP " + b"a" * size + b"\r\nHELO " + b"h" * size +
                    b"\r\nNOOP\r\n" + envelope(b"long@x", b"r@y", sent[-1]))
                self.assertEqual(reply_codes(replies),
                                 [b"500", b"500", b"200", b"250", b"250", b"250", b"354",
                                  b"250", b"221"])
        self.assertEqual([body for _, body in self.wait_messages(len(sizes))], sent)
        self.assert_clean_exit(d, d.terminate())

    def test_line_ends_and_odd_bytes_in_the_text(self):
        # Bare CR and bare LF end lines as CR LF does; NUL and 8-bit bytes are stored as sent.
        self.daemon()
        text = (b"Subject: odd\rbare cr\nbare lf\r\nnul\x00inside\r\n\x00\r\n"
                b"high \xff\xfe\x80 bytes\r\nesc \x1b[31m red\r\n")
        _, replies = raw_conversation(self.port, b"NOOP\rNOOP\n" + envelope(b"o@x", b"p@y", text))
        self.assertEqual(reply_codes(replies), [b"200", b"200", b"250", b"250", b"250", b"354",
                                                b"250", b"221"])
        self.assert_one_message(b"Subject: odd\r\nbare cr\r\nbare lf\r\nnul\x00inside\r\n\x00\r\n"
                                b"high \xff\xfe\x80 bytes\r\nesc \x1b[31m red\r\n",
                                b"<o@x>", b"<p@y>")

    def test_console_shows_control_bytes_escaped(self):
        # What a peer sends, and the replies that echo it, reach the console as printable text.
        cases = [("CSI in HELO", b"HELO \x1b[31mred\x1b[0m", b"\\x1B[31m"),
                 ("OSC title and BEL", b"HELO \x1b]0;title\x07", b"\\x1B]0;title\\x07"),
                 ("clear screen as a command", b"\x1b[2J\x1b[HNOOP", b"\\x1B[2J\\x1B[H"),
                 ("8-bit CSI", b"HELO \x9b31m", b"\\x9B31m"),
                 ("C1 CSI in UTF-8", b"HELO \xc2\x9b31m", b"\\xC2\\x9B31m"),
                 ("backspace tricks", b"MAIL FROM:<a\x1b[1Db>", b"<a\\x1B[1Db>"),
                 ("DEL and tab", b"NOOP \x7f\tx", b"\\x09x")]
        d = self.daemon()
        script = b"".join(command + b"\r\n" for _, command, _ in cases) + b"QUIT\r\n"
        raw_conversation(self.port, script)
        shown = d.wait_output("Disconnected!", count=2, console_only=True).encode("latin-1")
        for label, _, escaped in cases:
            with self.subTest(label):
                self.assertIn(escaped, shown)
        self.assertIsNone(CONTROL_CHARS.search(shown.decode("utf-8", "replace")),
                          shown[-2000:])

    def test_commands_after_quit_are_not_handled(self):
        self.daemon()
        _, replies = raw_conversation(
            self.port, b"QUIT\r\n" + envelope(b"late@x", b"r@y", b"Subject: after quit\r\n"))
        self.assertEqual(reply_codes(replies), [b"221"])
        with smtplib.SMTP("127.0.0.1", self.port, timeout=IO_DEADLINE) as smtp:
            smtp.sendmail("a@b", ["c@d"], message_text(4))
        (head, body), = self.wait_messages(1)
        self.assertEqual(body, message_text(4))

    def test_peer_that_never_reads_its_replies(self):
        # Megabytes of pipelined NOOPs from a peer that reads nothing: the daemon's memory stays
        # bounded and other peers are served meanwhile. (The sanitizer's quarantine of freed
        # blocks would otherwise count as growth.)
        options = ":".join(filter(None, [os.environ.get("ASAN_OPTIONS"), "quarantine_size_mb=1"]))
        d = self.daemon(env={"ASAN_OPTIONS": options})
        before = d.rss_kib()
        with socket.create_connection(("127.0.0.1", self.port), timeout=5) as flood:
            flood.setblocking(False)
            chunk, sent = b"NOOP\r\n" * 10000, 0
            end = time.monotonic() + 15
            while sent < 8 << 20 and time.monotonic() < end:
                try:
                    sent += flood.send(chunk)
                except BlockingIOError:
                    time.sleep(0.01)
            _, replies = raw_conversation(self.port, b"NOOP\r\nQUIT\r\n")
            self.assertEqual(reply_codes(replies), [b"200", b"221"])
            grown = d.rss_kib() - before
        self.assertLess(grown, 64 << 10, "resident memory grew by %d KiB" % grown)
        self.assert_clean_exit(d, d.terminate())

    def test_peer_that_writes_everything_before_reading(self):
        # 100 000 commands written before a single reply is read, their replies far more than
        # kernel buffers hold: while replies wait, the daemon takes no more input and TCP holds
        # the writer back; once it reads, every reply arrives, in order, down to the goodbye.
        import selectors
        d = self.daemon()
        _, help_reply = raw_conversation(self.port, b"HELP\r\nQUIT\r\n")
        help_lines = help_reply.split(b"\r\n")[:-2]
        count = 100000
        commands, expected = [b"MAIL FROM:<w@x>\r\n"], [b"250 <w@x> Sender Ok"]
        for n in range(count):
            if n % 4 == 0:
                commands.append(b"HELP\r\n")
                expected += help_lines
            elif n % 1000 == 1:
                commands.append(b"RCPT TO:<%d>\r\n" % n)
                expected.append(b"250 <%d> Recipient Ok" % n)
            else:
                commands.append(b"NOOP\r\n")
                expected.append(b"200 Ok")
        data = b"".join(commands) + b"QUIT\r\n"
        with socket.socket() as s, selectors.DefaultSelector() as sel:
            # A small receive window, so that the replies cannot all wait in kernel buffers.
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            s.settimeout(5)
            s.connect(("127.0.0.1", self.port))
            deadline = time.monotonic() + 120
            read_reply(s, deadline)
            s.setblocking(False)
            sel.register(s, selectors.EVENT_WRITE)
            sent = 0
            while sent < len(data) and sel.select(3):  # until done, or kernel buffers are full
                sent += s.send(data[sent:sent + 65536])
            # Not reading on until the daemon has settled (its log of every line stays still):
            # one that went on taking commands meanwhile would have had to drop their replies.
            d.wait_settled(deadline)
            sel.modify(s, selectors.EVENT_READ | (selectors.EVENT_WRITE if sent < len(data) else 0))
            received, closed = b"", False
            while not closed and time.monotonic() < deadline:
                for _, mask in sel.select(1):
                    if mask & selectors.EVENT_WRITE:
                        sent += s.send(data[sent:sent + 65536])
                        if sent == len(data):
                            sel.modify(s, selectors.EVENT_READ)
                    if mask & selectors.EVENT_READ:
                        chunk = s.recv(1 << 20)
                        received += chunk
                        closed = not chunk
        self.assertTrue(closed, "the daemon never closed; %d of %d bytes sent" % (sent, len(data)))
        lines = received.split(b"\r\n")
        self.assertEqual(lines[-1], b"")
        self.assertRegex(lines[-2], rb"^221 .* closing connection\. Goodbye!$")
        got = lines[:-2]
        self.assertEqual(len(got), len(expected))
        self.assertEqual(got, expected)

    def test_held_back_peer_that_resets_is_let_go(self):
        # A peer that reads none of its replies is held back, then resets: its connection is
        # gone at once, not only when its time-out comes.
        d = self.daemon()

        def sockets():
            fds, links = "/proc/%d/fd" % d.proc.pid, set()
            for f in os.listdir(fds):
                try:
                    links.add(os.readlink(os.path.join(fds, f)))
                except FileNotFoundError:  # closed meanwhile
                    pass
            return {link for link in links if link.startswith("socket:")}

        before = sockets()
        s = socket.socket()
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        s.connect(("127.0.0.1", self.port))
        read_reply(s, time.monotonic() + IO_DEADLINE)
        s.setblocking(False)
        chunk, end = b"HELP\r\n" * 10000, time.monotonic() + 5
        while time.monotonic() < end:
            try:
                s.send(chunk)
            except BlockingIOError:
                break
        d.wait_settled(time.monotonic() + IO_DEADLINE)  # held: nothing more is read
        held = sockets() - before
        self.assertTrue(held, "the connection is not there")
        s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\x01\x00\x00\x00\x00\x00\x00\x00")
        s.close()
        wait_for(lambda: not held & sockets(), "end of the reset peer's connection")
        _, replies = raw_conversation(self.port, b"NOOP\r\nQUIT\r\n")
        self.assertEqual(reply_codes(replies), [b"200", b"221"])
        self.assert_clean_exit(d, d.terminate())

    def test_console_pipe_that_nobody_reads(self):
        # The event log of 40 long messages overflows a pipe that is never read: delivery and
        # the end on SIGTERM must not wait for the console.
        d = self.daemon(stdout_pipe=True)
        body = b"Subject: flood\r\n\r\n" + b"".join(b"line %d of the log\r\n" % i
                                                 for i in range(2000))
        for n in range(40):
            with smtplib.SMTP("127.0.0.1", self.port, timeout=IO_DEADLINE) as smtp:
                smtp.sendmail("a@x", ["b@y"], body + b"N%d\r\n" % n)
        messages = self.wait_messages(40)
        self.assertEqual([b for _, b in messages], [body + b"N%d\r\n" % n for n in range(40)])
        self.assert_clean_exit(d, d.terminate())


class DroppedPeersTest(DaemonCase):
    """Peers that go away in the middle of a message, and many that come and sit."""

    CLOSES = [("close", lambda s: s.close()),
              ("half close", lambda s: s.shutdown(socket.SHUT_WR)),
              ("reset", lambda s: (s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER,
                                                 b"\x01\x00\x00\x00\x00\x00\x00\x00"),
                                   s.close()))]

    def drop_each(self, tail):
        """Each close in turn after a message's first lines and tail; the mailbox then."""
        for n, (label, close) in enumerate(self.CLOSES):
            s = socket.create_connection(("127.0.0.1", self.port), timeout=5)
            try:
                read_reply(s, time.monotonic() + IO_DEADLINE)
                s.sendall(b"HELO d\r\nMAIL FROM:<drop%d@x>\r\nRCPT TO:<r@y>\r\nDATA\r\n"
                          b"Subject: dropped %d\r\n\r\nfirst line\r\n%s" % (n, n, tail))
                ReplyReader(s).next(time.monotonic() + IO_DEADLINE)  # the HELO reply
                close(s)
            finally:
                s.close()
        messages = self.wait_messages(len(self.CLOSES))
        return {label: body for (label, _), (_, body) in
                zip(self.CLOSES, sorted(messages, key=lambda m: m[0]["sender"]))}

    def test_drop_after_complete_lines(self):
        d = self.daemon()
        bodies = self.drop_each(b"")
        for n, (label, _) in enumerate(self.CLOSES):
            with self.subTest(label):
                self.assertEqual(bodies[label], b"Subject: dropped %d\r\n\r\nfirst line\r\n" % n)
        self.assert_temp_empty()
        self.assert_clean_exit(d, d.terminate())

    # The received bytes of an unterminated last line are delivered too, ended by CR LF.
    def test_drop_in_the_middle_of_a_line(self):
        self.daemon()
        bodies = self.drop_each(b"half a line")
        for n, (label, _) in enumerate(self.CLOSES):
            with self.subTest(label):
                self.assertEqual(bodies[label],
                                 b"Subject: dropped %d\r\n\r\nfirst line\r\nhalf a line\r\n" % n)

    def test_cut_8bitmime_body_ends_its_line(self):
        # A body read in blocks and cut off mid-line still ends with a line end: a strict mbox
        # reader, which wants an empty line before each separator, finds the next message.
        import mailbox
        self.daemon()
        with socket.create_connection(("127.0.0.1", self.port), timeout=5) as s:
            replies, deadline = ReplyReader(s), time.monotonic() + IO_DEADLINE
            replies.next(deadline)
            s.sendall(b"EHLO d\r\nMAIL FROM:<cut@x> BODY=8BITMIME\r\nRCPT TO:<r@y>\r\nDATA\r\n")
            while not replies.next(deadline).startswith(b"354"):
                pass
            s.sendall(b"Subject: cut\r\n\r\n8-bit \xe9 half a line")
        self.wait_messages(1)
        with smtplib.SMTP("127.0.0.1", self.port, timeout=IO_DEADLINE) as smtp:
            smtp.sendmail("next@x", ["r@y"], b"Subject: next\r\n\r\nbody\r\n")
        data = self.wait_mailbox(lambda data: len(parse_mailbox(data)) >= 2)
        (_, cut), (_, whole) = parse_mailbox(data)
        self.assertEqual(cut, b"Subject: cut\r\n\r\n8-bit \xe9 half a line\r\n")
        self.assertEqual(data.count(b"\r\n\r\nFrom ") + data.startswith(b"\r\nFrom "), 2)
        box = mailbox.mbox(os.path.join(self.root, "mail.txt"), create=False)
        try:
            self.assertEqual([m["Subject"] for m in box], ["cut", "next"])
        finally:
            box.close()

    def test_idle_crowd_and_connect_burst(self):
        # 300 peers that connect and say nothing, then 1000 connects at once: every one is
        # greeted, and a message still gets through.
        import selectors
        d = self.daemon()
        idle, burst = [], []
        try:
            for _ in range(300):
                idle.append(socket.create_connection(("127.0.0.1", self.port), timeout=5))
            for _ in range(1000):
                s = socket.socket()
                burst.append(s)
                s.setblocking(False)
                s.connect_ex(("127.0.0.1", self.port))
            greeted = 0
            with selectors.DefaultSelector() as sel:
                for s in idle + burst:
                    sel.register(s, selectors.EVENT_READ)
                end, left = time.monotonic() + 60, len(idle) + len(burst)
                while left and time.monotonic() < end:
                    for key, _ in sel.select(1):
                        try:
                            greeted += key.fileobj.recv(4096).startswith(b"220 ")
                        except OSError:
                            pass
                        sel.unregister(key.fileobj)
                        left -= 1
            self.assertEqual(greeted, len(idle) + len(burst))
            with smtplib.SMTP("127.0.0.1", self.port, timeout=IO_DEADLINE) as smtp:
                smtp.sendmail("a@b", ["c@d"], message_text(6))
        finally:
            for s in idle + burst:
                s.close()
        (head, body), = self.wait_messages(1)
        self.assertEqual(body, message_text(6))
        self.assert_clean_exit(d, d.terminate())

    def test_sigterm_with_hundreds_in_the_middle_of_messages(self):
        d = self.daemon()
        socks = []
        try:
            for n in range(200):
                s = socket.create_connection(("127.0.0.1", self.port), timeout=5)
                socks.append(s)
                replies, deadline = ReplyReader(s), time.monotonic() + IO_DEADLINE
                replies.next(deadline)
                body = b" BODY=8BITMIME" if n % 2 else b""
                s.sendall(b"EHLO t\r\nMAIL FROM:<t%d@x>%s\r\nDATA\r\nSubject: open %d\r\n\r\n"
                          b"text \xff\r\nno end" % (n, body, n))
                while not replies.next(deadline).startswith(b"354 "):  # in the message now
                    pass
            self.assert_clean_exit(d, d.terminate())
            # Cut off by the stop, none of them passes for a whole message in the mailbox.
            self.assertFalse(os.path.exists(os.path.join(self.root, "mail.txt")))
        finally:
            for s in socks:
                s.close()

class FilesTest(DaemonCase):
    """What the daemon leaves in its files: the mailbox under a file-size limit, TEMP."""

    def test_file_size_limit_refuses_and_cuts_back(self):
        # Started under ulimit -f with the mailbox near the limit: a message that does not fit
        # is refused and cut back, the daemon lives on, and one that fits is delivered.
        limit = 4 << 20
        before = b"x" * (limit - 4000)
        with open(os.path.join(self.root, "mail.txt"), "wb") as f:
            f.write(before)
        d = self.daemon(file_size=limit)
        big = b"Subject: too big\r\n\r\n" + b"0123456789abcdef" * 1000 + b"\r\n"
        _, replies = raw_conversation(self.port, envelope(b"big@x", b"r@y", big))
        self.assertEqual(reply_codes(replies), [b"250", b"250", b"250", b"354", b"451", b"221"])
        self.assertIn(b"451 Error writing to the Mail file. Try to re-send later.", replies)
        _, replies = raw_conversation(self.port, envelope(b"small@x", b"r@y", message_text(1)))
        self.assertEqual(reply_codes(replies), [b"250", b"250", b"250", b"354", b"250", b"221"])
        # Nothing of the refused message stays before the one that fitted.
        data = self.wait_mailbox(lambda data: len(data) > len(before))
        self.assertEqual(data[:len(before)], before)
        (head, body), = parse_mailbox(data[len(before):])
        self.assertEqual(body, message_text(1))
        self.assert_clean_exit(d, d.terminate())

    def test_console_file_past_the_size_limit(self):
        # The console log is a file that reaches the limit long before the mailbox does (the
        # recipients are logged line by line, while the mailbox keeps only the last): its
        # writes fail and the daemon goes on delivering.
        limit, count = 64 << 10, 60
        d = self.daemon(file_size=limit)
        with smtplib.SMTP("127.0.0.1", self.port, timeout=IO_DEADLINE) as smtp:
            for n in range(count):
                smtp.sendmail("c%d@x" % n, ["r%d@y" % r for r in range(20)], message_text(n))
        self.assertEqual(len(self.wait_messages(count)), count)
        # The console's writer thread lags behind the loop: the file is whole once it has ended.
        self.assert_clean_exit(d, d.terminate())
        self.assertGreaterEqual(len(d.stdout()), limit - 4096)

    def test_dropped_peers_leave_temp_empty(self):
        # Thousands of peers that open a message and drop: each partial message is delivered
        # and its spool file removed.
        count, batch = 2000, 50
        d = self.daemon()
        for start in range(0, count, batch):
            socks = []
            try:
                deadline = time.monotonic() + IO_DEADLINE
                for n in range(start, start + batch):
                    s = socket.create_connection(("127.0.0.1", self.port), timeout=5)
                    socks.append(s)
                    s.sendall(b"HELO d\r\nMAIL FROM:<d%d@x>\r\nRCPT TO:<r@y>\r\nDATA\r\n"
                              b"Subject: dropped %d\r\n\r\nfirst line\r\n" % (n, n))
                for s in socks:
                    reader = ReplyReader(s)
                    while not reader.next(deadline).startswith(b"354 "):
                        pass
            finally:
                for s in socks:
                    s.close()
        self.assertEqual(len(self.wait_messages(count, deadline=120)), count)
        self.assert_temp_empty()
        self.assert_clean_exit(d, d.terminate())

    def test_temp_full_of_names_refuses_data_and_serves_others(self):
        # Every spool file name taken by planted files: DATA is refused at once with a
        # temporary failure, again and again, while another connection is served; once the
        # names are free again, mail flows.
        d = self.daemon()
        temp = os.path.join(self.root, "TEMP")
        for n in range(1, 0x10000):
            open(os.path.join(temp, "TRUMB%04X.TMP" % n), "wb").close()
        deadline = time.monotonic() + IO_DEADLINE
        with socket.create_connection(("127.0.0.1", self.port), timeout=5) as other, \
                socket.create_connection(("127.0.0.1", self.port), timeout=5) as s:
            other_replies, replies = ReplyReader(other), ReplyReader(s)
            other_replies.next(deadline)
            replies.next(deadline)
            s.sendall(b"HELO f\r\nMAIL FROM:<f@x>\r\n")
            replies.next(deadline)
            replies.next(deadline)
            for _ in range(20):
                s.sendall(b"DATA\r\n")
                self.assertEqual(replies.next(deadline),
                                 b"451 Can't open a temporary file for your message.\r\n")
                other.sendall(b"NOOP\r\n")
                self.assertTrue(other_replies.next(deadline).startswith(b"200 "))
            for name in os.listdir(temp):
                os.unlink(os.path.join(temp, name))
            s.sendall(b"DATA\r\n" + message_text(3) + b".\r\n")
            self.assertTrue(replies.next(deadline).startswith(b"354 "))
            self.assertEqual(replies.next(deadline), b"250 Ok\r\n")
        (head, body), = self.wait_messages(1)
        self.assertEqual(body, message_text(3))
        self.assertEqual(os.listdir(temp), [])
        self.assert_clean_exit(d, d.terminate())

    def test_start_removes_spool_files_of_an_earlier_run(self):
        # Spool files left by a stop or a crash go, each logged, in the copy that runs; a
        # kept partial message stays; a refused second copy touches nothing.
        temp = os.path.join(self.root, "TEMP")
        os.makedirs(temp)
        for name in ("TRUMB0042.TMP", "TRUMBBEEF.TMP", "PART0001.TMP"):
            with open(os.path.join(temp, name), "wb") as f:
                f.write(b"\r\nFrom <x> half\r\n")
        first = self.daemon()
        for name in ("TRUMB0042.TMP", "TRUMBBEEF.TMP"):
            first.wait_output("Removed C:\\TEMP\\%s, left by an earlier run" % name)
        self.assertEqual(os.listdir(temp), ["PART0001.TMP"])
        open(os.path.join(temp, "TRUMB0007.TMP"), "wb").close()
        second = self.daemon(wait=False, port=free_port())
        self.assertEqual(second.wait_exit(), 3)
        self.assertNotIn("Removed", second.output())
        self.assertEqual(sorted(os.listdir(temp)), ["PART0001.TMP", "TRUMB0007.TMP"])
        self.assert_clean_exit(first, first.terminate())

    def test_at_most_four_viewers_reaped_as_they_end(self):
        # A stand-in editor on PATH that holds until released: ten SEND messages start four
        # viewers and put six into the mailbox; once the viewers end they are reaped (no
        # zombies) and their copies leave TEMP, with no further message to prompt it.
        # The viewers run in process groups of their own: released when the test ends, however
        # it ends, and gone with the test process.
        bindir, release = os.path.join(self.root, "bin"), os.path.join(self.root, "release")
        os.makedirs(bindir)
        with open(os.path.join(bindir, "notepad"), "w") as f:
            f.write("#!/bin/sh\ncp \"$1\" %s/seen.$$\n"
                    "while [ ! -e %s ] && kill -0 %d 2>/dev/null; do sleep 0.05; done\n"
                    % (self.root, release, os.getpid()))
        os.chmod(os.path.join(bindir, "notepad"), 0o700)
        self.addCleanup(lambda: open(release, "wb").close())
        d = self.daemon(env={"PATH": bindir + ":" + os.environ["PATH"]})
        script = b"HELO v\r\n" + b"".join(
            b"SEND FROM:<v%d@x>\r\nRCPT TO:<r@y>\r\nDATA\r\n%s.\r\n" % (n, message_text(n))
            for n in range(10)) + b"QUIT\r\n"
        _, replies = raw_conversation(self.port, script)
        self.assertEqual(reply_codes(replies).count(b"250"), 1 + 3 * 10)
        self.assertEqual(len(self.wait_messages(6)), 6)

        def seen():
            return [f for f in os.listdir(self.root) if f.startswith("seen.")]

        def zombies():
            found = []
            for pid in filter(str.isdigit, os.listdir("/proc")):
                try:
                    with open("/proc/%s/stat" % pid) as f:
                        fields = f.read().rsplit(")", 1)[1].split()
                except OSError:
                    continue
                if int(fields[1]) == d.proc.pid:
                    found.append((pid, fields[0]))
            return found

        wait_for(lambda: len(seen()) >= 4, "four viewers", seen=lambda: " ".join(seen()))
        self.assertEqual(len(seen()), 4)
        self.assertEqual(len([f for f in self.temp_files() if f.startswith("VIEW")]), 4)
        open(release, "wb").close()
        wait_for(lambda: not self.temp_files() and not zombies(), "viewers reaped and gone",
                 seen=lambda: "TEMP %r, zombies %r" % (self.temp_files(), zombies()))
        self.assertEqual(len(self.wait_messages(6)), 6)
        self.assert_clean_exit(d, d.terminate())


class TimeoutsTest(DaemonCase):
    """Idle and slow peers are closed after the profile's time-outs; when descriptors run short,
    the longest-idle peer makes room for a new one."""

    SHORT = "[Pellandrix]\nCommandTimeout=1\nDataTimeout=2\n"
    TICK = 1000  # ms between the daemon's checks: a peer is closed at most this late

    def driven_daemon(self):
        self.write_profile(self.SHORT)
        clock = self.driven_clock()
        return clock, self.daemon(env=clock.env())

    def assert_open(self, s):
        """The advance is answered after its checks ran, so a close they made is sent already;
        a daemon that keeps the peer sends nothing, so this needs no wait."""
        timeout = s.gettimeout()
        s.setblocking(False)
        try:
            got = s.recv(4096)
        except BlockingIOError:
            return
        finally:
            s.settimeout(timeout)
        self.assertNotIn(b"421", got)
        self.assertTrue(got, "closed before its time-out")

    def until_closed(self, s):
        """What the daemon sends on s until it closes it."""
        end, received = time.monotonic() + IO_DEADLINE, b""
        while True:
            left = end - time.monotonic()
            if left <= 0:
                raise AssertionError("the daemon never closed; got %r" % received)
            s.settimeout(left)
            try:
                chunk = s.recv(4096)
            except ConnectionResetError:
                return received
            if not chunk:
                return received
            received += chunk

    def test_idle_and_slow_peers_are_closed(self):
        # A peer that says nothing, one in the middle of a message, and one that sends a byte
        # now and then without ever completing a command: each is kept until its time-out,
        # then hears 421 and is closed. The message that was in progress, which its sender was
        # told to send again, is set aside in TEMP with what arrived, never in the mailbox
        # where it would pass for the whole. Each step is (bytes sent, ms the clock moves on);
        # the steps reach a millisecond short of the limit.
        clock, d = self.driven_daemon()
        cases = [("idle after the greeting", b"", [(b"", 999)]),
                 ("idle in a message", b"HELO i\r\nMAIL FROM:<idle@x>\r\nRCPT TO:<r@y>\r\n"
                  b"DATA\r\nSubject: idle\r\n\r\nhalf", [(b"", 1999)]),
                 ("a byte at a time", b"NOOP", [(b"x", 333)] * 3)]
        for label, script, steps in cases:
            # A check runs now and is due again in a tick: a millisecond short of each limit.
            clock.advance(self.TICK)
            clock.advance(1)
            with self.subTest(label), socket.create_connection(("127.0.0.1", self.port),
                                                               timeout=5) as s:
                read_reply(s, time.monotonic() + IO_DEADLINE)
                s.sendall(script)
                for data, ms in steps:
                    s.sendall(data)
                    clock.advance(ms, s)
                self.assert_open(s)
                s.sendall(steps[-1][0])
                clock.advance(self.TICK, s)
                received = self.until_closed(s)
                self.assertEqual(reply_codes(received)[-1:], [b"421"], received)
        d.wait_output("timed out", count=3)
        d.wait_output("Partial message kept in C:\\TEMP\\PART")
        temp = os.path.join(self.root, "TEMP")
        kept, = os.listdir(temp)
        self.assertTrue(kept.startswith("PART"), kept)
        with open(os.path.join(temp, kept), "rb") as f:
            (head, body), = parse_mailbox(f.read())
        self.assertEqual(head["sender"], b"<idle@x>")
        self.assertEqual(body, b"Subject: idle\r\n\r\nhalf\r\n")
        self.assertFalse(os.path.exists(os.path.join(self.root, "mail.txt")))

    def test_body_data_keeps_a_message_open(self):
        # Body data now and then is enough: its clock restarts with each piece, so pieces a
        # millisecond short of the limit apart keep it open for five times the limit.
        clock, _ = self.driven_daemon()
        with socket.create_connection(("127.0.0.1", self.port), timeout=5) as s:
            replies, deadline = ReplyReader(s), time.monotonic() + IO_DEADLINE
            replies.next(deadline)
            s.sendall(b"MAIL FROM:<slow@x>\r\nDATA\r\n")
            self.assertEqual([replies.next(deadline)[:3] for _ in range(2)], [b"250", b"354"])
            for n in range(5):
                s.sendall(b"line %d\r\n" % n)
                clock.advance(1999, s)
            s.sendall(b".\r\n")
            self.assertEqual(replies.next(deadline)[:3], b"250")
        (head, body), = self.wait_messages(1)
        self.assertEqual(body, b"".join(b"line %d\r\n" % n for n in range(5)))

    def test_out_of_descriptors_the_longest_idle_make_room(self):
        # With 64 descriptors, 80 peers that connect and sit: each new one is still greeted at
        # once, and the oldest ones hear 421 and are closed for it.
        d = self.daemon(max_files=64)
        peers = []
        try:
            for n in range(80):
                s = socket.create_connection(("127.0.0.1", self.port), timeout=5)
                peers.append(s)
                self.assertTrue(read_reply(s, time.monotonic() + IO_DEADLINE).startswith(b"220"),
                                n)
            first = self.until_closed(peers[0])
            self.assertEqual(reply_codes(first), [b"421"])
            d.wait_output("closed to make room for a new connection")
        finally:
            for s in peers:
                s.close()
        # The sitting peers gone, a message has the descriptors for its spool file again.
        with smtplib.SMTP("127.0.0.1", self.port, timeout=IO_DEADLINE) as smtp:
            smtp.sendmail("a@b", ["c@d"], message_text(9))
        (head, body), = self.wait_messages(1)
        self.assertEqual(body, message_text(9))


if __name__ == "__main__":
    harness.main()
