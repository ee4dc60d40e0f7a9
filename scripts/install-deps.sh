#!/usr/bin/env bash
# Installs what Velomark needs to build, and to test, from Debian's packages.
# Idempotent: packages already present are skipped, and apt-get update runs at most once.
set -euo pipefail

# `install-deps.sh build`: what the build and the demo need (scripts/demo.sh); without an
# argument also every tool the tests use (scripts/test.sh).
mode="${1:-all}"
if [[ "$mode" != build && "$mode" != all ]]; then
  echo "usage: install-deps.sh [build]" >&2
  exit 2
fi
packages=(
  cmake g++ make pkg-config
  libtinyxml2-dev
  libpng-dev zlib1g-dev libfreetype-dev libfontconfig-dev fonts-dejavu-core
  libx11-dev libxext-dev libxkbcommon-dev
  libsndfile1-dev libsoxr-dev
  libcairo2-dev
  lv2-dev
)
test_tools=(
  libgtest-dev libgmock-dev libbenchmark-dev
  libxtst-dev libebur128-dev
  xvfb xauth xdotool imagemagick clang libclang-rt-14-dev clang-format clang-tidy
  sordi liblilv-dev lilv-utils jalv jackd2 x11-utils ardour sox
  ffmpeg # the command's test reads the loudness stage's ceiling with its meter too
  pipewire pipewire-bin wireplumber dbus
)
if [[ "$mode" == all ]]; then
  packages+=("${test_tools[@]}")
fi
if [[ "${VELOMARK_BENCH_PEERS:-0}" == 1 ]]; then
  packages+=(ffmpeg lilv-utils lsp-plugins-lv2 x42-plugins time)
fi
# The leveling corpus (bench/corpus/): speech synthesis, real recorded voices and sox.
if [[ "${VELOMARK_CORPUS:-0}" == 1 ]]; then
  packages+=(espeak-ng sox ffmpeg asterisk-core-sounds-en-g722 codec2-examples)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if ((${#missing[@]} == 0)); then
  exit 0
fi

sudo=""
if [[ "$(id -u)" != 0 ]]; then sudo="sudo"; fi
echo "installing: ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
