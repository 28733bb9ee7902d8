"""Media assets in a scenario (see scenario.py): archives whose trees hold
bundles of media files, each file with instances carrying a "MOB ID"
value, and the hosts the media lie on. The description is short; it is
expanded, when the scenario loads, into the parts the other models serve
(archives, archive trees, instances, criteria and values, hosts), so every
method of those models answers for it.

    {"media_archives": [{"A_NODE": 12, "A_NAME": "Media", "O_NODE": 13,
                         "bundles": [{"path": "/Projects/Show/Clip1",
                                      "mob": "CLIP-1", "bundle_type": 1,
                                      "files": [{"name": "clip1_v.mxf",
                                                 "mob": "MOB-V", "size": 1048576,
                                                 "bck_date": 1700000000},
                                                {"name": "Clip1.aaf"},
                                                {"name": "old.mxf",
                                                 "instances": [{"mob": "M-1"}, {"mob": "M-2"}]},
                                                {"name": "none.mxf", "instances": []}]}]}],
     "media_first_node": 1000,
     "media_hosts": {"srv": 31},
     "mob_criterion": {"C_NODE": 300, "APP_NODE": 1}}

- media_archives: each an archive ("A_NODE", "A_NAME", the root "O_NODE";
  "capacities" as in scenario_archives.py, default every kind the archive
  opening reads, unset) added to "archives" unless one with that node is
  there, and a tree (scenario_objects.py) added to "archive_trees".
- bundles: "path" from the archive's root; the folders above it are made
  (type 3, bundle type 0) and shared by bundles below the same folder; the
  bundle is a folder of type 3 whose "bundle_type" (default 1) is its
  O_BUNDLE_TYPE. Its "mob" (optional) is the value of the "MOB ID"
  criterion on the bundle object, as the asset's MOB ID.
- files: objects of type 1 in the bundle, in the order given. "instances"
  (default: one, from the file's own "mob", "size", "bck_date") each with
  "mob", "size" (I_OS_SIZE, default 0), "bck_date" (I_BCK_DATE, default
  1700000000), "mtime" (I_OS_MTIME, default the backup date). Each
  instance's "mob" is its "MOB ID" value (item kind "I_NODE"); the last
  instance's is also the object's (item kind "O_NODE"), which the search by
  criterion ("get_node_from_criterion") answers with the object's
  ONODEPATH, A_NODE, O_TYPE, O_NODE and the last instance's I_BCK_DATE.
  An instance without "mob" carries no value.
- Nodes: from "media_first_node" (default 1000) on, in the order of the
  description: for each archive its folders, bundles, files and their
  instances, so two runs of one description number alike.
- media_hosts: host name -> platform node (H_NODE), added to "hosts" with
  an OS mask of 2 (Windows) unless a host of that name is there.
- mob_criterion: the application's "MOB ID" definition, added to
  "criteria" (C_TYPE 3) unless a criterion of that name is there (whose
  node the values then take); "APP_NODE" defaults to the node of the first
  application key. false leaves the definition out (the values still
  name C_NODE 300 or the one given).
"""

DEFAULT_CAPACITIES = {"26": "0", "4": "", "10": "", "8": "", "34": "", "33": "", "66": "0"}
DEFAULT_BACKUP_DATE = 1700000000
DEFAULT_MOB_NODE = 300
FOLDER = 3
FILE = 1


class MediaModel:
    """Mixed into the scenario: expands the description before the other
    models load theirs."""

    def init_media(self, model):
        expand_media(model)


