#!/usr/bin/env python3
"""web_test.py - the web display in a real browser: the daemon on loopback ports in a temporary
root, Debian's Chromium driven through browser.mjs, real SMTP clients and plain HTTP requests.

Run by CTest:  web_test.py --binary PATH --shots DIR [unittest args]
"""

import argparse
import fcntl
import http.client
import json
import os
import re
import selectors
import smtplib
import socket
import subprocess
import sys
import time
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "daemon"))
import harness  # noqa: E402  (the daemon, its ports and the waiting reads of its output)
from harness import IO_DEADLINE  # noqa: E402

URL_LINE = re.compile(r"tarnwick: the status window is at (http://\S+)")
BROWSER_DEADLINE = 20.0  # seconds for a browser command, beyond the time it waits in the page
MAIL_CHECK_MS = 30000  # the period of the status window's mailbox check


class Browser:
    """One headless Chromium behind browser.mjs, a command at a time; each answer is awaited
    with a deadline. close() ends it, whatever state it is in."""

    def __init__(self):
        if not os.path.isdir(os.path.join(HERE, "node_modules", "playwright-core")):
            raise AssertionError("tests/web/node_modules is missing (scripts/deps.sh test)")
        # A session of its own: close() kills the driver and anything it left in its group.
        self.proc = subprocess.Popen(["node", os.path.join(HERE, "browser.mjs")],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True,
                                     cwd=HERE, start_new_session=True,
                                     preexec_fn=harness.die_with_parent)

    def do(self, op, **args):
        self.proc.stdin.write(json.dumps(dict(op=op, **args)) + "\n")
        self.proc.stdin.flush()
        deadline = args.get("timeout", 0) / 1000 + BROWSER_DEADLINE
        with selectors.DefaultSelector() as sel:
            sel.register(self.proc.stdout, selectors.EVENT_READ)
            if not sel.select(deadline):
                raise AssertionError("no answer to %s %r within %.0f s" % (op, args, deadline))
        line = self.proc.stdout.readline()
        if not line:
            raise AssertionError("the browser driver ended")
        answer = json.loads(line)
        if not answer["ok"]:
            raise AssertionError("%s %r: %s" % (op, args, answer["error"]))
        return answer["value"]

    def wait(self, expr, timeout=IO_DEADLINE * 1000):
        return self.do("wait", expr=expr, timeout=timeout)

    def close(self):
        try:  # the browser's own end first, so that Chromium goes with it
            self.proc.stdin.write(json.dumps({"op": "close"}) + "\n")
            self.proc.stdin.flush()
            self.proc.wait(timeout=BROWSER_DEADLINE)
        except (OSError, ValueError, subprocess.TimeoutExpired):
            pass
        harness.kill_group(self.proc)
        for f in (self.proc.stdin, self.proc.stdout):
            try:
                f.close()
            except OSError:
                pass


def control(id_):
    return 'document.querySelector(\'.dialog [data-id="%d"]\')' % id_


class WebCase(harness.DaemonCase):
    """A daemon with its web display on a free loopback port, and a browser on its page; both
    end with the test."""

    def start(self, profile=None, env=None, web="127.0.0.1:0", args=()):
        if profile:
            self.write_profile(profile)
        d = self.daemon(args=["--web", web] + list(args), env=env)
        shown = d.wait_output(URL_LINE, deadline=harness.START_DEADLINE)
        self.url = URL_LINE.search(shown).group(1)
        parts = urllib.parse.urlsplit(self.url)
        self.web_host, self.token = parts.netloc, urllib.parse.parse_qs(parts.query)["token"][0]
        return d

    def open_page(self):
        self.browser = Browser()
        self.addCleanup(self.browser.close)
        self.browser.do("open", url=self.url)
        self.browser.wait("document.body.dataset.ready === '1'")
        return self.browser

    def shot(self, name, clip=None):
        """A screenshot into the shots folder, of the part clip (x, y, width, height) or all."""
        shots = harness.OPTIONS.shots
        if shots:
            os.makedirs(shots, exist_ok=True)
            box = dict(zip(("x", "y", "width", "height"), clip)) if clip else None
            self.browser.do("screenshot", path=os.path.join(shots, name + ".png"), clip=box)

    def profile(self):
        with open(os.path.join(self.root, "WINDOWS", "tarnwick.ini")) as f:
            return f.read()

    def text_of(self, id_):
        return self.browser.do("eval", expr=control(id_) + ".textContent")

    def log_text(self):
        return self.browser.do("eval", expr=control(101) + ".textContent")

    def wait_log(self, text, timeout=IO_DEADLINE * 1000):
        self.browser.wait("%s.textContent.includes(%s)" % (control(101), json.dumps(text)), timeout)

    def send(self, body=b"Subject: hi\r\n\r\nhello\r\n", rcpt="you@example.com"):
        with smtplib.SMTP("127.0.0.1", self.port, timeout=IO_DEADLINE) as s:
            s.sendmail("me@example.com", [rcpt], body)

    def request(self, method, path, headers=None, host=None):
        c = http.client.HTTPConnection(self.web_host, timeout=IO_DEADLINE)
        h = {"Host": host or self.web_host}
        h.update(headers or {})
        c.request(method, path, headers=h)
        r = c.getresponse()
        body = r.read()
        c.close()
        return r.status, dict(r.getheaders()), body


