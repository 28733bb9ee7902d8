"""Browsing in the scenario model: each archiving platform may carry a tree
that the server lets its clients browse.

    "hosts": [{"H_NAME": "srv1", "H_NODE": 12, "H_HOST_TYPE": 1, "os_mask": 1,
               "browse": {"root": "/tmp/tree", "os_type": 1, "redirect": 13,
                          "listings": {"/big": {"rows": [{...}], "repeat": 100000}}}}]

- root: a directory the test made; it is read at request time with
  os.scandir and os.lstat, so the test may change it between requests.
- os_type: the "OS_TYPE" of the opening (1 Unix, 2 Windows; any other value
  is sent as it is). Paths are in the platform's form: OS type 2 writes
  "C:\\a\\b", every other "/a/b". Browse paths are opaque: "br:" and the path.
- redirect: the "NODE" the opening answers (default: the host's own node),
  to send the client to another platform.
- omit: out parameters the opening leaves out (["ROOT"]: a broken reply).
- listings: rows answered for the listing of a path instead of the tree
  (hostile rows): each row's columns as they are (a missing column is the
  unset cell), the whole list `repeat` times.

Rows carry TYPE (1 file, 2 directory, 4 link, 5 anything else), LIKE_DIR
(1 for a directory), BR_FULLPATH, BR_OSTATUS 0, LINK_TARGET (what readlink
gives, nil for no link), SIZE (lstat's for a file, 0 otherwise), MTIME
(st_mtime_ns // 1000: microseconds), ATTRIBUTES (0x10 directory, 0x1 no
write bit for the owner, 0x80 a file with neither), FAM_TYPE (1 file, 2
directory, 3 link, 4 anything else), GLOBAL_PATH ("global:" and the path).

Methods:

    br_open            "brType" (6 for a platform of host type 32, else 2: a
                       mismatch is an error of the request) and "node": BR_MASK,
                       BR_HD (a new handle), ROOT, ROOT_NODE, OS_TYPE, NAME,
                       NODE and the line "FIELD"; 17 for a node without a tree
    br_path_to_brpath  "hd", "path": BR_PATH; 17 for a path not in the form
    br_brpath_to_path  "hd", "brPath": PATH; 17 for a text that is no browse path
    br_stat_object     "hd", "fullPath": the row of the object ("stat_object");
                       17 when it does not exist
    br_chdir_ls        "hd", "path": the rows of the entries ("object"); 17
                       when the directory cannot be read
    br_close           "hd": the handle is closed; an unknown one is an error

Every method but br_open names a handle: an unknown or closed handle is an
error of the request. The summary line counts the handles opened and closed.
"""
import os
import stat as statmod

from . import scenario  # its parameter readers (the module imports this one first)

NOT_FOUND = 17
PREFIX = "br:"
COLUMNS = ("TYPE", "LIKE_DIR", "BR_FULLPATH", "BR_OSTATUS", "LINK_TARGET", "SIZE", "MTIME",
           "ATTRIBUTES", "FAM_TYPE", "GLOBAL_PATH")


class BrowseError(Exception):
    """A browse request that breaks the protocol (an error of the request)."""


def _scalar(params, name):
    return scenario._scalar(params, name)


class Tree:
    """One platform's tree, in its path form."""

    def __init__(self, desc):
        self.root = desc["root"]
        self.os_type = desc.get("os_type", 1)
        self.redirect = desc.get("redirect")
        self.listings = desc.get("listings", {})
        self.omit = set(desc.get("omit", []))

    @property
    def windows(self):
        return self.os_type == 2

    def top(self):
        return "C:\\" if self.windows else "/"

    def in_form(self, path):
        if path is None:
            return False
        if self.windows:
            return len(path) >= 3 and path[1] == ":" and path[2] == "\\" and path[0].isalpha()
        return path.startswith("/")

    def local(self, path):
        """The file of the test's directory that a platform path names."""
        rest = path[3:] if self.windows else path[1:]
        parts = [p for p in rest.replace("\\", "/").split("/") if p not in ("", ".")]
        if ".." in parts:
            return None
        return os.path.join(self.root, *parts) if parts else self.root

    def join(self, path, name):
        sep = "\\" if self.windows else "/"
        return path + name if path.endswith(sep) else path + sep + name

    def row(self, path, local):
        st = os.lstat(local)
        mode = st.st_mode
        target = None
        if statmod.S_ISDIR(mode):
            otype, ftype, size = 2, 2, 0
        elif statmod.S_ISLNK(mode):
            otype, ftype, size = 4, 3, 0
            target = os.readlink(local)
        elif statmod.S_ISREG(mode):
            otype, ftype, size = 1, 1, st.st_size
        else:
            otype, ftype, size = 5, 4, 0
        attributes = 0
        if ftype == 2:
            attributes |= 0x10
        if not mode & statmod.S_IWUSR:
            attributes |= 0x1
        if attributes == 0:
            attributes = 0x80
        return {"TYPE": otype, "LIKE_DIR": 1 if ftype == 2 else 0, "BR_FULLPATH": PREFIX + path,
                "BR_OSTATUS": 0, "LINK_TARGET": target, "SIZE": size,
                "MTIME": st.st_mtime_ns // 1000, "ATTRIBUTES": attributes, "FAM_TYPE": ftype,
                "GLOBAL_PATH": "global:" + path}


