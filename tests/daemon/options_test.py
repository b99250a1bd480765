#!/usr/bin/env python3
"""options_test.py - the daemon's command line as a user meets it: refusals that say what was
wrong, and --console choosing what of the event log reaches the console.

Run by CTest once per built binary:  options_test.py --binary PATH [--trace] [unittest args]
"""

import os
import re
import subprocess

import harness
from harness import IO_DEADLINE, DaemonCase, envelope, raw_conversation, reply_codes


class CommandLineTest(DaemonCase):
    """A refused command line names its fault before the usage, and starts nothing."""

    def test_refusals_say_what_was_wrong(self):
        root = os.path.join(self.root, "never-made")
        cases = [
            (["--prot", "25"], "unknown option --prot"),
            (["--port"], "--port needs a value"),
            (["--port", "99999"], "--port 99999: not a port number (1 to 65535)"),
            (["--web", "localhost:8025"],
             "--web localhost:8025: not a numeric address (127.0.0.1:8025, [::1]:8025)"),
            (["--console=quiet"], "--console quiet: not all, events or off"),
            (["--listen", "\x1b[2J"], "--listen \\x1B[2J: not a dotted IPv4 address"),
        ]
        for args, reason in cases:
            with self.subTest(reason):
                result = subprocess.run([harness.BINARY, "--root", root] + args,
                                        capture_output=True, timeout=IO_DEADLINE)
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertEqual(result.stdout, b"")
                err = result.stderr.decode("latin-1")
                self.assertTrue(err.startswith("tarnwick: " + reason), err)
                self.assertIn("\nusage: tarnwick ", err)
                self.assertNotIn("\x1b", err)
                self.assertFalse(os.path.exists(root), "a refused start made its root")

    def test_help_and_version_go_to_stdout(self):
        cmake = os.path.join(os.path.dirname(__file__), "..", "..", "CMakeLists.txt")
        with open(cmake) as f:
            version = re.search(r"project\(tarnwick VERSION (\S+)", f.read()).group(1)
        root = os.path.join(self.root, "never-made")
        for arg, expect in [("--help", b"usage: tarnwick [--root DIR]"),
                            ("--version", ("tarnwick %s\n" % version).encode())]:
            with self.subTest(arg):
                result = subprocess.run([harness.BINARY, "--root", root, arg],
                                        capture_output=True, timeout=IO_DEADLINE)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertTrue(result.stdout.startswith(expect), result.stdout)
                self.assertFalse(os.path.exists(root), "--help or --version made its root")


class ConsoleLogTest(DaemonCase):
    """--console=all prints the whole log; events only connections, message arrivals and
    errors; off none of it. The error here is a mailbox that cannot be opened, a log line
    because the window is minimised."""

    BODY = b"Subject: console choice\r\n\r\na body line for the log only\r\n"
    EVENTS = ["Connection from localhost", "Message from: <p@example.org>  to: <q@example.net>",
              "Couldn't open file c:\\nodir\\mail.txt", "localhost Disconnected!"]
    PROTOCOL = [">MAIL FROM:<p@example.org>", "<250 ", ">a body line for the log only",
                "<451 Error opening Mail file"]

    def test_console_choices(self):
        cases = [("all", self.EVENTS + self.PROTOCOL, []),
                 ("events", self.EVENTS, self.PROTOCOL),
                 ("off", [], self.EVENTS + self.PROTOCOL)]
        self.write_profile("[Pellandrix]\nMail=c:\\nodir\\mail.txt\n")
        for choice, shown, hidden in cases:
            with self.subTest(choice):
                d = self.daemon(args=["--console=" + choice, "--minimized"])
                _, replies = raw_conversation(
                    self.port, envelope(b"p@example.org", b"q@example.net", self.BODY))
                self.assertEqual(reply_codes(replies), [b"250", b"250", b"250", b"354", b"451",
                                                        b"221"])
                if shown:
                    d.wait_output(shown[-1], console_only=True)
                self.assert_clean_exit(d, d.terminate())
                console = d.stdout().decode("latin-1")
                self.assertIn("[102] c:\\nodir\\mail.txt", console, "the window's texts stay")
                for line in shown:
                    self.assertIn(line, console)
                for line in hidden:
                    self.assertNotIn(line, console)


if __name__ == "__main__":
    harness.main()
