#!/usr/bin/env bash
# Installs the system packages the tests need (GoogleTest for the C++ unit
# tests, clang and its sanitizer/fuzzer runtime for the fuzz targets) from
# Debian's packages, unless they are already there.
set -euo pipefail

packages=(libgtest-dev clang libclang-rt-14-dev)
missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
