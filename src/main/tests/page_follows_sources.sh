#!/bin/sh
# Usage: page_follows_sources.sh NINJA BUILD_DIR EMBEDDED_PAGE SOURCE...
# Fails unless every SOURCE is among the inputs that rebuild EMBEDDED_PAGE, so that an edit of the
# page's sources reaches the application at the next build.
ninja=$1 build=$2 page=$3
shift 3
inputs=$("$ninja" -C "$build" -t inputs "$page") || exit 1
status=0
for source in "$@"; do
  if ! printf '%s\n' "$inputs" | grep -qxF "$source"; then
    echo "not an input of the embedded page: $source"
    status=1
  fi
done
[ $status -eq 0 ] && echo "the embedded page is rebuilt from its $# sources"
exit $status
