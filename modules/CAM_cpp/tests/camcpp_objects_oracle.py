#!/usr/bin/env python3
"""Archived objects and object lists through zelcamcpp_probe against the test
SOAP server playing a scenario: the archives of scenarios/archives.json and
the object tree of "Demo" made from a directory this test writes, with
os.lstat, the journal and xmllint as the oracles.

  table    a table of cases: a scenario change, a probe command, the lines
           it must print (in order) and the requests the server must receive
           after the connection; every saved request passes xmllint --noout
  tree     the listing of the root and of /docs beside os.lstat of the
           directory: names, types, sizes, modification times
  hostile  listing rows without a name, a folder of 100,000 children, a name
           of 100,000 bytes (fewer children under the sanitizers)

Uses the storage oracle's test server and probe runner.
"""
import json
import os
import re
import stat
import sys

import camcpp_server_oracle as base
import camcpp_storage_oracle as storage
from camcpp_server_oracle import expect, param
from camcpp_storage_oracle import columns, entries, refuse, xmllint

HERE = os.path.dirname(os.path.abspath(__file__))
REDUCED = False
BCK = 1700000000
CAPS = ["get_capacity_value"] * 2 + ["get_regex_capacity_value"] * 4
ARCHIVE = ["get_archive_info"] + CAPS
OBJECT_COLUMNS = ["O_NAME", "O_LIKE_DIR", "A_NODE", "O_TYPE", "P_NODE", "O_NODE", "I_OS_SIZE", "I_BCK_DATE",
                  "I_OS_MTIME", "I_NODE"]
INSTANCE_COLUMNS = ["I_OS_GROUP_OWNER", "I_OS_USER_OWNER", "I_OS_SIZE", "I_OS_ATIME", "I_BCK_DATE", "U_NODE",
                    "I_OS_CTIME", "J_NODE", "I_STAMPS", "I_OS_MTIME", "I_NODE", "I_HSM_CHECKSUM", "O_NODE",
                    "I_SRC_FULL_PATH", "I_NET_FULL_PATH", "I_SRC_NET_FULL_PATH", "I_DIGEST_KEY_Type",
                    "I_DIGEST_KEY_Hash", "APR_TYPE", "I_SYMLINK_TARGET", "I_TYPE"]
# The objects given beside the directory's, with fixed nodes.
GIVEN = [{"O_NODE": 900, "O_NAME": "Given", "O_TYPE": 1, "O_LIKE_DIR": 0, "P_NODE": 13},
         {"O_NODE": 901, "O_NAME": "Folder", "O_TYPE": 3, "O_LIKE_DIR": 1, "P_NODE": 13},
         {"O_NODE": 902, "O_NAME": "Empty", "O_TYPE": 3, "O_LIKE_DIR": 1, "P_NODE": 13},
         {"O_NODE": 903, "O_NAME": "Shared", "O_TYPE": 3, "O_LIKE_DIR": 1, "P_NODE": 13}]
INSTANCES = [{"I_NODE": 950, "O_NODE": 900, "I_OS_SIZE": 7, "I_BCK_DATE": 5, "I_OS_MTIME": 6},
             {"I_NODE": 951, "O_NODE": 901, "I_OS_SIZE": 999, "I_BCK_DATE": 5, "I_OS_MTIME": 6}]
TREE = None


def make_tree(work):
    """The directory of the archive: text files of several sizes, one named
    "it's.TXT", a sub-directory docs and a symbolic link."""
    tree = os.path.join(work, "tree")
    os.makedirs(os.path.join(tree, "docs"))
    for name, size in (("a.txt", 150), ("b.TXT", 50), ("it's.TXT", 120), ("docs/readme.md", 10)):
        with open(os.path.join(tree, name), "w") as f:
            f.write("x" * size)
    os.symlink("a.txt", os.path.join(tree, "link"))
    return tree


def model(edit=None):
    m = json.load(open(os.path.join(HERE, "scenarios", "archives.json")))
    m["archive_trees"] = [{"A_NODE": 12, "dir": TREE, "bck_date": BCK, "objects": [dict(o) for o in GIVEN]}]
    m["object_instances"] = [dict(i) for i in INSTANCES]
    if edit:
        edit(m)
    return m