class WindowTest(WebCase):
    """The status window as the page draws it, following the model live."""

    def test_shows_host_path_and_logging_choice_and_follows_the_log(self):
        self.start("[Pellandrix]\r\nDebug=0\r\nMail=c:\\inbox.txt\r\n")
        b = self.open_page()
        self.assertEqual(self.text_of(102), "c:\\inbox.txt")
        self.assertEqual(b.do("eval", expr="getComputedStyle(%s).textTransform" % control(102)),
                         "uppercase")
        self.assertNotEqual(self.text_of(107).strip(), "")
        self.assertNotEqual(self.text_of(107), "Text")
        self.assertTrue(b.do("eval", expr=control(108) + ".classList.contains('checked')"))
        self.assertFalse(b.do("eval", expr=control(109) + ".classList.contains('checked')"))
        self.assertEqual(b.do("eval", expr="document.title"), "VOSKER v1.61")

        self.send()
        self.wait_log("<250 Ok")
        self.wait_log("FROM:<me@example.com>")
        # The log shows whole lines, as a list box is sized to them: followed to its end, its
        # top line is whole too.
        b.wait("(L => L.clientHeight %% L.firstElementChild.offsetHeight === 0 && "
               "L.scrollTop + L.clientHeight === L.scrollHeight && "
               "[...L.children].some(r => r.offsetTop === L.scrollTop))(%s)" % control(101))
        # The icon control is as large as its icon, whatever its template says.
        self.assertEqual(b.do("eval", expr="(e => [e.clientWidth, e.clientHeight, e.scrollHeight])"
                                           "(document.querySelector('.dialog .control.icon'))"),
                         [48, 48, 48])
        self.shot("window", (0, 0, 660, 430))

        b.do("click", selector='.dialog [data-id="109"]')
        b.wait(control(109) + ".classList.contains('checked')")
        self.assertFalse(b.do("eval", expr=control(108) + ".classList.contains('checked')"))
        b.do("click", selector='.dialog [data-id="108"]')
        b.wait(control(108) + ".classList.contains('checked')")
        self.assertEqual(b.do("problems"), [])

    def test_a_page_opened_after_mail_keeps_the_log_inside_its_window(self):
        clock = self.driven_clock()  # no mail check comes to draw the window again
        self.start(env=clock.env())
        self.send()
        self.wait_messages(1)
        b = self.open_page()
        self.wait_log("<221")
        # The list is sized once the window is on the page, though nothing changes to draw it
        # again: whole lines, above the controls under it.
        b.wait("(L => L.style.height !== '' && L.clientHeight %% L.firstElementChild.offsetHeight "
               "=== 0 && L.getBoundingClientRect().bottom < %s.getBoundingClientRect().top)(%s)"
               % (control(103), control(101)))
        self.assertEqual(b.do("problems"), [])

    def test_keyboard_of_the_dialog(self):
        self.start("[Pellandrix]\r\nDebug=2\r\n")
        b = self.open_page()
        focused = control(103) + ".classList.contains('focus')"
        b.wait(focused)
        b.do("press", key="Tab")
        b.wait(control(108) + ".classList.contains('focus')")
        b.do("press", key="ArrowRight")
        b.wait(control(109) + ".classList.contains('checked') && " + control(109) +
               ".classList.contains('focus')")
        # Escape does nothing: keys are handled in the order the page posts them, so once the
        # two after it have shown their effect, whatever Escape set going has happened too.
        b.do("press", key="Escape", response="/api/key")
        b.do("press", key="ArrowLeft")
        b.wait(control(108) + ".classList.contains('checked') && " + control(108) +
               ".classList.contains('focus')")
        b.do("press", key="ArrowRight")
        b.wait(control(109) + ".classList.contains('checked') && " + control(109) +
               ".classList.contains('focus')")
        self.assertIsNone(b.do("eval", expr="document.querySelector('.box, .chooser')"))
        self.assertIsNotNone(b.do("eval", expr="document.querySelector('.dialog')"))
        b.do("press", key="Enter")  # the default button: the chooser
        b.wait("document.querySelector('.chooser') !== null")
        b.do("click", selector=".chooser button.push")  # Cancel
        b.wait("document.querySelector('.chooser') === null")
        self.assertEqual(self.text_of(102), "c:\\mail.txt")
        b.do("click", selector='.dialog [data-id="108"]')  # a click takes the focus
        b.wait(control(108) + ".classList.contains('focus')")
        b.do("press", key="Tab")
        b.wait(control(101) + ".classList.contains('focus')")

    def test_keys_of_the_dialog_manager_and_what_a_screen_reader_is_told(self):
        self.start("[Pellandrix]\r\nDebug=2\r\n")
        b = self.open_page()
        with smtplib.SMTP("127.0.0.1", self.port, timeout=IO_DEADLINE) as s:
            for n in range(12):
                s.sendmail("me@example.com", ["fill%d@example.com" % n], b"x\r\n")
        self.wait_log("fill11@")
        focused = "document.activeElement.dataset.id === '%d'"
        b.wait(focused % 103)  # the browser's focus is the dialog manager's
        b.do("press", key=" ")  # Space presses the focused button
        b.wait("document.querySelector('.chooser') !== null")
        b.do("press", key="Escape")
        b.wait("document.querySelector('.chooser') === null && " + focused % 103)
        b.do("press", key="Tab", response="/api/key")
        b.wait(focused % 108)
        b.do("press", key=" ")
        b.wait(control(108) + ".classList.contains('checked')")

        tree = b.do("aria", selector=".dialog")
        for part in ('dialog "VOSKER v1.61"', 'button "Mail Path >"', 'textbox "Mail Path >"',
                     "radiogroup", 'radio "Normal Logging" [checked]', 'radio "Debug Logging"',
                     "listbox", 'option "<250 Ok"', 'button "System menu"', 'button "Minimize"'):
            self.assertIn(part, tree)
        self.assertNotIn('radio "Debug Logging" [checked]', tree)
        self.assertEqual(b.do("eval", expr="document.querySelector('#live').getAttribute('role')"),
                         "log")
        self.send(rcpt="told@example.com")
        b.wait("document.querySelector('#live').textContent.includes('Disconnected')")

        # The log, once focused, scrolls by the keys of a list box.
        b.do("press", key="Tab", response="/api/key")
        b.wait(focused % 101)
        log = control(101)
        b.do("press", key="Home")
        b.wait(log + ".scrollTop === 0")
        b.do("press", key="PageDown")
        b.wait(log + ".scrollTop > %s.clientHeight / 2" % log)
        b.do("press", key="End")
        b.wait("(L => L.scrollTop + L.clientHeight >= L.scrollHeight - 1)(%s)" % log)
        top = b.do("eval", expr=log + ".scrollTop")
        b.do("press", key="ArrowUp")
        b.wait("%s.scrollTop < %d" % (log, top))

        b.do("press", key="Alt+Space")  # the system menu, walked with the arrows
        # The first item the program leaves enabled, once it has greyed what it does not allow.
        b.wait("document.activeElement.textContent === 'Move'")
        b.do("press", key="ArrowDown")  # past the greyed Size
        b.wait("document.activeElement.textContent === 'Minimize'")
        self.shot("system-menu", (0, 0, 660, 430))
        b.do("press", key="Escape")
        b.wait("document.querySelector('.menu') === null && " + focused % 101)
        self.assertEqual(b.do("problems"), [])

    def test_peer_text_is_shown_as_text(self):
        self.start()
        b = self.open_page()
        evil = "<script>document.body.dataset.pwned='1'</script><img src=x onerror=alert(1)>"
        with socket.create_connection(("127.0.0.1", self.port), timeout=10) as s:
            harness.read_reply(s, time.monotonic() + IO_DEADLINE)
            s.sendall(("HELO " + evil + "\r\nHELO evil\u202etxt.exe\x1b[31m\r\nQUIT\r\n")
                      .encode())
            s.recv(4096)
        self.wait_log(evil)
        # A bidi override and an escape byte are seen as the console shows them, not acted on.
        self.wait_log("HELO evil\\xE2\\x80\\xAEtxt.exe\\x1B[31m")
        self.assertNotIn("\u202e", self.log_text())
        self.assertIsNone(b.do("eval", expr="document.body.dataset.pwned || null"))
        self.assertEqual(b.do("eval", expr="document.querySelectorAll('.list script, .list img')"
                                           ".length"), 0)


