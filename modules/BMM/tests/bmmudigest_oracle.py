"""bmmudigest against coreutils sums and xxhsum, and its failures."""
import argparse
import concurrent.futures
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tools"))
import reduced  # noqa: E402

TOOLS = {1: ["md5sum"], 2: ["sha1sum"], 3: ["sha256sum"], 4: ["sha384sum"],
         5: ["sha512sum"], 6: ["sha224sum"], 14: ["xxhsum", "-H0"], 15: ["xxhsum", "-H1"]}


def expected(tool, path):
    out = subprocess.run(tool + [path], check=True, capture_output=True, text=True).stdout
    return out.split()[0].lower()


def run(exe, *args):
    return subprocess.run([exe] + [str(a) for a in args], capture_output=True, text=True)


def sums(exe, tmp):
    rnd = os.urandom(3 * (1 << 20) + 517)
    files = {"empty": b"", "one": b"x", "2.5x4k": rnd[:10240], "2.5x1m": rnd[:(5 << 19)],
             "3m": rnd}
    # Under the sanitizers: 3 MiB and 517 bytes already ends in a part
    # block at both block sizes.
    kept = reduced.rows(list(files), {"2.5x1m": "3m"}, name=lambda n: n)
    jobs = []
    for name, data in ((n, files[n]) for n in kept):
        path = os.path.join(tmp, name)
        with open(path, "wb") as f:
            f.write(data)
        for t, tool in TOOLS.items():
            want = expected(tool, path)
            for bs in (4096, 1 << 20):
                jobs.append((name, path, t, bs, want))

    def check(job):
        name, path, t, bs, want = job
        r = run(exe, path, t, bs)
        got = r.stdout.strip().lower()
        if r.returncode != 0 or got != want:
            return (f"FAIL {name} type {t} block {bs}: rc={r.returncode} "
                    f"got={got!r} want={want!r} {r.stderr.strip()}")
        return None

    # Each run is mostly process start-up: several at once.
    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        fails = [f for f in pool.map(check, jobs) if f]
    for f in fails:
        print(f)
    return len(fails)


def failures(exe, tmp):
    bad = 0
    path = os.path.join(tmp, "f")
    with open(path, "wb") as f:
        f.write(b"abc")
    cases = [  # args, code, text expected on standard error
        ([os.path.join(tmp, "missing"), 3], 3, "FamBarOpenMB error : "),
        ([path, 7], 1, "Unknown digest type : 7"),
        ([path, 7], 1, "Error wrapping digest type 7 : 1"),
        ([path, 0], 2, "BmmGetOutDigestResult error : "),
    ]
    for args, code, text in cases:
        r = run(exe, *args)
        if r.returncode != code or text not in r.stderr:
            print(f"FAIL {args}: rc={r.returncode} want {code}, {text!r} not in {r.stderr!r}")
            bad += 1
    return bad


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bmmudigest", required=True)
    ap.add_argument("check", choices=["sums", "failures"])
    a = ap.parse_args()
    with tempfile.TemporaryDirectory() as tmp:
        bad = sums(a.bmmudigest, tmp) if a.check == "sums" else failures(a.bmmudigest, tmp)
    print("ok" if not bad else f"{bad} failure(s)")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
