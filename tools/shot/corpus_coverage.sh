#!/bin/bash
# Runs `vesperplay-shot --report` (and one render at t = 1 s) over every composition under a folder
# and prints the figures docs/coverage.md is made from: files loaded, files with no unknown class,
# the classes most often missing (stock classes apart from plug-ins) and the share of nodes of known
# classes. Pictures go to OUT_DIR for a look.
#   tools/shot/corpus_coverage.sh SHOT_EXECUTABLE CORPUS_DIR OUT_DIR
set -u
shot=${1:?vesperplay-shot executable}
corpus=${2:?folder of .qtz files}
out=${3:?output folder}
mkdir -p "$out/png" "$out/unknown"
: > "$out/unknown.txt"
: > "$out/files.tsv"
total=0 loaded=0 clean=0 nostock=0 failed=0
while IFS= read -r -d '' file; do
  total=$((total + 1))
  name=$(printf '%03d' "$total")
  report=$(timeout 120 "$shot" "$file" --report -o "$out/png/$name.png" --size 320x240 --time 1 2>"$out/$name.err")
  status=$?
  printf '%s\t%s\t%s\n' "$name" "$status" "${file#"$corpus"/}" >> "$out/files.tsv"
  if ! grep -q '^classes: ' <<<"$report"; then continue; fi
  loaded=$((loaded + 1))
  [ "$status" -ne 0 ] && failed=$((failed + 1))
  unknown=$(grep '^unknown .* class ' <<<"$report" | sed 's/^unknown \(.*\) class \(.*\)$/\2 (\1)/')
  if [ -z "$unknown" ]; then clean=$((clean + 1)); else printf '%s\n' "$unknown" | tee "$out/unknown/$name.txt" >> "$out/unknown.txt"; fi
  # Files whose only unknowns are plug-ins, capture devices and GPU compute.
  if ! grep -q '(stock)$' <<<"$unknown"; then nostock=$((nostock + 1)); fi
done < <(find "$corpus" -name '*.qtz' -print0 | sort -z)
echo "files: $total, loaded: $loaded, rendered with no unknown class: $clean, with no unknown stock class: $nostock, render failures: $failed"
python3 "$(dirname "$0")/corpus_nodes.py" "$corpus" "$out"
