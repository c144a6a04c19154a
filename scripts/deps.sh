#!/usr/bin/env bash
# Installs the Debian 12 packages that building, running and testing need.
# Fast when everything is there: apt is touched only for missing packages.
set -euo pipefail

packages=(
  # build
  cmake ninja-build g++ pkg-config ccache
  qt6-base-dev qt6-base-dev-tools libgl-dev qtkeychain-qt6-dev nlohmann-json3-dev qt6-svg-dev libqt6svg6 libsimdjson-dev
  libavahi-client-dev libgtest-dev libgmock-dev googletest
  # tests and benchmarks
  dbus dbus-x11 gnome-keyring libsecret-tools avahi-daemon avahi-utils
  poppler-utils iproute2 python3 fio time util-linux e2fsprogs fonts-dejavu-core openssl
  clang libclang-rt-14-dev
)
if [[ "${1:-}" == "--e2e" ]]; then
  packages+=(apache2 davfs2 openssh-server sshfs openssh-client apache2-utils)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "deps: installing ${missing[*]}"
  if [[ $(id -u) -ne 0 ]]; then echo "deps: run as root to install packages" >&2; exit 1; fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
