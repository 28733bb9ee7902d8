#!/usr/bin/python3
"""Checks dcmtool against independent tools: coreutils sums, openssl dgst,
xxhsum, and python3's hashlib, hmac, base64 and xxhash modules.

usage: dcm_oracle.py --dcmtool PATH --data DIR <check>
       dcm_oracle.py --lib PATH exports
"""
import argparse
import base64
import concurrent.futures
import hashlib
import hmac
import os
import random
import re
import subprocess
import sys

import xxhash

# The tag in front of the tagged form, and its Base64 text.
TAG = bytes.fromhex("D287A549945A782D0001000AEB7C01604FBE")
TAG_B64 = base64.b64encode(TAG).decode()

# The sanitizer pass (ZEL_REDUCED=1, tools/reduced.py) runs the same
# checks on a smaller random file and a smaller single write.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tools"))
import reduced  # noqa: E402
REDUCED = reduced.on()

FILES = {
    "empty": lambda: b"",
    "abc": lambda: b"abc",
    "128k": lambda: random.Random(128).randbytes(131072),
    "128k1": lambda: random.Random(129).randbytes(131073),
    "random": lambda: random.Random(2026).randbytes((512 * 1024 if REDUCED else 3 * 1024 * 1024) + 17),
}

# Streaming types and one-shot types: (algorithm, keyed).
STREAM = {1: "md5", 2: "sha1", 3: "sha256", 4: "sha384", 5: "sha512", 6: "sha224",
          7: "xxh32", 8: "xxh64", 9: "sha3_224", 10: "sha3_256", 11: "sha3_384",
          12: "sha3_512"}
ONESHOT = {1: ("md5", False), 2: ("sha1", False), 3: ("sha256", False),
           4: ("sha384", False), 5: ("sha512", False), 6: ("sha1", True),
           7: ("md5", True), 8: ("sha224", False), 9: ("sha224", True),
           10: ("sha256", True), 11: ("sha384", True), 12: ("sha3_256", False),
           13: ("sha512", True), 14: ("xxh32", False), 15: ("xxh64", False),
           16: ("sha3_224", False), 17: ("sha3_384", False), 18: ("sha3_512", False),
           19: ("sha3_224", True), 20: ("sha3_256", True), 21: ("sha3_384", True),
           22: ("sha3_512", True)}
BLOCK = {"md5": 64, "sha1": 64, "sha224": 64, "sha256": 64, "sha384": 128,
         "sha512": 128, "sha3_224": 200, "sha3_256": 200, "sha3_384": 200,
         "sha3_512": 200}
FILE_KEY = bytes(range(1, 40))

failures = []
checks = [0]


def check(cond, what):
    checks[0] += 1
    if not cond:
        failures.append(what)
        print("FAIL:", what, flush=True)


def run(cmd, stdin=None):
    return subprocess.run(cmd, stdin=stdin, capture_output=True)


# ---- independent digests -------------------------------------------------

def tool_digest(alg, path):
    """Digest bytes (xxHash: most significant first) from a command-line tool."""
    if alg in ("md5", "sha1", "sha224", "sha256", "sha384", "sha512"):
        out = run([alg + "sum", "-b", path]).stdout.decode()
        return bytes.fromhex(out.split()[0])
    if alg.startswith("sha3_"):
        out = run(["openssl", "dgst", "-" + alg.replace("_", "-"), "-r", path]).stdout.decode()
        return bytes.fromhex(out.split()[0])
    if alg in ("xxh32", "xxh64"):
        out = run(["xxhsum", "-H0" if alg == "xxh32" else "-H1", path]).stdout.decode()
        return bytes.fromhex(out.split()[0])
    raise ValueError(alg)


def tool_hmac(alg, key, path):
    """RFC 2104 HMAC from openssl dgst (MD5, SHA-1, SHA-2 only)."""
    # openssl takes no empty key; RFC 2104 pads the key with zeros to the
    # block length, so a block of zeros is the same key.
    hexkey = key.hex() if key else "00" * BLOCK[alg]
    cmd = ["openssl", "dgst", "-" + alg, "-mac", "HMAC", "-r", "-macopt", "hexkey:" + hexkey]
    out = run(cmd + [path]).stdout.decode()
    return bytes.fromhex(out.split()[0])