def expand_media(model):
    """Adds the parts of the media description to the scenario's model, in
    place; a model without one is left as it is."""
    if not any(k in model for k in ("media_archives", "media_hosts", "mob_criterion")):
        return model
    srv = model.get("server", {})
    keys = srv.get("application_keys", [])
    app_nodes = {k: i + 1 for i, k in enumerate(keys)}
    app_nodes.update(srv.get("application_nodes", {}))

    criteria = model.setdefault("criteria", [])
    mob_def = model.get("mob_criterion", {})
    existing = next((c for c in criteria if c.get("C_NAME") == "MOB ID"), None)
    if existing is not None:
        mob_node = existing.get("C_NODE")
    else:
        spec = mob_def if isinstance(mob_def, dict) else {}
        mob_node = spec.get("C_NODE", DEFAULT_MOB_NODE)
        if mob_def is not False:
            criteria.append({"C_NODE": mob_node, "C_NAME": "MOB ID", "C_TYPE": 3, "C_DEFAULT": 0,
                             "CO_NODE": None, "C_DISPLAY": "MOB ID",
                             "APP_NODE": spec.get("APP_NODE", app_nodes.get(keys[0]) if keys else 1)})

    hosts = model.setdefault("hosts", [])
    for name, node in model.get("media_hosts", {}).items():
        if not any(str(h.get("H_NAME", "")).lower() == name.lower() for h in hosts):
            hosts.append({"H_NAME": name, "H_NODE": node, "os_mask": 2})

    values = model.setdefault("values", [])
    archives = model.setdefault("archives", [])
    trees = model.setdefault("archive_trees", [])
    instances = model.setdefault("object_instances", [])
    next_node = [int(model.get("media_first_node", 1000))]

    def take():
        n = next_node[0]
        next_node[0] += 1
        return n

    def mob_value(kind, node, mob):
        if mob is not None:
            values.append({"kind": kind, "node": node, "C_NODE": mob_node, "CO_VALUE": mob})

    for a in model.get("media_archives", []):
        a_node, root = int(a["A_NODE"]), int(a["O_NODE"])
        if not any(str(x.get("A_NODE")) == str(a_node) for x in archives):
            archives.append({"A_NODE": a_node, "A_NAME": a.get("A_NAME", "Media"), "O_NODE": root, "A_TYPE": 2,
                             "AO_NODE": None, "capacities": dict(a.get("capacities", DEFAULT_CAPACITIES))})
        objects = []
        folders = {"": root}

        def folder(path, bundle_type=0):
            """The node of the folder at the path (pieces joined by "/"), made
            with the folders above it."""
            if path in folders:
                return folders[path]
            parent, _, name = path.rpartition("/")
            p_node = folder(parent)
            node = take()
            objects.append({"O_NODE": node, "O_NAME": name, "O_TYPE": FOLDER, "O_LIKE_DIR": 1, "P_NODE": p_node,
                            "A_NODE": a_node, "O_BUNDLE_TYPE": bundle_type})
            folders[path] = node
            return node

        for b in a.get("bundles", []):
            path = "/".join(p for p in b["path"].split("/") if p)
            parent, _, _ = path.rpartition("/")
            folder(parent)
            b_node = folder(path, int(b.get("bundle_type", 1)))
            mob_value("O_NODE", b_node, b.get("mob"))
            for f in b.get("files", []):
                o_node = take()
                objects.append({"O_NODE": o_node, "O_NAME": f["name"], "O_TYPE": FILE, "O_LIKE_DIR": 0,
                                "P_NODE": b_node, "A_NODE": a_node, "O_BUNDLE_TYPE": 0})
                given = f.get("instances")
                if given is None:
                    given = [{k: f[k] for k in ("mob", "size", "bck_date", "mtime") if k in f}]
                for inst in given:
                    i_node = take()
                    date = inst.get("bck_date", DEFAULT_BACKUP_DATE)
                    instances.append({"I_NODE": i_node, "O_NODE": o_node, "I_OS_SIZE": inst.get("size", 0),
                                      "I_BCK_DATE": date, "I_OS_MTIME": inst.get("mtime", date),
                                      "I_OS_CTIME": date, "I_OS_ATIME": date})
                    mob_value("I_NODE", i_node, inst.get("mob"))
                if given:
                    mob_value("O_NODE", o_node, given[-1].get("mob"))
        trees.append({"A_NODE": a_node, "root": root, "objects": objects})
    return model
