#!/usr/bin/env python3
"""mailview_test.py - the mailbox view's API under /api/v1/ on the web display: mail sent by
smtplib, curl and swaks listed, filtered, read whole, as source and attachment by attachment,
deleted and waited for, in both mailbox forms; a table of MIME cases, malformed ones included;
the bearer token.

Run by CTest once per built binary:  mailview_test.py --binary PATH [--trace] [unittest args]
"""

import fcntl
import http.client
import json
import os
import re
import smtplib
import subprocess
import threading
import time
import urllib.parse
from email.message import EmailMessage
from email.utils import formatdate

import harness
from harness import IO_DEADLINE, wait_for

URL_LINE = re.compile(r"the status window is at (http://\S+)")
PNG = b"\x89PNG\r\n\x1a\n" + bytes(range(256))
CSV = b"name,count\r\nFrom the table,1\r\n"
FORMS = (("CR LF form", ""), ("LF form", "Format=mbox\n"))
RETRY_S = 0.005  # how soon a client refused for now sends again


def stored_messages(data):
    """The stored bytes of each message of a mailbox of either form, which together are all of
    it: an LF form message ends with its empty line, a CR LF form one begins with it."""
    if data.startswith(b"\r\n"):
        starts = [m.start() + (1 if m.group().startswith(b"\n") else 0)
                  for m in re.finditer(rb"(?:^|\n)\r\nFrom ", data)]
    else:
        starts = [m.start() + (2 if m.start() else 0)
                  for m in re.finditer(rb"(?:^|\n\n)From ", data)]
    return [data[a:b] for a, b in zip(starts, starts[1:] + [len(data)])]


RESET_HTML = ('<p>Reset <a href="https://example.com/reset?t=42">here</a>'
              '<img src="cid:logo@x"></p>\n')


def rich_message(html=RESET_HTML, image=PNG):
    """Text and HTML, an inline image the HTML names by cid:, and an attachment."""
    m = EmailMessage()
    m["From"] = "Änne Müller <anne@example.com>"
    m["To"] = "bob@example.com, Carol <carol@example.com>"
    m["Subject"] = "Grüße: your password reset"
    m["Date"] = formatdate(1766000000)
    m.set_content("Reset it here: https://example.com/reset?t=42\n")
    m.add_alternative(html, subtype="html")
    m.get_payload()[1].add_related(image, maintype="image", subtype="png", cid="<logo@x>")
    m.add_attachment(CSV, maintype="text", subtype="csv", filename="../report 2026.csv")
    return m


def write_big_mailbox(path, count):
    """count small messages in the LF form, written straight into the file: "message 0" the
    oldest."""
    with open(path, "w") as f:
        for n in range(count):
            f.write("From big@example.org Fri Dec 18 17:55:38 2026\nFrom: Big <big@example.org>\n"
                    "X-Envelope-To: <r%d@example.net>\nSubject: message %d\n\nbody %d\n\n"
                    % (n % 7, n, n))


class ViewCase(harness.DaemonCase):
    """A daemon with its web display on a free port, and the API reached with its token."""

    def start(self, profile=""):
        self.write_profile("[Pellandrix]\n" + profile)
        d = self.daemon(args=["--web", "127.0.0.1:0", "--minimized"])
        shown = d.wait_output(URL_LINE, deadline=harness.START_DEADLINE)
        parts = urllib.parse.urlsplit(URL_LINE.search(shown).group(1))
        self.web_host, self.token = parts.netloc, urllib.parse.parse_qs(parts.query)["token"][0]
        return d

    def call(self, method, path, headers=None, **args):
        """(status, headers, body) of one request, with the token unless headers say else."""
        if args:
            path += "?" + urllib.parse.urlencode(args)
        h = {"Authorization": "Bearer " + self.token} if headers is None else headers
        c = http.client.HTTPConnection(self.web_host, timeout=IO_DEADLINE + 60)
        try:
            c.request(method, path, headers=h)
            r = c.getresponse()
            return r.status, dict(r.getheaders()), r.read()
        finally:
            c.close()

    def api(self, method, path, **args):
        status, _, body = self.call(method, "/api/v1/" + path, **args)
        self.assertEqual(status, 200, body)
        return json.loads(body)

    def listed(self, **args):
        return self.api("GET", "messages", **args)

    def wait_listed(self, count):
        """The list once it holds count messages (delivery is answered before the view looks)."""
        return wait_for(lambda: (lambda l: l["total"] == count and l)(self.listed()),
                        "%d messages in the list" % count)

    def send(self, message, sender="anne@example.com", rcpts=("bob@example.com",)):
        with smtplib.SMTP("127.0.0.1", self.port, timeout=IO_DEADLINE) as s:
            if isinstance(message, bytes):
                s.sendmail(sender, list(rcpts), message)
            else:
                s.send_message(message, sender, list(rcpts))

    def run_client(self, args):
        r = subprocess.run(args, capture_output=True, timeout=IO_DEADLINE + 5)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)


