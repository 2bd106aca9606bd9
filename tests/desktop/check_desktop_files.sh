#!/usr/bin/env bash
# The desktop files pass the freedesktop.org checkers: the player's own entry, an entry the packer writes
# for a bundle (a name with spaces and quotes), and the MIME type of compositions, which must compile and
# claim *.qtz.
#   check_desktop_files.sh DATA_DIR VESPERPLAY_PACK RUNNER COMPOSITION
set -euo pipefail
data=$1 pack=$2 runner=$3 composition=$4
for tool in desktop-file-validate update-mime-database; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (scripts/setup installs it)" >&2; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

check_entry() {
  local out
  out=$(desktop-file-validate "$1" 2>&1) || { echo "$out" >&2; echo "FAIL: $1" >&2; exit 1; }
  # Hints are advice; errors and warnings fail.
  if echo "$out" | grep -E "error|warning" >&2; then echo "FAIL: $1" >&2; exit 1; fi
  echo "ok: $1"
}

check_entry "$data/vesperplay.desktop"

HOME=$work/home XDG_DATA_HOME=$work/share "$pack" build "$composition" -o "$work/Show \"One\".app" \
  --runner "$runner" --desktop-entry --install-desktop-entry >/dev/null
check_entry "$work/Show \"One\".desktop"
check_entry "$work/share/applications/org.vesperplay.Show--One-.desktop"
for key in Icon Categories StartupWMClass; do
  grep -q "^$key=." "$work/Show \"One\".desktop" || { echo "FAIL: no $key in the packer's entry" >&2; exit 1; }
done

mkdir -p "$work/mime/packages"
cp "$data/vesperplay.xml" "$work/mime/packages/"
update-mime-database "$work/mime"
grep -q "application/x-vesperplay-composition:\*\.qtz" "$work/mime/globs" ||
  { echo "FAIL: the MIME type does not claim *.qtz" >&2; exit 1; }
echo "ok: vesperplay.xml"
