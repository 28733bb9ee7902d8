"""The archive part of a scenario (see scenario.py): archives with their
capacity values and primary statistics, and the tree of archive
organisations.

    {"archives": [{"A_NODE": 12, "A_NAME": "Demo", "O_NODE": 13, "A_TYPE": 2,
                   "AO_NODE": 4,
                   "capacities": {"26": "1", "4": "policy", "10": "(?:^.*\\.mxf$)",
                                  "66": "0"},
                   "stat": {"PRS_NB_FILE": 3, "PRS_VOLUME": 10}}],
     "archive_organisations": [{"AO_NODE": 4, "AO_NAME": "Projects",
                                "AO_FATHER": null, "AO_CMT": "",
                                "AO_STAMPS": 1700000000}]}

- archives: CAMStr_Archive columns (a missing column or null is the unset
  cell); "capacities" the values of kinds 4, 26 and 66 ("get_capacity_value")
  and of 8, 10, 33 and 34 ("get_regex_capacity_value") at the archive's
  "A_NODE" (null: nil; an object {"type": "xsd:int", "value": "5"} answers
  another type); "stat" the archive's "PrimaryStat" row.
- archive_organisations: CAMStr_ArchiveOrganisation columns; a null
  "AO_FATHER" is the top of the tree. New ones take nodes above every node
  of the model.

Methods (only the columns asked come back; an unknown key: 17):

    get_archive_list     equality criteria on "A_TYPE" and "AO_NODE" (a nil
                         value matches an archive without organisation)
                         ("Archive")
    get_archive_info     "kName" "A_NODE" or "A_NAME", "kValue"; or the
                         opening form ("c-CAM1" "A_NODE", "c-CAM2" the node);
                         a "switch" on the archive answers two rows
    get_primary_stat     "kName" "A_NODE": the "stat" row ("PrimaryStat")
    get_archive_organisation_list  "aoNode" (nil: the whole tree),
                         "isSubTree" true: the node's whole subtree, else its
                         children ("ArchiveOrg")
    create_archive_organisation   "AO_NAME", "AO_FATHER", "AO_STAMPS" kept as
                         sent; out "AO_NODE"
    get_capacity_value, get_regex_capacity_value   also answer "aNode" /
                         "A_NODE" with "kName" "A_NODE" from "capacities"
"""

from .scenario_metadata import _array, _table_rows
from .scenario_storage import _columns, _criteria, _scalar

NOT_FOUND = 17
ABSENT = 5
UNSET_LONG = "-9223372036854775807"
ARCHIVE_COLUMNS = ("A_NAME", "A_NODE", "O_NODE")
ORG_COLUMNS = ("AO_NODE", "AO_NAME", "AO_FATHER", "AO_CMT", "AO_STAMPS")
VALUE_KINDS = ("4", "26", "66")
REGEX_KINDS = ("8", "10", "33", "34")


def _key(value):
    """A node as the model compares it: its decimal text, None when unset."""
    return None if value is None or str(value) in (UNSET_LONG, "\n") else str(value)


