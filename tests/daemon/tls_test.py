#!/usr/bin/env python3
"""tls_test.py - the whole daemon with TLS and logins in its profile, driven by the real clients
(swaks, curl, msmtp, smtplib, openssl s_client) and by raw peers: STARTTLS, the second listener
whose connections start in TLS, AUTH PLAIN and LOGIN, SMTPUTF8, each of them working with its
key and failing clearly without it.

Run by CTest once per built binary:  tls_test.py --binary PATH [--trace] [unittest args]
"""

import base64
import hashlib
import os
import re
import smtplib
import socket
import ssl
import stat
import subprocess
import time

import harness
from harness import (IO_DEADLINE, DaemonCase, ReplyReader, free_port, message_text, stuffed,
                     wait_for)

PASSWORD = "pass-9qR"


def client_context(root=None):
    """A client that trusts the daemon's own certificate when root is given (the pinned
    certificate of the README), or any certificate."""
    ctx = ssl.create_default_context()
    ctx.check_hostname = False
    if root is None:
        ctx.verify_mode = ssl.CERT_NONE
    else:
        ctx.load_verify_locations(os.path.join(root, "tarnwick.crt"))
    return ctx


def run(args, stdin=b""):
    """A client program to its end: its status and its output, both streams together."""
    p = subprocess.run(args, input=stdin, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                       timeout=IO_DEADLINE)
    return p.returncode, p.stdout.decode("utf-8", "replace")


class TlsRawPeer:
    """A raw SMTP peer that can start TLS on its socket where the conversation says so."""

    def __init__(self, case, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=5)
        case.addCleanup(self.close)
        self.reader = ReplyReader(self.sock)
        self.greeting = self.reply()

    def reply(self):
        return self.reader.next(time.monotonic() + IO_DEADLINE)

    def say(self, line):
        self.sock.sendall(line)
        return self.reply()

    def start_tls(self, root=None):
        self.sock = client_context(root).wrap_socket(self.sock)
        self.reader = ReplyReader(self.sock)

    def close(self):
        self.sock.close()


class TlsCase(DaemonCase):
    def tls_daemon(self, profile, args=()):
        self.write_profile("[Pellandrix]\n" + profile)
        return self.daemon(args=args)

    def msmtp(self, port, *settings, tls=True):
        rc = os.path.join(self.root, "msmtprc")
        with open(rc, "w") as f:
            f.write("account default\nhost 127.0.0.1\nport %d\nfrom p@example.org\n" % port)
            if tls:
                f.write("tls on\ntls_starttls on\ntls_certcheck off\n")
            f.write("".join(s + "\n" for s in settings))
        os.chmod(rc, 0o600)
        return run(["msmtp", "-C", rc, "q@example.net"], message_text(1))

    def curl(self, url, *extra):
        path = os.path.join(self.root, "message.eml")
        with open(path, "wb") as f:
            f.write(message_text(1))
        return run(["curl", "-sS", "-k", url, "--mail-from", "p@example.org",
                    "--mail-rcpt", "q@example.net", "-T", path] + list(extra))


