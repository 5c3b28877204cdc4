#!/usr/bin/env bash
# Makes a release of folvex from a clean tree, and tries each part as a user would, into
# build-release/dist/:
#
#   folvex-VERSION.tar.gz               the sources: the committed files, sorted, owned by 0:0,
#                                       dated by the last commit, so that every run on the same
#                                       commit makes the same bytes (checked on a fresh clone)
#   folvex_VERSION_ARCH.deb             the Debian package, by CPack, that lintian must pass with
#                                       no error and no warning
#   folvex-VERSION-windows-x86_64.zip   folvex.exe (MinGW-w64), the README, the licence, NEWS and
#                                       the manual as text
#   SHA256SUMS
#
# The package and the zip are built from the tarball, unpacked where no git is found, whose own
# tests run first. The package is unpacked into a scratch root and run there; the zipped
# folvex.exe runs under wine and must write the package's outputs byte for byte. VERSION is
# project()'s in CMakeLists.txt, the one place it is written.
#
# Needs, besides what tests/run.sh needs: FOLVEX_CROSS_DEPS=1 FOLVEX_RELEASE_DEPS=1
# bash scripts/install-deps.sh (the MinGW-w64 compiler, wine, lintian, dpkg-dev, zip).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
export LC_ALL=C TZ=UTC
started=$SECONDS

step() {
  echo
  echo "== release.sh: $* ($((SECONDS - started)) s)"
}
fail() {
  echo "release.sh: $*" >&2
  exit 1
}

if [ -n "$(git status --porcelain)" ]; then
  git status --short >&2
  fail "the tree has changes that are not committed; a release is made from a clean tree"
fi
version=$(sed -n 's/^project(folvex VERSION \([0-9][0-9.]*\) .*/\1/p' CMakeLists.txt)
[ -n "$version" ] || fail "no version in project() of CMakeLists.txt"
grep -q "^$version (" NEWS || fail "NEWS has no entry for $version"
export SOURCE_DATE_EPOCH
SOURCE_DATE_EPOCH=$(git log -1 --format=%ct)
name=folvex-$version
echo "folvex $version, from commit $(git rev-parse --short HEAD) of $(date -d "@$SOURCE_DATE_EPOCH" -R)"

out=$root/build-release
dist=$out/dist
rm -rf "$dist"
mkdir -p "$dist"
# Outside any git work tree, so that nothing in it can reach this one.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# The tarball of the committed files of the work tree $1, into $2. The entries are listed, with
# their folders, in byte order; every one is dated by the last commit and owned by 0:0, and its
# mode is 644, or 755 where git has it executable, whatever the checkout's umask made of it.
make_tarball() {
  local tree=$1 into=$2
  (
    cd "$tree"
    git ls-files -z >"$scratch/files"
    tr '\0' '\n' <"$scratch/files" | sed -n 's,/[^/]*$,,p' |
      awk -F/ '{ path = $1; print path; for (i = 2; i <= NF; i++) { path = path "/" $i; print path } }' |
      sort -u | tr '\n' '\0' >"$scratch/folders"
    cat "$scratch/folders" "$scratch/files" | sort -z |
      tar --create --format=gnu --null --no-recursion --files-from=- \
        --owner=0 --group=0 --numeric-owner --mtime="@$SOURCE_DATE_EPOCH" --mode=u=rwX,go=rX \
        --transform="s,^,$name/," |
      gzip -9n >"$into"
  )
}

step "source tarball"
make_tarball "$root" "$dist/$name.tar.gz"
# The same bytes from a clone made anew, with other times and another umask.
(umask 077 && git clone -q --no-local "$root" "$scratch/clone")
make_tarball "$scratch/clone" "$scratch/again.tar.gz"
if ! cmp "$dist/$name.tar.gz" "$scratch/again.tar.gz"; then
  fail "the tarball made from a fresh clone differs from the first one"
fi
echo "made twice, the second time from a fresh clone: $(sha256sum <"$dist/$name.tar.gz" | cut -d' ' -f1)"

step "the tarball's own tests, unpacked, with no git to be found"
tar -xzf "$dist/$name.tar.gz" -C "$scratch"
src=$scratch/$name
[ ! -e "$src/.git" ] || fail "the tarball holds .git"
mkdir -p "$scratch/no-git"
printf '#!/bin/sh\necho "git is not there for a release check: $*" >&2\nexit 1\n' \
  >"$scratch/no-git/git"
