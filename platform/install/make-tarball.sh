#!/bin/sh
# Packs the self-update package: the stripped executable `plenatrix` at the top level and beside it the launcher
# entry, AppStream metadata, manual page and icons (icons/hicolor/<size>/apps/). The archive is reproducible:
# entries sorted by name, owner and group 0, every time SOURCE_DATE_EPOCH (default: the last commit's time),
# fixed modes, and gzip without a name or time stamp.
# Usage: make-tarball.sh EXECUTABLE DATA_FOLDER ICON_FOLDER OUTPUT SOURCE_FOLDER
set -eu
[ $# -eq 5 ] || { echo "usage: $0 EXECUTABLE DATA_FOLDER ICON_FOLDER OUTPUT SOURCE_FOLDER" >&2; exit 2; }
executable=$1 data=$2 icons=$3 output=$4 source=$5
export LC_ALL=C
umask 022

if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH=$(git -C "$source" log -1 --format=%ct 2>/dev/null || echo 0)
fi

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
strip -o "$stage/plenatrix" "$executable"
chmod 0755 "$stage/plenatrix"
for file in com.brindlewick.plenatrix.desktop com.brindlewick.plenatrix.metainfo.xml plenatrix.1; do
  cp "$data/$file" "$stage/$file"
  chmod 0644 "$stage/$file"
done
for icon in "$icons"/*x*.png; do
  size=$(basename "$icon" .png)
  mkdir -p "$stage/icons/hicolor/$size/apps"
  cp "$icon" "$stage/icons/hicolor/$size/apps/com.brindlewick.plenatrix.png"
  chmod 0644 "$stage/icons/hicolor/$size/apps/com.brindlewick.plenatrix.png"
done

partial="$output.part-$$"
(cd "$stage" && tar --sort=name --format=gnu --owner=0 --group=0 --numeric-owner \
  --mtime="@$SOURCE_DATE_EPOCH" -cf - -- *) | gzip -9 -n > "$partial"
mv "$partial" "$output"