class StartTlsTest(TlsCase):
    """TLS=1 offers STARTTLS; the conversation starts again inside TLS."""

    def clients(self, port, root):
        def smtplib_client():
            with smtplib.SMTP("127.0.0.1", port, timeout=IO_DEADLINE) as smtp:
                smtp.starttls(context=client_context(root))
                smtp.sendmail("p@example.org", ["q@example.net"], message_text(1))
            return 0, ""
        return (
            ("swaks -tls", lambda: run(["swaks", "--server", "127.0.0.1:%d" % port,
                                        "--to", "q@example.net", "-tls"])),
            ("curl --ssl-reqd", lambda: self.curl("smtp://127.0.0.1:%d" % port, "--ssl-reqd")),
            ("msmtp", lambda: self.msmtp(port)),
            ("smtplib starttls", smtplib_client),
        )

    def test_the_clients_deliver_with_the_key_and_say_why_without(self):
        # Without the key each client refuses to go on in the clear, in its own words.
        d = self.tls_daemon("")
        refusals = {"swaks -tls": "Host did not advertise STARTTLS",
                    "curl --ssl-reqd": "STARTTLS not supported",
                    "msmtp": "does not support TLS via the STARTTLS command"}
        for label, client in self.clients(self.port, None):
            with self.subTest(label, key="off"):
                if label == "smtplib starttls":
                    with self.assertRaises(smtplib.SMTPNotSupportedError):
                        client()
                    continue
                code, out = client()
                self.assertNotEqual(code, 0, out)
                self.assertIn(refusals[label], out)
        self.assertFalse(os.path.exists(os.path.join(self.root, "tarnwick.crt")))
        self.assert_clean_exit(d, d.terminate())

        d = self.tls_daemon("TLS=1\n")
        for n, (label, client) in enumerate(self.clients(self.port, self.root), 1):
            with self.subTest(label, key="on"):
                code, out = client()
                self.assertEqual(code, 0, out)
                self.wait_messages(n)
        self.assert_clean_exit(d, d.terminate())

    def test_the_certificate_is_made_once_kept_in_the_root_and_its_fingerprint_logged(self):
        d = self.tls_daemon("TLS=1\n")
        out = d.wait_output(re.compile(r"SHA-256 fingerprint [0-9A-F]{64}"))
        logged = re.search(r"SHA-256 fingerprint ([0-9A-F]{64})", out).group(1)
        key = os.stat(os.path.join(self.root, "tarnwick.key"))
        self.assertEqual(stat.S_IMODE(key.st_mode), 0o600)
        peer = TlsRawPeer(self, self.port)
        self.assertEqual(peer.say(b"STARTTLS\r\n"), b"220 Ready to start TLS\r\n")
        peer.start_tls(self.root)  # verified against the file in the root
        seen = hashlib.sha256(peer.sock.getpeercert(binary_form=True)).hexdigest().upper()
        self.assertEqual(seen, logged)
        peer.close()
        self.assert_clean_exit(d, d.terminate())
        # A restart keeps the pair a client may have pinned.
        d = self.tls_daemon("TLS=1\n")
        out = d.wait_output("SHA-256 fingerprint ")
        self.assertIn("SHA-256 fingerprint " + logged, out)
        self.assertNotIn("Made a self-signed", out)
        self.assert_clean_exit(d, d.terminate())

    def test_openssl_s_client_and_the_conversation_starting_again(self):
        d = self.tls_daemon("TLS=1\n")
        code, out = run(["openssl", "s_client", "-starttls", "smtp", "-quiet",
                         "-connect", "127.0.0.1:%d" % self.port],
                        b"EHLO pc7\r\nMAIL FROM:<p@example.org>\r\nQUIT\r\n")
        self.assertEqual(code, 0, out)
        self.assertIn("depth=0 CN = ", out)
        # Inside TLS the EHLO reply no longer offers STARTTLS.
        ehlo = out[out.index("250-"):]
        self.assertNotIn("STARTTLS", ehlo)
        self.assertIn("250 <p@example.org> Sender Ok", out)
        # A second STARTTLS, and arguments to the first, are refused.
        peer = TlsRawPeer(self, self.port)
        self.assertEqual(peer.say(b"STARTTLS now\r\n"),
                         b"501 Syntax error (no parameters allowed)\r\n")
        self.assertEqual(peer.say(b"EHLO pc7\r\nMAIL FROM:<p@example.org>\r\nSTARTTLS\r\n")[:3],
                         b"250")
        self.assertEqual(peer.reply()[:3], b"250")
        self.assertEqual(peer.reply(), b"220 Ready to start TLS\r\n")
        peer.start_tls()
        # The sender given before TLS is forgotten with the rest.
        self.assertEqual(peer.say(b"DATA\r\n"), b"503 Need a valid MAIL command\r\n")
        self.assertEqual(peer.say(b"STARTTLS\r\n"), b"503 TLS already active\r\n")
        peer.close()
        self.assert_clean_exit(d, d.terminate())

    def test_bytes_after_starttls_in_the_same_write_are_dropped(self):
        d = self.tls_daemon("TLS=1\n")
        peer = TlsRawPeer(self, self.port)
        # A man in the middle appends a sender to the client's STARTTLS.
        self.assertEqual(peer.say(b"EHLO pc7\r\n")[:3], b"250")
        self.assertEqual(peer.say(b"STARTTLS\r\nMAIL FROM:<evil@example.org>\r\n"),
                         b"220 Ready to start TLS\r\n")
        peer.start_tls()
        self.assertEqual(peer.say(b"DATA\r\n"), b"503 Need a valid MAIL command\r\n")
        peer.close()
        self.assert_clean_exit(d, d.terminate())
        self.assertNotIn("evil@example.org", d.output())

    def test_records_that_come_together_and_a_long_message(self):
        # Commands in separate records of one segment (corked), so that one read takes them
        # all; then a message of many full records. Every reply must come without a new read.
        d = self.tls_daemon("TLS=1\n")
        peer = TlsRawPeer(self, self.port)
        self.assertEqual(peer.say(b"EHLO pc7\r\n")[:3], b"250")
        self.assertEqual(peer.say(b"STARTTLS\r\n"), b"220 Ready to start TLS\r\n")
        peer.start_tls()
        self.assertEqual(peer.say(b"EHLO pc7\r\n")[:3], b"250")
        peer.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_CORK, 1)
        for line in (b"MAIL FROM:<p@example.org>\r\n", b"RCPT TO:<q@example.net>\r\n",
                     b"DATA\r\n"):
            peer.sock.sendall(line)
        peer.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_CORK, 0)
        self.assertEqual([peer.reply()[:3] for _ in range(3)], [b"250", b"250", b"354"])
        body = message_text(1, b"".join(b"line %06d %s\r\n" % (i, b"x" * 60)
                                        for i in range(5000)))
        peer.sock.sendall(stuffed(body) + b".\r\n")
        self.assertEqual(peer.reply()[:3], b"250")
        self.assertEqual(peer.say(b"QUIT\r\n")[:3], b"221")
        peer.close()
        self.assert_one_message(body, b"<p@example.org>", b"<q@example.net>")
        self.assert_clean_exit(d, d.terminate())

    def test_required_tls_refuses_a_sender_in_the_clear(self):
        d = self.tls_daemon("TLS=required\n")
        code, out = run(["swaks", "--server", "127.0.0.1:%d" % self.port, "--to",
                         "q@example.net"])
        self.assertNotEqual(code, 0, out)
        self.assertIn("530 Must issue a STARTTLS command first", out)
        code, out = run(["swaks", "--server", "127.0.0.1:%d" % self.port, "--to",
                         "q@example.net", "-tls"])
        self.assertEqual(code, 0, out)
        self.wait_messages(1)
        self.assert_clean_exit(d, d.terminate())

    def test_bad_and_stalled_handshakes_cost_only_their_own_connection(self):
        d = self.tls_daemon("TLS=1\nCommandTimeout=2\n")
        stalled = TlsRawPeer(self, self.port)
        self.assertEqual(stalled.say(b"STARTTLS\r\n"), b"220 Ready to start TLS\r\n")
        garbled = TlsRawPeer(self, self.port)
        self.assertEqual(garbled.say(b"STARTTLS\r\n"), b"220 Ready to start TLS\r\n")
        garbled.sock.sendall(b"\x16\x03\x01\x00\x05hello, not a handshake\r\n" * 4)
        # Mail goes on meanwhile, in the clear and inside TLS.
        code, out = run(["swaks", "--server", "127.0.0.1:%d" % self.port, "--to",
                         "q@example.net", "-tls"])
        self.assertEqual(code, 0, out)
        self.wait_messages(1)
        for label, peer in (("garbled", garbled), ("stalled", stalled)):
            with self.subTest(label):
                peer.sock.settimeout(IO_DEADLINE)
                try:
                    rest = peer.sock.recv(4096)
                    while rest and not rest.startswith(b"\x15"):  # anything but an alert
                        rest = peer.sock.recv(4096)
                except ConnectionResetError:
                    pass
        d.wait_output("timed out")
        self.assert_clean_exit(d, d.terminate())