class ArchivesModel:
    def init_archives(self, model):
        self.archives = [dict(a) for a in model.get("archives", [])]
        self.aorgs = [dict(o) for o in model.get("archive_organisations", [])]
        nodes = [o.get("AO_NODE") or 0 for o in self.aorgs] + [a.get("A_NODE") or 0 for a in self.archives]
        self.next_ao_node = max([100] + [int(n) for n in nodes]) + 1

    def _archive_rows(self, rows, params, columns=None):
        clean = [{k: v for k, v in r.items() if not isinstance(v, (list, dict))} for r in rows]
        asked = _columns(params, "Archive") if columns is None else columns
        return {"tables": [self._table("Archive", "Archive", clean, asked, ARCHIVE_COLUMNS)]}

    def _archive_by(self, name, value):
        for a in self.archives:
            if name == "A_NODE" and _key(a.get("A_NODE")) == value and value is not None:
                return a
            if name == "A_NAME" and a.get("A_NAME") == value:
                return a
        return None

    # ---- archives ----------------------------------------------------------------

    def _get_archive_list(self, params):
        crit = _criteria(params) or {}
        rows = []
        for a in self.archives:
            keep = True
            for column, value in crit.items():
                if column not in ("A_TYPE", "AO_NODE"):
                    return {"retcode": NOT_FOUND}
                keep = keep and _key(a.get(column)) == _key(value)
            if keep:
                rows.append(a)
        return self._archive_rows(rows, params)

    def _get_archive_info(self, params):
        name = _scalar(params, "kName")
        if name is None and _scalar(params, "c-CAM1") == "A_NODE":
            # The opening form: the key without names, then the columns.
            a = self._archive_by("A_NODE", _key(_scalar(params, "c-CAM2")))
            if a is None:
                return {"retcode": NOT_FOUND}
            rows = [a, a] if a.get("switch") else [a]
            return self._archive_rows(rows, params, _array(params, "Archive"))
        if name not in ("A_NODE", "A_NAME"):
            return {"retcode": NOT_FOUND}
        a = self._archive_by(name, _scalar(params, "kValue"))
        if a is None:
            return {"retcode": NOT_FOUND}
        return self._archive_rows([a], params)

    def _get_primary_stat(self, params):
        if _scalar(params, "kName") != "A_NODE":
            return {"retcode": NOT_FOUND}
        a = self._archive_by("A_NODE", _scalar(params, "kValue"))
        if a is None:
            return {"retcode": NOT_FOUND}
        stat = dict(a.get("stat", {}))
        stat.setdefault("A_NODE", a.get("A_NODE"))
        return {"tables": [self._table("PrimaryStat", "PrimaryStat", [stat],
                                       _columns(params, "PrimaryStat"))]}

    def archive_capacity(self, kind, archive_node, regex):
        """The reply of an archive's capacity value, or None when the model
        has no such archive."""
        a = self._archive_by("A_NODE", _key(archive_node))
        if a is None or kind not in (REGEX_KINDS if regex else VALUE_KINDS):
            return None
        caps = a.get("capacities", {})
        if kind not in caps:
            return {"retcode": ABSENT}
        value = caps[kind]
        if value is None:
            return {"out": [["CAPACITY", "nil"]]}
        if isinstance(value, dict):
            return {"out": [["CAPACITY", value.get("type", "xsd:string"), str(value.get("value"))]]}
        return {"out": [["CAPACITY", "xsd:string", str(value)]]}

    # ---- organisations --------------------------------------------------------------

    def _ao_below(self, node, subtree):
        children = {}
        for o in self.aorgs:
            children.setdefault(_key(o.get("AO_FATHER")), []).append(_key(o.get("AO_NODE")))
        out, todo = [], [node]
        while todo:
            for child in children.get(todo.pop(), []):
                out.append(child)
                if subtree:
                    todo.append(child)
        return set(out)

    def _get_archive_organisation_list(self, params):
        node = _key(_scalar(params, "aoNode"))
        subtree = _scalar(params, "isSubTree") in ("1", "true")
        if node is None:
            rows = list(self.aorgs)
        else:
            if not any(_key(o.get("AO_NODE")) == node for o in self.aorgs):
                return {"retcode": NOT_FOUND}
            below = self._ao_below(node, subtree)
            rows = [o for o in self.aorgs if _key(o.get("AO_NODE")) in below]
        return {"tables": [self._table("ArchiveOrganisation", "ArchiveOrg", rows,
                                       _columns(params, "ArchiveOrganisation"), ORG_COLUMNS)]}

    def _create_archive_organisation(self, params):
        rows = _table_rows(params) or [{}]
        r = rows[0] if rows else {}
        father = _key(r.get("AO_FATHER"))
        with self.lock:
            node = self.next_ao_node
            self.next_ao_node += 1
            o = {"AO_NODE": node, "AO_NAME": r.get("AO_NAME") or "", "AO_FATHER": int(father) if father else None,
                 "AO_CMT": r.get("AO_CMT") or "", "AO_STAMPS": int(r.get("AO_STAMPS") or 0)}
            self.aorgs.append(o)
        desc = {"out": [["AO_NODE", "xsd:long", str(node)]]}
        desc.setdefault("changes", []).append({"create_archive_organisation": o})
        return desc

    # ---- capacity values at an archive ------------------------------------------------

    def _get_capacity_value(self, params):
        if _scalar(params, "kName") == "A_NODE":
            desc = self.archive_capacity(_scalar(params, "cyNode"), _scalar(params, "aNode"), False)
            if desc is not None:
                return desc
        return super()._get_capacity_value(params)

    def _get_regex_capacity_value(self, params):
        if _scalar(params, "keyName") == "A_NODE":
            desc = self.archive_capacity(_scalar(params, "CY_NODE"), _scalar(params, "A_NODE"), True)
            if desc is not None:
                return desc
        return super()._get_regex_capacity_value(params)