ICON_EMPTY, ICON_MAIL = 105, 106  # the status window's icons: no mail, mail waiting


class StatusIcons:
    """The status window's icon in each state the web display streams, read on a thread of
    its own: (the number of deletes asked for before it came, the icon)."""

    def __init__(self, case):
        self.case, self.asked, self.seen = case, 0, []
        self.conn = http.client.HTTPConnection(case.web_host, timeout=IO_DEADLINE + 60)
        self.conn.request("GET", "/events", headers={"Cookie": "tarnwick_token=" + case.token})
        self.answer = self.conn.getresponse()
        case.assertEqual(self.answer.status, 200)
        self.reader = threading.Thread(target=self.read, daemon=True)
        self.reader.start()
        case.addCleanup(self.close)

    def read(self):
        event = None
        try:
            for line in iter(self.answer.readline, b""):
                if line.startswith(b"event: "):
                    event = line[7:].strip()
                elif line.startswith(b"data: ") and event == b"state":
                    for w in json.loads(line[6:])["windows"]:
                        if "v1.61" in w["caption"]:
                            self.seen.append((self.asked, w["icon"]))
        except (OSError, ValueError, AttributeError, http.client.HTTPException):
            pass  # closed at the end

    def wait(self, icon, what):
        wait_for(lambda: self.seen and self.seen[-1][1] == icon, what,
                 seen=lambda: repr(self.seen[-20:]))

    def close(self):
        self.conn.close()
        self.reader.join(IO_DEADLINE)


