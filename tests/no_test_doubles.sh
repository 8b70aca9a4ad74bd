#!/bin/sh
# Usage: no_test_doubles.sh LIBRARY...
# Fails when a library defines a symbol of a test double (the *Double classes, the scripted session).
found=$(nm -C --defined-only "$@" 2>/dev/null | grep -E '[A-Za-z]+Double::|ScriptedSession::' | sort -u)
if [ -n "$found" ]; then
  echo "test doubles in production libraries:"
  echo "$found" | head -n 20
  exit 1
fi
echo "no test double in $# libraries"
