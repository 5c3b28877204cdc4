#!/usr/bin/env bash
# Installs what building and testing folvex needs and a fresh machine may lack. Quick when
# everything is present; needs root (apt-get) only when something is missing.
set -euo pipefail

missing=()
command -v cmake >/dev/null || missing+=(cmake)
command -v g++ >/dev/null || missing+=(g++)
[ -f /usr/include/gtest/gtest.h ] || missing+=(libgtest-dev)
[ -f /usr/include/gmock/gmock.h ] || missing+=(libgmock-dev)
# The end-to-end tests make their inputs with TeX and check every output with dvitype.
command -v tex >/dev/null || missing+=(texlive-base)
command -v dvitype >/dev/null || missing+=(texlive-binaries)
# And Japanese documents, vertical and horizontal, with pLaTeX and upLaTeX (pdvitype and
# updvitype, their readers, come with texlive-binaries).
command -v platex >/dev/null && command -v uplatex >/dev/null || missing+=(texlive-lang-japanese)
# The drivers' tests print pages of LaTeX documents (hyperref, xcolor, graphicx, TikZ) with
# dvips, dvipdfmx and Ghostscript.
command -v latex >/dev/null || missing+=(texlive-latex-base)
[ -n "$(kpsewhich xcolor.sty 2>/dev/null)" ] || missing+=(texlive-latex-recommended)
[ -n "$(kpsewhich tikz.sty 2>/dev/null)" ] || missing+=(texlive-pictures)
command -v gs >/dev/null || missing+=(ghostscript)
# One output test stops folvex with strace at the moment it cuts an older output's bytes.
command -v strace >/dev/null || missing+=(strace)
# The completion tests drive zsh's completion in zsh itself.
command -v zsh >/dev/null || missing+=(zsh)
# CI also checks the formatting.
if [ "${CI:-}" = true ]; then
  command -v clang-format >/dev/null || missing+=(clang-format)
fi
# docs/make-pictures.sh renders the layouts with dvipng.
if [ "${FOLVEX_PICTURE_DEPS:-0}" = 1 ]; then
  command -v dvipng >/dev/null || missing+=(dvipng)
fi
# scripts/cross.sh: the cross compilers, wine for Windows, qemu-user for the other processors.
if [ "${FOLVEX_CROSS_DEPS:-0}" = 1 ]; then
  command -v x86_64-w64-mingw32-g++-posix >/dev/null || missing+=(g++-mingw-w64-x86-64)
  command -v wine >/dev/null || missing+=(wine)
  command -v aarch64-linux-gnu-g++ >/dev/null || missing+=(g++-aarch64-linux-gnu)
  command -v s390x-linux-gnu-g++ >/dev/null || missing+=(g++-s390x-linux-gnu)
  command -v qemu-aarch64 >/dev/null && command -v qemu-s390x >/dev/null || missing+=(qemu-user)
  command -v python3 >/dev/null || missing+=(python3)
fi
# scripts/release.sh: Debian's package checker and build flags, and zip for the Windows zip.
if [ "${FOLVEX_RELEASE_DEPS:-0}" = 1 ]; then
  command -v lintian >/dev/null || missing+=(lintian)
  command -v dpkg-buildflags >/dev/null && command -v dpkg-shlibdeps >/dev/null || missing+=(dpkg-dev)
  command -v groff >/dev/null || missing+=(groff-base)
  command -v man >/dev/null || missing+=(man-db)
  command -v zip >/dev/null || missing+=(zip)
  command -v unzip >/dev/null || missing+=(unzip)
fi
if [ "${FOLVEX_FUZZ_DEPS:-0}" = 1 ]; then
  command -v clang++ >/dev/null || missing+=(clang)
  compgen -G '/usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a' >/dev/null \
    || missing+=(libclang-rt-dev)
fi

if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  if [ "$(id -u)" != 0 ]; then
    echo "not root: install these packages first: ${missing[*]}" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq "${missing[@]}" </dev/null
fi