def run(work, edit, args):
    """(probe output, requests after the connection, journal, saved files)."""
    return storage.run_model(work, model(edit), args)


def add(*objects):
    return lambda m: m["archive_trees"][0]["objects"].extend(objects)


FOLDER_A = {"O_NODE": 904, "O_NAME": "a", "O_TYPE": 3, "O_LIKE_DIR": 1, "P_NODE": 13}

GOBP = "get_onode_by_path"
GOI = "get_object_info"
ROOT = ARCHIVE + [GOBP]
AT_ROOT = r"^at / node=13$"


def value(entry, name):
    p = param(entry, name)
    return None if p is None or len(p) < 3 else p[2]


def record(entry):
    for p in entry["params"]:
        if p[0] == "table":
            return {name: (None if cells == "nil" else cells[0]) for name, (_, cells) in zip(p[1], p[3])}
    return {}


def paths_asked(journal):
    return [value(e, "objPath") for e in entries(journal, GOBP)]


def journal_checks(name, journal):
    if name == "ls-root":
        e = entries(journal, GOBP)[0]
        expect((value(e, "objPath"), value(e, "aNode")) == ("/", "12"), "ls-root: %s" % e["params"])
        e = entries(journal, "ls")[0]
        expect(value(e, "oNode") == "13", "ls-root: the node %s" % value(e, "oNode"))
        expect(columns(e) == OBJECT_COLUMNS, "ls-root: the columns %s" % columns(e))
        for nil in ("objectName", "isLikeDir", "old_filters"):
            expect(param(e, nil) is not None and param(e, nil)[1] == "nil", "ls-root: %s %s" % (nil, param(e, nil)))
    if name == "cd":
        expect(paths_asked(journal) == ["/", "/docs"], "cd: the paths %s" % paths_asked(journal))
        e = entries(journal, GOI)[0]
        expect(columns(e) == OBJECT_COLUMNS, "cd: the columns %s" % columns(e))
    if name == "cd-dots":
        expect(paths_asked(journal) == ["/", "/docs", "/docs", "/"], "cd-dots: %s" % paths_asked(journal))
    if name == "instances":
        e = entries(journal, "get_instance_list")[0]
        expect(columns(e) == INSTANCE_COLUMNS, "instances: the columns %s" % columns(e))
        expect(columns(entries(journal, "get_instance_info")[0]) == INSTANCE_COLUMNS, "instances: info columns")
    if name == "treestat":
        e = entries(journal, "calc_tree_volume_by_onode")[0]
        expect(value(e, "PNode") == "13" and param(e, "QRCTime")[1] == "nil", "treestat: %s" % e["params"])
    if name == "mkdir-p":
        e = entries(journal, "create_object_recursive")[0]
        expect((value(e, "pNode"), value(e, "path_rel")) == ("13", "a/b"), "mkdir-p: %s" % e["params"])
        expect(paths_asked(journal) == ["/", "/a/b"], "mkdir-p: then %s" % paths_asked(journal))
    if name == "mkdir-dot":
        e = entries(journal, "create_object_recursive")[0]
        expect(value(e, "path_rel") == "a", "mkdir-dot: %s" % value(e, "path_rel"))
    if name == "mkdir":
        e = entries(journal, "create_folder")[0]
        expect((value(e, "pNode"), value(e, "name"), value(e, "bundleType")) == ("13", "New", "0"),
               "mkdir: %s" % e["params"])
    if name == "bundle-r":
        made = [(value(e, "pNode"), value(e, "name"), value(e, "bundleType")) for e in entries(journal, "create_folder")]
        expect(len(made) == 2 and made[0] == ("904", "b", "4") and made[1][1:] == ("c", "4") and made[1][0] != "904",
               "bundle-r: the folders %s" % made)
        expect(paths_asked(journal) == ["/", "/a", "/a/b", "/a/b", "/a/b/c", "/a/b/c", "/a/b/c"],
               "bundle-r: the paths %s" % paths_asked(journal))
    if name == "bundle-relative":
        e = entries(journal, "create_folder")[0]
        expect((value(e, "pNode"), value(e, "name")) == ("13", "b"), "bundle-relative: %s" % e["params"])
    if name == "bundle-start":
        expect(paths_asked(journal)[-1] == "/docs", "bundle-start: back on %s" % paths_asked(journal))
    if name == "bundle-slash":
        e = entries(journal, "create_folder")[0]
        expect(value(e, "name") == "x" and value(e, "bundleType") == "2", "bundle-slash: %s" % e["params"])
        expect(paths_asked(journal) == ["/docs", "/docs", "/docs"], "bundle-slash: %s" % paths_asked(journal))
    if name == "ln":
        e = entries(journal, "create_object_link")[0]
        expect(value(e, "oNode") == "903", "ln: %s" % e["params"])
    if name == "ln-node":
        links = entries(journal, "create_object_link")
        expect(len(links) == 2 and all(value(e, "oNode") == "900" for e in links), "ln-node: %d" % len(links))
    if name in ("mv", "mvobj"):
        e = entries(journal, "update_object")[0]
        expect(columns(e) == ["O_NODE", "O_NAME", "P_NODE", "P_NODE_old"], "%s: the attributes %s" % (name, columns(e)))
        r = record(e)
        expect(list(r) == ["O_NODE", "O_NAME", "P_NODE", "P_NODE_old"] and r["O_NAME"] == "b.TXT"
               and r["P_NODE_old"] == "13" and r["P_NODE"] not in ("13", None), "%s: the record %s" % (name, r))
    if name == "rename":
        e = entries(journal, "update_object")[0]
        r = record(e)
        expect(columns(e) == ["O_NAME"] and list(r) == ["O_NAME", "O_NODE"] and r["O_NAME"] == "c.txt",
               "rename: %s %s" % (columns(e), r))
    if name == "rm":
        e = entries(journal, "delete_object")[0]
        expect(value(e, "pNode") == "13", "rm: %s" % e["params"])


