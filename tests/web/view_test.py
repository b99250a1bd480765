#!/usr/bin/env python3
"""view_test.py - the mailbox view's page in a real browser: the list, a message with its HTML,
inline image and attachments, search, live updates and deletes; and hostile HTML, where nothing
runs and nothing is asked of any server but the daemon.

Run by CTest:  view_test.py --binary PATH --shots DIR [unittest args]
"""

import argparse
import http.server
import json
import os
import re
import struct
import sys
import threading
import urllib.parse
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "daemon"))
import harness  # noqa: E402
from mailview_test import CSV, rich_message, write_big_mailbox  # noqa: E402
from web_test import MAIL_CHECK_MS, WebCase  # noqa: E402

VIEW_LINE = re.compile(r"tarnwick: the mailbox view is at (http://\S+)")
ROWS = "document.querySelectorAll('#rows tr')"


def png(width, height, rgb):
    """A PNG of one colour."""
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))
    rows = b"".join(b"\0" + bytes(rgb) * width for _ in range(height))
    return (b"\x89PNG\r\n\x1a\n" +
            chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


# A styled reset mail with a real logo, for the screenshots.
RESET_HTML = (
    '<div style="font-family: sans-serif; border-left: 6px solid #2a7; padding: 8px 16px">'
    '<img src="cid:logo@x" alt="logo"><h2 style="color: #2a7">Password reset</h2>'
    '<p>Someone asked to reset the password of <b>bob@example.com</b>.</p>'
    '<p><a href="https://example.com/reset?t=42">Choose a new password</a></p></div>\n')


def rows_are(n):
    return "%s.length === %d" % (ROWS, n)


class Outside:
    """An HTTP server on another loopback port standing for the rest of the world: it counts
    every path asked of it. Ended with the test."""

    def __init__(self):
        hits = self.hits = []

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                hits.append(self.path)
                self.send_response(404)
                self.send_header("Content-Length", "0")
                self.end_headers()
            do_POST = do_GET

            def log_message(self, *args):
                pass
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.address = "127.0.0.1:%d" % self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever)
        self.thread.start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()
        self.thread.join()


class ViewCase(WebCase):

    def start_view(self, profile=None, env=None):
        d = self.start(profile, env=env)
        shown = d.wait_output(VIEW_LINE, deadline=harness.START_DEADLINE)
        self.view_url = VIEW_LINE.search(shown).group(1)
        return d

    def api(self, method, path):
        status, _, body = self.request(method, "/api/v1/" + path,
                                       {"Authorization": "Bearer " + self.token})
        self.assertEqual(status, 200, body)
        return json.loads(body)

    def open_view(self):
        b = self.open_page()  # the status window's page, which links to the view
        b.do("click", selector='#pages a[href="/mail/"]')
        b.wait("location.pathname === '/mail/' && document.body.dataset.ready === '1'")
        return b

    def open_row(self, subject):
        b = self.browser
        b.do("click", selector="#rows tr:has-text(%s)" % json.dumps(subject, ensure_ascii=False))
        b.wait("document.querySelector('#subject').textContent === %s" % json.dumps(subject))

    def frame(self, expr):
        return self.browser.do("frameEval", selector="#frame", expr=expr)

    def wait_frame(self, expr):
        return harness.wait_for(lambda: self._frame_or_none(expr), "frame: " + expr)

    def _frame_or_none(self, expr):
        try:
            return self.frame(expr)
        except AssertionError:
            return None


