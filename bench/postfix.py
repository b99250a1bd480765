"""postfix.py - the load generator and the reference servers: smtp-source and smtp-sink from
Debian's postfix package, fetched with `apt-get download` and unpacked with `dpkg -x` into a
cache directory. Nothing is installed or configured; bench.py calls tools() once per run.
"""

import glob
import os
import subprocess


def default_cache():
    base = os.environ.get("XDG_CACHE_HOME") or os.path.join(os.path.expanduser("~"), ".cache")
    return os.path.join(base, "tarnwick-bench")


class Tools:
    """Paths of the two programs and the environment they need (their shared libraries)."""

    def __init__(self, root):
        self.source = os.path.join(root, "usr", "sbin", "smtp-source")
        self.sink = os.path.join(root, "usr", "sbin", "smtp-sink")
        self.env = dict(os.environ)
        libs = os.path.join(root, "usr", "lib", "postfix")
        self.env["LD_LIBRARY_PATH"] = libs + (":" + self.env["LD_LIBRARY_PATH"]
                                              if self.env.get("LD_LIBRARY_PATH") else "")

    def present(self):
        return os.access(self.source, os.X_OK) and os.access(self.sink, os.X_OK)


def _download(cache):
    """apt-get download needs the package lists; on a fresh machine they may be empty."""
    def attempt():
        return subprocess.run(["apt-get", "download", "postfix"], cwd=cache,
                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE).returncode == 0
    if attempt():
        return
    sudo = [] if os.geteuid() == 0 else ["sudo"]
    subprocess.run(sudo + ["apt-get", "update", "-qq"], check=True)
    if not attempt():
        raise SystemExit("bench: apt-get download postfix failed")


def tools(cache=None):
    cache = cache or default_cache()
    root = os.path.join(cache, "postfix")
    found = Tools(root)
    if found.present():
        return found
    os.makedirs(cache, exist_ok=True)
    debs = glob.glob(os.path.join(cache, "postfix_*.deb"))
    if not debs:
        print("bench: fetching postfix (smtp-source, smtp-sink) into %s" % cache)
        _download(cache)
        debs = glob.glob(os.path.join(cache, "postfix_*.deb"))
    subprocess.run(["dpkg", "-x", sorted(debs)[-1], root], check=True)
    if not found.present():
        raise SystemExit("bench: the postfix package holds no smtp-source or smtp-sink")
    return found
