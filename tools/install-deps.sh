#!/bin/sh
# Installs what building, testing and running the driver need on Debian 12.
# Asks for root through sudo only when it is not already root, so it runs
# as written both in a root-only container and from a user's account.
set -eu
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null 2>&1; then
    echo "install-deps.sh: installing packages needs root, and sudo is not installed; run this as root" >&2
    exit 1
  fi
  exec sudo "$0" "$@"
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update
apt-get install -y --no-install-recommends \
  build-essential cmake pkg-config git ca-certificates python3 util-linux \
  clang libclang-rt-dev \
  libcups2-dev libcupsimage2-dev \
  libgtest-dev libgmock-dev libbenchmark-dev \
  libpng-dev libtiff-dev libjpeg-dev \
  cups cups-client cups-daemon cups-filters cups-ppdc ghostscript poppler-utils \
  cups-ipp-utils \
  debhelper dpkg-dev fakeroot lintian procps \
  libpappl-dev
# The web interface test: Debian's chromium, driven by puppeteer-core from
# npm (a nodejs that brings its own npm needs no other).
apt-get install -y --no-install-recommends chromium nodejs
command -v npm >/dev/null 2>&1 || apt-get install -y --no-install-recommends npm