def hmac_b200(alg, key, data):
    """RFC 2104 built on hashlib.sha3_* with a block length of 200 bytes."""
    h = lambda m: hashlib.new(alg, m).digest()
    if len(key) > 200:
        key = h(key)
    key = key.ljust(200, b"\0")
    ipad = bytes(b ^ 0x36 for b in key)
    opad = bytes(b ^ 0x5C for b in key)
    return h(opad + h(ipad + data))


def forms(alg, digest):
    """Expected output of every form from the digest bytes."""
    raw = digest
    b64 = base64.b64encode(digest)
    return {0: raw, 1: digest.hex().upper().encode(), 2: b64,
            3: digest.hex().upper().encode(), 4: digest.hex().encode(),
            5: TAG_B64.encode() + b64}


def expected_forms(alg, data, digest):
    f = forms(alg, digest)
    if alg in ("xxh32", "xxh64"):
        h = xxhash.xxh32_intdigest(data) if alg == "xxh32" else xxhash.xxh64_intdigest(data)
        size = 4 if alg == "xxh32" else 8
        check(h.to_bytes(size, "big") == digest, f"xxhsum and python xxhash agree ({alg})")
        f[0] = h.to_bytes(size, "little")
    return f


def dcm_out(res, form):
    out = res.stdout
    return out if form == 0 else out.rstrip(b"\n")


def run_dcmtool(a, cmds):
    """Runs dcmtool commands (argument lists without the program) in a few
    "dcmtool batch" processes; returns CompletedProcess-like results."""
    if any(any(c.isspace() for c in w) for cmd in cmds for w in cmd):
        return [run([a.dcmtool] + cmd) for cmd in cmds]
    workers = min(8, os.cpu_count() or 2, max(1, len(cmds)))
    chunks = [cmds[i::workers] for i in range(workers)]

    def batch(chunk):
        text = "".join(" ".join(cmd) + "\n" for cmd in chunk)
        res = subprocess.run([a.dcmtool, "batch"], input=text.encode(), capture_output=True)
        lines = res.stdout.decode().splitlines()
        out = []
        for i in range(len(chunk)):
            if i < len(lines):
                rc, _, hexout = lines[i].partition(" ")
                out.append(subprocess.CompletedProcess(chunk[i], int(rc), bytes.fromhex(hexout), b""))
            else:
                out.append(subprocess.CompletedProcess(chunk[i], -1, b"", res.stderr[-2000:]))
        return out

    with concurrent.futures.ThreadPoolExecutor(max_workers=workers) as ex:
        parts = list(ex.map(batch, chunks))
    results = [None] * len(cmds)
    for w, part in enumerate(parts):
        for j, r in enumerate(part):
            results[w + j * workers] = r
    return results


# ---- checks ----------------------------------------------------------------

def make_data(a):
    os.makedirs(a.data, exist_ok=True)
    for name, make in FILES.items():
        with open(os.path.join(a.data, name), "wb") as fh:
            fh.write(make())


def check_oneshot(a, mode, name):
    """dcmtool buf or file over a fixed file, every one-shot type and form."""
    path = os.path.join(a.data, name)
    data = open(path, "rb").read()
    jobs = []
    for t, (alg, keyed) in ONESHOT.items():
        if not keyed:
            digest = tool_digest(alg, path)
        elif alg.startswith("sha3_"):
            digest = hmac_b200(alg, FILE_KEY, data)
        else:
            digest = tool_hmac(alg, FILE_KEY, path)
            check(digest == hmac.new(FILE_KEY, data, alg).digest(), f"openssl and python hmac agree ({alg})")
        exp = expected_forms(alg, data, digest)
        for form in range(6):
            cmd = [mode, "-t", str(t), "-f", str(form)]
            if mode == "file" and form != 1:
                cmd.append("-F")  # a given file access context; form 1 opens its own
            if keyed:
                cmd += ["-k", FILE_KEY.hex()]
            jobs.append((t, form, exp[form], cmd + [path]))
    results = run_dcmtool(a, [j[3] for j in jobs])
    if name == "abc":  # the command line itself, form 0 raw and form 5 with its newline
        results[-6] = run([a.dcmtool] + jobs[-6][3])
        results[-1] = run([a.dcmtool] + jobs[-1][3])
    for (t, form, exp, cmd), res in zip(jobs, results):
        got = dcm_out(res, form)
        check(res.returncode == 0 and got == exp,
              f"{mode} {name} type {t} form {form}: rc={res.returncode} got={got!r} want={exp!r} {res.stderr[-300:]!r}")


