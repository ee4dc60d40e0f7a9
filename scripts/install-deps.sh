#!/usr/bin/env bash
# Installs what Velomark needs to build and test from Debian's packages.
# Idempotent: packages already present are skipped, and apt-get update runs at most once.
set -euo pipefail

packages=(
  cmake g++ make pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  libtinyxml2-dev
  libpng-dev zlib1g-dev libfreetype-dev libfontconfig-dev fonts-dejavu-core
  libx11-dev libxext-dev libxtst-dev libxkbcommon-dev
  libsndfile1-dev libebur128-dev libsoxr-dev
  libcairo2-dev
  xvfb xauth xdotool imagemagick clang libclang-rt-14-dev clang-format clang-tidy
  lv2-dev sordi liblilv-dev lilv-utils jalv jackd2 x11-utils ardour sox
  ffmpeg # the command's test reads the loudness stage's ceiling with its meter too
  pipewire pipewire-bin wireplumber dbus
)
if [[ "${VELOMARK_BENCH_PEERS:-0}" == 1 ]]; then
  packages+=(ffmpeg lilv-utils lsp-plugins-lv2 time)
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
