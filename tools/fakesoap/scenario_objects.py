"""The archived objects of a scenario (see scenario.py): the object tree of
each archive, browsed and changed by path and by node.

    {"archive_trees": [{"A_NODE": 12, "root": 13, "dir": "/tmp/t",
                        "bck_date": 1700000000,
                        "objects": [{"O_NODE": 20, "O_NAME": "docs", "O_TYPE": 3,
                                     "O_LIKE_DIR": 1, "P_NODE": 13,
                                     "O_BUNDLE_TYPE": 0}],
                        "links": [{"O_NODE": 20, "P_NODE": 21}]}]}

- archive_trees: one tree per archive ("A_NODE"). "root" is the node of
  its root object "/" (default: the archive's "O_NODE"), of type 0 and like
  a directory. "objects" are CAMStr_Object columns; each object's current
  instance is the last of the "object_instances" (scenario_storage.py)
  with its "O_NODE", whose columns (I_NODE, I_OS_SIZE, I_BCK_DATE,
  I_OS_MTIME, ...) its rows carry. "links" list an object a second time
  below another parent.
- "dir": the tree also holds a directory of the test's own, read once when
  the scenario loads (tree_from_directory): in name order, each directory
  of type 2 and like a directory, each symbolic link of type 4, anything
  else of type 1; each entry gets one instance with the os.lstat size and
  times (the backup date "bck_date", default the modification time). New
  nodes come after every node of the model, in the order of the walk.

Methods (an unknown node or archive: 17; only the columns asked come back):

    get_onode_by_path   "objPath" (pieces between "/", empty pieces
                        skipped), "aNode": "O_NODE"; no such path: 17
    get_object_info     "node": the object and its current instance
                        ("Object")
    ls                  "oNode": its children and links in name order
                        ("Object", the columns of "ObjectLstAttribute")
    create_folder       "pNode", "name", "bundleType": a folder (type 3);
                        "O_NODE"; a child of that name exists: 285
    create_object_recursive  "pNode", "path_rel": every missing folder
    create_object_link  "oNode" below "pNode"; the link exists: 285
    delete_object       "node", "pNode": the link, else the object with
                        its whole subtree; a later request naming a deleted
                        object (its instances included) gets 17
    update_object       the "Object" table and "ObjectLstAttribute": a new
                        O_NAME, or a move when P_NODE differs from
                        P_NODE_old; a name taken in the target: 285

Every change is journaled after its request.
"""
import os
import stat

from .scenario_metadata import _array, _table_rows
from .scenario_storage import StorageModel, _columns, _scalar

NOT_FOUND = 17
DUPLICATE = 285
OBJECT_COLUMNS = ("O_NAME", "O_LIKE_DIR", "A_NODE", "O_TYPE", "P_NODE", "O_NODE")
INSTANCE_COLUMNS = ("I_OS_SIZE", "I_BCK_DATE", "I_OS_MTIME", "I_NODE", "I_OS_CTIME", "I_OS_ATIME")


def _text(value):
    return None if value is None else str(value)


def tree_from_directory(path, a_node, root, first_node, bck_date=None):
    """(objects, instances) of the directory's tree below the root node, the
    nodes from first_node on in the order of a name-ordered walk."""
    objects, instances = [], []
    node = [first_node]

    def take():
        n = node[0]
        node[0] += 1
        return n

    def walk(directory, parent):
        for name in sorted(os.listdir(directory)):
            full = os.path.join(directory, name)
            st = os.lstat(full)
            if stat.S_ISDIR(st.st_mode):
                kind, like_dir = 2, 1
            elif stat.S_ISLNK(st.st_mode):
                kind, like_dir = 4, 0
            else:
                kind, like_dir = 1, 0
            o_node = take()
            objects.append({"O_NODE": o_node, "O_NAME": name, "O_TYPE": kind, "O_LIKE_DIR": like_dir,
                            "P_NODE": parent, "A_NODE": a_node, "O_BUNDLE_TYPE": 0})
            instances.append({"I_NODE": take(), "O_NODE": o_node, "I_OS_SIZE": st.st_size,
                              "I_OS_MTIME": int(st.st_mtime), "I_OS_CTIME": int(st.st_ctime),
                              "I_OS_ATIME": int(st.st_atime),
                              "I_BCK_DATE": int(st.st_mtime) if bck_date is None else bck_date,
                              "I_SRC_FULL_PATH": full})
            if kind == 2:
                walk(full, o_node)

    walk(path, root)
    return objects, instances