def check_file_edges(a):
    """File digest: read sizes, the caller's read buffer, a missing file and
    a failing read through the Windows layer's fault injection."""
    jobs = []
    for name in ("128k1", "random"):
        path = os.path.join(a.data, name)
        want = hashlib.sha256(open(path, "rb").read()).hexdigest().encode()
        for rs in (1, 1024, 32768, 131072, 131073):
            if rs == 1 and name == "random":
                continue  # a read per byte over a few MiB adds nothing but time
            for own in (False, True):
                cmd = ["file", "-t", "3", "-f", "4", "-r", str(rs)] + (["-B"] if own else []) + [path]
                jobs.append((f"file {name} read size {rs}{' own buffer' if own else ''}", want, cmd))
        key = b"k" * 7
        want = hmac.new(key, open(path, "rb").read(), "sha512").hexdigest().encode()
        for rs in (1024, 32768):
            jobs.append((f"file {name} keyed read size {rs}", want,
                         ["file", "-t", "13", "-f", "4", "-k", key.hex(), "-r", str(rs), path]))
    for (what, want, _), res in zip(jobs, run_dcmtool(a, [j[2] for j in jobs])):
        got = dcm_out(res, 4)
        check(res.returncode == 0 and got == want, f"{what}: rc={res.returncode} got={got!r} want={want!r}")

    missing = os.path.join(a.data, "no-such-file")
    res = run([a.dcmtool, "file", "-t", "3", "-f", "4", missing])
    check(res.returncode == 3 and res.stdout == b"" and b"ZELFAM_STATOBJ_MB error : " in res.stderr,
          f"missing file: rc={res.returncode} {res.stderr[-300:]!r}")
    # a read that fails after the first piece: code 3, nothing printed, no leak
    env = dict(os.environ, ZEL_WIN_FAULTS="ReadFile=23@1")
    for t in ("3", "10"):
        res = subprocess.run([a.dcmtool, "file", "-t", t, "-f", "4", "-k", "6b", "-r", "1024",
                              os.path.join(a.data, "128k1")], capture_output=True, env=env)
        check(res.returncode == 3 and res.stdout == b"" and b"FamBarReadStandardData error : " in res.stderr,
              f"failing read type {t}: rc={res.returncode} {res.stderr[-300:]!r}")


def check_stream(a):
    jobs = []
    for name in FILES:
        path = os.path.join(a.data, name)
        data = open(path, "rb").read()
        for t, alg in STREAM.items():
            exp = expected_forms(alg, data, tool_digest(alg, path))
            for piece in (1, 63, 64, 65, 131072):
                if piece == 1 and len(data) > 200000:
                    continue  # one write per byte over the large file: see below
                jobs.append((f"stream {name} t{t} p{piece}", exp[1],
                             ["stream", "-t", str(t), "-f", "1", "-p", str(piece), path], 1))
            # every form, and reading between writes
            for form in range(6):
                jobs.append((f"stream {name} t{t} form {form}", exp[form],
                             ["stream", "-t", str(t), "-f", str(form), path], form))
            piece = 65 if len(data) < 200000 else 32771
            jobs.append((f"stream {name} t{t} read-write-read p{piece}", exp[4],
                         ["stream", "-t", str(t), "-f", "4", "-m", "-p", str(piece), path], 4))
    # one write per byte over a few MiB, on a few types
    path = os.path.join(a.data, "random")
    for t in (1, 3, 8, 10):
        exp = tool_digest(STREAM[t], path).hex().upper().encode()
        jobs.append((f"stream random t{t} p1", exp,
                     ["stream", "-t", str(t), "-f", "1", "-p", "1", path], 1))
    # type 0 counts only
    for form in range(6):
        jobs.append((f"stream type 0 form {form}", b"\nsize=131073" if form else b"size=131073",
                     ["stream", "-t", "0", "-f", str(form), "-s",
                      os.path.join(a.data, "128k1")], 1))
    results = run_dcmtool(a, [j[2] for j in jobs])
    for (what, exp, cmd, form), res in zip(jobs, results):
        got = dcm_out(res, form)
        check(res.returncode == 0 and got == exp,
              f"{what}: rc={res.returncode} got={got!r} want={exp!r} {res.stderr[-300:]!r}")
    # standard input
    res = run([a.dcmtool, "stream", "-t", "3", "-f", "4", "-"], stdin=open(os.path.join(a.data, "abc"), "rb"))
    check(res.stdout == hashlib.sha256(b"abc").hexdigest().encode() + b"\n", "stream from standard input")