class MailViewTest(ViewCase):

    def send_three(self):
        """smtplib's rich message, then curl's plain one, then swaks's with an attachment."""
        self.send(rich_message(), rcpts=("bob@example.com", "carol@example.com"))
        text = os.path.join(self.root, "curl.txt")
        with open(text, "wb") as f:
            f.write(b"Subject: from curl\r\n\r\nFrom the start of a line\r\n>From quoted\r\n")
        self.run_client(["curl", "-sS", "--max-time", str(int(IO_DEADLINE)), "--mail-from",
                         "curl@example.org", "--mail-rcpt", "dan@example.net", "--upload-file",
                         text, "smtp://127.0.0.1:%d" % self.port])
        blob = os.path.join(self.root, "blob.bin")
        with open(blob, "wb") as f:
            f.write(PNG * 3)
        self.run_client(["swaks", "--server", "127.0.0.1:%d" % self.port, "--timeout", "20",
                         "--from", "swaks@example.org", "--to", "eve@example.net",
                         "--header", "Subject: from swaks", "--attach", "@" + blob])
        return self.wait_listed(3)["messages"]

    def test_messages_of_real_clients_listed_read_and_downloaded(self):
        for form, profile in FORMS:
            with self.subTest(form):
                self.setUp()
                self.start(profile)
                swaks, curl, rich = self.send_three()  # newest first
                self.assertEqual([m["subject"] for m in (swaks, curl, rich)],
                                 ["from swaks", "from curl", "Grüße: your password reset"])
                self.assertEqual(rich["from"], "Änne Müller <anne@example.com>")
                self.assertEqual(rich["sender"], "anne@example.com")
                # The CR LF form names the last recipient only.
                self.assertEqual(rich["to"], ["bob@example.com", "carol@example.com"]
                                 if profile else ["carol@example.com"])
                self.assertEqual(rich["date"], "2025-12-17T19:33:20Z")
                self.assertEqual([m["attachments"] for m in (swaks, curl, rich)], [1, 0, 2])

                whole = self.api("GET", "messages/" + rich["id"])
                self.assertEqual(whole["text"].replace("\r\n", "\n"),
                                 "Reset it here: https://example.com/reset?t=42\n")
                self.assertIn('href="https://example.com/reset?t=42"', whole["html"])
                self.assertEqual(whole["envelope"]["from"], "anne@example.com")
                self.assertRegex(whole["envelope"]["received"][0], r"^from \S+ \[127\.0\.0\.1\]")
                self.assertIn({"name": "Subject", "value": "Grüße: your password reset"},
                              whole["headers"])
                image, table = whole["attachments"]
                self.assertEqual((image["contentType"], image["contentId"], image["inline"],
                                  image["size"]), ("image/png", "logo@x", True, len(PNG)))
                self.assertEqual((table["index"], table["filename"], table["contentType"],
                                  table["size"]), (1, "../report 2026.csv", "text/csv", len(CSV)))

                status, headers, body = self.call(
                    "GET", "/api/v1/messages/%s/attachments/1" % rich["id"])
                self.assertEqual((status, body), (200, CSV))
                self.assertIn('filename="report_2026.csv"', headers["Content-Disposition"])
                status, _, body = self.call("GET", "/api/v1/messages/%s/attachments/0" % rich["id"])
                self.assertEqual(body, PNG)
                status, _, body = self.call("GET", "/api/v1/messages/%s/attachments/0" % swaks["id"])
                self.assertEqual(body, PNG * 3)

                # The source as it came: quoting undone, the trace headers on top.
                status, headers, raw = self.call("GET", "/api/v1/messages/%s/raw" % curl["id"])
                self.assertEqual((status, headers["Content-Type"]), (200, "message/rfc822"))
                end = b"\n" if profile else b"\r\n"
                self.assertTrue(raw.startswith(b"X-Envelope-To: "), raw[:80])
                self.assertTrue(raw.endswith(b"Subject: from curl" + end + end +
                                             b"From the start of a line" + end +
                                             b">From quoted" + end), raw[-120:])
                for bad in ("zz", rich["id"] + "x"):
                    self.assertEqual(self.call("GET", "/api/v1/messages/" + bad)[0], 404)
                self.assertEqual(
                    self.call("GET", "/api/v1/messages/%s/attachments/2" % rich["id"])[0], 404)
                self.doCleanups()

    def test_filters_and_wait(self):
        self.start()
        for n, (sender, rcpt, subject, body) in enumerate((
                ("ann@shop.test", "zoe@example.net", "Your order", "tracking number K123"),
                ("bob@bank.test", "yan@example.net", "Statement", "balance is low"),
                ("ann@shop.test", "yan@example.net", "Order shipped", "parcel left the K123 depot"))):
            self.send(("From: %s\r\nTo: %s\r\nSubject: %s\r\nDate: %s\r\n\r\n%s\r\n"
                       % (sender, rcpt, subject, formatdate(1766000000 + n), body)).encode(),
                      sender, [rcpt])
        newest, middle, oldest = self.wait_listed(3)["messages"]
        subjects = lambda **a: [m["subject"] for m in self.listed(**a)["messages"]]
        for label, args, expected in (
                ("from", {"from": "ANN@shop"}, ["Order shipped", "Your order"]),
                ("to", {"to": "yan@"}, ["Order shipped", "Statement"]),
                ("subject", {"subject": "order"}, ["Order shipped", "Your order"]),
                ("q in the body", {"q": "k123"}, ["Order shipped", "Your order"]),
                ("q and from", {"q": "balance", "from": "ann"}, []),
                ("q again, the bodies known", {"q": "DEPOT"}, ["Order shipped"]),
                ("search in the head only", {"search": "k123"}, []),
                ("search in sender or subject", {"search": "ORDER"},
                 ["Order shipped", "Your order"]),
                ("offset", {"offset": 1, "limit": 1}, ["Statement"]),
                ("since a message", {"since": oldest["id"]}, ["Order shipped", "Statement"]),
                ("since a time", {"since": "2025-12-17T19:33:20Z"}, ["Order shipped", "Statement"]),
                ("limit", {"limit": 1}, ["Order shipped"])):
            with self.subTest(label):
                self.assertEqual(subjects(**args), expected)
        self.assertEqual(self.listed(limit=1)["total"], 3)
        self.assertEqual(self.call("GET", "/api/v1/messages?since=nonsense")[0], 400)

        # A wait since the newest message answers with the next that matches, sent meanwhile.
        answer = {}
        waiting = threading.Thread(target=lambda: answer.update(
            r=self.call("GET", "/api/v1/wait", since=newest["id"], subject="reset",
                        timeout=int(IO_DEADLINE))))
        waiting.start()
        self.send(b"Subject: not this one\r\n\r\nx\r\n")
        self.send(b"Subject: Password reset\r\n\r\nhttps://example.com/r/9\r\n")
        waiting.join()
        status, _, body = answer["r"]
        self.assertEqual((status, json.loads(body)["subject"]), (200, "Password reset"))
        # One already there answers at once; none to come is told at the time-out.
        self.assertEqual(self.api("GET", "wait", since=oldest["id"], q="K123")["subject"],
                         "Order shipped")
        self.assertEqual(self.call("GET", "/api/v1/wait", subject="never", timeout=1)[0], 408)

    def test_deletes_keep_the_rest_and_the_ids(self):
        for form, profile in FORMS:
            with self.subTest(form):
                self.setUp()
                d = self.start(profile)
                for n in range(4):
                    self.send(harness.message_text(n))
                listed = self.wait_listed(4)["messages"]
                with open(self.mailbox_path(), "rb") as f:
                    before = f.read()
                ids = [m["id"] for m in listed]
                self.assertEqual(self.api("DELETE", "messages/" + ids[2]), {"deleted": 1})
                left = [m["id"] for m in self.listed()["messages"]]
                self.assertEqual(left, [ids[0], ids[1], ids[3]])
                with open(self.mailbox_path(), "rb") as f:
                    after = f.read()
                kept = [m for m in stored_messages(before) if b"test message 1" not in m]
                self.assertEqual(after, b"".join(kept))
                # The same IDs after a restart.
                self.end_daemon(d)
                self.start(profile)
                self.assertEqual([m["id"] for m in self.listed()["messages"]], left)

                # While a reader holds the mailbox locked nothing is deleted.
                with open(self.mailbox_path(), "rb+") as f:
                    fcntl.lockf(f, fcntl.LOCK_EX)
                    status, headers, _ = self.call("DELETE", "/api/v1/messages")
                    self.assertEqual((status, headers.get("Retry-After")), (503, "1"))
                self.assertEqual(self.api("DELETE", "messages"), {"deleted": 3})
                self.assertEqual(self.listed()["total"], 0)
                self.assertEqual(os.path.getsize(self.mailbox_path()), 0)
                self.send(harness.message_text(9))
                self.assertEqual(self.wait_listed(1)["messages"][0]["subject"], "test message 9")
                self.doCleanups()

    def test_the_mail_indicator_follows_deletes(self):
        self.start()
        icons = StatusIcons(self)
        icons.wait(ICON_EMPTY, "the empty icon at the start")
        for n in range(3):
            self.send(harness.message_text(n))
        ids = [m["id"] for m in self.wait_listed(3)["messages"]]
        # The trace build shows the icon at the next mailbox check only.
        mail = ICON_EMPTY if harness.TRACE else ICON_MAIL
        icons.wait(mail, "the mail icon")
        # Deletes that leave mail in the mailbox leave the icon as it is, while they rewrite
        # the file too; the one that takes the last message out clears it.
        for delete, args in (("one", {"path": "messages/" + ids[1]}),
                             ("two named", {"path": "messages", "ids": ids[0]}),
                             ("the last one", {"path": "messages/" + ids[2]})):
            with self.subTest(delete):
                icons.asked += 1
                path = args.pop("path")
                self.assertEqual(self.api("DELETE", path, **args), {"deleted": 1})
        icons.wait(ICON_EMPTY, "the empty icon once the last message is deleted")
        before_last = [icon for asked, icon in icons.seen if asked < 3]
        self.assertEqual(before_last[before_last.index(mail):], [mail] * (len(before_last) -
                                                                         before_last.index(mail)))
        self.assertEqual(os.path.getsize(self.mailbox_path()), 0)
        # Mail again, then everything deleted at once: cleared again.
        self.send(harness.message_text(5))
        self.wait_listed(1)
        icons.wait(mail, "the mail icon again")
        self.assertEqual(self.api("DELETE", "messages"), {"deleted": 1})
        icons.wait(ICON_EMPTY, "the empty icon once everything is deleted")

    def test_read_marks_html_documents_changes_and_deletes_by_ids(self):
        self.start()
        self.send(rich_message())
        self.send(harness.message_text(1))
        self.send(harness.message_text(2))
        plain2, plain1, rich = self.wait_listed(3)["messages"]
        self.assertFalse(rich["read"])
        # A test reading a message leaves it unread for the page's reader; the page marks it.
        self.assertFalse(self.api("GET", "messages/" + rich["id"])["remote"])
        self.assertFalse(self.listed()["messages"][2]["read"])
        self.api("GET", "messages/" + rich["id"], read=1)
        self.assertTrue(self.listed()["messages"][2]["read"])

        status, headers, body = self.call("GET", "/api/v1/messages/%s/html" % rich["id"])
        self.assertEqual((status, headers["Content-Type"]), (200, "text/html; charset=utf-8"))
        self.assertIn("sandbox", headers["Content-Security-Policy"])
        self.assertNotIn("http:", headers["Content-Security-Policy"])
        self.assertIn(b'src="data:image/png;base64,', body)
        self.assertNotIn(b"cid:", body)
        _, headers, _ = self.call("GET", "/api/v1/messages/%s/html" % rich["id"], remote=1)
        self.assertIn("img-src data: http: https:", headers["Content-Security-Policy"])

        # A change of the list is told; none within the time-out gives the same generation.
        generation = self.listed()["generation"]
        self.assertEqual(self.api("GET", "changes", after=generation, timeout=1),
                         {"generation": generation})
        answer = {}
        waiting = threading.Thread(target=lambda: answer.update(r=self.api(
            "GET", "changes", after=generation, timeout=int(IO_DEADLINE))))
        waiting.start()
        self.send(harness.message_text(3))
        waiting.join()
        self.assertNotEqual(answer["r"]["generation"], generation)

        # Named twice, and one not there: deleted once; "ids=" alone deletes none.
        self.assertEqual(self.api("DELETE", "messages", ids="%s,%s,0000000000000000"
                                  % (plain1["id"], plain1["id"])), {"deleted": 1})
        self.assertEqual(self.call("DELETE", "/api/v1/messages", ids="")[0], 404)
        self.assertEqual([m["subject"] for m in self.wait_listed(3)["messages"]],
                         ["test message 3", "test message 2", rich["subject"]])

    def test_deletes_racing_deliveries_lose_nothing(self):
        deliveries = 1000
        self.start()
        sent, deleted = [0], [0]

        def deliver():
            # A message that finds the mailbox held by the delete is refused for now (4xx) and
            # sent again a moment later, as a client does; a rewrite held up by a busy disk
            # holds the lock for as long.
            with smtplib.SMTP("127.0.0.1", self.port, timeout=IO_DEADLINE) as s:
                for n in range(deliveries):
                    end = time.monotonic() + IO_DEADLINE
                    while True:
                        try:
                            s.sendmail("race@example.org", ["r@example.net"],
                                       harness.message_text(n))
                            break
                        except smtplib.SMTPDataError as e:
                            if e.smtp_code // 100 != 4:
                                raise
                        if time.monotonic() >= end:
                            raise AssertionError("message %d refused for %.0f s" %
                                                 (n, IO_DEADLINE))
                        time.sleep(RETRY_S)
                    sent[0] += 1
        sender = threading.Thread(target=deliver)
        sender.start()
        while sender.is_alive():
            status, _, body = self.call("DELETE", "/api/v1/messages")
            if status != 503:  # held by a delivery all the while the view waited: again
                self.assertEqual(status, 200, body)
                deleted[0] += json.loads(body)["deleted"]
        sender.join()
        self.assertEqual(sent[0], deliveries)
        # The view indexes the last deliveries on its own thread: wait until it has them.
        remaining = deliveries - deleted[0]
        self.wait_listed(remaining)
        with open(self.mailbox_path(), "rb") as f:
            self.assertEqual(len(harness.parse_mailbox(f.read())), remaining)

    def test_a_mailbox_changed_by_another_program_is_read_again(self):
        self.start()
        for n in range(3):
            self.send(harness.message_text(n))
        first = self.wait_listed(3)["messages"]
        box = self.mailbox_path()
        with open(box, "rb") as f:
            data = f.read()
        heads = list(harness.MESSAGE_HEAD.finditer(data))
        for label, change, subjects in (
                ("cut after the first message", lambda: data[:heads[1].start()],
                 ["test message 0"]),
                ("grown by another program", lambda: data[:heads[2].start()],
                 ["test message 1", "test message 0"]),
                ("moved aside", None, []),
                ("replaced by another file", lambda: data[heads[2].start():],
                 ["test message 2"])):
            with self.subTest(label):
                if change is None:
                    os.rename(box, box + ".old")
                else:
                    with open(box + ".new", "wb") as f:
                        f.write(change())
                    if label.startswith("replaced"):
                        os.rename(box + ".new", box)
                    else:
                        with open(box, "r+b") as f:
                            f.truncate(0)
                            f.write(change())
                        os.unlink(box + ".new")
                self.assertEqual([m["subject"] for m in self.listed()["messages"]], subjects)
        self.assertEqual(self.listed()["messages"][0]["id"], first[0]["id"])

    def test_a_big_mailbox_is_listed_newest_first_while_it_is_indexed(self):
        count = 30000
        write_big_mailbox(self.mailbox_path(), count)
        d = self.start("Format=mbox\n")
        first = self.listed()
        if first["indexing"]:
            self.assertLess(first["indexedBytes"], first["mailboxBytes"])
        # A delete asked while the index is built is done once it is whole.
        self.assertEqual(self.api("DELETE", "messages/" + first["messages"][0]["id"]),
                         {"deleted": 1})
        whole = wait_for(lambda: (lambda l: not l["indexing"] and l)(self.listed()),
                         "the whole index")
        self.assertEqual((whole["total"], whole["indexedBytes"]),
                         (count - 1, os.path.getsize(self.mailbox_path())))
        self.assertEqual([m["subject"] for m in whole["messages"][:2]],
                         ["message %d" % (count - 2), "message %d" % (count - 3)])
        # The messages listed from the first part keep their IDs in the whole list.
        self.assertEqual([m["id"] for m in whole["messages"][:99]],
                         [m["id"] for m in first["messages"][1:100]])
        oldest = self.listed(offset=count - 2)["messages"]
        self.assertEqual([m["subject"] for m in oldest], ["message 0"])
        # Mail delivered now comes on top, and a restart gives the same IDs.
        self.send(b"Subject: on top\r\n\r\nnew\r\n")
        self.assertEqual(self.wait_listed(count)["messages"][0]["subject"], "on top")
        ids = [m["id"] for m in self.listed()["messages"]]
        self.end_daemon(d)
        self.start("Format=mbox\n")
        self.assertEqual([m["id"] for m in self.listed()["messages"]], ids)
        wait_for(lambda: not self.listed()["indexing"], "the whole index after the restart")
        self.assertEqual(self.listed(offset=count - 1)["messages"][0]["id"], oldest[0]["id"])

    def test_the_token_is_needed_and_other_sites_are_refused(self):
        self.start()
        for label, headers, status in (
                ("no token", {}, 401),
                ("wrong token", {"Authorization": "Bearer " + "0" * 32}, 401),
                ("the page's cookie alone", {"Cookie": "tarnwick_token=" + self.token}, 401),
                ("another site", {"Authorization": "Bearer " + self.token,
                                  "Origin": "http://evil.example"}, 403),
                ("a cross-site fetch", {"Authorization": "Bearer " + self.token,
                                        "Sec-Fetch-Site": "cross-site"}, 403),
                ("a foreign Host", {"Authorization": "Bearer " + self.token,
                                    "Host": "evil.example"}, 421)):
            with self.subTest(label):
                self.assertEqual(self.call("GET", "/api/v1/messages", headers=headers)[0], status)
        self.assertEqual(self.call("GET", "/api/v1/nothing")[0], 404)
        self.assertEqual(self.call("PATCH", "/api/v1/messages")[0], 405)