def denied(where):
    return [r"^error ArchiveObject::%s\(\): Permission denied$" % where, r"^thrown CamRetCode 1$"]


# name, scenario change, probe arguments, lines printed (regular
# expressions, in order), requests after the connection (None: unchecked)
CASES = [
    ("ls-root", add({"O_NODE": 905, "O_NAME": "DOCS", "O_TYPE": 3, "O_LIKE_DIR": 1, "P_NODE": 13}),
     ["obj", "Demo", "ls"],
     [AT_ROOT, r"^/DOCS node=905 type=3 size=0 ", r"^/Folder node=901 type=3 size=0 mtime=6 bck=5 dir=1$",
      r"^/Given node=900 type=1 size=7 mtime=6 bck=5 dir=0$", r"^/a\.txt node=\d+ type=1 size=150 ",
      r"^/docs node=\d+ type=2 ", r"^/link node=\d+ type=4 ", r"^count 10$"],
     ROOT + ["ls"]),
    ("ls-docs", None, ["obj", "Demo", "/docs", "ls"],
     [r"^at /docs node=\d+$", r"^/docs/readme\.md node=\d+ type=1 size=10 mtime=\d+ bck=%d dir=0$" % BCK,
      r"^count 1$"], ARCHIVE + [GOBP, GOI, "ls"]),
    ("ls-refused", refuse("ls"), ["obj", "Demo", "ls"],
     [r"^error ArchiveObject::ls\(\): Can't get object list$", r"^thrown CamRetCode 42$", r"^last-error 0 42$"],
     ROOT + ["ls"]),
    ("root-refused", refuse(GOBP), ["obj", "Demo", "ls"],
     [r"^debug Archive::getRootObject\(\)$", r"^error Archive::_getONodeByPath\(\): Can't get O_NODE from path$",
      r"^thrown CamRetCode 42$", r"^last-error 0 42$"], ROOT),
    ("stat-root", None, ["obj", "Demo", "stat"],
     [r"^parent 0$", r"^likedir 1$", r"^path /$", r"^archive 12$", r"^node 13$", r"^name Demo$", r"^type 0$",
      r"^search 0$", r"^root 1$", r"^size 0$", r"^relative $", r"^updated null$",
      r'^ArchiveObject\( PATH\[/\] A_NODE=12 O_TYPE=0 O_NODE=13 O_NAME="Demo" \)$'], ROOT),
    ("cd", None, ["obj", "Demo", "cd", "docs", "stat"],
     [r"^at /docs node=\d+$", r"^parent 13$", r"^path /docs$", r"^name docs$", r"^type 2$", r"^root 0$",
      r"^backup %d$" % BCK, r"^updated \d+$"], ROOT + [GOBP, GOI]),
    ("cd-date", None, ["obj", "Demo", "cd", "/docs", "1234", "stat"], [r"^at /docs ", r"^backup 1234$"],
     ROOT + [GOBP, GOI]),
    ("cd-dots", None, ["obj", "Demo", "cd", "docs", "cd", ".", "cd", "..", "stat"],
     [r"^at /docs ", r"^at /docs ", AT_ROOT, r"^root 1$|^root 0$"], ROOT + [GOBP, GOI] * 3),
    ("cd-missing", None, ["obj", "Demo", "cd", "/x", "stat"],
     [r"^error ArchiveObject::_getONodeByPath\(\): Can't get O_NODE by path for \(/x\)$",
      r"^thrown CamRetCode 42$", r"^last-error 0 17$", r"^path /x$", r"^node 13$"], ROOT + [GOBP]),
    ("cd-info-refused", refuse(GOI), ["obj", "Demo", "cd", "docs"],
     [r"^error ArchiveObject::_getObjectStat\(\): Can't get object info$", r"^thrown CamRetCode 42$"],
     ROOT + [GOBP, GOI]),
    ("get-object-missing", None, ["obj", "Demo", "/nope", "ls"],
     [r"^debug Archive::getObject\(\)$", r"Can't get O_NODE by path for \(/nope\)$", r"^thrown CamRetCode 42$"],
     ARCHIVE + [GOBP]),
    ("folder-size", None, ["obj", "Demo", "/Folder", "stat"], [r"^type 3$", r"^size 0$"], ARCHIVE + [GOBP, GOI]),
    ("instances", None, ["obj", "Demo", "/Given", "instances", "recent", "duration"],
     [r"^instances 1$", r"^instance 950 size=7$", r"^recent 950 size=7$", r"^duration \d+$"],
     ARCHIVE + [GOBP, GOI, "get_instance_list", "get_instance_info", "get_instance_info",
                "get_criterion_object_list"]),
    ("no-instance", None, ["obj", "Demo", "/Empty", "recent", "duration", "info"],
     [r"^error ArchiveObject::getMostRecentInstance\(\): No instance on object$", r"^recent null$",
      r"^duration 0$", r"^error ArchiveObject::getInstanceInfo\(\): No I_NODE set$", r"^thrown CamRetCode 13$"],
     ARCHIVE + [GOBP, GOI, "get_instance_list", "get_instance_list"]),
    ("instances-refused", refuse("get_instance_list"), ["obj", "Demo", "/Empty", "instances"],
     [r"^error ArchiveObject::getInstanceList\(\): Can't get instance list$", r"^thrown CamRetCode 42$"],
     ARCHIVE + [GOBP, GOI, "get_instance_list"]),
    ("media", lambda m: m["media"][0].update(objects=[900]), ["obj", "Demo", "/Given", "media"],
     [r"^media 1$", r"^medium T1$"], None),
    ("treestat", lambda m: m.update(tree_volumes=[{"O_NODE": 13, "QRCTime": None, "VOL": 10, "NBDIR": 1,
                                                   "NBFILES": 2}]),
     ["obj", "Demo", "treestat"], [r"^treestat vol=10 dirs=1 files=2$"], ROOT + ["calc_tree_volume_by_onode"]),
    ("treestat-refused", None, ["obj", "Demo", "treestat"],
     [r"^error ArchiveObject::getTreeStat\(\): Error on CAMCalcTreeVolumeByOnode\(\)$", r"^thrown CamRetCode 42$"],
     ROOT + ["calc_tree_volume_by_onode"]),
    ("lookup", None, ["obj", "Demo", "/docs", "lookup", "README.MD", "icase", "lookup", "README.MD"],
     [r"^exists 1$", r"^found /docs/readme\.md node=\d+$", r"^exists 0$",
      r"^error ArchiveObjectList::getObject\(\): Can't find object$", r"^thrown CamRetCode 5$"],
     ARCHIVE + [GOBP, GOI, "ls", "ls"]),
    ("lookup-null", None, ["obj", "Demo", "lookup", "--null"], [r"^exists 0$", r"^thrown CamRetCode 13$"],
     ROOT + ["ls"]),
    ("index", None, ["obj", "Demo", "/docs", "index", "0", "index", "1"],
     [r"^index /docs/readme\.md node=\d+$", r"^index null$"], ARCHIVE + [GOBP, GOI, "ls", "ls"]),
    ("mkdir-p", None, ["obj", "Demo", "mkdir", "-p", "./a/b", "enter", "ls"],
     [r"^at /a/b node=\d+$", r"^count 0$"], ROOT + ["create_object_recursive", GOBP, GOI, "ls"]),
    ("mkdir-dot", None, ["obj", "Demo", "mkdir", "-p", ".a"], [AT_ROOT, AT_ROOT], ROOT + ["create_object_recursive"]),
    ("mkdir-null", None, ["obj", "Demo", "mkdir", "--null"],
     [r"^error ArchiveObject::createFolder\(\): Parameter error$", r"^thrown CamRetCode 13$"], ROOT),
    ("mkdir-p-refused", refuse("create_object_recursive"), ["obj", "Demo", "mkdir", "-p", "a/b"],
     [r"^error ArchiveObject::createFolder\(\): Creation failed$", r"^thrown CamRetCode 42$"],
     ROOT + ["create_object_recursive"]),
    ("mkdir", None, ["obj", "Demo", "mkdir", "New", "ls"], [AT_ROOT, AT_ROOT, r"^/New node=\d+ type=3 size=0 "],
     ROOT + ["create_folder", GOBP, GOI, "ls"]),
    ("mkdir-exists", None, ["obj", "Demo", "mkdir", "docs"], [AT_ROOT, AT_ROOT], ROOT + ["create_folder", GOBP, GOI]),
    ("mkdir-refused", refuse("create_folder"), ["obj", "Demo", "mkdir", "New"],
     [r"^error ArchiveObject::_createFolder\(\): Can't create folder$", r"^thrown CamRetCode 42$"],
     ROOT + ["create_folder"]),
    ("bundle-r", add(FOLDER_A), ["obj", "Demo", "bundle", "/a/b/c", "4", "-r", "enter", "stat"],
     [r"^at /a/b/c node=\d+$", r"^parent (?!904)\d+$", r"^type 3$"],
     ROOT + [GOBP, GOI, GOBP, "create_folder", GOBP, GOI, GOBP, "create_folder", GOBP, GOI, GOBP, GOI]),
    ("bundle-start", add(FOLDER_A), ["obj", "Demo", "/docs", "bundle", "/a/b", "1", "-r"], [r"^at /docs node="],
     None),
    ("bundle-relative", None, ["obj", "Demo", "bundle", "a/b", "4", "-r", "enter"],
     [r"^error ArchiveObject::_getONodeByPath\(\): Can't get O_NODE by path for \(/b/a/b\)$",
      r"^thrown CamRetCode 42$"],
     ROOT + [GOBP, "create_folder", GOBP, GOI, GOBP]),
    ("bundle-one-piece", None, ["obj", "Demo", "bundle", "x", "4", "-r"], [AT_ROOT, AT_ROOT], ROOT + [GOBP, GOI]),
    ("bundle-refused", refuse(GOBP, skip=1), ["obj", "Demo", "bundle", "/a/b", "4", "-r"],
     [r"^error ArchiveObject::_getONodeByPath\(\): Can't get O_NODE by path for \(/a\)$",
      r"^error ArchiveObject::createBundle\(\): Can't create bundle$", r"^thrown CamRetCode 42$",
      r"^last-error 0 42$"], ROOT + [GOBP]),
    ("bundle-slash", None, ["obj", "Demo", "/docs", "bundle", "/x", "2"], [r"^at /docs node="],
     ARCHIVE + [GOBP, GOI, GOBP, GOI, "create_folder", GOBP, GOI]),
    ("ln", None, ["obj", "Demo", "/docs", "ln", "/Shared", "ls"], [r"^linked$", r"^/docs/Shared node=903 "],
     ARCHIVE + [GOBP, GOI, GOBP, GOI, "create_object_link", "ls"]),
    ("ln-file", None, ["obj", "Demo", "/docs", "ln", "/Given"],
     [r"^error ArchiveObject::createObjectLink\(\): Object isn't a directory$", r"^thrown CamRetCode 13$"],
     ARCHIVE + [GOBP, GOI, GOBP, GOI]),
    ("ln-node", None, ["obj", "Demo", "/docs", "ln", "-n", "900", "ln", "-n", "900"], [r"^linked$", r"^linked$"],
     ARCHIVE + [GOBP, GOI, "create_object_link", "create_object_link"]),
    ("ln-refused", refuse("create_object_link"), ["obj", "Demo", "/docs", "ln", "-n", "900"],
     [r"^error ArchiveObject::createObjectLink\(\): Can't create object link$", r"^thrown CamRetCode 42$"], None),
    ("mv", None, ["obj", "Demo", "/b.TXT", "mv", "/docs", "stat"], [r"^at /docs/b\.TXT node=\d+$", r"^name b\.TXT$"],
     ARCHIVE + [GOBP, GOI, GOBP, GOBP, GOI, "update_object", GOBP, GOI]),
    ("mv-root", None, ["obj", "Demo", "/docs/readme.md", "mv", "/"], [r"^at /readme\.md node=\d+$"], None),
    ("mv-file", None, ["obj", "Demo", "/b.TXT", "mv", "/a.txt"],
     [r"^error ArchiveObject::moveTo\(\): Destination is not a directory$", r"^thrown CamRetCode 13$"],
     ARCHIVE + [GOBP, GOI, GOBP, GOBP, GOI]),
    ("mv-refused", refuse("update_object"), ["obj", "Demo", "/b.TXT", "mv", "/docs"],
     [r"^error ArchiveObject::moveTo\(\): Can't move object$", r"^thrown CamRetCode 42$"], None),
    ("mvobj", None, ["obj", "Demo", "/b.TXT", "mvobj", "/docs"], [r"^at /docs/b\.TXT node=\d+$"],
     ARCHIVE + [GOBP, GOI, GOBP, GOI, "update_object", GOBP, GOI]),
    ("rename", None, ["obj", "Demo", "/b.TXT", "rename", "c.txt", "stat", "cd", "/c.txt"],
     [r"^renamed c\.txt at /b\.TXT$", r"^path /b\.TXT$", r"^name c\.txt$", r"^at /c\.txt node="],
     ARCHIVE + [GOBP, GOI, "update_object", GOBP, GOI]),
    ("rename-refused", refuse("update_object"), ["obj", "Demo", "/b.TXT", "rename", "c.txt"],
     [r"^error ArchiveObject::move\(\): Can't move object$", r"^thrown CamRetCode 42$"], None),
    ("rm", None, ["obj", "Demo", "/b.TXT", "rm", "stat", "treestat", "ls", "cd", "/a.txt", "stat"],
     [r"^removed$", r"^parent 13$", r"^likedir 0$"] + denied("getFullPath") + denied("getObjectNode") +
     denied("ls") + [r"^at /a\.txt node=", r"^path /a\.txt$"],
     ARCHIVE + [GOBP, GOI, "delete_object", GOBP, GOI]),
    ("rm-refused", refuse("delete_object"), ["obj", "Demo", "/b.TXT", "rm"],
     [r"^error ArchiveObject::removeFromArchive\(\): Delete failed$", r"^thrown CamRetCode 42$"], None),
    ("rm-root", None, ["obj", "Demo", "rm"],
     [r"^error ArchiveObject::removeFromArchive\(\): Delete failed$", r"^thrown CamRetCode 13$"], ROOT),
]


