#!/bin/sh
# Linker launcher of the link probe: writes the link command, one argument a
# line, to the file named first (only when it changed), then runs it.
out="$1"
shift
printf '%s\n' "$@" > "$out.new" || exit 1
if cmp -s "$out.new" "$out"; then rm -f "$out.new"; else mv "$out.new" "$out"; fi
exec "$@"
