#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, asking apt only
# for what is missing so that a warm machine loses no time.
set -euo pipefail
pkgs=(
  cmake
  g++
  make
  ninja-build
  pkg-config
  libgtest-dev
  libgmock-dev
  libbenchmark-dev
  libsqlite3-dev
  libicu-dev
  libtidy-dev
  libminizip-dev
  unzip
  zlib1g-dev
  nlohmann-json3-dev
  libxml2-utils
  python3
  python3-cssutils
  sqlite3
  ccache
  libgd-dev
  libfontconfig-dev
  fonts-dejavu-core
  imagemagick
  python3-pil
  python3-html5lib
  python3-tinycss2
  python3-icalendar
  python3-dateutil
  chromium
  epubcheck
  libxml2-dev
  clang
  lld
  libclang-rt-14-dev
  nettle-dev
  time
  ripmime
  mpack
)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