class BrowseModel:
    """The browse methods of the scenario (mixed into Scenario)."""

    def _init_browse(self):
        self.handles = {}      # handle -> host
        self.handles_opened = 0
        self.handles_closed = 0

    def browse_summary(self):
        return " handles opened=%d closed=%d" % (self.handles_opened, self.handles_closed)

    def _tree_of(self, host):
        desc = host.get("browse") if host else None
        return Tree(desc) if desc else None

    def _handle(self, params):
        hd = _scalar(params, "hd")
        with self.lock:
            host = self.handles.get(hd)
        if host is None:
            raise BrowseError("unknown browse handle %r" % hd)
        return hd, host, self._tree_of(host)

    def _rows_table(self, name, rows, params):
        columns = scenario._column_list(params, "BrLsObject") or list(COLUMNS)
        return self._table("BrLsObject", name, rows, columns)

    def _br_open(self, params):
        host = self._host_by_node(_scalar(params, "node"))
        tree = self._tree_of(host)
        if tree is None:
            return {"retcode": NOT_FOUND}
        want = "6" if str(host.get("H_HOST_TYPE")) == "32" else "2"
        if _scalar(params, "brType") != want:
            raise BrowseError("brType %s for host type %s" % (_scalar(params, "brType"),
                                                               host.get("H_HOST_TYPE")))
        with self.lock:
            self.handles_opened += 1
            hd = "hd-%s-%d" % (host.get("H_NODE"), self.handles_opened)
            self.handles[hd] = host
        node = tree.redirect if tree.redirect is not None else host.get("H_NODE")
        out = [["BR_MASK", "xsd:long", "3"], ["BR_HD", "xsd:string", hd],
               ["ROOT", "xsd:string", PREFIX + tree.top()], ["ROOT_NODE", "xsd:long", "1"],
               ["OS_TYPE", "xsd:int", str(tree.os_type)],
               ["NAME", "xsd:string", str(host.get("H_NAME"))], ["NODE", "xsd:long", str(node)]]
        return {"out": [o for o in out if o[0] not in tree.omit],
                "tables": [{"name": "FIELD", "columns": ["0", "1"],
                            "types": ["xsd:string", "xsd:string"], "rows": [["NAME", "SIZE"]]}]}

    def _br_close(self, params):
        hd = _scalar(params, "hd")
        with self.lock:
            if hd not in self.handles:
                raise BrowseError("br_close of unknown handle %r" % hd)
            del self.handles[hd]
            self.handles_closed += 1
        return {}

    def _br_path_to_brpath(self, params):
        _, _, tree = self._handle(params)
        path = _scalar(params, "path")
        if not tree.in_form(path):
            return {"retcode": NOT_FOUND}
        return {"out": [["BR_PATH", "xsd:string", PREFIX + path]]}

    def _br_brpath_to_path(self, params):
        self._handle(params)
        text = _scalar(params, "brPath")
        if text is None or not text.startswith(PREFIX):
            return {"retcode": NOT_FOUND}
        return {"out": [["PATH", "xsd:string", text[len(PREFIX):]]]}

    def _platform_path(self, tree, text):
        if text is None or not text.startswith(PREFIX) or not tree.in_form(text[len(PREFIX):]):
            return None, None
        path = text[len(PREFIX):]
        return path, tree.local(path)

    def _br_stat_object(self, params):
        _, _, tree = self._handle(params)
        path, local = self._platform_path(tree, _scalar(params, "fullPath"))
        try:
            row = tree.row(path, local) if local else None
        except OSError:
            row = None
        if row is None:
            return {"retcode": NOT_FOUND}
        return {"tables": [self._rows_table("stat_object", [row], params)]}

    def _br_chdir_ls(self, params):
        _, _, tree = self._handle(params)
        path, local = self._platform_path(tree, _scalar(params, "path"))
        if path is None:
            return {"retcode": NOT_FOUND}
        canned = tree.listings.get(path)
        if canned is not None:
            rows = list(canned.get("rows", [])) * int(canned.get("repeat", 1))
            return {"tables": [self._rows_table("object", rows, params)]}
        try:
            with os.scandir(local) as it:
                names = [e.name for e in it]
            rows = [tree.row(tree.join(path, n), os.path.join(local, n)) for n in names]
        except OSError:
            return {"retcode": NOT_FOUND}
        return {"tables": [self._rows_table("object", rows, params)]}