class IconTest(WebCase):
    """Minimised, the window is what its own WM_PAINT drew; the mail icon and caption follow."""

    def test_minimise_restore_and_mail_waiting(self):
        clock = self.driven_clock()
        self.start(env=clock.env())
        b = self.open_page()
        b.do("click", selector=".dialog .minbox")
        b.wait("document.querySelector('.iconview img') !== null")
        src = b.do("eval", expr="document.querySelector('.iconview img').getAttribute('src')")
        self.assertEqual(src, "/icon/105.ico")
        self.assertEqual(b.do("eval", expr="document.querySelector('.iconview img').style.left"),
                         "3px")  # DrawIcon at 2, 2
        self.shot("minimised")

        # The new icon's fetches fail (the tab's and the window's): the window asks again.
        b.do("fail", path="/icon/106.ico", count=2)
        self.send()
        b.wait("(i => i.getAttribute('src').startsWith('/icon/106.ico?try=') && i.complete && "
               "i.naturalWidth === 32)(document.querySelector('.iconview img'))")
        self.assertEqual(b.do("failed"), ["/icon/106.ico"] * 2)
        self.assertEqual(b.do("eval", expr="document.querySelector('#favicon')"
                                           ".getAttribute('href')"), "/icon/106.ico")
        clock.advance(MAIL_CHECK_MS)  # the check that follows a delivery
        b.wait("document.title === 'VOSKER v1.61 - Mail!'")
        self.shot("minimised-mail", (0, 520, 400, 200))

        os.unlink(os.path.join(self.root, "mail.txt"))
        clock.advance(MAIL_CHECK_MS)
        b.wait("document.title === 'VOSKER v1.61'")
        b.wait("document.querySelector('.iconview img').getAttribute('src') === '/icon/105.ico'")

        b.do("dblclick", selector=".iconview")
        b.wait("document.querySelector('.dialog') !== null")
        status, headers, ico = self.request("GET", "/icon/106.ico",
                                            {"Cookie": "tarnwick_token=" + self.token})
        self.assertEqual(status, 200)
        self.assertEqual(headers["Content-Type"], "image/x-icon")
        self.assertEqual(ico[:4], b"\0\0\1\0")
        self.assertEqual(len(ico), 6 + 16 + 40 + 64 + 512 + 128)

    def test_system_menu_greys_size_and_maximize_and_close_ends_the_program(self):
        d = self.start()
        b = self.open_page()
        b.do("click", selector=".dialog .sysmenu")
        b.wait("document.querySelector('.menu [data-command=\"%d\"].grayed') !== null" % 0xF000)
        self.assertTrue(b.do("eval", expr="document.querySelector('.menu [data-command=\"%d\"]')"
                                          ".classList.contains('grayed')" % 0xF030))
        b.do("click", selector='.menu [data-command="%d"]' % 0xF060)
        self.assert_clean_exit(d, d.wait_exit())


