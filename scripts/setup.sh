#!/usr/bin/env bash
# Installs what building and testing need on a fresh Debian 12 machine (run as root).
# Idempotent: a second run installs nothing and finishes in a second or two.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  # build and test tools
  build-essential cmake ninja-build ccache pkg-config git lld
  libgtest-dev libgmock-dev googletest libbenchmark-dev xvfb xauth
  # key presses the playback benchmark sends to the program it watches from outside
  xdotool
  # reading the benchmarks' JSON in scripts/bench-report.sh
  jq
  # the second compiler CI builds with (scripts/clang-build.sh), and libFuzzer
  clang clang-14 libclang-rt-14-dev
  # JavaScript engine and JSON
  libmozjs-102-dev nlohmann-json3-dev libsimdjson-dev
  # cryptography for packages, certificates and update replies
  libsodium-dev
  # window, events and sound (X11 to end a run cleanly when the display goes);
  # software EGL for plug-in overlays
  libsdl2-dev libx11-dev libegl-dev libegl-mesa0 libgl1-mesa-dri libgl-dev libopengl-dev
  # 2D scan conversion and text
  libcairo2-dev libharfbuzz-dev libfreetype-dev libicu-dev libfontconfig-dev
  # fonts: Open Sans (embedded at build time), faces metric-compatible with
  # Arial and friends, and fallback for Arabic, CJK and symbols
  fonts-open-sans fonts-liberation2 fonts-dejavu-core fonts-droid-fallback
  # the interface's fonts, copied into the build's assets (src/ui)
  fonts-inter-variable fonts-jetbrains-mono
  # media
  libavformat-dev libavcodec-dev libavutil-dev libswscale-dev libswresample-dev
  # FFmpeg's blend and gblur filters: anchors of the compositing and blur benchmarks
  libavfilter-dev
  # OpenCV's pyramidal Lucas-Kanade: anchor of the point-tracker benchmark (optional there)
  libopencv-video-dev
  # compression and archives
  zlib1g-dev libzstd-dev libminizip-dev
  # images, models, vector graphics, polygon clipping
  libstb-dev libtinyexr-dev libpugixml-dev libpolyclipping-dev
  # JPEG and PNG decoding (outside pictures never reach stb_image's decoders of these)
  libjpeg62-turbo-dev libpng-dev
  # HTTPS for the update check
  libcurl4-openssl-dev ca-certificates
  # desktop helpers started as child processes
  zenity xdg-utils
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if ! command -v npm >/dev/null 2>&1; then
  missing+=(nodejs npm)
fi

if ((${#missing[@]})); then
  if [ "$(id -u)" != 0 ]; then
    echo "setup: these packages are missing and installing them needs root: ${missing[*]}" >&2
    exit 1
  fi
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update
  if ! apt-get install -y --no-install-recommends "${missing[@]}"; then
    echo "setup: could not install: ${missing[*]}" >&2
    exit 1
  fi
fi

# JavaScript packages embedded into the build (pinned in package-lock.json).
if [ ! -f node_modules/.package-lock.json ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  echo "setup: npm ci"
  if ! npm ci --no-audit --no-fund; then
    echo "setup: npm ci failed" >&2
    exit 1
  fi
fi
