#!/bin/sh
# Installs what building, testing and running the driver need on Debian 12.
# Run as root (or with sudo).
set -eu
export DEBIAN_FRONTEND=noninteractive
apt-get update
apt-get install -y --no-install-recommends \
  build-essential cmake pkg-config git ca-certificates python3 util-linux \
  clang libclang-rt-dev \
  libcups2-dev libcupsimage2-dev \
  libgtest-dev libgmock-dev libbenchmark-dev \
  libpng-dev libtiff-dev libjpeg-dev \
  cups cups-client cups-daemon cups-filters cups-ppdc ghostscript poppler-utils
