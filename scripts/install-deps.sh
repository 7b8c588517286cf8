#!/usr/bin/env bash
# Installs every Debian package the project needs to build, test and run.
# Safe to run again: it asks apt only for what is missing.
set -euo pipefail

packages=(
  cmake ninja-build pkg-config g++ clang libclang-rt-14-dev llvm
  juce-modules-source libcurl4-openssl-dev
  libx11-dev libxext-dev libxrandr-dev libxinerama-dev libxcursor-dev libxcomposite-dev
  libfreetype-dev libfontconfig-dev libgl-dev
  libzmq3-dev cppzmq-dev libprotobuf-dev protobuf-compiler libprotoc-dev libpoco-dev
  libboost-dev libboost-thread-dev libboost-system-dev libboost-chrono-dev
  libavahi-compat-libdnssd1 libavahi-compat-libdnssd-dev avahi-daemon avahi-utils dbus libnss-mdns
  xvfb xauth x11-utils xdotool imagemagick fonts-roboto fonts-noto-cjk python3-fonttools
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  coreutils iproute2
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

# ".local" host names resolve through the NSS mDNS module, as on a Debian
# desktop: the instruments' host targets are such names. The package's own
# installation adds the module to the hosts line; this puts it back where a
# hosts line lost it.
ensure_mdns_hosts() {
  local conf=/etc/nsswitch.conf
  [ -f "$conf" ] || return 0
  grep -Eq '^hosts:.*mdns' "$conf" && return 0
  echo "Adding the NSS mDNS module to the hosts line of $conf"
  $SUDO sed -i -E 's/^(hosts:[[:space:]]+files)([[:space:]]|$)/\1 mdns4_minimal [NOTFOUND=return]\2/' "$conf"
}

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

if [ ${#missing[@]} -eq 0 ]; then
  ensure_mdns_hosts
  echo "All build and test packages are installed."
  exit 0
fi

echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
ensure_mdns_hosts
