# Sourced first by the server-client benches that run against the test
# server: strict mode, the build directory (the bench's first argument),
# the bench helpers, the test server's starter, and a work directory that
# goes away on exit together with the server started into $fake.
#   . "$(dirname "$0")/fake.sh" NAME "$@"
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${2:-build/release}" && pwd)"
. "$here/../lib.sh"
src="$(cd "$here/../.." && pwd)"
. "$src/tools/fakesoap/start.sh"
work="$(mktemp -d "/tmp/zel-bench-$1.XXXXXX")"
fake=""
# (errexit holds in the trap too: a server already stopped must not keep
# the directory.)
trap '[ -z "$fake" ] || kill $fake 2>/dev/null || true; rm -rf "$work"' EXIT