class ViewTest(ViewCase):
    """The list, one message, search and deletes, as a developer uses them."""

    def test_list_message_search_and_deletes(self):
        self.start_view()
        self.send(rich_message(RESET_HTML, png(120, 24, (34, 170, 119))).as_bytes(),
                  rcpt="bob@example.com")
        self.send(b"From: Dan <dan@example.net>\r\nSubject: =?ISO-8859-1?Q?caf=E9?= order\r\n"
                  b"\r\nOne coffee, with a hidden word: quokka.\r\n", rcpt="shop@example.org")
        self.send(b"Subject: third\r\n\r\nplain\r\n", rcpt="carol@example.com")
        b = self.open_view()
        b.wait(rows_are(3))
        subjects = b.do("eval", expr="[...%s].map(r => r.children[4].textContent)" % ROWS)
        self.assertEqual(subjects, ["third", "café order", "Grüße: your password reset"])
        self.assertEqual(b.do("eval", expr="%s[2].children[6].textContent" % ROWS), "2")
        self.assertTrue(b.do("eval", expr="%s[0].classList.contains('unread')" % ROWS))
        self.assertEqual(b.do("text", selector="#count"), "3 messages")

        # The HTML part in its frame, its inline image from the message, the attachments.
        self.open_row("Grüße: your password reset")
        self.wait_frame("document.querySelector('a') && document.readyState === 'complete'")
        self.assertEqual(self.frame("document.querySelector('a').href"),
                         "https://example.com/reset?t=42")
        self.assertTrue(self.frame("document.querySelector('img').src")
                        .startswith("data:image/png;base64,"))
        self.assertEqual(self.frame("document.querySelector('img').naturalWidth"), 120)
        self.assertFalse(b.do("eval", expr="%s[2].classList.contains('unread')" % ROWS))
        self.assertTrue(b.do("eval", expr="document.querySelector('#blocked').hidden"))
        links = b.do("eval", expr="[...document.querySelectorAll('#attachments a')]"
                                  ".map(a => [a.textContent, a.getAttribute('href')])")
        self.assertIn("../report 2026.csv", [name for name, _ in links])
        href = [h for name, h in links if name == "../report 2026.csv"][0]
        got = b.do("eval", expr="fetch(%s).then(async r => [r.headers.get('Content-Disposition'), "
                                "await r.text()])" % json.dumps(href))
        self.assertTrue(got[0].startswith('attachment; filename="report_2026.csv"'), got[0])
        self.assertEqual(got[1].encode(), CSV)
        self.shot("view-message")
        b.do("click", selector='#tabs [data-tab="source"]')
        b.wait("document.querySelector('#tab-source').textContent.includes('Subject: =?utf-8?')")
        b.do("click", selector='#tabs [data-tab="headers"]')
        b.wait("document.querySelector('#tab-headers').textContent.includes('Grüße')")

        # Search: the head of each message, and the bodies when asked.
        b.do("fill", selector="#search", value="shop@example")
        b.wait(rows_are(1))
        b.do("fill", selector="#search", value="quokka")
        b.wait(rows_are(0))
        b.do("click", selector="#bodies")
        b.wait(rows_are(1))
        self.assertEqual(b.do("eval", expr="%s[0].children[4].textContent" % ROWS), "café order")
        b.do("fill", selector="#search", value="")
        b.wait(rows_are(3))

        # A message that comes shows without a reload.
        self.send(b"Subject: live one\r\n\r\nnew\r\n")
        b.wait("%s.length === 4 && %s[0].textContent.includes('live one')" % (ROWS, ROWS))
        self.shot("view-list")

        # Delete the one open, then two selected, then all.
        b.do("click", selector="#delete-one")
        b.wait(rows_are(3) + " && document.querySelector('#message').hidden")
        b.do("click", selector="%s:nth-child(1) input" % "#rows tr")
        b.do("click", selector="%s:nth-child(2) input" % "#rows tr")
        b.do("click", selector="#delete-selected")
        b.wait(rows_are(1))
        self.assertEqual(b.do("eval", expr="%s[0].children[4].textContent" % ROWS), "café order")
        with open(self.mailbox_path(), "rb") as f:
            self.assertEqual(len(harness.parse_mailbox(f.read())), 1)
        b.do("click", selector="#delete-all")
        b.wait("document.querySelector('#delete-all').textContent.startsWith('Really')")
        b.do("click", selector="#delete-all")
        b.wait(rows_are(0) + " && !document.querySelector('#empty').hidden")
        self.wait_mailbox(lambda data: data == b"", "an empty mailbox")
        self.assertEqual(b.do("problems"), [])

    def test_deleting_the_last_message_clears_the_mail_waiting_indicator(self):
        clock = self.driven_clock()
        self.start_view(env=clock.env())
        b = self.open_page()
        self.send()
        self.send()
        clock.advance(MAIL_CHECK_MS)  # the check that follows a delivery
        b.wait("document.title === 'VOSKER v1.61 - Mail!'")
        ids = [m["id"] for m in self.api("GET", "messages")["messages"]]
        self.assertEqual(self.api("DELETE", "messages/" + ids[0]), {"deleted": 1})
        clock.advance(MAIL_CHECK_MS)
        self.assertEqual(self.api("DELETE", "messages?ids=" + ids[1]), {"deleted": 1})
        b.wait("document.title === 'VOSKER v1.61'")
        self.assertEqual(os.path.getsize(self.mailbox_path()), 0)
        self.send()  # and the next delivery sets it again
        clock.advance(MAIL_CHECK_MS)
        b.wait("document.title === 'VOSKER v1.61 - Mail!'")

    def test_view_address_sets_the_cookie_and_the_page_needs_it(self):
        self.start_view()
        parts = urllib.parse.urlsplit(self.view_url)
        self.assertEqual(parts.path, "/mail/")
        status, _, _ = self.request("GET", "/mail/")
        self.assertEqual(status, 403)
        status, headers, _ = self.request("GET", parts.path + "?" + parts.query)
        self.assertEqual((status, headers["Location"]), (303, "/mail/"))
        cookie = headers["Set-Cookie"].split(";")[0]
        status, headers, body = self.request("GET", "/mail/", {"Cookie": cookie})
        self.assertEqual(status, 200)
        self.assertIn("script-src 'self'", headers["Content-Security-Policy"])
        self.assertIn(self.token.encode(), body)
        status, _, _ = self.request("GET", "/mail/", {"Cookie": cookie,
                                                      "Sec-Fetch-Site": "cross-site"})
        self.assertEqual(status, 403)


