#!/usr/bin/env bash
# Operating-system tools: a log file appended to twice, as the agent writes
# its log.
set -euo pipefail
build="$1"
dir="$DEMO_DIR/specos"
mkdir -p "$dir"
log="$dir/zel_ca.log_$$.txt"
"$build/bin/specostool" log "$log" "first run: started" "first run: done"
"$build/bin/specostool" log "$log" "second run: started" "second run: done"
echo "log file $log:"
cat "$log"

# The drives of a drive table, each beside what findmnt says of its root.
root="$dir/drives"
mkdir -p "$root/data"
export ZEL_PLATFORM_DRIVES="C=/;T=$root:fixed;E=$root/data;D=$root/nodisc:cdrom"
echo "drives (root, type, remote, mount point, volume, file-system type):"
"$build/bin/specostool" drives -
for d in / "$root" "$root/data"; do
  echo "findmnt --target $d: $(findmnt -n -o TARGET,FSTYPE --target "$d")"
done
unset ZEL_PLATFORM_DRIVES

# An error event, received by a python3 listener on the socket that stands
# for the system log.
sock="$dir/eventlog.sock"
python3 - "$sock" "$build/bin/specostool" <<'PY'
import os, socket, subprocess, sys
path, tool = sys.argv[1], sys.argv[2]
rx = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
rx.bind(path)
rx.settimeout(10)
subprocess.run([tool, "event", "-", "zel-demo", "1", "3", "7", "an error event"], check=True,
               env=dict(os.environ, ZEL_PLATFORM_EVENTLOG=path), stdout=subprocess.DEVNULL)
print("event received:", rx.recv(4096).decode())
PY

# A python3 client greeted through a pipe of the tools.
export ZEL_PLATFORM_PIPE_DIR="$dir/pipes"
python3 - "$build/bin/specostool" "$ZEL_PLATFORM_PIPE_DIR" <<'PY'
import os, socket, subprocess, sys
tool, pipes = sys.argv[1], sys.argv[2]
server = subprocess.Popen([tool, "pipe", "Greeter"], stdout=subprocess.PIPE, text=True)
server.stdout.readline()
c = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
c.connect(os.path.join(pipes, "greeter"))
c.sendall(b"python client\n")
print("pipe answered:", c.recv(100).decode().strip())
c.close()
server.wait()
PY
unset ZEL_PLATFORM_PIPE_DIR

# A sample service in a scratch table: created, started, stated, stopped
# with wait, stated, deleted.
export ZEL_PLATFORM_SERVICES="$dir/services"
sample="$dir/sample-service.py"
printf '#!/usr/bin/env python3\nimport time\ntime.sleep(60)\n' > "$sample"
chmod 755 "$sample"
tool="$build/bin/specostool"
echo "service create: $("$tool" service create "$sample" Sample "Sample service" 0 "A sample service" | tr '\n' ' ')"
echo "service start:  $("$tool" service start Sample 1 | tr '\n' ' ')"
echo "service stat:   $("$tool" service stat Sample | tr '\n' ' ')"
echo "service stop:   $("$tool" service stop Sample 1 | tr '\n' ' ')"
echo "service stat:   $("$tool" service stat Sample | tr '\n' ' ')"
echo "service delete: $("$tool" service delete Sample | tr '\n' ' ')"
unset ZEL_PLATFORM_SERVICES
