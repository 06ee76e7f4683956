#!/usr/bin/env bash
# Installs every Debian package that the build, the tests and run.sh need.
# Idempotent: asks dpkg first and calls apt-get only for what is missing.
set -euo pipefail

packages=(
  # build
  cmake ninja-build g++ pkg-config
  # decoding, conversion, AVI writing; the command line for fixtures and checks
  libavcodec-dev libavformat-dev libavutil-dev libswscale-dev libavfilter-dev ffmpeg
  # .vqx parsing, address matching, AES
  libxerces-c-dev libboost-regex-dev libssl-dev openssl
  # user interface, printing, settings, tests on the offscreen platform
  qt6-base-dev libqt6printsupport6 fonts-liberation2
  # sound output
  libsdl2-dev
  # tests
  libgtest-dev libgmock-dev googletest
  # independent checks: printed pages, file associations
  poppler-utils libglib2.0-bin shared-mime-info desktop-file-utils
  # end-to-end tests of the real viewer: an X server without a screen, real key and mouse
  # events, screenshots of the window, the window's icon as the X server holds it (xprop)
  xvfb xdotool x11-apps imagemagick x11-utils
  # independent check of exported JPEG stills
  libjpeg-turbo-progs
  # time-zone rules: local-time renderings are tested in named zones against GNU date
  tzdata
)

# --fuzz: also the fuzz build's compiler (scripts/fuzz.sh): clang with libFuzzer and the
# sanitizer run times. ./test.sh does not need them: it replays saved inputs with the gcc builds.
if [[ "${1:-}" == "--fuzz" ]]; then
  packages+=(clang libclang-rt-dev)
fi

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done

if ((${#missing[@]} == 0)); then
  exit 0
fi

echo "install-deps: installing ${missing[*]}"
if [[ $(id -u) -eq 0 ]]; then
  sudo=()
else
  sudo=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
