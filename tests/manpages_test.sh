#!/usr/bin/env bash
# Every manual page in man/ renders under groff without a warning, and no heading is split
# over two lines: a section heading, or the tag of a tagged paragraph (a command, an option,
# a setting) that has its own brackets and parentheses balanced. The page is laid out with
# lines far longer than any paragraph, so a heading that still ends mid-bracket was broken
# by the page's markup (a tag made of more than one input line), not by the line length.
# Usage: manpages_test.sh <source dir>
set -euo pipefail
src=$(cd "$1" && pwd)
command -v groff >/dev/null || { echo "manpages_test: skipped: groff is not installed (scripts/setup installs groff-base)"; exit 77; }
export LC_ALL=C.UTF-8
status=0
pages=0
for page in "$src"/man/*.1; do
  name=$(basename "$page")
  pages=$((pages + 1))
  warnings=$(groff -ww -man -Tutf8 -z "$page" 2>&1) || { echo "manpages_test: groff failed on $name" >&2; status=1; continue; }
  if [ -n "$warnings" ]; then
    echo "manpages_test: $name: groff warns: $warnings" >&2
    status=1
  fi
  # Headings start at column 0 (sections), 3 (subsections) or 7 (tags), text at 7 and 14.
  broken=$(groff -man -Tutf8 -rLL=2000n -P-c "$page" 2>/dev/null | sed 's/\x1b\[[0-9;]*m//g; s/.\x08//g' |
    awk '
      /^[^ ]/ || /^   [^ ]/ || /^       [^ ]/ {
        line = $0
        open_b = gsub(/\[/, "[", line); close_b = gsub(/\]/, "]", line)
        open_p = gsub(/\(/, "(", line); close_p = gsub(/\)/, ")", line)
        if (open_b != close_b || open_p != close_p) print NR ": " $0
      }')
  if [ -n "$broken" ]; then
    echo "manpages_test: $name: a heading is split over two lines:" >&2
    echo "$broken" >&2
    status=1
  fi
done
[ "$pages" -gt 0 ] || { echo "manpages_test: no pages in $src/man" >&2; exit 1; }
[ "$status" -eq 0 ] && echo "manpages_test: $pages pages render without warnings, every heading on one line"
exit "$status"
