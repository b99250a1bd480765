#!/usr/bin/env python3
"""tls_clients_test.py - more real clients of TLS and logins against the whole daemon:
nodemailer (through node), git send-email, s-nail and mutt over smtps://, each with its own TLS
stack, delivering with the keys and failing in its own words without them. The daemon shows a
certificate made here for localhost and 127.0.0.1 (TlsCert=, TlsKey=), which every client
checks against its file.

Run by CTest once per built binary:  tls_clients_test.py --binary PATH [--trace] [unittest args]
"""

import json
import os
import subprocess

import harness
from harness import IO_DEADLINE, DaemonCase, free_port

HERE = os.path.dirname(os.path.abspath(__file__))
PASSWORD = "pass-9qR"
TEXT = "Sent over TLS with a login."


class TlsClientsCase(DaemonCase):
    """Each client is a function of the STARTTLS port and the TLS port giving its status and
    output; without the keys both are the one plain port."""

    def setUp(self):
        super().setUp()
        self.crt = os.path.join(self.root, "test.crt")
        self.key = os.path.join(self.root, "test.key")
        self.run_client(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                         "ec_paramgen_curve:P-256", "-nodes", "-days", "30", "-subj",
                         "/CN=localhost", "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1",
                         "-keyout", self.key, "-out", self.crt], expect=0)
        self.run_client([harness.BINARY, "--root", self.root, "--add-user", "anna"],
                        stdin=(PASSWORD + "\n").encode(), expect=0)
        self.tls_port = free_port()
        # The clients' own files (git's, mutt's, a dead letter) stay in the root.
        self.env = dict(os.environ, HOME=self.root, GIT_CONFIG_NOSYSTEM="1", TERM="dumb",
                        NODE_PATH="/usr/share/nodejs")

    def run_client(self, args, stdin=b"", expect=None):
        """A client program to its end: its status and its output, both streams together."""
        p = subprocess.run(args, input=stdin, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                           timeout=IO_DEADLINE, env=getattr(self, "env", None), cwd=self.root)
        out = p.stdout.decode("utf-8", "replace")
        if expect is not None:
            self.assertEqual(p.returncode, expect, out)
        return p.returncode, out

    def start(self, keys):
        profile = "[Pellandrix]\n"
        args = ()
        if keys:
            profile += ("TLS=1\nAuth=file\nAuthRequired=1\nTlsCert=%s\nTlsKey=%s\n" %
                        (self.crt, self.key))
            args = ("--smtps-port", str(self.tls_port))
        self.write_profile(profile)
        return self.daemon(args=args)

    def both_ways(self, clients):
        """clients: (label, client, what it says without the keys). Without them each fails
        and nothing is delivered; with them each delivers its message after a login."""
        d = self.start(False)
        for label, client, refusal in clients:
            with self.subTest(label, keys="off"):
                code, out = client(self.port, self.port)
                self.assertNotEqual(code, 0, out)
                self.assertIn(refusal, out)
        self.assert_clean_exit(d, d.terminate())
        self.assertFalse(os.path.exists(self.mailbox_path()))

        d = self.start(True)
        for n, (label, client, _) in enumerate(clients, 1):
            with self.subTest(label, keys="on"):
                code, out = client(self.port, self.tls_port)
                self.assertEqual(code, 0, out)
                head, body = self.wait_messages(n)[-1]
                self.assertEqual(head["sender"], b"<p@example.org>")
                self.assertIn(TEXT.encode(), body)
        d.wait_output("logged in as anna", count=len(clients))
        self.assert_clean_exit(d, d.terminate())


class NodemailerTest(TlsClientsCase):
    def nodemailer(self, **options):
        options.update({"user": "anna", "pass": PASSWORD, "ca": self.crt, "text": TEXT})
        return self.run_client(["node", os.path.join(HERE, "nodemailer_send.js"),
                                json.dumps(options)])

    def test_require_tls_with_a_login_and_secure(self):
        self.both_ways((
            ("requireTLS + auth", lambda p, t: self.nodemailer(port=p, requireTLS=True),
             "Error upgrading connection with STARTTLS: 500 Command unrecognized."),
            ("secure", lambda p, t: self.nodemailer(port=t, secure=True),
             "wrong version number")))


class GitSendEmailTest(TlsClientsCase):
    def send_email(self, port, encryption):
        patch = os.path.join(self.root, "0001-one.patch")
        with open(patch, "w") as f:
            f.write("From: P <p@example.org>\nSubject: [PATCH] one\n\n%s\n" % TEXT)
        ident = ["-c", "user.name=P", "-c", "user.email=p@example.org"]
        return self.run_client(
            ["git"] + ident + ["send-email", "--smtp-server=127.0.0.1",
                               "--smtp-server-port=%d" % port, "--smtp-encryption=" + encryption,
                               "--smtp-ssl-cert-path=" + self.crt, "--smtp-user=anna",
                               "--smtp-pass=" + PASSWORD, "--from=p@example.org",
                               "--to=q@example.net", "--confirm=never", "--suppress-cc=all",
                               "--no-thread", patch])

    def test_starttls_and_the_tls_port_with_a_login(self):
        self.both_ways((
            ("tls", lambda p, t: self.send_email(p, "tls"), "STARTTLS failed!"),
            ("ssl", lambda p, t: self.send_email(t, "ssl"), "wrong version number")))


class SmtpsMailersTest(TlsClientsCase):
    """Mail readers sending through smtps:// to the host name the certificate names."""

    def s_nail(self, port):
        return self.run_client(
            ["s-nail", "-:/", "-Sv15-compat", "-Sttycharset=utf-8", "-Snosave",
             "-Smta=smtps://anna:%s@localhost:%d" % (PASSWORD, port), "-Ssmtp-auth=plain",
             "-Stls-ca-file=" + self.crt, "-Stls-ca-no-defaults", "-Sfrom=p@example.org",
             "-Ssendwait", "-s", "s-nail", "q@example.net"], (TEXT + "\n").encode())

    def mutt(self, port):
        rc = os.path.join(self.root, "muttrc")
        with open(rc, "w") as f:
            f.write('set smtp_url = "smtps://anna@localhost:%d"\n' % port +
                    'set smtp_pass = "%s"\n' % PASSWORD +
                    'set ssl_ca_certificates_file = "%s"\n' % self.crt +
                    'set certificate_file = "%s"\n' % os.path.join(self.root, "mutt_certs") +
                    'set from = "p@example.org"\nset use_from = yes\nset record = ""\n'
                    'set ssl_force_tls = yes\n')
        return self.run_client(["mutt", "-n", "-F", rc, "-s", "mutt", "q@example.net"],
                               (TEXT + "\n").encode())

    def test_s_nail_and_mutt_over_smtps(self):
        self.both_ways((
            ("s-nail", lambda p, t: self.s_nail(t), "wrong version number"),
            ("mutt", lambda p, t: self.mutt(t), "gnutls_handshake")))


if __name__ == "__main__":
    harness.main()
