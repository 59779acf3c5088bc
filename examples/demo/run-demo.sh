#!/bin/sh
# Runs the bundled Ossmek example in a fresh scratch directory.
#
#   sh examples/demo/run-demo.sh OSSMEK-BINARY SCRATCH-DIRECTORY
#
# The scratch directory is made anew from examples/demo on every run, so the
# repository stays clean and the demo can be run again and again. Ossmek's
# exit status is this script's exit status.
set -eu

if [ $# -ne 2 ]; then
  echo "usage: $0 OSSMEK-BINARY SCRATCH-DIRECTORY" >&2
  exit 64
fi
binary=$1
scratch=$2
demo=$(cd "$(dirname "$0")" && pwd)

case $binary in
  /*) ;;
  *) binary=$(pwd)/$binary ;;
esac
if [ ! -x "$binary" ] || [ -d "$binary" ]; then
  echo "$0: $binary is not an executable program; build Ossmek first (make)" >&2
  exit 66
fi

# Never wipe a directory that is not an earlier demo run.
if [ -d "$scratch" ] && [ -n "$(ls -A "$scratch")" ] && [ ! -f "$scratch/demo.cfg" ]; then
  echo "$0: $scratch exists and is not a demo directory; not touching it" >&2
  exit 73
fi
rm -rf "$scratch"
mkdir -p "$scratch"
scratch=$(cd "$scratch" && pwd)
case $scratch/ in
  "$demo"/*)
    echo "$0: the scratch directory must lie outside $demo" >&2
    exit 64 ;;
esac

cp -R "$demo"/. "$scratch"/
rm -f "$scratch/run-demo.sh"
# *.MSG areas are plain directories, and the Squish and JAM bases live in
# one each. Ossmek creates a missing directory when it writes a message
# there, but a SCAN of a missing *.MSG directory only warns: the demo scans
# some areas before anything is written into them.
mkdir -p "$scratch/netmail" "$scratch/echo/fidotest" "$scratch/bad" "$scratch/squish" "$scratch/jam" "$scratch/msgbase"

cd "$scratch"
status=0
"$binary" -c demo.cfg || status=$?

echo
echo "Ossmek ended with exit status $status. The results are in $scratch:"
echo "  ossmek.log       the activity log"
for area in netmail echo/fidotest bad squish jam; do
  files=$(cd "$area" && ls | sort -n | tr '\n' ' ')
  printf '  %-16s %s\n' "$area/" "${files:-(empty)}"
done
files=$(cd msgbase && ls | tr '\n' ' ' | sed 's/ $//')
printf '  %-16s %s\n' "msgbase/" "${files:-(empty)} (board 1: BBS)"
for file in msgids.lst echo.log urgent.log netmail.flg; do
  if [ -f "$file" ]; then
    printf '  %-16s %s\n' "$file" "written by APPEND or TOUCH"
  fi
done
echo "A message file is a 190-byte header followed by the text; to read one:"
printf '  %s\n' "tail -c +191 $scratch/netmail/2.msg | tr '\\r\\001' '\\n@'"
echo "squish/dupes.sqd, .sqi and .sql form the Squish base of the DUPES area."
exit $status
