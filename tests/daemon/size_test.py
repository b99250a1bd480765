#!/usr/bin/env python3
"""size_test.py - the whole daemon with a message size limit in its profile, driven by smtplib:
the SIZE keyword of the EHLO reply, and messages over the limit refused with nothing kept.

Run by CTest once per built binary:  size_test.py --binary PATH [--trace] [unittest args]
"""

import os
import smtplib

import harness
from harness import IO_DEADLINE, DaemonCase, message_text, parse_mailbox


class SizeLimitTest(DaemonCase):
    """MaxMessageSize offers SIZE and refuses larger messages, on MAIL and at the body's end."""

    def test_the_ehlo_reply_offers_size_only_with_the_key(self):
        for label, profile, size in (("no key", "", None),
                                     ("a limit", "MaxMessageSize=1000\n", "1000")):
            with self.subTest(label):
                self.write_profile("[Pellandrix]\n" + profile)
                d = self.daemon()
                with smtplib.SMTP("127.0.0.1", self.port, timeout=IO_DEADLINE) as smtp:
                    smtp.ehlo("pc7")
                    self.assertEqual(smtp.esmtp_features.get("size"), size)
                    self.assertIn("8bitmime", smtp.esmtp_features)
                self.assert_clean_exit(d, d.terminate())

    def test_messages_over_the_limit_get_552_and_leave_nothing(self):
        self.write_profile("[Pellandrix]\nMaxMessageSize=1000\n")
        d = self.daemon()
        big = message_text(1, b"x" * 70 + b"\r\n") * 20
        small = message_text(2)
        with smtplib.SMTP("127.0.0.1", self.port, timeout=IO_DEADLINE) as smtp:
            # smtplib names the size on MAIL when the server offers it.
            with self.assertRaises(smtplib.SMTPSenderRefused) as refused:
                smtp.sendmail("p@example.org", ["q@example.net"], big)
            self.assertEqual(refused.exception.smtp_code, 552)
            smtp.rset()
            # Without SIZE= the body is counted as it comes, and refused at its end.
            for body_params in ([], ["BODY=8BITMIME"]):
                with self.subTest(body_params):
                    self.assertEqual(smtp.mail("p@example.org", body_params)[0], 250)
                    self.assertEqual(smtp.rcpt("q@example.net")[0], 250)
                    code, text = smtp.data(big)
                    self.assertEqual(code, 552, text)
                    self.assertIn(b"1000", text)
            smtp.sendmail("p@example.org", ["q@example.net"], small)
        (head, body), = self.wait_messages(1)
        self.assertEqual(body, small)
        self.assert_temp_empty()
        self.assert_clean_exit(d, d.terminate())
        with open(os.path.join(self.root, "mail.txt"), "rb") as f:
            self.assertEqual(len(parse_mailbox(f.read())), 1)


if __name__ == "__main__":
    harness.main()