def check_table(work):
    for name, edit, args, lines, methods in CASES:
        out, got, journal, saved = run(work, edit, args)
        at = 0
        printed = out.split("\n")
        for pattern in lines:
            while at < len(printed) and not re.search(pattern, printed[at]):
                at += 1
            expect(at < len(printed), "%s: %r not printed in order:\n%s" % (name, pattern, out[-2500:]))
            at = min(at + 1, len(printed))
        if methods is not None:
            expect(got == methods, "%s: requests %s, not %s" % (name, got, methods))
        journal_checks(name, journal)
        xmllint(saved)
    print("table: %d cases" % len(CASES))


LINE = re.compile(r"^(/\S*) node=(\d+) type=(\d+) size=(\d+) mtime=(\S+) bck=(\d+) dir=(\d)$")


def check_tree(work):
    kinds = 0
    for folder in ("", "/docs"):
        args = ["obj", "Demo"] + ([folder] if folder else []) + ["ls"]
        out, _, _, _ = run(work, lambda m: m["archive_trees"][0].update(objects=[]), args)
        seen = {}
        for line in out.split("\n"):
            m = LINE.match(line)
            if m:
                seen[m.group(1)] = m
        names = sorted(os.listdir(os.path.join(TREE, folder.lstrip("/"))), key=lambda n: n.encode())
        expect(list(seen) == [folder + "/" + n for n in names], "tree %s: %s, not %s" % (folder, list(seen), names))
        for n in names:
            m = seen.get(folder + "/" + n)
            if m is None:
                continue
            st = os.lstat(os.path.join(TREE, folder.lstrip("/"), n))
            kind = 2 if stat.S_ISDIR(st.st_mode) else 4 if stat.S_ISLNK(st.st_mode) else 1
            kinds |= 1 << kind
            got = (int(m.group(3)), int(m.group(4)), m.group(5), int(m.group(6)), int(m.group(7)))
            want = (kind, st.st_size, str(int(st.st_mtime)), BCK, 1 if kind == 2 else 0)
            expect(got == want, "tree %s/%s: %s, lstat %s" % (folder, n, got, want))
    expect(kinds == (1 << 1) | (1 << 2) | (1 << 4), "tree: files, directories and links all seen")
    print("tree: the root and /docs beside os.lstat")


