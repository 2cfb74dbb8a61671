#!/bin/sh
# A stand-in for pkexec in the elevated-restart test. It cannot raise
# anything itself: it hands the command to the test, which runs it as root
# (only setcap on the test's throw-away copy of the client), and exits with
# the test's answer. With a file "refuse" beside it, it fails as a dismissed
# authentication dialog does. Every run leaves a line in "runs" beside it.
dir="$(dirname "$0")"
echo "$*" >> "$dir/runs"
if [ -e "$dir/refuse" ]; then
    echo "fake pkexec: authentication dismissed" >&2
    exit 126
fi
printf '%s\n' "$@" > "$dir/request.$$"
mv "$dir/request.$$" "$dir/request"
waited=0
while [ ! -e "$dir/answer" ]; do
    sleep 0.1
    waited=$((waited + 1))
    [ "$waited" -gt 600 ] && exit 127
done
code="$(cat "$dir/answer")"
rm -f "$dir/answer"
exit "$code"
