#!/usr/bin/env bash
# deps.sh build|test - installs the Debian packages that building (and testing) need, if any
# is missing. Needs root or sudo only when something has to be installed.
set -euo pipefail

need=()
have_cmd() { command -v "$1" >/dev/null 2>&1; }
have_pkg() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }
install() {
  [ $# -eq 0 ] && return 0
  echo "deps: installing $*"
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq "$@" >/dev/null
}
# clang's sanitizer and fuzzer runtimes come in a package of their own that clang only recommends.
have_clang_rt() {
  [ -e "$(clang++ --print-runtime-dir 2>/dev/null)/libclang_rt.fuzzer-x86_64.a" ]
}

have_cmd cmake || need+=(cmake)
have_cmd ninja || need+=(ninja-build)
have_cmd g++ || need+=(g++)
have_cmd clang++ || need+=(clang)
have_pkg libgtest-dev || need+=(libgtest-dev)
have_cmd pkg-config || need+=(pkg-config)
have_pkg libmicrohttpd-dev || need+=(libmicrohttpd-dev)
have_pkg libgmime-3.0-dev || need+=(libgmime-3.0-dev)
have_pkg libgnutls28-dev || need+=(libgnutls28-dev)
have_pkg libcrypt-dev || need+=(libcrypt-dev)
if [ "${1:-build}" = test ]; then
  have_cmd python3 || need+=(python3)
  have_pkg python3-clang || need+=(python3-clang)
  have_cmd curl || need+=(curl)
  have_cmd swaks || need+=(swaks)
  have_cmd openssl || need+=(openssl)
  have_cmd chromium || need+=(chromium)
  have_cmd node || need+=(nodejs)
  have_cmd npm || need+=(npm)
fi
install "${need[@]+"${need[@]}"}"

# The mail readers and clients of the reader tests, without their recommended packages: those
# bring a mail server that would start on port 25.
readers=()
if [ "${1:-build}" = test ]; then
  have_cmd mutt || readers+=(mutt)
  have_cmd s-nail || readers+=(s-nail)
  have_cmd formail || readers+=(procmail)
  have_cmd msmtp || readers+=(msmtp)
  have_pkg node-nodemailer || readers+=(node-nodemailer)
  have_pkg git-email || readers+=(git-email)
  # git send-email's TLS and login come from Perl modules git-email only recommends.
  have_pkg libio-socket-ssl-perl || readers+=(libio-socket-ssl-perl)
  have_pkg libauthen-sasl-perl || readers+=(libauthen-sasl-perl)
  have_cmd tmux || readers+=(tmux)
fi
[ ${#readers[@]} -eq 0 ] || install --no-install-recommends "${readers[@]}"

# The browser tests drive the system's Chromium through playwright-core (no browser download).
if [ "${1:-build}" = test ]; then
  web="$(dirname "$0")/../tests/web"
  if [ ! -d "$web/node_modules/playwright-core" ]; then
    echo "deps: npm ci in tests/web"
    (cd "$web" && npm ci --no-audit --no-fund >/dev/null)
  fi
fi

if [ "${1:-build}" = test ] && ! have_clang_rt; then
  install "libclang-rt-$(clang++ -dumpversion | cut -d. -f1)-dev"
fi