# Messages as clients send them, and what the view makes of them. None: anything, as long as
# the daemon answers.
MIME_CASES = (
    ("UTF-8 encoded word", b"Subject: =?UTF-8?B?0J/RgNC40LLQtdGC?= =?UTF-8?Q?_w=C3=B6rld?=\r\n"
     b"\r\nbody\r\n", {"subject": "Привет wörld"}),
    ("ISO-8859-1 encoded word", b"Subject: =?ISO-8859-1?Q?Gr=FC=DFe?=\r\n\r\nbody\r\n",
     {"subject": "Grüße"}),
    ("Shift_JIS encoded word", b"Subject: =?Shift_JIS?B?k/qWew==?= mail\r\n\r\nbody\r\n",
     {"subject": "日本 mail"}),
    ("Shift_JIS body", b"Subject: sjis\r\nContent-Type: text/plain; charset=Shift_JIS\r\n\r\n"
     b"\x93\xfa\x96\x7b\r\n", {"text": "日本\r\n"}),
    ("quoted-printable soft breaks", b"Subject: qp\r\nContent-Type: text/plain; charset=utf-8\r\n"
     b"Content-Transfer-Encoding: quoted-printable\r\n\r\nOne long=\r\n line=3D=C3=A9\r\n",
     {"text": "One long line=é\r\n"}),
    ("base64 text", b"Subject: b64 text\r\nContent-Type: text/plain; charset=utf-8\r\n"
     b"Content-Transfer-Encoding: base64\r\n\r\nYSBoaWRkZW4gTWFybW90DQo=\r\n",
     {"text": "a hidden Marmot\r\n"}),
    ("RFC 2231 file name", b"Subject: 2231\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n"
     b"--b\r\nContent-Type: text/plain\r\n\r\nsee file\r\n--b\r\nContent-Type: "
     b"application/pdf\r\nContent-Disposition: attachment;\r\n filename*=UTF-8''r%C3%A9sum%C3%A9"
     b".pdf\r\nContent-Transfer-Encoding: base64\r\n\r\nJVBERg==\r\n--b--\r\n",
     {"filenames": ["résumé.pdf"], "sizes": [4]}),
    ("8-bit header without a charset", b"Subject: caf\xe9 cr\xc3\xa8me\r\n\r\nbody\r\n", None),
    ("unknown charset", b"Subject: x\r\nContent-Type: text/plain; charset=x-nothing\r\n\r\n"
     b"plain words\r\n", {"text": "plain words\r\n"}),
    ("malformed base64", b"Subject: b64\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n"
     b"--b\r\nContent-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64\r\n\r\n"
     b"!!!not*base64===\r\nQUJD\r\n--b--\r\n", None),
    ("a boundary that never ends", b"Subject: open\r\nContent-Type: multipart/mixed; "
     b"boundary=never\r\n\r\n--never\r\nContent-Type: text/plain\r\n\r\nstill here\r\n",
     {"text": "still here\r\n"}),
    ("no headers at all", b"\r\njust a body\r\n", None),
    ("a very long line", b"Subject: long\r\n\r\n" + b"x" * 2000000 + b"\r\n", None),
)