class ObjectsModel:
    def init_objects(self, model):
        self.trees = []
        nodes = [0]
        for a in getattr(self, "archives", []):
            nodes += [int(a.get("O_NODE") or 0), int(a.get("A_NODE") or 0)]
        for t in model.get("archive_trees", []):
            nodes += [int(o.get("O_NODE") or 0) for o in t.get("objects", [])]
        nodes += [int(i.get("I_NODE") or 0) for i in getattr(self, "object_instances", [])]
        self.next_object_node = max(nodes) + 1
        self.objects = {}
        self.links = []
        for t in model.get("archive_trees", []):
            a_node = int(t["A_NODE"])
            root = t.get("root")
            if root is None:
                root = next((a.get("O_NODE") for a in self.archives if _text(a.get("A_NODE")) == str(a_node)), None)
            root = int(root)
            self.trees.append({"A_NODE": a_node, "root": root})
            self.objects[root] = {"O_NODE": root, "O_NAME": "/", "O_TYPE": 0, "O_LIKE_DIR": 1, "P_NODE": 0,
                                  "A_NODE": a_node, "O_BUNDLE_TYPE": 0}
            for o in t.get("objects", []):
                row = dict(o)
                row.setdefault("A_NODE", a_node)
                self.objects[int(row["O_NODE"])] = row
            if t.get("dir"):
                objects, instances = tree_from_directory(t["dir"], a_node, root, self.next_object_node,
                                                         t.get("bck_date"))
                self.next_object_node += 2 * len(objects)
                for o in objects:
                    self.objects[o["O_NODE"]] = o
                self.object_instances.extend(instances)
            for link in t.get("links", []):
                self.links.append((int(link["O_NODE"]), int(link["P_NODE"])))
        self._instances_by_object = None
        self.deleted_nodes = set()

    # ---- helpers -----------------------------------------------------------------

    def _object(self, text):
        try:
            return self.objects.get(int(text))
        except (TypeError, ValueError):
            return None

    def _new_object_node(self):
        n = self.next_object_node
        self.next_object_node += 1
        return n

    def _current_instance(self, o_node):
        current = None
        for i in self.object_instances:
            if _text(i.get("O_NODE")) == str(o_node):
                current = i
        return current

    def _children(self, node):
        """(name, object, parent) of each child and link below the node."""
        out = [o for o in self.objects.values() if o.get("P_NODE") is not None and int(o["P_NODE"]) == node
               and int(o["O_NODE"]) != node]
        out += [self.objects[o] for o, p in self.links if p == node and o in self.objects]
        return sorted(out, key=lambda o: (o.get("O_NAME") or "").encode("utf-8", "surrogateescape"))

    def _child_named(self, node, name):
        return next((c for c in self._children(node) if c.get("O_NAME") == name), None)

    def _row(self, o, parent=None):
        row = dict(o)
        if parent is not None:
            row["P_NODE"] = parent
        inst = self._current_instance(o["O_NODE"])
        if inst is not None:
            for c in INSTANCE_COLUMNS:
                if c in inst:
                    row[c] = inst[c]
        return row

    def _object_table(self, rows, params):
        clean = [{k: v for k, v in r.items() if not isinstance(v, (list, dict))} for r in rows]
        return {"tables": [self._table("Object", "Object", clean, _columns(params, "Object"), OBJECT_COLUMNS)]}

    def _tree_root(self, a_node):
        return next((t["root"] for t in self.trees if str(t["A_NODE"]) == str(a_node)), None)

    # ---- browsing ------------------------------------------------------------------

    def _get_onode_by_path(self, params):
        node = self._tree_root(_scalar(params, "aNode"))
        path = _scalar(params, "objPath")
        if node is None or path is None:
            return {"retcode": NOT_FOUND}
        for piece in path.split("/"):
            if piece == "":
                continue
            child = self._child_named(node, piece)
            if child is None:
                return {"retcode": NOT_FOUND}
            node = int(child["O_NODE"])
        return {"out": [["O_NODE", "xsd:long", str(node)]]}

    def _get_object_info(self, params):
        o = self._object(_scalar(params, "node"))
        if o is None:
            return {"retcode": NOT_FOUND}
        return self._object_table([self._row(o)], params)

    def _ls(self, params):
        o = self._object(_scalar(params, "oNode"))
        if o is None:
            return {"retcode": NOT_FOUND}
        node = int(o["O_NODE"])
        return self._object_table([self._row(c, node) for c in self._children(node)], params)

    # ---- changes -------------------------------------------------------------------

    def _add_folder(self, parent, name, bundle):
        o = {"O_NODE": self._new_object_node(), "O_NAME": name, "O_TYPE": 3, "O_LIKE_DIR": 1,
             "P_NODE": int(parent["O_NODE"]), "A_NODE": parent.get("A_NODE"), "O_BUNDLE_TYPE": bundle}
        self.objects[o["O_NODE"]] = o
        return o

    def _create_folder(self, params):
        parent = self._object(_scalar(params, "pNode"))
        name = _scalar(params, "name")
        if parent is None or name is None:
            return {"retcode": NOT_FOUND}
        if self._child_named(int(parent["O_NODE"]), name) is not None:
            return {"retcode": DUPLICATE}
        bundle = int(_scalar(params, "bundleType") or 0)
        o = self._add_folder(parent, name, bundle)
        return self._change({"out": [["O_NODE", "xsd:long", str(o["O_NODE"])]]},
                            {"folder": o["O_NAME"], "O_NODE": o["O_NODE"], "P_NODE": o["P_NODE"],
                             "O_BUNDLE_TYPE": bundle})

    def _create_object_recursive(self, params):
        node = self._object(_scalar(params, "pNode"))
        path = _scalar(params, "path_rel")
        if node is None or path is None:
            return {"retcode": NOT_FOUND}
        made = []
        for piece in path.split("/"):
            if piece == "":
                continue
            child = self._child_named(int(node["O_NODE"]), piece)
            if child is None:
                child = self._add_folder(node, piece, 0)
                made.append(child["O_NODE"])
            node = child
        return self._change({}, {"recursive": path, "made": made})

    def _create_object_link(self, params):
        o = self._object(_scalar(params, "oNode"))
        p = self._object(_scalar(params, "pNode"))
        if o is None or p is None:
            return {"retcode": NOT_FOUND}
        pair = (int(o["O_NODE"]), int(p["O_NODE"]))
        if pair in self.links or int(o.get("P_NODE") or 0) == pair[1]:
            return {"retcode": DUPLICATE}
        self.links.append(pair)
        return self._change({}, {"link": pair[0], "P_NODE": pair[1]})

    def _delete_object(self, params):
        o = self._object(_scalar(params, "node"))
        if o is None:
            return {"retcode": NOT_FOUND}
        node = int(o["O_NODE"])
        parent = _scalar(params, "pNode")
        pair = (node, int(parent)) if parent not in (None, "") and parent.lstrip("-").isdigit() else None
        if pair in self.links:
            self.links.remove(pair)
            return self._change({}, {"unlink": node, "P_NODE": pair[1]})
        gone = {node}
        grew = True
        while grew:
            below = {int(x["O_NODE"]) for x in self.objects.values()
                     if x.get("P_NODE") is not None and int(x["P_NODE"]) in gone} - gone
            grew = bool(below)
            gone |= below
        for n in gone:
            self.objects.pop(n, None)
        self.deleted_nodes |= gone
        self.links = [(a, b) for a, b in self.links if a not in gone and b not in gone]
        return self._change({}, {"deleted": sorted(gone)})

    def _update_object(self, params):
        rows = _table_rows(params) or []
        asked = _array(params, "ObjectLstAttribute") or []
        if not rows:
            return {"retcode": NOT_FOUND}
        row = rows[0]
        o = self._object(row.get("O_NODE"))
        if o is None:
            return {"retcode": NOT_FOUND}
        target = int(o["P_NODE"])
        if "P_NODE" in asked and row.get("P_NODE") is not None and row.get("P_NODE") != row.get("P_NODE_old"):
            p = self._object(row["P_NODE"])
            if p is None:
                return {"retcode": NOT_FOUND}
            target = int(p["O_NODE"])
        name = row.get("O_NAME") if "O_NAME" in asked else o.get("O_NAME")
        clash = self._child_named(target, name)
        if clash is not None and clash is not o:
            return {"retcode": DUPLICATE}
        change = {"update": int(o["O_NODE"])}
        if target != int(o["P_NODE"]):
            change["P_NODE"] = target
            o["P_NODE"] = target
        if name != o.get("O_NAME"):
            change["O_NAME"] = name
            o["O_NAME"] = name
        return self._change({}, change)

    def _get_instance_list(self, params):
        """An object of a tree without instances has an empty list; any
        other node is the storage model's."""
        node = _scalar(params, "oNode")
        if self._object(node) is None and node is not None and node.lstrip("-").isdigit() \
                and int(node) in self.deleted_nodes:
            return {"retcode": NOT_FOUND}
        if self._object(node) is not None and self._current_instance(node) is None:
            return {"tables": [self._table("INSTANCE", "INSTANCE", [], _columns(params, "INSTANCE"))]}
        return StorageModel._get_instance_list(self, params)