class BigListTest(ViewCase):
    """A mailbox of 100 000 messages: the list is drawn only where it is scrolled to, and
    scrolled to its middle and its end shows the messages that stand there."""

    COUNT = 100000

    def subject_shown(self, n):
        return ("[...%s].some(r => r.children[4] && r.children[4].textContent === 'message %d')"
                % (ROWS, n))

    def test_a_hundred_thousand_messages_scroll(self):
        self.write_profile("[Pellandrix]\nFormat=mbox\n")
        write_big_mailbox(self.mailbox_path(), self.COUNT)
        self.start_view()
        b = self.open_view()
        b.wait("document.querySelector('#count').textContent === '100,000 messages'")
        b.wait(self.subject_shown(self.COUNT - 1))
        row_height = b.do("eval", expr="%s[0].getBoundingClientRect().height" % ROWS)
        for label, index in (("the middle", self.COUNT // 2), ("the end", self.COUNT - 1)):
            with self.subTest(label):
                # Row index (newest first) holds message COUNT - 1 - index.
                b.do("eval", expr="document.querySelector('#list').scrollTop = %d" %
                     (index * row_height))
                b.wait(self.subject_shown(self.COUNT - 1 - index))
                self.assertLess(b.do("eval", expr="%s.length" % ROWS), 1000)
                if index == self.COUNT // 2:
                    self.shot("view-scrolled")
        self.assertEqual(b.do("problems"), [])


HOSTILE = """<html><head>
<meta http-equiv="refresh" content="0; url=http://{out}/refresh">
<link rel="stylesheet" href="http://{out}/link.css">
<style>body {{ background: url(http://{out}/style-url.png) }}</style>
</head><body>
<p id="said">Look at this</p>
<script>document.body.dataset.ran = "script"; fetch("http://{out}/script");</script>
<img id="broken" src="nothing.png" onerror="document.body.dataset.ran='onerror'">
<img src="http://{out}/remote.png">
<div style="background-image: url('http://{out}/inline-url.png')">styled</div>
<form action="http://{out}/form" method="post"><input name="a" value="b">
<button id="go" type="submit">Send</button></form>
<a id="away" href="http://{out}/away">away</a>
</body></html>
"""


class SafetyTest(ViewCase):
    """Hostile HTML: no script runs, no form is sent, nothing leaves for another server until
    the reader asks for remote content, and then only images and styles."""

    def test_hostile_html_runs_nothing_and_asks_nothing_outside(self):
        outside = Outside()
        self.addCleanup(outside.close)
        self.start_view()
        html = HOSTILE.format(out=outside.address)
        self.send(("Subject: hostile\r\nContent-Type: text/html; charset=utf-8\r\n\r\n" +
                   html).encode())
        b = self.open_view()
        b.wait(rows_are(1))
        self.open_row("hostile")
        self.wait_frame("document.readyState === 'complete' && "
                        "document.querySelector('#said') !== null")
        b.wait("!document.querySelector('#blocked').hidden")
        self.assertIn("Remote content blocked", b.do("text", selector="#blocked"))
        self.shot("view-blocked")
        b.do("frameClick", frame="#frame", selector="#go")
        b.do("frameClick", frame="#frame", selector="#away")
        self.assertIsNone(self.frame("document.body.dataset.ran || null"))

        # Remote content on request: images and styles come, and nothing else ever did.
        b.do("click", selector="#load-remote")
        wanted = {"/remote.png", "/style-url.png", "/inline-url.png", "/link.css"}
        harness.wait_for(lambda: wanted <= set(outside.hits), "the remote images and styles",
                         seen=lambda: outside.hits)
        self.wait_frame("document.readyState === 'complete' && "
                        "document.querySelector('#said') !== null")
        self.assertIsNone(self.frame("document.body.dataset.ran || null"))
        self.assertLessEqual(set(outside.hits), wanted)
        daemon = "http://%s/" % self.web_host
        others = [u for u in b.do("requests")
                  if not u.startswith(daemon) and not u.startswith("data:")]
        self.assertLessEqual({urllib.parse.urlsplit(u).path for u in others}, wanted)


if __name__ == "__main__":
    options = argparse.ArgumentParser()
    options.add_argument("--shots")
    harness.main(options)