chmod +x "$scratch/no-git/git"
(cd "$src" && PATH=$scratch/no-git:$PATH GIT_CEILING_DIRECTORIES=$scratch bash tests/run.sh) \
  >"$scratch/tests.log" 2>&1 || {
  tail -n 40 "$scratch/tests.log"
  fail "the unpacked tarball's tests failed"
}
if grep -q 'git is not there' "$scratch/tests.log"; then
  grep 'git is not there' "$scratch/tests.log" >&2
  fail "the unpacked tarball's build or tests called git"
fi
grep -E 'tests passed|tests failed' "$scratch/tests.log"
native=$src/build/folvex

step "Debian package"
for tool in dpkg-buildflags dpkg-shlibdeps lintian; do
  command -v "$tool" >/dev/null || fail "$tool not found: FOLVEX_RELEASE_DEPS=1 bash scripts/install-deps.sh"
done
# Linked as Debian links its programs: dynamically, with its hardening flags (bindnow too). The
# flags, asked for in the unpacked tree, map its path (a new one at each run) to ".", so that
# the program's build ID, and with it the package, is the same from run to run.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
flags() { (cd "$src" && dpkg-buildflags --get "$1"); }
cmake -S "$src" -B "$src/build-deb" -DCMAKE_BUILD_TYPE=Release -DFOLVEX_TESTS=OFF \
  -DFOLVEX_STATIC=OFF -DCMAKE_INSTALL_PREFIX=/usr -DFOLVEX_DEBIAN_PACKAGE=ON \
  -DFOLVEX_ZSH_COMPLETION_DIR=share/zsh/vendor-completions \
  ${FOLVEX_PACKAGE_CONTACT:+"-DFOLVEX_PACKAGE_CONTACT=$FOLVEX_PACKAGE_CONTACT"} \
  -DCMAKE_CXX_FLAGS="$(flags CPPFLAGS) $(flags CXXFLAGS)" \
  -DCMAKE_EXE_LINKER_FLAGS="$(flags LDFLAGS)" >/dev/null
cmake --build "$src/build-deb" -j "$(nproc)" >/dev/null
(cd "$src/build-deb" && cpack -G DEB >/dev/null 2>&1) || fail "cpack failed in $src/build-deb"
deb=$(basename "$src"/build-deb/folvex_"$version"_*.deb)
cp "$src/build-deb/$deb" "$dist/"
dpkg-deb --info "$dist/$deb" | sed -n 's/^ \(Package\|Version\|Architecture\|Depends\|Installed-Size\):/  \1:/p'
# Every tag lintian knows, the informational and pedantic ones too; errors and warnings fail.
lintian --display-info --pedantic --display-experimental "$dist/$deb" 2>&1 |
  grep -v 'running with root privileges' | tee "$scratch/lintian.log" || true
if grep -q '^[EW]:' "$scratch/lintian.log"; then
  fail "lintian found errors or warnings in $deb"
fi
echo "lintian: $(grep -c '^[EW]:' "$scratch/lintian.log") errors or warnings, $(grep -c '^[IPX]:' "$scratch/lintian.log") informational tags"

step "the package, unpacked into a scratch root and run"
installed=$scratch/root
dpkg-deb -x "$dist/$deb" "$installed"
for file in usr/bin/folvex usr/share/man/man1/folvex.1.gz usr/share/doc/folvex/copyright \
  usr/share/doc/folvex/LICENSE usr/share/doc/folvex/changelog.gz usr/share/doc/folvex/NEWS.gz \
  usr/share/bash-completion/completions/folvex usr/share/zsh/vendor-completions/_folvex; do
  [ -f "$installed/$file" ] || fail "$deb lacks /$file"
done
folvex=$installed/usr/bin/folvex
[ "$("$folvex" --version | head -n 1)" = "folvex $version" ] || fail "folvex --version does not say $version"
man -l "$installed/usr/share/man/man1/folvex.1.gz" 2>/dev/null | tail -n 1 | grep -q "folvex $version" ||
  fail "the manual page does not say $version"
zcat "$installed/usr/share/doc/folvex/changelog.gz" | head -n 1 | grep -q "^folvex ($version)" ||
  fail "the Debian changelog is not for $version"
mkdir "$scratch/runs"
cp "$src/examples/sample.dvi" "$scratch/runs/"
layouts=("" "-m 2:0,1(148mm,0mm)" "-r" "-n 4 -m 2:-5,0(148mm,0mm)")
runs=0
for layout in "${layouts[@]}"; do
  read -ra args <<<"$layout"
  (cd "$scratch/runs" && "$folvex" -q "${args[@]}" sample package-$runs.dvi &&
    "$native" -q "${args[@]}" sample built-$runs.dvi)
  cmp "$scratch/runs/package-$runs.dvi" "$scratch/runs/built-$runs.dvi" ||
    fail "the package's folvex $layout differs from the tarball's build"
  runs=$((runs + 1))
