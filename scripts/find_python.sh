#!/usr/bin/env bash
# Prints the path of a CPython interpreter of the given minor version
# ("3.9", "3.11"): from pyenv if it has one, else from PATH.
set -euo pipefail
version="$1"
if command -v pyenv >/dev/null 2>&1; then
  candidate=$(ls -d "$(pyenv root)/versions/${version}".*/bin/python"${version}" 2>/dev/null | sort -V | tail -1 || true)
  if [ -n "${candidate}" ]; then echo "${candidate}"; exit 0; fi
fi
command -v "python${version}"