RFC2202 = [  # (key, data) for MD5; SHA-1 uses 20-byte keys in cases 1, 3, 5
    (b"\x0b" * 16, b"Hi There"),
    (b"Jefe", b"what do ya want for nothing?"),
    (b"\xaa" * 16, b"\xdd" * 50),
    (bytes(range(1, 26)), b"\xcd" * 50),
    (b"\x0c" * 16, b"Test With Truncation"),
    (b"\xaa" * 80, b"Test Using Larger Than Block-Size Key - Hash Key First"),
    (b"\xaa" * 80, b"Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data"),
]
RFC4231 = [
    (b"\x0b" * 20, b"Hi There"),
    (b"Jefe", b"what do ya want for nothing?"),
    (b"\xaa" * 20, b"\xdd" * 50),
    (bytes(range(1, 26)), b"\xcd" * 50),
    (b"\x0c" * 20, b"Test With Truncation"),
    (b"\xaa" * 131, b"Test Using Larger Than Block-Size Key - Hash Key First"),
    (b"\xaa" * 131, b"This is a test using a larger than block-size key and a larger than block-size data."
                    b" The key needs to be hashed before being used by the HMAC algorithm."),
]
KNOWN = {  # a few published results, as a check on the oracles themselves
    ("md5", 1): "750c783e6ab0b503eaa86e310a5db738",
    ("sha1", 1): "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79",
    ("sha256", 1): "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843",
    ("sha512", 5): "80b24263c7c1a3ebb71493c1dd7be8b49b46d1f41b4aeec1121b013783f8f3526b56d037e05f2598"
                   "bd0fd2215d6a1e5295e64f73f63f0aec8b915a985d786598",
}


def keyed_job(a, t, key, data, tag):
    path = os.path.join(a.data, "hmac-" + tag)
    with open(path, "wb") as fh:
        fh.write(data)
    cmd = ["buf", "-t", str(t), "-f", "4"]
    if key:
        cmd += ["-k", key.hex()]
    return cmd + [path], path


def check_hmac_rfc(a):
    keyed = {"md5": 7, "sha1": 6, "sha224": 9, "sha256": 10, "sha384": 11, "sha512": 13}
    jobs = []
    for alg, t in keyed.items():
        cases = list(RFC2202 if alg in ("md5", "sha1") else RFC4231)
        if alg == "sha1":
            cases[0] = (b"\x0b" * 20, cases[0][1])
            cases[2] = (b"\xaa" * 20, cases[2][1])
            cases[4] = (b"\x0c" * 20, cases[4][1])
        cases.append((b"", b"message under an empty key"))
        cases.append((b"\x5a" * (BLOCK[alg] + 1), b"key one byte longer than the block"))
        cases.append((b"\x33" * BLOCK[alg], b"key exactly one block"))
        for i, (key, data) in enumerate(cases):
            cmd, path = keyed_job(a, t, key, data, f"{alg}-{i}")
            want_py = hmac.new(key, data, alg).hexdigest()
            want_ossl = tool_hmac(alg, key, path).hex()
            check(want_py == want_ossl, f"hmac oracles agree {alg} case {i}")
            if (alg, i) in KNOWN:
                check(want_py == KNOWN[(alg, i)], f"published HMAC {alg} case {i}")
            jobs.append((f"hmac {alg} case {i}", want_py, cmd))
    for (what, want, _), res in zip(jobs, run_dcmtool(a, [j[2] for j in jobs])):
        got = res.stdout.decode().strip()
        check(res.returncode == 0 and got == want, f"{what}: rc={res.returncode} got={got} want={want}")