class BoxTest(WebCase):
    """Error boxes wait, modal, for the page's OK while mail goes on."""

    def test_locked_mailbox_box_waits_for_a_page_and_its_ok_while_others_are_served(self):
        d = self.start()
        path = os.path.join(self.root, "mail.txt")
        with open(path, "ab") as held:
            fcntl.flock(held, fcntl.LOCK_EX)
            s = smtplib.SMTP("127.0.0.1", self.port, timeout=IO_DEADLINE)
            s.ehlo()
            s.mail("me@example.com")
            s.rcpt("you@example.com")
            self.assertEqual(s.data(b"locked out\r\n")[0], 451)
            s.close()
            d.wait_output("TARNWICK: Couldn't open file c:\\mail.txt")  # the console shows it
            # No page was open: the box waits for one, and mail goes on meanwhile.
            b = self.open_page()
            b.wait("document.querySelector('.box') !== null")
            self.assertIn("mail.txt", b.do("text", selector=".box .boxtext"))
            self.assertEqual(b.do("text", selector=".box .caption .title"), "TARNWICK")
            self.shot("box")
            with smtplib.SMTP("127.0.0.1", self.port, timeout=IO_DEADLINE) as other:
                self.assertEqual(other.noop()[0], 200)
            fcntl.flock(held, fcntl.LOCK_UN)
            self.send()
            self.wait_messages(1)
        b.do("click", selector=".box .defpush")
        b.wait("document.querySelector('.box') === null")

    def test_each_error_box_beeps_once_and_opening_the_page_does_not(self):
        self.start("[Pellandrix]\r\nMail=c:\\NOWHERE\\mail.txt\r\n")
        self.send_refused()  # its box and beep come before any page
        b = self.open_page()
        b.wait("document.querySelectorAll('.box').length === 1")
        for _ in range(3):
            self.send_refused()
        b.wait("document.querySelectorAll('.box').length === 4")
        b.wait("Number(document.body.dataset.beeps || 0) >= 3")
        self.assertEqual(b.do("eval", expr="document.body.dataset.beeps"), "3")
        for left in (3, 2, 1, 0):  # OK is each box's default button, the top one active
            b.do("press", key="Enter")
            b.wait("document.querySelectorAll('.box').length === %d" % left)

    def send_refused(self):
        with smtplib.SMTP("127.0.0.1", self.port, timeout=IO_DEADLINE) as s:
            s.ehlo()
            s.mail("me@example.com")
            s.rcpt("you@example.com")
            self.assertEqual(s.data(b"nowhere to go\r\n")[0], 451)


class DesktopTest(WebCase):
    """Boxes, the chooser and viewers are windows beside the status window: it stays usable
    (the chooser alone holds it up), one caption is active, boxes are centred, each window moves
    by its caption, and a few viewers at most stand open."""

    ACTIVE = "[...document.querySelectorAll('.window > .caption:not(.inactive) .title')]" \
             ".map(t => t.textContent)"

    def rect(self, selector):
        return self.browser.do("eval", expr="(r => [r.left, r.top, r.width, r.height])"
                               "(document.querySelector(%s).getBoundingClientRect())"
                               % json.dumps(selector))

    def test_a_box_leaves_the_window_usable_and_moves_by_its_caption(self):
        self.start("[Pellandrix]\r\nDebug=2\r\nMail=c:\\NOWHERE\\mail.txt\r\n")
        b = self.open_page()
        BoxTest.send_refused(self)
        b.wait("document.querySelector('.box') !== null")
        self.assertEqual(b.do("eval", expr=self.ACTIVE), ["TARNWICK"])
        self.assertEqual(b.do("eval", expr="document.activeElement.textContent"), "OK")
        b.do("press", key="Tab")  # round the box's one button: Tab stays in the box
        self.assertEqual(b.do("eval", expr="document.activeElement.textContent"), "OK")
        self.assertIn('alertdialog "TARNWICK"', b.do("aria", selector=".box"))
        x, y, w, h = self.rect(".box")
        self.assertLessEqual(abs(x + w / 2 - 550), 1)
        self.assertLessEqual(abs(y + h / 2 - 360), 1)

        b.do("click", selector='.dialog [data-id="108"]')  # the window under the box answers
        b.wait(control(108) + ".classList.contains('checked')")
        self.assertEqual(b.do("eval", expr=self.ACTIVE), ["VOSKER v1.61"])
        self.assertEqual(b.do("eval", expr="document.querySelectorAll('.window > .caption')"
                                           ".length"), 2)
        self.shot("box-beside", (0, 0, 760, 450))

        # Its caption where the status window, now on top, leaves it to be seen.
        b.do("drag", **{"from": [x + w - 30, y + 12], "to": [x + w - 30 + 200, y + 12 + 150]})
        self.assertEqual(b.do("eval", expr=self.ACTIVE), ["TARNWICK"])
        moved = self.rect(".box")
        self.assertEqual(moved[:2], [x + 200, y + 150])
        b.do("click", selector='.dialog [data-id="109"]')  # a change of the model leaves it there
        b.wait(control(109) + ".classList.contains('checked')")
        self.assertEqual(self.rect(".box")[:2], moved[:2])
        b.do("press", key="Escape")  # not the box's: the status window is active
        b.do("click", selector=".box .caption")
        b.do("press", key="Escape")  # the box's own: OK
        b.wait("document.querySelector('.box') === null")
        self.assertEqual(b.do("eval", expr=self.ACTIVE), ["VOSKER v1.61"])
        self.assertEqual(b.do("problems"), [])

    def test_the_chooser_holds_up_its_owner_and_viewers_are_bounded(self):
        self.start()
        b = self.open_page()
        b.do("press", key="Enter")
        b.wait("document.querySelector('.chooser [data-role=name]') === document.activeElement")
        self.assertTrue(b.do("eval", expr="document.querySelector('.dialog').inert"))
        x, y, w, h = self.rect(".chooser")
        self.assertLessEqual(abs(x + w / 2 - 550), 1)
        b.do("press", key="Escape")
        b.wait("document.querySelector('.chooser') === null && "
               "!document.querySelector('.dialog').inert")

        with smtplib.SMTP("127.0.0.1", self.port, timeout=IO_DEADLINE) as s:
            for n in range(6):
                s.docmd("SEND FROM:<me@example.com>")
                s.rcpt("you@example.com")
                s.data(b"Subject: view %d\r\n\r\nnumber %d\r\n" % (n, n))
        viewers = "[...document.querySelectorAll('.viewer textarea')].map(t => t.value)"
        b.wait("(v => v.length === 4 && v.every(t => t.includes('number')) && "
               "v[3].includes('number 5'))(%s)" % viewers)
        shown = b.do("eval", expr=viewers)
        self.assertEqual([t.split("number ")[1].strip() for t in shown], ["2", "3", "4", "5"])
        self.assertEqual(b.do("eval", expr=self.ACTIVE), [b.do("text", selector=".viewer:last-child .title")])
        self.shot("viewers", (0, 0, 1100, 720))
        b.do("drag", **{"from": [100, 58], "to": [100, 58]})  # what is seen of its caption
        b.wait("(t => t.length === 1 && t[0] === 'VOSKER v1.61')(%s)" % self.ACTIVE)


