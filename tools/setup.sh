#!/usr/bin/env bash
# Installs every Debian 12 package the build, the guest toolchain and the tests need.
# Idempotent: packages already present are skipped, and the package lists are
# refreshed at most once per run, only when something is missing.
set -euo pipefail

packages=(
  cmake g++ make ninja-build ccache pkg-config git python3
  clang llvm
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  libsdl2-dev libimgui-dev libtoml11-dev libfmt-dev nlohmann-json3-dev
  zlib1g-dev libzstd-dev liblzma-dev libflac-dev libflac++-dev libwebp-dev libstb-dev
  libxxhash-dev libssl-dev openssl libunwind-dev libopenxr-dev libjpeg-turbo-progs
  python3-websockets xdelta3 libcurl4-openssl-dev libarchive-dev
  libfreetype-dev libharfbuzz-dev libfontconfig-dev fonts-noto-color-emoji
  libnice-dev coturn nftables miniupnpd-nftables
  vde-switch vde-wirefilter vdeplug iproute2
  gcc-mipsel-linux-gnu binutils-mipsel-linux-gnu
  fonts-lato fonts-noto-core fonts-noto-cjk libfontconfig-dev zenity
  xvfb xauth xdotool openbox mesa-utils libgl1-mesa-dri libgl1-mesa-dev libegl-mesa0 libegl-dev libgles-dev mesa-vulkan-drivers libvulkan-dev glslc
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  echo "setup: installing ${missing[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
