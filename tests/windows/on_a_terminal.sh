#!/bin/sh
# Runs a Windows test program under wine on a terminal of its own (a pty
# from script(1)): wine gives a program started there a console, which it
# has nowhere else. The program's output goes to a file, as the console's
# drawing on the terminal would garble it, and is shown at the end.
# Usage: on_a_terminal.sh WINE PROGRAM [ARGUMENTS...]; exits 77 (skipped)
# without script(1).
set -u
command -v script >/dev/null 2>&1 || {
    echo "on_a_terminal: skipped: no script(1)"
    exit 77
}
log=$(mktemp) || exit 1
trap 'rm -f "$log"' EXIT
command=""
for word in "$@"; do
    quoted=$(printf '%s' "$word" | sed "s/'/'\\\\''/g")
    command="$command '$quoted'"
done
KESTREL_NEEDS_CONSOLE=1 script -qec "$command >'$log' 2>&1" /dev/null </dev/null >/dev/null
status=$?
cat "$log"
exit $status