class MimeCasesTest(ViewCase):

    def test_mime_cases(self):
        self.start()
        for n, (label, text, _) in enumerate(MIME_CASES):
            self.send(b"X-Case: %d\r\n" % n + text)
        listed = self.wait_listed(len(MIME_CASES))["messages"][::-1]
        for (label, text, expected), item in zip(MIME_CASES, listed):
            with self.subTest(label):
                whole = self.api("GET", "messages/" + item["id"])
                for a in range(item["attachments"]):
                    status, _, _ = self.call(
                        "GET", "/api/v1/messages/%s/attachments/%d" % (item["id"], a))
                    self.assertEqual(status, 200)
                if expected is None:
                    continue
                if "subject" in expected:
                    self.assertEqual(item["subject"], expected["subject"])
                if "text" in expected:
                    self.assertEqual(whole["text"], expected["text"])
                if "filenames" in expected:
                    self.assertEqual([a["filename"] for a in whole["attachments"]],
                                     expected["filenames"])
                    self.assertEqual([a["size"] for a in whole["attachments"]], expected["sizes"])
        # The body search finds words only the decoded text holds.
        for q, subjects in (("long line", ["qp"]), ("marmot", ["b64 text"]),
                            ("still here", ["open"]), ("日本", ["sjis", "日本 mail"])):
            with self.subTest("q=" + q):
                self.assertEqual([m["subject"] for m in self.listed(q=q)["messages"]], subjects)
        # Mail is still taken after all of them.
        self.send(b"Subject: after\r\n\r\nok\r\n")
        self.assertEqual(self.wait_listed(len(MIME_CASES) + 1)["messages"][0]["subject"], "after")


