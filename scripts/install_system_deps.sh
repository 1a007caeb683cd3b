#!/usr/bin/env bash
# Installs the system packages the tests need from Debian's packages, unless
# they are already there:
#   libgtest-dev           GoogleTest for the C++ unit tests (its sources in
#                          /usr/src/googletest serve the cross build too)
#   clang, libclang-rt-*   the compiler and sanitizer/fuzzer runtime of the
#                          fuzz targets
#   g++-aarch64-linux-gnu  the 64-bit ARM cross compiler
#   qemu-user              runs the ARM tests (qemu-aarch64) and the Python
#                          tests on an emulated x86-64 without AVX
#                          (qemu-x86_64 -cpu Nehalem)
#   xvfb, xauth            a virtual X display for the napari viewer check
#   Mesa, libxcb-*, ...    what Qt's xcb platform plugin (from the PyQt6
#                          wheels) and napari's OpenGL canvas load
set -euo pipefail

packages=(libgtest-dev clang libclang-rt-14-dev clang-format g++-aarch64-linux-gnu qemu-user)
packages+=(xvfb xauth libgl1 libgl1-mesa-dri libegl1 libfontconfig1 libdbus-1-3 libglib2.0-0
  libx11-xcb1 libxkbcommon-x11-0 libxcb-cursor0 libxcb-icccm4 libxcb-image0 libxcb-keysyms1
  libxcb-randr0 libxcb-render-util0 libxcb-shape0 libxcb-shm0 libxcb-sync1 libxcb-xfixes0
  libxcb-xkb1)
missing=()
for package in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
  [ "$status" = "install ok installed" ] || missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
