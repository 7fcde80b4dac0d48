#!/usr/bin/env bash
# Installs every Debian package the build, the tests and `make run` need.
# Does nothing when all of them are present. Server packages never start as
# system services: the tests run them on loopback themselves.
set -euo pipefail

PACKAGES=(
  g++ cmake ninja-build ccache pkg-config make
  libgtest-dev libgmock-dev libbenchmark-dev
  libssl-dev openssl libcrypt-dev
  libldap2-dev libsasl2-dev
  libgmime-3.0-dev libarchive-dev libcurl4-openssl-dev
  qt6-base-dev libsystemd-dev
  slapd ldap-utils apache2
  curl swaks libnet-ssleay-perl libio-socket-ssl-perl lftp python3 libarchive-tools libxml2-utils
  dnsmasq-base python3-aiosmtpd clang libclang-rt-14-dev
  isync
  clamav spamassassin spamc
  # packers the virus check's tests and bench build their attachments with
  p7zip-full arj sharutils
  python3-gammu
  libv4l-dev ffmpeg
  libasound2-dev
  xvfb xauth
)
# `make bench` only: the peers bench/side_by_side.py measures against, and
# perf, which counts their system calls and ours; clamd and clamdscan for
# bench/virus_scanners.py.
if [[ "${1:-}" == "--bench" ]]; then
  PACKAGES+=(postfix dovecot-core dovecot-pop3d dovecot-lmtpd dovecot-imapd linux-perf time clamav-daemon clamdscan)
fi

missing=()
for p in "${PACKAGES[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

SUDO=""
[[ $(id -u) -eq 0 ]] || SUDO="sudo"

echo "install-deps: installing ${missing[*]}"
# Keep package scripts from starting slapd, apache2 or any other daemon.
policy=/usr/sbin/policy-rc.d
added_policy=0
if [[ ! -e $policy ]]; then
  printf '#!/bin/sh\nexit 101\n' | $SUDO tee $policy >/dev/null
  $SUDO chmod +x $policy
  added_policy=1
fi
cleanup() { [[ $added_policy -eq 1 ]] && $SUDO rm -f $policy; true; }
trap cleanup EXIT

export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
