#!/usr/bin/env bash
# The archiving agent against the test agent service: a plain run and a run
# with the negotiated plain policy. Each prints the decoded identification,
# the messages on both connections, the log lines received and the exit
# status.
set -euo pipefail
build="$1"
src="$(cd "$(dirname "$0")/../.." && pwd)"
# A negotiated policy may turn to TLS, so the agent's certificates must be
# there: a CA of the run and the agent's certificate and key.
pki="$DEMO_DIR/car-pki"
mkdir -p "$pki"
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$pki/ca.key" -subj /CN=demo-ca -days 1 \
    -out "$pki/ca.pem" 2>/dev/null
openssl req -newkey rsa:2048 -nodes -keyout "$pki/agent.key" -subj /CN=agent -out "$pki/agent.csr" 2>/dev/null
openssl x509 -req -in "$pki/agent.csr" -CA "$pki/ca.pem" -CAkey "$pki/ca.key" -CAcreateserial -days 1 \
    -out "$pki/agent.pem" 2>/dev/null
for nego in 0 1; do
    dir="$DEMO_DIR/car-$nego"
    mkdir -p "$dir/Certificates"
    cp "$pki/ca.pem" "$dir/Certificates/caroot.pem"
    cp "$pki/agent.pem" "$dir/Certificates/serverchain.pem"
    cp "$pki/agent.key" "$dir/Certificates/serverssl.key"
    echo "== zel_car, tcpNegoType $nego"
    (cd "$dir" && python3 "$src/modules/CAR/tests/agentpeer.py" "$build/bin/zel_car" "$nego")
done