class ImplicitTlsTest(TlsCase):
    """--smtps-port listens beside the SMTP port; its connections start in TLS."""

    def test_the_clients_deliver_on_the_tls_port(self):
        tls_port = free_port()
        d = self.tls_daemon("", args=("--smtps-port", str(tls_port)))

        def smtp_ssl():
            with smtplib.SMTP_SSL("127.0.0.1", tls_port, timeout=IO_DEADLINE,
                                  context=client_context(self.root)) as smtp:
                smtp.sendmail("p@example.org", ["q@example.net"], message_text(1))
            return 0, ""
        for n, (label, client) in enumerate((
                ("curl smtps://", lambda: self.curl("smtps://127.0.0.1:%d" % tls_port)),
                ("swaks -tlsc", lambda: run(["swaks", "--server", "127.0.0.1:%d" % tls_port,
                                             "--to", "q@example.net", "-tlsc"])),
                ("smtplib SMTP_SSL", smtp_ssl)), 1):
            with self.subTest(label):
                code, out = client()
                self.assertEqual(code, 0, out)
                self.wait_messages(n)
        # The SMTP port stays in the clear, offering nothing new.
        with smtplib.SMTP("127.0.0.1", self.port, timeout=IO_DEADLINE) as smtp:
            smtp.ehlo("pc7")
            self.assertNotIn("starttls", smtp.esmtp_features)
        self.assert_clean_exit(d, d.terminate())

    def test_without_the_option_a_tls_client_fails_clearly(self):
        d = self.tls_daemon("")
        code, out = self.curl("smtps://127.0.0.1:%d" % self.port)
        self.assertNotEqual(code, 0, out)
        self.assertIn("curl: (35)", out)  # the handshake failed: the peer speaks plain SMTP
        self.assert_clean_exit(d, d.terminate())

    def test_a_tls_port_in_use_stops_the_start(self):
        with socket.socket() as taken:
            taken.bind(("127.0.0.1", 0))
            taken.listen()
            self.write_profile("[Pellandrix]\n")
            d = self.daemon(wait=False, args=("--smtps-port", str(taken.getsockname()[1])))
            self.assertEqual(d.wait_exit(), 7, d.output())