def check_hostile(work):
    n = 10000 if REDUCED else 100000
    long_name = "n" * 100000

    def edit(m):
        bulk = [{"O_NODE": 5000 + i, "O_NAME": "f%06d" % i, "O_TYPE": 1, "O_LIKE_DIR": 0, "P_NODE": 906}
                for i in range(n)]
        m["archive_trees"][0]["objects"] = [
            {"O_NODE": 906, "O_NAME": "Bulk", "O_TYPE": 3, "O_LIKE_DIR": 1, "P_NODE": 13},
            {"O_NODE": 907, "O_NAME": None, "O_TYPE": 1, "O_LIKE_DIR": 0, "P_NODE": 13},
            {"O_NODE": 908, "O_NAME": long_name, "O_TYPE": 1, "O_LIKE_DIR": 0, "P_NODE": 13}] + bulk

    out, got, _, _ = run(work, edit, ["obj", "Demo", "ls", "lookup", "x", "icase", "index", "0"])
    expect(re.search(r"^/ node=907 type=1 ", out, re.M) is not None, "hostile: the row without a name:\n" + out[-600:])
    expect(re.search(r"^/%s node=908 " % long_name, out, re.M) is not None, "hostile: the long name")
    expect(re.search(r"^exists 0$", out, re.M) is not None and re.search(r"^thrown CamRetCode 5$", out, re.M),
           "hostile: a look-up over a nameless row")
    out, got, _, _ = run(work, edit, ["obj", "Demo", "/Bulk", "ls"])
    expect(re.search(r"^count %d$" % n, out, re.M) is not None, "hostile: %d children" % n)
    expect(re.search(r"^/Bulk/f%06d node=%d " % (n - 1, 5000 + n - 1), out, re.M) is not None, "hostile: the last")
    print("hostile: a nameless row, a name of 100,000 bytes, %d children" % n)


CHECKS = {"table": check_table, "tree": check_tree, "hostile": check_hostile}


def prepare(args, work):
    global REDUCED, TREE
    REDUCED = args.reduced
    TREE = make_tree(work)


def main():
    return base.run_checks(CHECKS, "camcpp-objects-", prepare=prepare)


if __name__ == "__main__":
    sys.exit(main())
