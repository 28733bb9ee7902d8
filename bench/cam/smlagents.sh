#!/usr/bin/env bash
# Restore agents of stored objects: 2,000 CAMSmlGetBestRestoreAgentList
# ("get_best_restore_sml_agent_list") on one connection, 100 SML ids out,
# 250 "SML_AGENT" rows and 250 "SMLID_HNODE" rows back, each row read into a
# record and handed to its callback (camcli --sml-agents-bench), against
# one curl process posting the bytes of our first round trip (kept by the
# test server's --save) 2,000 times on one connection, its output to
# /dev/null; neither sends "Expect: 100-continue". The test server answers
# a canned reply, which curl's answer is compared with once; beside it,
# curl followed by xmllint --stream reading the reply as often (the floor
# of a client that parses what it gets). Requests per second, medians of
# three runs of each in turn, as ratios. Target: ratio >= 1.0.
. "$(dirname "$0")/fake.sh" camsml "$@"
PYTHONPATH="$src/tools" python3 - "$work" <<'PY'
import sys
from fakesoap import records, reply
agents = records.table("SML_AGENT", rows=records.filled_rows("SML_AGENT", 250), name="SML_AGENT")
hosts = records.table("SmlIdHNode", rows=records.filled_rows("SmlIdHNode", 250), name="SMLID_HNODE")
open(sys.argv[1] + "/canned.xml", "wb").write(
    reply.build("get_best_restore_sml_agent_list", {"tables": [agents, hosts]}))
PY
versus_curl "cam sml agents, 250+250 rows" --sml-agents-bench
