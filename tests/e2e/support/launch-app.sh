#!/bin/sh
# What WebKitWebDriver starts: the application with the driver's arguments, its process id and,
# once it has ended, its exit code written beside it, so that a test can check how it ended.
"$QV_E2E_APP" "$@" &
echo $! >"$QV_E2E_STATE/pid"
wait $!
echo $? >"$QV_E2E_STATE/exit-code"
