"""Reduced case tables for the sanitizer passes.

A sanitized program runs five to ten times slower than the release one, and
the sanitizer passes are most of `make test`'s time. The sanitizer builds
(ZEL_REDUCED_TABLES, on with ZEL_SANITIZE) set ZEL_REDUCED=1 in the
environment of every zel_oracle test; a case table then runs a
representative subset of its rows: every distinct code path and error path
of the programs under test once, and every row that makes them free memory
on an error path. Release runs every row, so no behaviour goes unchecked.

A table names the rows the sanitizer pass leaves out, each with the row it
keeps that takes the same paths (a row differing only in a value the same
code compares, or a repetition of a kept row with other data):

    sys.path.insert(0, <source>/tools); import reduced
    SAME_PATHS = {"row left out": "kept row taking its paths", ...}
    table = reduced.rows(table, SAME_PATHS)

A name in SAME_PATHS that is not in the table, or a row it names that is
itself left out or missing, is an error in every build: a renamed row cannot
silently drop out of the sanitizer pass, nor stay in it unnoticed.
"""
import os
import sys


def on():
    """True in the sanitizer passes (ZEL_REDUCED=1 in the environment)."""
    return os.environ.get("ZEL_REDUCED") == "1"


def rows(table, same_paths, name=lambda row: row["name"]):
    """The rows of `table` to run: all of them, or under ZEL_REDUCED those
    not named in `same_paths` (a dict: left-out row's name -> kept row's
    name). Says on stdout how many rows run."""
    names = [name(r) for r in table]
    known = set(names)
    for left, kept in same_paths.items():
        if left not in known:
            raise ValueError("reduced table: no row %r to leave out" % left)
        if kept not in known or kept in same_paths:
            raise ValueError("reduced table: row %r, which %r stands for, is not run" % (kept, left))
    if not on():
        return list(table)
    kept_rows = [r for r, n in zip(table, names) if n not in same_paths]
    print("reduced table (ZEL_REDUCED=1): %d of %d rows; the rest take the same paths as kept rows"
          % (len(kept_rows), len(table)))
    sys.stdout.flush()
    return kept_rows


def moments(steps):
    """The steps of a run of like steps that a test stops at in turn (the
    k-th call of a kind killed, failed, ...): all of them, or under
    ZEL_REDUCED the first two, the middle one and the last three, where
    what comes before or after the stop differs in kind (the first blocks,
    the last data block, the writes that end the run). Says on stdout how
    many run."""
    steps = list(steps)
    if not on() or len(steps) <= 6:
        return steps
    kept = steps[:2] + [steps[len(steps) // 2]] + steps[-3:]
    print("reduced moments (ZEL_REDUCED=1): %d of %d" % (len(kept), len(steps)))
    sys.stdout.flush()
    return kept