done
(cd "$scratch/runs" && "$folvex" -m '2:0,1(148mm,0mm)' sample two-up.dvi) 2>&1 | sed 's/^/  /'
echo
bash -c "source '$installed/usr/share/bash-completion/completions/folvex' && complete -p folvex" |
  grep -q -- '-F _folvex folvex' || fail "the bash completion does not register for folvex"
echo "the package's folvex wrote the tarball build's bytes on $runs layouts of the sample"

step "Windows zip"
toolchain=$src/cmake/mingw-w64-x86_64.cmake
command -v x86_64-w64-mingw32-g++-posix >/dev/null && command -v wine >/dev/null && command -v zip >/dev/null ||
  fail "no MinGW-w64, wine or zip: FOLVEX_CROSS_DEPS=1 FOLVEX_RELEASE_DEPS=1 bash scripts/install-deps.sh"
# No time stamp in the executable's header, so that it too is the same from run to run.
cmake -S "$src" -B "$src/build-windows" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DCMAKE_BUILD_TYPE=Release -DFOLVEX_TESTS=OFF \
  -DCMAKE_EXE_LINKER_FLAGS=-Wl,--no-insert-timestamp >/dev/null
cmake --build "$src/build-windows" -j "$(nproc)" --target folvex >/dev/null
zipped=$name-windows-x86_64
stage=$scratch/stage/$zipped
mkdir -p "$stage"
x86_64-w64-mingw32-strip -o "$stage/folvex.exe" "$src/build-windows/folvex.exe"
# Text files end their lines in CR LF, as Windows' own tools write them.
crlf() { sed 's/$/\r/' "$1" >"$2"; }
crlf "$src/README.md" "$stage/README.md"
crlf "$src/LICENSE" "$stage/LICENSE.txt"
crlf "$src/NEWS" "$stage/NEWS.txt"
groff -man -Tascii -P-cbou -rLL=78n "$src/build-windows/folvex.1" 2>"$scratch/groff.log" >"$scratch/folvex.txt"
[ ! -s "$scratch/groff.log" ] || { cat "$scratch/groff.log"; fail "groff complained about the manual page"; }
crlf "$scratch/folvex.txt" "$stage/folvex.txt"
find "$scratch/stage" -exec touch -d "@$SOURCE_DATE_EPOCH" {} +
(cd "$scratch/stage" && find "$zipped" | sort | zip -X -q -9 "$dist/$zipped.zip" -@)
unzip -l "$dist/$zipped.zip" | sed 's/^/  /'

step "the zipped folvex.exe under wine, against the package's outputs"
if [ -z "${WINEPREFIX:-}" ]; then
  export WINEPREFIX=$out/wine
  [ -d "$root/build-cross/windows/wine" ] && WINEPREFIX=$root/build-cross/windows/wine
fi
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
if [ ! -d "$WINEPREFIX" ]; then
  wineboot --init </dev/null >/dev/null 2>&1 || true
  wineserver -w </dev/null >/dev/null 2>&1 || true
fi
mkdir "$scratch/unzipped"
(cd "$scratch/unzipped" && unzip -q "$dist/$zipped.zip")
exe=$scratch/unzipped/$zipped/folvex.exe
runs=0
cd "$scratch/runs"
for layout in "${layouts[@]}"; do
  read -ra args <<<"$layout"
  wine "$exe" -q "${args[@]}" sample windows.dvi </dev/null
  wine "$exe" -q "${args[@]}" sample </dev/null >windows-stdout.dvi
  for made in windows.dvi windows-stdout.dvi; do
    cmp "package-$runs.dvi" "$made" || fail "folvex.exe $layout ($made) differs from the package's folvex"
  done
  runs=$((runs + 1))
done
for asked in --help --version; do
  cmp <("$folvex" "$asked") <(wine "$exe" "$asked" </dev/null) ||
    fail "folvex.exe $asked differs from the package's folvex"
done
cd "$root"
echo "folvex.exe wrote the package's bytes on $runs layouts of the sample, to a file and to standard output, and the same --help and --version"

step "done"
(cd "$dist" && sha256sum -- * >SHA256SUMS && cat SHA256SUMS && ls -l -- *)
echo "release.sh: folvex $version in $((SECONDS - started)) s"
