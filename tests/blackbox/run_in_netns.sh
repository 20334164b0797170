#!/bin/sh
# Runs one black-box test file inside a fresh network namespace with only loopback up, so that tests
# never meet each other (or anything else) on the bridge's fixed port, and never reach a real network.
set -eu
python=$1
test=$2
if ! why=$(unshare --net -- true 2>&1); then
  echo "cannot make the test's network namespace: \`unshare --net\` failed: $why (the black-box tests run as root)" >&2
  exit 1
fi
exec unshare --net -- /bin/sh -c 'ip link set lo up && exec "$0" "$1"' "$python" "$test"