def check_hmac_sha3(a):
    keyed = {"sha3_224": 19, "sha3_256": 20, "sha3_384": 21, "sha3_512": 22}
    big = open(os.path.join(a.data, "128k1"), "rb").read()
    keys = [b"", b"key", bytes(range(136)), bytes(range(200)), bytes(range(201)), b"\x42" * 300]
    jobs = []
    for alg, t in keyed.items():
        for i, key in enumerate(keys):
            for j, data in enumerate((b"abc", big)):
                cmd, _ = keyed_job(a, t, key, data, f"{alg}-{i}-{j}")
                want = hmac_b200(alg, key, data).hex()
                # the usual HMAC-SHA3 takes the rate as block length: another result
                other = hmac.new(key, data, alg).hexdigest()
                jobs.append((f"keyed {alg} key {len(key)}B data {len(data)}B", want, other, cmd))
    for (what, want, other, _), res in zip(jobs, run_dcmtool(a, [j[3] for j in jobs])):
        got = res.stdout.decode().strip()
        check(res.returncode == 0 and got == want, f"{what}: rc={res.returncode} got={got} want={want}")
        check(got != other, f"{what}: differs from the rate-based HMAC")


def check_zero(a):
    n = 67108864 if REDUCED else 629145600
    want = run(["sh", "-c", f"head -c {n} /dev/zero | sha256sum"]).stdout.decode().split()[0]
    res = run([a.dcmtool, "zero", "-t", "3", "-f", "4", "-n", str(n)])
    got = res.stdout.decode().strip()
    check(res.returncode == 0 and got == want, f"one write of {n} zero bytes: got={got} want={want}")


def check_exports(a):
    out = run(["nm", "-D", "--defined-only", a.lib]).stdout.decode()
    names = {line.split()[-1] for line in out.splitlines() if line.strip()}
    names -= {"_init", "_fini", "_edata", "_end", "__bss_start"}
    stray = [n for n in names if not re.fullmatch(r"DCMM?[A-Z]\w*|DMC_get_log_ctxt", n)]
    check(not stray, f"only the flat interface is exported: {stray}")
    wanted = {"DCMInitModule", "DCMCloseModule", "DCMGetModuleVersion", "DCMSetLogCb",
              "DCMSetLogLevel", "DCMResetWithDigestType", "DCMReset", "DCMWrite",
              "DCMGetCurrResult", "DCMGetDataSize", "DCMMemAlloc", "DCMMemRealloc",
              "DCMMemFree", "DCMMemUnmanage", "DCMMComputeBufferDigest", "DCMMComputeFileDigest", "DMC_get_log_ctxt"}
    check(wanted <= names, f"missing exports: {wanted - names}")


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--dcmtool")
    p.add_argument("--data")
    p.add_argument("--lib")
    p.add_argument("check")
    a = p.parse_args()
    c = a.check
    if c == "make-data":
        make_data(a)
    elif c.startswith("buf-") or c.startswith("file-") and c != "file-edges":
        mode, _, name = c.partition("-")
        check_oneshot(a, mode, name)
    elif c == "file-edges":
        check_file_edges(a)
    elif c == "stream":
        check_stream(a)
    elif c == "hmac-rfc":
        check_hmac_rfc(a)
    elif c == "hmac-sha3":
        check_hmac_sha3(a)
    elif c == "zero600m":
        check_zero(a)
    elif c == "exports":
        check_exports(a)
    else:
        p.error("unknown check " + c)
    print(f"{c}: {checks[0]} checks, {len(failures)} failure(s)")
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
