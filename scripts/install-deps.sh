#!/usr/bin/env bash
# Installs the Debian packages a step needs that are missing, and nothing else:
#   build  the compiler, CMake and the libraries the program and its tests link
#   test   build, and the outside tools the oracle tests compare with
#   ci     test, and what CI runs besides (clang for fuzzing, /usr/bin/time for bench/compare)
# Run as root, or with sudo. KRPLS_NO_INSTALL=1 only reports what is missing.
set -euo pipefail

build=(cmake g++ pkg-config libgtest-dev libgmock-dev libbenchmark-dev libjpeg62-turbo-dev
       libfreetype-dev libfontconfig-dev fonts-dejavu-core libx11-dev libxext-dev
       libsane-dev libxfixes-dev)
oracle=(graphicsmagick imagemagick netpbm libtiff-tools libjpeg-turbo-progs libvips-tools
        python3-pil libpolyclipping-dev xvfb x11-apps efax giflib-tools gifsicle libwmf-bin
        fonts-urw-base35 hp2xx plotutils python3-ezdxf libwpg-tools librsvg2-bin xdotool ghostscript epstool
        sane-utils)
ci=(clang-14 libclang-rt-14-dev time python3)
# The clipboard's scene test reads and writes the X selection.
oracle+=(xclip)
# Minimise and restore are tested under a window manager of their own display.
oracle+=(openbox)
# Plots, pages and drawings made by other programs for the HP-GL, PCL and DXF oracles.
oracle+=(fig2dev gnuplot-nox pstoedit)
# fc-match names the font the CGM oracle's renderer puts in place of Helvetica.
oracle+=(fontconfig)

case "${1:-test}" in
  build) packages=("${build[@]}") ;;
  test) packages=("${build[@]}" "${oracle[@]}") ;;
  ci) packages=("${build[@]}" "${oracle[@]}" "${ci[@]}") ;;
  *) echo "usage: $0 [build|test|ci]" >&2; exit 64 ;;
esac

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
((${#missing[@]})) || exit 0

if [[ ${KRPLS_NO_INSTALL:-} == 1 ]]; then
  echo "missing (not installed, KRPLS_NO_INSTALL=1): ${missing[*]}" >&2
  exit 0
fi
sudo=()
if [[ $(id -u) -ne 0 ]]; then
  if ! command -v sudo >/dev/null; then
    echo "missing, and neither root nor sudo to install them: ${missing[*]}" >&2
    exit 1
  fi
  sudo=(sudo)
fi
echo "installing: ${missing[*]}"
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
  "${missing[@]}"
