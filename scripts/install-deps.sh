#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the demo need.
# Idempotent and quiet when everything is already there.
set -euo pipefail

packages=(
  build-essential cmake pkg-config git
  libcups2-dev libcupsimage2-dev libcupsfilters-dev
  libpoppler-cpp-dev liblcms2-dev
  libusb-1.0-0-dev liblzo2-dev
  libgtest-dev googletest
  libcairo2-dev libpng-dev poppler-utils
  umockdev libumockdev-dev gir1.2-umockdev-1.0
  cups-daemon cups-client
  fonts-dejavu-core
  qpdf ghostscript
)
if [ "${WITH_FUZZ:-0}" = 1 ]; then
  packages+=(clang libclang-rt-14-dev)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "install-deps: missing packages: ${missing[*]} (run as root to install them)" >&2
  exit 1
fi
echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
# --no-install-recommends keeps colord, cups-browsed, avahi and every printer
# driver package off the machine.
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