class ScreenTest(WebCase):
    """A narrow screen scrolls the desktop to every control; the window is drawn crisp at each
    pixel density."""

    def test_every_control_is_reached_at_360_px_and_crisp_at_each_density(self):
        self.start("[Pellandrix]\r\nDebug=0\r\n")
        self.browser = b = Browser()
        self.addCleanup(b.close)
        b.do("screen", width=360, height=640)
        b.do("open", url=self.url)
        b.wait("document.body.dataset.ready === '1'")
        desktop = "document.querySelector('#desktop')"
        self.assertGreater(b.do("eval", expr=desktop + ".scrollWidth"), 600)
        # The link to the mailbox view stays clear of the desktop's scroll bar.
        b.wait("(d => (r => r.bottom <= d.clientHeight && r.right <= d.clientWidth)"
               "(document.querySelector('#pages a').getBoundingClientRect()))(%s)" % desktop)
        self.shot("narrow")
        b.do("click", selector='.dialog [data-id="109"]')  # each is scrolled to and clicked
        b.wait(control(109) + ".classList.contains('checked')")
        right = b.do("eval", expr="(L => L.getBoundingClientRect().right)(%s)" % control(101))
        self.assertGreater(right, 360)  # the log's scroll bar, off the screen for now ...
        self.assertGreaterEqual(b.do("eval", expr=desktop + ".scrollWidth"),
                                right + b.do("eval", expr=desktop + ".scrollLeft"))
        b.do("click", selector=".dialog .minbox")  # ... and the minimise box, at its right
        b.wait("document.querySelector('.iconview') !== null")
        b.do("dblclick", selector=".iconview")
        b.wait("document.querySelector('.dialog') !== null")
        b.do("click", selector=".dialog .sysmenu")
        b.wait("document.querySelector('.menu') !== null")
        for scale in (1, 2, 3):
            with self.subTest(scale=scale):
                b.do("screen", width=660, height=430, scale=scale)
                b.do("open", url=self.url)
                b.wait("document.body.dataset.ready === '1'")
                b.wait("[...document.images].every(i => i.complete && i.naturalWidth === 32)")
                # Every edge on a whole pixel: nothing is drawn blurred between two.
                self.assertEqual(b.do("eval", expr="[...document.querySelectorAll('.window, "
                                      ".control, .caption')].map(e => e.getBoundingClientRect())"
                                      ".flatMap(r => [r.left, r.top, r.width, r.height])"
                                      ".filter(v => v !== Math.round(v))"), [])
                self.shot("window-%dx" % scale)
        self.assertEqual(b.do("problems"), [])