LISTED_MAX = 64 << 10  # bytes of a From: or Subject: the list shows
HUGE = b"y" * (50 << 20)


class HugeLineTest(ViewCase):

    def test_50_mb_single_lines_are_listed_opened_and_searched_while_mail_goes_on(self):
        # label, the message, its subject in the list, its text, a word only it holds
        cases = (("in the body", b"Subject: one long line\r\n\r\n" + HUGE + b" needle\r\n",
                  "one long line", HUGE.decode() + " needle\r\n", "needle"),
                 ("the subject", b"Subject: long " + HUGE + b"\r\n\r\nthe haystack\r\n",
                  "long " + HUGE[:LISTED_MAX - 5].decode() + "\u2026", "the haystack\r\n",
                  "haystack"))
        self.start()
        done, answered = threading.Event(), []

        def small_mail():
            # Mail keeps coming and being answered while the big ones are taken and parsed.
            with smtplib.SMTP("127.0.0.1", self.port, timeout=IO_DEADLINE) as s:
                for n in range(100000):
                    if done.is_set():
                        break
                    s.sendmail("small@example.org", ["r@example.net"], harness.message_text(n))
                    answered.append(n)
        sender = threading.Thread(target=small_mail)
        sender.start()
        try:
            wait_for(lambda: answered, "a small message answered")
            for _, message, _, _, _ in cases:
                self.send(message)
            before = len(answered)
            wait_for(lambda: self.listed(q="long")["total"] == 2, "both listed")
            wait_for(lambda: len(answered) > before + 3, "small mail answered after them")
        finally:
            done.set()
            sender.join()
        with open(self.mailbox_path(), "rb") as f:
            mailbox = stored_messages(f.read())
        self.assertEqual(self.wait_listed(len(answered) + 2)["total"], len(mailbox))
        for label, message, subject, text, word in cases:
            with self.subTest(label):
                item = self.listed(q=word)["messages"]
                self.assertEqual([m["subject"] for m in item], [subject])
                whole = self.api("GET", "messages/" + item[0]["id"])
                # Compared whole, told short: a diff of 50 MB would take hours.
                self.assertTrue(whole["subject"] == subject, whole["subject"][:100])
                self.assertTrue(whole["text"] == text, (len(whole["text"]), len(text)))
                status, _, raw = self.call("GET", "/api/v1/messages/%s/raw" % item[0]["id"])
                self.assertEqual((status, len(raw)), (200, item[0]["size"]))
                self.assertTrue(raw.endswith(message), raw[:300])
                tail = b"\r\n" + message
                stored = [m for m in mailbox if m.endswith(tail)]
                self.assertEqual(len(stored), 1)
                self.assertTrue(stored[0].endswith(raw), stored[0][:300])
        for q, subjects in (("yyyy needle", ["one long line"]), ("needles", []),
                            ("needle", ["one long line"])):
            with self.subTest("q=" + q):
                self.assertEqual([m["subject"] for m in self.listed(q=q)["messages"]],
                                 subjects)


if __name__ == "__main__":
    harness.main()
