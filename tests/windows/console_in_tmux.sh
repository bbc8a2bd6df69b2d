#!/bin/sh
# The Win32 console seen from outside: console_look.exe runs under wine in
# a tmux pane of its own; the pane must show "Kestrel" in yellow on blue
# (attribute 0x1E) and the status row in black on grey, and keys typed into
# the pane must reach the program as the PC keys (not Home and End: wine's
# console knows no key in tmux's sequences for them). Exits 77 (skipped)
# without tmux.
# Usage: console_in_tmux.sh WINE CONSOLE_LOOK_EXE
set -u
wine=$1
program=$2
command -v tmux >/dev/null 2>&1 || {
    echo "console_in_tmux: skipped: no tmux"
    exit 77
}
work=$(mktemp -d) || exit 1
server="kestrel-console-$$"
tmux_() { tmux -L "$server" -f /dev/null "$@"; }
trap 'tmux_ kill-server >/dev/null 2>&1; rm -rf "$work"' EXIT
fail() {
    echo "console_in_tmux: $1"
    echo "--- the pane:"
    tmux_ capture-pane -e -p 2>/dev/null | head -5 | cat -v
    echo "--- the keys read:"
    cat "$work/keys" 2>/dev/null
    exit 1
}

# Waits (at most a minute, in tenths of seconds) until a command succeeds.
await() {
    tries=0
    until "$@"; do
        tries=$((tries + 1))
        [ "$tries" -lt 600 ] || return 1
        sleep 0.1
    done
}
shown() { tmux_ capture-pane -p | grep -q "$1"; }
keys_read() { [ -f "$work/keys" ] && [ "$(wc -l <"$work/keys")" -ge "$1" ]; }

tmux_ new-session -d -x 80 -y 25 "'$wine' '$program' '$work/keys' 2>'$work/log'; echo \$? >'$work/status'; sleep 600" ||
    fail "tmux does not start"
await shown Kestrel || fail "the frame never showed"

# The colours: each row's SGR codes before its text.
before() { tmux_ capture-pane -e -p | grep "$1" | head -1 | sed "s/$1.*//"; }
has_code() { printf '%s' "$1" | grep -Eq "\\[([0-9]+;)*$2(;[0-9]+)*m"; }
look=$(before Kestrel)
{ has_code "$look" 93 || { has_code "$look" 33 && has_code "$look" 1; }; } || fail "Kestrel is not in yellow"
has_code "$look" 44 || fail "Kestrel is not on blue"
status=$(before Status)
has_code "$status" 30 || fail "the status row is not in black"
has_code "$status" 47 || fail "the status row is not on grey"

# Alt-C, F1, Up, Ctrl-A, a, PgUp, F10, Alt-H; Esc on its own (else it
# would be Alt with the next key); q ends it.
tmux_ send-keys M-c F1 Up C-a a PPage F10 M-h
await keys_read 8 || fail "the keys did not all come"
tmux_ send-keys Escape
await keys_read 9 || fail "Esc did not come"
tmux_ send-keys q
await test -f "$work/status" || fail "the program did not end on q"
expected="2e00
3b00
4800
0001
0061
4900
4400
2300
001b
end"
[ "$(cat "$work/keys")" = "$expected" ] || fail "the keys read are not the PC keys typed"
[ "$(cat "$work/status")" = 0 ] || fail "the program ended with $(cat "$work/status"): $(cat "$work/log")"
# (The sysop's buffer coming back is read back through the console in
# console_windows_test.cpp: wine's console does not repaint the terminal
# when the program ends.)
echo "console_in_tmux: the frame in its colours, the keys as typed"