class ChooserTest(WebCase):
    """The file-open dialog: host listing, filter, new name confirmed, read-only refused."""

    def choose(self, name, reply=None):
        """Types a name into a new chooser and presses OK; answers its question ("Yes", "No",
        "OK") and gives the question's text."""
        b = self.browser
        b.do("press", key="Enter")
        b.wait("document.querySelector('.chooser [data-role=files]') !== null")
        b.do("fill", selector=".chooser [data-role=name]", value=name)
        b.do("click", selector=".chooser .side .defpush")
        if reply is not None:
            b.wait("document.querySelector('.question') !== null")
            text = b.do("text", selector=".question .boxtext")
            b.do("click", selector=".question button:has-text('%s')" % reply)
            return text

    def test_pick_a_new_file_and_refuse_a_read_only_one(self):
        self.start()
        os.makedirs(os.path.join(self.root, "POST"))
        with open(os.path.join(self.root, "POST", "OLD.DAT"), "w") as f:
            f.write("x")
        ro = os.path.join(self.root, "RO.DAT")
        with open(ro, "w") as f:
            f.write("x")
        os.chmod(ro, 0o444)
        b = self.open_page()

        b.do("press", key="Enter")
        b.wait("document.querySelector('.chooser [data-role=folders] div') !== null")
        folders = b.do("text", selector=".chooser [data-role=folders]")
        self.assertIn("[POST]", folders)
        self.assertNotIn("[..]", folders)
        # The page's token is kept in C:\WINDOWS, and the chooser keeps it out of reach.
        with open(os.path.join(self.root, "WINDOWS", "OTHER.INI"), "w") as f:
            f.write("x")
        b.do("dblclick", selector=".chooser [data-role=folders] div:has-text('[WINDOWS]')")
        files = "document.querySelector('.chooser [data-role=files]')"
        b.wait(files + ".textContent.includes('OTHER.INI')")
        self.assertTrue(os.path.exists(os.path.join(self.root, "WINDOWS", "tarnwick.tok")))
        self.assertNotIn(".tok", b.do("eval", expr=files + ".textContent"))
        b.do("dblclick", selector=".chooser [data-role=folders] div:has-text('[..]')")
        b.wait("document.querySelector('.chooser [data-role=folders]')"
               ".textContent.includes('[POST]')")
        b.do("dblclick", selector=".chooser [data-role=folders] div:has-text('[POST]')")
        b.wait("document.querySelector('.chooser [data-role=files]')"
               ".textContent.includes('OLD.DAT')")
        self.assertEqual(b.do("eval", expr="document.querySelector('.chooser select')"
                                           ".selectedOptions[0].textContent"),
                         "All Files (*.*)")  # the program asks for its second type
        self.shot("chooser")
        b.do("click", selector=".chooser button.push")
        b.wait("document.querySelector('.chooser') === null")

        text = self.choose("C:\\RO.DAT", "OK")
        self.assertIn("read-only", text)
        b.do("click", selector=".chooser button.push")
        b.wait("document.querySelector('.chooser') === null")

        text = self.choose("C:\\WINDOWS\\TARNWICK.TOK", "OK")
        self.assertIn("kept by the system", text)
        b.do("click", selector=".chooser button.push")
        b.wait("document.querySelector('.chooser') === null")

        os.makedirs(os.path.join(self.root, "LOCKED"))
        os.chmod(os.path.join(self.root, "LOCKED"), 0o555)
        self.addCleanup(os.chmod, os.path.join(self.root, "LOCKED"), 0o755)
        text = self.choose("C:\\LOCKED\\NEW.DAT", "OK")
        self.assertIn("write-protected", text)
        b.do("click", selector=".chooser button.push")
        b.wait("document.querySelector('.chooser') === null")

        text = self.choose("C:\\POST\\NEW.DAT", "Yes")
        self.assertIn("Create", text)
        b.wait("%s.textContent === 'C:\\\\POST\\\\NEW.DAT'" % control(102))
        self.assertEqual(b.do("eval", expr="document.querySelector('.chooser')"), None)
        harness.wait_for(lambda: "Mail=C:\\POST\\NEW.DAT" in self.profile(),
                         "the new path in the profile", seen=self.profile)
        self.send(b"Subject: to the new one\r\n\r\nthere\r\n")
        (head, body), = self.wait_messages(1, path=os.path.join(self.root, "POST", "NEW.DAT"))
        self.assertEqual(body, b"Subject: to the new one\r\n\r\nthere\r\n")
        self.assertFalse(os.path.exists(os.path.join(self.root, "mail.txt")))
        self.assertEqual(b.do("problems"), [])  # the questions are answers, not failed requests

    def test_every_file_the_daemon_keeps_is_left_out_and_refused(self):
        with open(os.path.join(self.root, "tarnwick.users"), "w") as f:
            f.write("anna:$y$not-a-hash\n")
        with open(os.path.join(self.root, "NOTES.TXT"), "w") as f:
            f.write("x")
        self.start("[Pellandrix]\nTLS=1\n")
        with open(os.path.join(self.root, "WINDOWS", "OTHER.INI"), "w") as f:
            f.write("x")
        kept = [("", "tarnwick.lock", "its instance lock"),
                ("", "tarnwick.crt", "its TLS certificate"), ("", "tarnwick.key", "its TLS key"),
                ("", "tarnwick.users", "its logins"), ("WINDOWS", "tarnwick.ini", "its settings"),
                ("WINDOWS", "tarnwick.tok", "its status page")]
        for folder, name, _ in kept:
            self.assertTrue(os.path.exists(os.path.join(self.root, folder, name)), name)
        b = self.open_page()
        b.do("press", key="Enter")
        files = "document.querySelector('.chooser [data-role=files]')"
        b.wait(files + " !== null && " + files + ".textContent.includes('NOTES.TXT')")
        self.assertNotIn("tarnwick", b.do("eval", expr=files + ".textContent"))
        b.do("dblclick", selector=".chooser [data-role=folders] div:has-text('[WINDOWS]')")
        b.wait(files + ".textContent.includes('OTHER.INI')")
        self.assertNotIn("tarnwick", b.do("eval", expr=files + ".textContent"))
        b.do("click", selector=".chooser button.push")
        b.wait("document.querySelector('.chooser') === null")
        for folder, name, what in kept:
            text = self.choose("C:\\" + (folder + "\\" if folder else "") + name.upper(), "OK")
            self.assertEqual(text, "This file is kept by the system for %s. Use a different "
                                   "file name." % what)
            b.do("click", selector=".chooser button.push")
            b.wait("document.querySelector('.chooser') === null")
        self.assertEqual(self.text_of(102), "c:\\mail.txt")
        self.assertNotIn("Mail=", self.profile())

    def test_keyboard_reaches_every_part_and_all_files_shows_the_mailbox(self):
        self.start()
        self.send()  # C:\MAIL.TXT, which the program's own type leaves out
        self.wait_messages(1)
        b = self.open_page()
        b.do("press", key="Enter")
        b.wait("document.querySelector('.chooser [data-role=files]') !== null && "
               "document.activeElement.dataset.role === 'name'")
        self.assertEqual(b.do("eval", expr="document.activeElement.value"), "mail.txt")
        files = "document.querySelector('.chooser [data-role=files]')"
        b.wait(files + ".textContent.includes('mail.txt')")  # all files, the second type
        self.assertEqual(b.do("eval", expr=files + ".querySelector('.sel').textContent"),
                         "mail.txt")
        self.assertEqual(b.do("eval", expr="[...document.querySelector('.chooser select')"
                                           ".options].map(o => o.textContent)"),
                         ["SMTP Mail files(*.DAT;*.SMT)", "All Files (*.*)"])
        # Tab goes round: the name, the files, the type, the folders, the drives, OK, Cancel.
        order = []
        for _ in range(8):
            b.do("press", key="Tab")
            order.append(b.do("eval", expr="(e => e.dataset.role || e.tagName + ':' + "
                                           "e.textContent.slice(0, 6))(document.activeElement)"))
        self.assertEqual(order[:7], ["files", "SELECT:SMTP M", "folders", "drives",
                                     "BUTTON:OK", "BUTTON:Cancel", "name"])
        b.do("press", key="Tab")
        b.do("press", key="ArrowUp")  # the type list: the program's own
        b.wait("!%s.textContent.includes('mail.txt')" % files)
        b.do("press", key="ArrowDown")  # and all files again
        b.wait(files + ".textContent.includes('mail.txt')")
        b.do("press", key="Shift+Tab")
        b.do("press", key="Home")
        b.wait("document.querySelector('.chooser [data-role=name]').value !== 'mail.txt'")
        b.do("press", key="End")
        b.wait(files + ".querySelector('.sel') === " + files + ".lastElementChild")
        self.shot("chooser-all-files")
        b.do("press", key="Escape")
        b.wait("document.querySelector('.chooser') === null")
        self.assertEqual(self.text_of(102), "c:\\mail.txt")
        b.wait(control(103) + ".classList.contains('focus')")