class AuthTest(TlsCase):
    """Auth= takes logins, inside TLS unless AuthInsecure=1."""

    def login_clients(self, port, password):
        def smtplib_login():
            with smtplib.SMTP("127.0.0.1", port, timeout=IO_DEADLINE) as smtp:
                smtp.starttls(context=client_context())
                smtp.login("anna", password)
                smtp.sendmail("p@example.org", ["q@example.net"], message_text(1))
            return 0, ""
        swaks = ["swaks", "--server", "127.0.0.1:%d" % port, "--to", "q@example.net", "-tls",
                 "-au", "anna", "-ap", password]
        return (
            ("swaks PLAIN", lambda: run(swaks + ["-a", "PLAIN"])),
            ("swaks LOGIN", lambda: run(swaks + ["-a", "LOGIN"])),
            ("curl --user", lambda: self.curl("smtp://127.0.0.1:%d" % port, "--ssl-reqd",
                                              "--user", "anna:" + password)),
            ("msmtp auth", lambda: self.msmtp(port, "auth on", "user anna",
                                              "password " + password)),
            ("smtplib login", smtplib_login),
        )

    def test_any_login_with_the_clients_and_the_password_never_logged(self):
        d = self.tls_daemon("TLS=1\n")
        code, out = run(["swaks", "--server", "127.0.0.1:%d" % self.port, "--to",
                         "q@example.net", "-tls", "-au", "anna", "-ap", PASSWORD])
        self.assertNotEqual(code, 0, out)
        self.assertIn("Host did not advertise authentication", out)
        self.assert_clean_exit(d, d.terminate())

        d = self.tls_daemon("TLS=1\nAuth=any\nAuthRequired=1\n")
        for n, (label, client) in enumerate(self.login_clients(self.port, PASSWORD), 1):
            with self.subTest(label):
                code, out = client()
                self.assertEqual(code, 0, out)
                self.wait_messages(n)
        out = d.wait_output("localhost logged in as anna", count=5)
        secrets = [PASSWORD, base64.b64encode(PASSWORD.encode()).decode(),
                   base64.b64encode(b"\0anna\0" + PASSWORD.encode()).decode()]
        for secret in secrets:
            self.assertNotIn(secret, out)
        self.assertIn(">AUTH PLAIN ***", out)
        self.assert_clean_exit(d, d.terminate())

    def test_the_users_file_with_add_user(self):
        for label, name, stdin in (("no password", "anna", b""),
                                   ("a name with a colon", "a:b", b"x\n")):
            with self.subTest(label):
                code, out = run([harness.BINARY, "--root", self.root, "--add-user", name], stdin)
                self.assertEqual(code, 1, out)
        code, out = run([harness.BINARY, "--root", self.root, "--add-user", "anna"],
                        PASSWORD.encode() + b"\n")
        self.assertEqual(code, 0, out)
        users = os.path.join(self.root, "tarnwick.users")
        self.assertEqual(stat.S_IMODE(os.stat(users).st_mode), 0o600)
        with open(users) as f:
            line = f.read()
        self.assertTrue(line.startswith("anna:$y$"), line)
        self.assertNotIn(PASSWORD, line)

        d = self.tls_daemon("TLS=1\nAuth=file\n")
        for label, user, password, reply in (
                ("right", "anna", PASSWORD, b"235 Authentication successful\r\n"),
                ("wrong password", "anna", "nope", b"535 Authentication credentials invalid\r\n"),
                ("unknown user", "bert", PASSWORD, b"535 Authentication credentials invalid\r\n")):
            with self.subTest(label):
                peer = TlsRawPeer(self, self.port)
                peer.say(b"STARTTLS\r\n")
                peer.start_tls()
                peer.say(b"EHLO pc7\r\n")
                response = base64.b64encode(b"\0%s\0%s" % (user.encode(), password.encode()))
                self.assertEqual(peer.say(b"AUTH PLAIN " + response + b"\r\n"), reply)
                peer.close()
        d.wait_output("failed to log in as bert")
        self.assert_clean_exit(d, d.terminate())

    def add_user(self, name, password):
        code, out = run([harness.BINARY, "--root", self.root, "--add-user", name],
                        password.encode() + b"\n")
        self.assertEqual(code, 0, out)

    def test_checks_beside_the_loop_and_users_added_while_it_runs(self):
        self.add_user("anna", PASSWORD)
        d = self.tls_daemon("Auth=file\nAuthInsecure=1\n")

        def plain(user, password):
            return b"AUTH PLAIN " + base64.b64encode(b"\0%s\0%s" % (user, password)) + b"\r\n"
        # One peer ends while its check runs; the others' commands behind their logins wait
        # for the logins' replies, in order.
        gone = TlsRawPeer(self, self.port)
        gone.say(b"EHLO pc7\r\n")
        gone.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\1\0\0\0\0\0\0\0")
        gone.sock.sendall(plain(b"anna", PASSWORD.encode()))
        gone.close()
        peers = []
        for right in (True, False, True, True, False):
            peer = TlsRawPeer(self, self.port)
            peer.say(b"EHLO pc7\r\n")
            peer.sock.sendall(plain(b"anna", PASSWORD.encode() if right else b"nope") +
                              b"NOOP\r\n")
            peers.append((right, peer))
        for n, (right, peer) in enumerate(peers):
            with self.subTest(peer=n):
                self.assertEqual(peer.reply()[:3], b"235" if right else b"535")
                self.assertEqual(peer.reply(), b"200 Ok\r\n")
                peer.close()
        # The file is read again once it changed: a new password (of the same length) and a
        # new user count without a restart.
        self.add_user("anna", PASSWORD[::-1])
        self.add_user("bert", PASSWORD)
        for label, user, password, code in (("old password", b"anna", PASSWORD, b"535"),
                                            ("new password", b"anna", PASSWORD[::-1], b"235"),
                                            ("new user", b"bert", PASSWORD, b"235")):
            with self.subTest(label):
                peer = TlsRawPeer(self, self.port)
                peer.say(b"EHLO pc7\r\n")
                self.assertEqual(peer.say(plain(user, password.encode()))[:3], code)
                peer.close()
        self.assert_clean_exit(d, d.terminate())

    def test_the_wrong_turns_of_a_login(self):
        d = self.tls_daemon("Auth=any\nAuthInsecure=1\nAuthRequired=1\n")
        peer = TlsRawPeer(self, self.port)
        long_line = b"AUTH PLAIN " + b"QUFB" * 5000 + b"\r\n"  # 20 011 bytes
        for label, line, reply in (
                ("before EHLO", b"AUTH PLAIN AGFubmEAcA==\r\n", b"503 Send EHLO first\r\n"),
                ("EHLO", b"EHLO pc7\r\n", None),
                ("a sender before it", b"MAIL FROM:<p@example.org>\r\n",
                 b"530 Authentication required\r\n"),
                ("unknown mechanism", b"AUTH CRAM-MD5\r\n",
                 b"504 Unrecognized authentication type\r\n"),
                ("20 000 bytes", long_line, b"500 Command unrecognized.\r\n"),
                ("not base64", b"AUTH PLAIN a$b\r\n",
                 b"501 Cannot decode the response: base64 is needed\r\n"),
                ("LOGIN", b"AUTH LOGIN\r\n", b"334 VXNlcm5hbWU6\r\n"),
                ("cancelled", b"*\r\n", b"501 Authentication cancelled\r\n"),
                ("PLAIN, empty challenge", b"AUTH PLAIN\r\n", b"334 \r\n"),
                ("its response", base64.b64encode(b"\0anna\0x") + b"\r\n",
                 b"235 Authentication successful\r\n"),
                ("again", b"AUTH PLAIN AGFubmEAcA==\r\n", b"503 Already authenticated\r\n"),
                ("a sender after it", b"MAIL FROM:<p@example.org>\r\n",
                 b"250 <p@example.org> Sender Ok\r\n")):
            with self.subTest(label):
                got = peer.say(line)
                if reply is not None:
                    self.assertEqual(got, reply)
                else:
                    self.assertIn(b"250 AUTH PLAIN LOGIN\r\n", got)
        peer.close()
        self.assert_clean_exit(d, d.terminate())

    def test_outside_tls_logins_are_not_offered(self):
        d = self.tls_daemon("TLS=1\nAuth=any\n")
        peer = TlsRawPeer(self, self.port)
        ehlo = peer.say(b"EHLO pc7\r\n")
        self.assertIn(b"250 STARTTLS\r\n", ehlo)
        self.assertNotIn(b"AUTH", ehlo)
        self.assertEqual(peer.say(b"AUTH PLAIN AGFubmEAcA==\r\n"),
                         b"538 Encryption required for requested authentication mechanism\r\n")
        peer.close()
        self.assert_clean_exit(d, d.terminate())

    def test_repeated_failures_are_slowed_and_the_loop_goes_on(self):
        d = self.tls_daemon("Auth=file\nAuthInsecure=1\n")
        peer = TlsRawPeer(self, self.port)
        peer.say(b"EHLO pc7\r\n")
        wrong = b"AUTH PLAIN " + base64.b64encode(b"\0anna\0wrong") + b"\r\n"
        for _ in range(3):
            self.assertEqual(peer.say(wrong)[:3], b"535")
        start = time.monotonic()
        peer.sock.sendall(wrong + b"NOOP\r\n")  # the command behind waits for the refusal
        # Meanwhile another peer is served.
        other = TlsRawPeer(self, self.port)
        self.assertEqual(other.say(b"NOOP\r\n"), b"200 Ok\r\n")
        self.assertEqual(peer.reply(), b"535 Authentication credentials invalid\r\n")
        self.assertGreaterEqual(time.monotonic() - start, 1.0)
        self.assertEqual(peer.reply(), b"200 Ok\r\n")
        peer.close()
        other.close()
        self.assert_clean_exit(d, d.terminate())


