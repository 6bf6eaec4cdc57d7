#!/usr/bin/env bash
# libdsk for the web edition: Debian's source package of libdsk, built with
# Emscripten, and decode.c linked to it with quobrant's own readers of
# the formats it reads itself (own_formats.cpp): libdsk-decode.js and .wasm, the
# program of the archive worker (web/archive-worker.js).
#
#   web/libdsk/build.sh OUT_DIR
#
# The source comes with apt-get from Debian's deb-src lists, fetched into
# a list folder of this build's own (the machine's apt set-up is left as
# it is). Autotools regenerate its configure script, as Debian's build
# does. Exits 77, saying why, when the source or the tools cannot be had:
# the web edition is then built without archive images.
set -euo pipefail
out=$(mkdir -p "$1" && cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
work=$out/libdsk-build
lib=$work/src/lib/.libs/libdsk.a

missing=()
for tool in autoreconf automake libtoolize; do command -v "$tool" >/dev/null || missing+=("$tool"); done
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null; then
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq autoconf automake libtool >/dev/null
  else
    echo "web/libdsk/build.sh: autoconf, automake and libtool are needed (apt-get install autoconf automake libtool)" >&2
    exit 77
  fi
fi

if [ ! -f "$lib" ]; then
  rm -rf "$work" && mkdir -p "$work/lists/partial" "$work/src"
  codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-bookworm}")
  echo "deb-src http://deb.debian.org/debian $codename main" >"$work/sources.list"
  apt_options=(-o "Dir::Etc::SourceList=$work/sources.list" -o Dir::Etc::SourceParts=/nonexistent
               -o "Dir::State::Lists=$work/lists")
  if ! (cd "$work" && apt-get "${apt_options[@]}" update -qq >/dev/null 2>&1 &&
        apt-get "${apt_options[@]}" source --download-only -qq libdsk >/dev/null 2>&1); then
    echo "web/libdsk/build.sh: Debian's source package of libdsk could not be fetched" >&2
    exit 77
  fi
  tar -xf "$work"/libdsk_*.orig.tar.* -C "$work/src" --strip-components=1
  tar -xf "$work"/libdsk_*.debian.tar.* -C "$work/src"
  (cd "$work/src" && while read -r patch; do
     [ -n "$patch" ] && patch -p1 -s <"debian/patches/$patch"
   done <debian/patches/series)
  # Emscripten's unistd.h declares a posix_close of its own.
  grep -rl '\bposix_close\b' "$work/src/lib" | xargs sed -i 's/\bposix_close\b/libdsk_posix_close/g'
  (cd "$work/src" && autoreconf -fi >/dev/null 2>&1 &&
   emconfigure ./configure --disable-shared --enable-static --host=wasm32-unknown-emscripten >/dev/null 2>&1 &&
   emmake make -j "$(nproc | awk '{ print ($1 > 6) ? 6 : $1 }')" -C lib CFLAGS=-O2 >/dev/null 2>&1) || {
    echo "web/libdsk/build.sh: libdsk did not build with Emscripten (see $work/src)" >&2
    exit 1
  }
fi

# The program's table names the formats (its rows hold their readers, so
# the readers come along, unused here); its unsqueezer expands a squeezed
# image for the program to read.
top=$(cd "$here/../.." && pwd)
own_sources=("$here"/quobrant_*.cpp "$top"/src/dos/images/*.cpp "$top"/src/dos/disk/sector_notes.cpp)
emcc -O2 -c -I "$work/src/include" "$here/decode.c" -o "$out/libdsk-decode.o"
em++ -O2 -std=c++20 -Wall -Wextra -I "$top/src" "${own_sources[@]}" "$out/libdsk-decode.o" "$lib" -o "$out/libdsk-decode.js" \
  -sMODULARIZE=1 -sEXPORT_NAME=createDecoder -sENVIRONMENT=worker -sINVOKE_RUN=0 -sEXIT_RUNTIME=1 \
  -sALLOW_MEMORY_GROWTH=1 -sMAXIMUM_MEMORY=268435456 -sFORCE_FILESYSTEM=1 \
  -sEXPORTED_RUNTIME_METHODS=callMain,FS,WORKERFS -lworkerfs.js
# LGPL-2+: its copyright file goes with the built folder.
cp "$work/src/debian/copyright" "$out/libdsk-copyright"