class ViewerTest(WebCase):
    """A SEND message opens in the page's viewer, read before the spool file goes."""

    def test_send_message_opens_the_viewer(self):
        self.start()
        b = self.open_page()
        with smtplib.SMTP("127.0.0.1", self.port, timeout=IO_DEADLINE) as s:
            s.ehlo()
            code, _ = s.docmd("SEND FROM:<me@example.com>")
            self.assertEqual(code, 250)
            s.rcpt("you@example.com")
            s.data(b"Subject: on screen\r\n\r\n<b>look</b> here\r\n")
        b.wait("document.querySelector('.viewer textarea') !== null && "
               "document.querySelector('.viewer textarea').value.includes('look</b> here')")
        self.assertIn("Notepad", b.do("text", selector=".viewer .caption .title"))
        self.shot("viewer")
        b.do("click", selector=".viewer .sysmenu")
        b.wait("document.querySelector('.viewer') === null")
        self.assertFalse(os.path.exists(os.path.join(self.root, "mail.txt")))
        self.assert_temp_empty()


class AccessTest(WebCase):
    """Only the page, from the address printed at start-up, gets anything."""

    def test_token_host_and_cross_site_requests(self):
        self.start()
        cookie = {"Cookie": "tarnwick_token=" + self.token}
        cases = [
            ("no token", "GET", "/", {}, None, 403),
            ("wrong token in the address", "GET", "/?token=" + "0" * 32, {}, None, 403),
            ("wrong cookie", "GET", "/", {"Cookie": "tarnwick_token=" + "1" * 32}, None, 403),
            ("foreign Host", "GET", "/", cookie, "evil.example:%s" % self.web_host.split(":")[1],
             421),
            ("Host without the port", "GET", "/", cookie, "127.0.0.1", 421),
            ("POST without the token header", "POST", "/api/cancel?handle=1", cookie, None, 403),
            ("cross-site POST", "POST", "/api/cancel?handle=1",
             dict(cookie, **{"X-Tarnwick-Token": self.token, "Origin": "http://evil.example"}),
             None, 403),
            ("cross-site fetch metadata", "POST", "/api/cancel?handle=1",
             dict(cookie, **{"X-Tarnwick-Token": self.token, "Sec-Fetch-Site": "cross-site"}),
             None, 403),
            ("listing without the header", "GET", "/api/folder?path=C:%5C", cookie, None, 403),
            ("listing with no chooser open", "GET", "/api/folder?handle=1&path=C:%5C",
             dict(cookie, **{"X-Tarnwick-Token": self.token}), None, 409),
            ("other method", "PUT", "/", cookie, None, 405),
            ("the page", "GET", "/", cookie, None, 200),
        ]
        for label, method, path, headers, host, status in cases:
            with self.subTest(label):
                got, hdrs, body = self.request(method, path, headers, host)
                self.assertEqual(got, status, body)
        got, hdrs, _ = self.request("GET", "/?token=" + self.token)
        self.assertEqual(got, 303)
        self.assertIn("HttpOnly", hdrs["Set-Cookie"])
        self.assertIn("SameSite=Strict", hdrs["Set-Cookie"])
        got, hdrs, _ = self.request("GET", "/", cookie)
        self.assertIn("default-src 'none'", hdrs["Content-Security-Policy"])
        self.assertNotIn(self.token, self.request("GET", "/page.js", cookie)[2].decode())

    def test_port_taken_is_reported_and_mail_goes_on(self):
        with socket.socket() as taken:
            taken.bind(("127.0.0.1", 0))
            taken.listen(1)
            d = self.daemon(args=["--web", "127.0.0.1:%d" % taken.getsockname()[1]])
            d.wait_output("web display off")
            self.send()
            self.wait_messages(1)
            self.assert_clean_exit(d, d.terminate())


class RestartTest(WebCase):
    """The root keeps its token: a page from before a restart greys while the daemon is away and
    comes back live by itself; only --new-token makes the old page and cookie useless."""

    AWAY = "document.body.classList.contains('away') && !document.querySelector('#offline').hidden"

    def test_page_survives_a_restart_and_a_new_token_is_told(self):
        d = self.start()
        token, web = self.token, self.web_host
        kept = os.path.join(self.root, "WINDOWS", "tarnwick.tok")
        self.assertEqual(os.stat(kept).st_mode & 0o777, 0o600)
        b = self.open_page()
        self.send(rcpt="before@example.com")
        self.wait_log("before@")
        self.assert_clean_exit(d, d.terminate())
        b.wait(self.AWAY)
        self.assertIn("reconnects by itself", b.do("text", selector="#offline"))
        self.assertEqual(b.do("eval", expr="getComputedStyle(document.querySelector('#windows'))"
                                           ".filter"), "grayscale(1) contrast(0.55) brightness(1.15)")
        self.shot("away", (0, 0, 1100, 430))

        d = self.start(web=web)
        self.assertEqual(self.token, token)
        b.wait("!document.body.classList.contains('away') && "
               "document.querySelector('#offline').hidden")
        self.send(rcpt="after@example.com")
        self.wait_log("after@")
        self.assertNotIn("before@", self.log_text())  # the new run's log, drawn afresh
        b.do("click", selector='.dialog [data-id="109"]')  # and the page's input reaches it
        b.wait(control(109) + ".classList.contains('checked')")

        self.assert_clean_exit(d, d.terminate())
        self.start(web=web, args=["--new-token"])
        self.assertNotEqual(self.token, token)
        b.wait(self.AWAY + " && document.querySelector('#offline').textContent"
               ".includes('--new-token')")
        self.shot("new-token", (0, 0, 1100, 430))
        b.do("open", url="http://%s/" % web)
        text = b.do("text", selector="body")
        for where in ("No token", "status window is at", "console", "journal"):
            self.assertIn(where, text)
        b.do("open", url=self.url)
        b.wait("document.body.dataset.ready === '1'")


