#!/bin/sh
# A stand-in for pkexec and for sudo in the elevated-restart tests, copied
# under either name. It cannot raise anything itself: it hands the command
# to the test, which runs it as root (only setcap on the test's throw-away
# install of the client), and exits with the test's answer. As sudo (-kS) it
# first reads the password line and, as sudo does, refuses a wrong one after
# a pause: the right one is in the file "password" beside it; with a file
# "not-permitted" beside it, it then refuses the account as sudo does a
# user who is not in the sudoers file. With a file "refuse" beside it, it
# fails as a dismissed authentication dialog does. Every run leaves a line
# in "runs" beside it.
dir="$(dirname "$0")"
echo "$*" >> "$dir/runs"
if [ "$(basename "$0")" = sudo ]; then
    [ "$1" = "-kS" ] && shift
    IFS= read -r typed
    if [ ! -e "$dir/password" ] || [ "$typed" != "$(cat "$dir/password")" ]; then
        sleep 2
        echo "Sorry, try again." >&2
        echo "sudo: 1 incorrect password attempt" >&2
        exit 1
    fi
    if [ -e "$dir/not-permitted" ]; then
        echo "$(id -un) is not in the sudoers file." >&2
        exit 1
    fi
fi
if [ -e "$dir/refuse" ]; then
    echo "fake $(basename "$0"): authentication dismissed" >&2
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
