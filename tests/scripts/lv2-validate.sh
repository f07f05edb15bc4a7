#!/usr/bin/env bash
# Validates the built LV2 bundle's Turtle files against the LV2 schemas with sord_validate.
# Every finding is printed. The findings the bundle adds on top of the schemas themselves are
# counted and compared with lv2-validate.baseline (one normalised finding per line): the test
# fails when the count grows, or when a file does not parse.
#
# usage: lv2-validate.sh PATH/TO/Spindrel.lv2
# Exit 77 (skipped) when sord_validate or the schemas are missing outside CI; under CI=true
# that is a failure.
set -euo pipefail
export LC_ALL=C # one collation for sort and comm

bundle=${1:?usage: lv2-validate.sh PATH/TO/Spindrel.lv2}
here=$(cd "$(dirname "$0")" && pwd)
baseline_file=$here/lv2-validate.baseline

fail() { echo "FAIL: $*" >&2; exit 1; }

missing_tool() {
    if [ "${CI:-}" = true ]; then
        fail "$1 (install tools/packages-tests.txt)"
    fi
    echo "SKIP: $1 (Debian: sordi lv2-dev)"
    exit 77
}

command -v sord_validate > /dev/null || missing_tool "sord_validate is missing"
[ -f "$bundle/manifest.ttl" ] || fail "no LV2 bundle at $bundle (build Spindrel_LV2 first)"

# The schemas: every installed bundle that describes an LV2 vocabulary or an ontology
# (lv2-dev's *.lv2 folders and its schemas.lv2 with rdf, rdfs, owl, doap, foaf ...). Plug-in
# bundles installed beside them are left out.
schemas=()
for dir in /usr/lib/lv2 /usr/local/lib/lv2 /usr/lib/*/lv2; do
    for manifest in "$dir"/*.lv2/manifest.ttl; do
        [ -f "$manifest" ] || continue
        grep -qE 'lv2:[S]pecification|owl:Ontology' "$manifest" || continue
        for ttl in "$(dirname "$manifest")"/*.ttl; do schemas+=("$ttl"); done
    done
done
core=no
for ttl in "${schemas[@]}"; do case $ttl in */core.lv2/lv2core.ttl) core=yes ;; esac; done
[ "$core" = yes ] || missing_tool "the LV2 schemas (core.lv2/lv2core.ttl) are missing"

ours=("$bundle"/*.ttl)
work=$(mktemp -d "${TMPDIR:-/tmp}/spindrel-lv2-validate.XXXXXX")
trap 'rm -rf "$work"' EXIT

# One finding per line: sord_validate -l still puts the offending statement of some findings on
# a second, tab-indented line. Blank node labels depend on parse order, so they are masked.
validate() { # validate OUTPUT_PREFIX FILES...
    local out=$1; shift
    sord_validate -l "$@" > "$out.raw" 2>&1 || true
    if grep -E '^error reading|^error: [^ ]+:[0-9]+:[0-9]+:' "$out.raw"; then
        fail "a Turtle file does not parse"
    fi
    grep -E '^Found [0-9]+ errors? among [0-9]+ files' "$out.raw" > "$out.summary" ||
        { cat "$out.raw"; fail "sord_validate printed no summary"; }
    awk '
        /^Found [0-9]+ error/ { next }
        /^\t/ && n > 0 { line[n] = line[n] $0; next }
        { line[++n] = $0 }
        END { for (i = 1; i <= n; i++) print line[i] }' "$out.raw" |
        sed -E 's/(^|\t)b[0-9]+(\t|$)/\1_:b\2/g; s/(^|\t)b[0-9]+(\t|$)/\1_:b\2/g' |
        sort > "$out.findings"
}

validate "$work/schemas" "${schemas[@]}"
validate "$work/all" "${schemas[@]}" "${ours[@]}"

# sord_validate's file count is one off; compare the two runs instead.
files_read() { sed -E 's/^Found [0-9]+ errors? among ([0-9]+) files.*/\1/' "$1"; }
added_files=$(($(files_read "$work/all.summary") - $(files_read "$work/schemas.summary")))
[ "$added_files" -eq ${#ours[@]} ] ||
    fail "sord_validate read $added_files of the bundle's ${#ours[@]} files"

# Findings the bundle adds: those of the full run that the schemas alone do not produce.
comm -13 "$work/schemas.findings" "$work/all.findings" > "$work/ours.findings"
count=$(wc -l < "$work/ours.findings")
schema_count=$(wc -l < "$work/schemas.findings")
# The baseline file: findings one per line; '#' starts a comment line.
grep -Ev '^[[:space:]]*(#|$)' "$baseline_file" | sort > "$work/baseline.sorted" || true
baseline=$(wc -l < "$work/baseline.sorted")

echo "sord_validate over ${#schemas[@]} schema files and ${ours[*]##*/}"
echo "findings from the schemas alone: $schema_count; added by the bundle: $count (baseline $baseline)"
sed 's/^/  /' "$work/ours.findings"

comm -13 "$work/baseline.sorted" "$work/ours.findings" > "$work/new"
comm -23 "$work/baseline.sorted" "$work/ours.findings" > "$work/gone"
if [ -s "$work/new" ]; then
    echo "not in the baseline:"
    sed 's/^/  /' "$work/new"
fi
if [ -s "$work/gone" ]; then
    echo "in the baseline but no longer found:"
    sed 's/^/  /' "$work/gone"
fi

if [ "$count" -gt "$baseline" ]; then
    fail "the bundle's validation findings grew from $baseline to $count"
fi
if [ "$count" -lt "$baseline" ]; then
    echo "note: fewer findings than the baseline; update $(basename "$baseline_file") to lock that in"
fi
echo "LV2 validation: $count findings, baseline $baseline"