class StreamTest(WebCase):
    """A page that stops reading costs the mail nothing and catches up when it reads again."""

    def test_stuck_reader_never_holds_up_mail_and_then_gets_the_latest_state(self):
        d = self.start()
        host, port = self.web_host.rsplit(":", 1)
        stuck = socket.socket()
        stuck.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        stuck.connect((host, int(port)))
        stuck.sendall(("GET /events HTTP/1.1\r\nHost: %s\r\nCookie: tarnwick_token=%s\r\n\r\n"
                       % (self.web_host, self.token)).encode())
        rss_before = d.rss_kib()
        with smtplib.SMTP("127.0.0.1", self.port, timeout=IO_DEADLINE) as s:
            for n in range(300):
                s.sendmail("me@example.com", ["you@example.com"],
                           b"Subject: %d\r\n\r\n" % n + b"a line of the body\r\n" * 20)
        self.wait_messages(300)
        self.assertLess(d.rss_kib() - rss_before, 20 * 1024, "the stream's backlog grew")

        got, end = b"", time.monotonic() + IO_DEADLINE
        while b"Subject: 299" not in got and time.monotonic() < end:
            stuck.settimeout(max(end - time.monotonic(), 0.01))
            try:
                chunk = stuck.recv(65536)
            except socket.timeout:
                break
            if not chunk:
                break
            got += chunk
        stuck.close()
        self.assertIn(b"event: state", got)
        self.assertIn(b"Subject: 299", got, "the latest lines reached the page")


class FollowTest(WebCase):
    """The log follows as a list box does: new lines never move a reader further up, a list at
    its end stays there, and other changes of the window leave the list alone."""

    LOG = "window.followedLog"  # the log's element, kept by the test across minimise and restore
    AT_END = "(%s.scrollTop + %s.clientHeight >= %s.scrollHeight - 1)" % ((LOG,) * 3)
    # Which controls (by id, or the caption) changed in the window since the watch started,
    # the log's own new lines left out.
    WATCH = """(() => {
        window.touched = new Set();
        new MutationObserver((records) => {
            for (const r of records) {
                const at = r.target.nodeType === 1 ? r.target : r.target.parentElement;
                if (r.type === 'childList' && at.closest('.list')) continue;
                const c = at.closest('[data-id]');
                const part = c ? c.dataset.id : at.closest('.caption') ? 'caption' : 'window';
                window.touched.add(part);
            }
        }).observe(document.querySelector('.dialog'),
                   { subtree: true, childList: true, attributes: true, characterData: true });
    })()"""

    def deliver(self, who):
        self.send(rcpt=who + "@example.com")
        self.browser.wait("%s.textContent.includes(%s)" % (self.LOG, json.dumps(who + "@")))

    def test_the_view_stays_where_its_reader_left_it(self):
        clock = self.driven_clock()
        self.start("[Pellandrix]\r\nDebug=0\r\n", env=clock.env())
        b = self.open_page()
        b.do("eval", expr="%s = %s" % (self.LOG, control(101)))
        with smtplib.SMTP("127.0.0.1", self.port, timeout=IO_DEADLINE) as s:
            for n in range(30):
                s.sendmail("me@example.com", ["fill%d@example.com" % n], b"x\r\n")
        self.wait_log("fill29@")
        b.wait("%s.scrollHeight > 4 * %s.clientHeight" % (self.LOG, self.LOG))

        # At the end: a delivery into an emptied mailbox changes the icon, and the list follows.
        b.do("eval", expr="%s.scrollTop = %s.scrollHeight" % (self.LOG, self.LOG))
        os.unlink(os.path.join(self.root, "mail.txt"))
        clock.advance(MAIL_CHECK_MS)
        b.wait("document.querySelector('#favicon').getAttribute('href') === '/icon/105.ico'")
        self.deliver("at-the-end")
        b.wait("document.querySelector('#favicon').getAttribute('href') === '/icon/106.ico'")
        b.wait(self.AT_END)

        # Half way up: whatever changes, the view stays, and only the changed controls are touched.
        top = b.do("eval", expr="(L => (L.scrollTop = (L.scrollHeight - L.clientHeight) >> 1,"
                                " L.scrollTop))(%s)" % self.LOG)
        self.assertGreater(top, 0)
        view = "%s.scrollTop === %d" % (self.LOG, top)
        b.do("eval", expr=self.WATCH)
        self.deliver("half-way")
        b.wait(view)
        clock.advance(MAIL_CHECK_MS)
        b.wait("document.title === 'VOSKER v1.61 - Mail!'")
        b.wait(view)
        b.do("click", selector='.dialog [data-id="109"]')
        b.wait(control(109) + ".classList.contains('checked')")
        b.wait(view)
        touched = set(b.do("eval", expr="[...window.touched]"))
        self.assertIn("109", touched)
        self.assertIn("caption", touched)
        self.assertLessEqual(touched, {"caption", "103", "108", "109"})

        b.do("click", selector=".dialog .minbox")
        b.wait("document.querySelector('.iconview') !== null && !%s.isConnected" % self.LOG)
        self.deliver("minimised")
        b.do("dblclick", selector=".iconview")
        b.wait("document.querySelector('.dialog') !== null")
        b.wait("%s === %s && %s" % (control(101), self.LOG, view))
        self.shot("log-kept", (0, 0, 660, 430))
        self.deliver("restored")
        b.wait(view)
        self.assertFalse(b.do("eval", expr=self.AT_END))
        self.assertEqual(b.do("problems"), [])


if __name__ == "__main__":
    options = argparse.ArgumentParser()
    options.add_argument("--shots")
    harness.main(options)
