#!/bin/sh
# Fails when the loader would map an FFmpeg library for any binary given: the
# program opens those libraries itself at run time, the bundled folder first.
# Usage: check_no_ffmpeg_link.sh BINARY...
set -u

if [ "$#" -eq 0 ]; then
  echo "no program binaries yet"
  exit 0
fi

status=0
for binary in "$@"; do
  if [ ! -f "$binary" ]; then
    echo "$binary: no such file"
    status=1
    continue
  fi
  if ! libraries=$(ldd "$binary" 2>&1); then
    echo "$binary: ldd failed: $libraries"
    status=1
    continue
  fi
  linked=$(printf '%s\n' "$libraries" | awk '{ print $1 }' |
    grep -E '^lib(avcodec|avformat|avutil|swscale|swresample)\.so' || true)
  if [ -n "$linked" ]; then
    for library in $linked; do
      echo "$binary links $library"
    done
    status=1
  else
    echo "$binary: links no FFmpeg library"
  fi
done
exit "$status"