class Smtputf8Test(TlsCase):
    """SMTPUTF8=1 offers the extension; UTF-8 addresses and headers are kept as they came."""

    def test_a_utf8_sender_with_and_without_the_key(self):
        sender, rcpt = "jürgen@bücher.example", "zoë@example.net"
        body = ("Subject: Grüße\r\nFrom: Jürgen <%s>\r\n\r\nÄrger über Öl\r\n" % sender)
        for label, profile in (("off", ""), ("on", "SMTPUTF8=1\n")):
            with self.subTest(label):
                d = self.tls_daemon(profile)
                with smtplib.SMTP("127.0.0.1", self.port, timeout=IO_DEADLINE) as smtp:
                    smtp.ehlo("pc7")
                    if label == "off":
                        with self.assertRaises(smtplib.SMTPNotSupportedError):
                            smtp.sendmail(sender, [rcpt], body.encode(),
                                          mail_options=["SMTPUTF8"])
                    else:
                        smtp.sendmail(sender, [rcpt], body.encode(),
                                      mail_options=["SMTPUTF8", "BODY=8BITMIME"])
                self.assert_clean_exit(d, d.terminate())
        (head, stored), = self.wait_messages(1)
        self.assertEqual(stored, body.encode())
        self.assertEqual(head["sender"], b"<%s>" % sender.encode())


if __name__ == "__main__":
    harness.main()
