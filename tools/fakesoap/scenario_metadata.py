"""The criteria part of a scenario (see scenario.py): criteria, criterion
organisations and the values items carry, and the methods that read and
change them.

    {"criteria": [{"C_NODE": 101, "C_NAME": "Stage", "C_TYPE": 2,
                   "C_DEFAULT": 1, "CO_NODE": 11, "APP_NODE": null,
                   "C_LIB": "", "C_DISPLAY": "Stage", "C_READONLY": 0,
                   "combo": {"1": "Draft", "2": "Review"}}],
     "criterion_organisations": [{"CO_NODE": 11, "CO_NAME": "Projects",
                   "CO_FATHER": null, "CO_CMT": "", "CO_STAMPS": 0}],
     "values": [{"kind": "O_NODE", "node": 5001, "C_NODE": 101,
                 "CO_VALUE": "2"}],
     "server": {"application_nodes": {"K-1": 7}}}

- A missing or null node column is the unset one (the root organisation,
  no application). "combo" maps an entry number to its text.
- An application key's node comes from "application_nodes" (else its
  place in "application_keys", from 1); the last connection's key is the
  session's application.
- "stray_combo": combo rows ("C_NODE", "CC_ORDER", "CC_NAME") added to
  every criterion list's "COMBO", whatever criteria it holds (a reply that
  names a criterion it does not carry).
- Item kinds: "O_NODE" object, "J_NODE" job, "I_NODE" instance, "A_NODE"
  archive.

Methods:

    get_criterion_list     "filter": every column equal to the criterion's
                           text ("CO_NODE" with "isSubTree" 1 also takes the
                           organisations below; a nil value matches the unset
                           column, for "CO_NODE" the root); "isApplication" 1
                           keeps the criteria of the session's application.
                           "CRITERION" (the columns asked), then "COMBO" of
                           the list boxes among them.
    get_criterion_object_list  "kName" an item column, "kValue" its node: the
                           item's values (criterion columns, "CO_VALUE" and the
                           item column; no "Opcode").
    get_criterion_info     "kName" "C_NODE" or "C_NAME": the criterion
                           ("CRITERION"), its "COMBO" and an empty "ARCHIVE";
                           unknown: 17.
    get_criterion_organisation_list  "coNode" (unset: the root), "isSubTree":
                           the organisations below ("CriterionOrg").
    create_criterion       the record's "CO_NODE", "C_TYPE", "C_NAME",
                           "C_DEFAULT", "C_STAMPS", "C_READONLY", the
                           "comboList" texts (numbered from 1) and
                           "isApplication"; out "C_NODE". A name the
                           organisation holds already: 285.
    create_criterion_organisation  "CO_NAME", "CO_FATHER", "CO_STAMPS"; out
                           "CO_NODE".
    set_criterion_object_object, _job, _instance, _archive  the rows of the
                           table ("C_NODE", "CO_VALUE", "Opcode", the item's
                           column): 1 adds (or replaces), 2 updates, 3 removes
                           the item's value; an unknown criterion node: 17,
                           nothing changed.

Each change is written to the journal as {"change": {...}}.
"""
import time

UNSET_LONG = "-9223372036854775807"
UNSET_INT = "-2147483647"
NOT_FOUND = 17
DUPLICATE = 285
ITEM_COLUMNS = ("O_NODE", "J_NODE", "I_NODE", "A_NODE")
SET_METHODS = {"set_criterion_object_object": "O_NODE", "set_criterion_object_job": "J_NODE",
               "set_criterion_object_instance": "I_NODE", "set_criterion_object_archive": "A_NODE"}
CRITERION_COLUMNS = ("C_NODE", "C_NAME", "C_TYPE", "C_DEFAULT", "CO_NODE", "APP_NODE", "C_LIB",
                     "C_DISPLAY", "C_READONLY", "C_STAMPS")


def _unset(text):
    return text is None or text in ("", "\n", "nil", UNSET_LONG, UNSET_INT)


def _key(value):
    """A node as the model compares it: its decimal text, None when unset."""
    return None if value is None or _unset(str(value)) else str(value)


def _scalar(params, name):
    for p in params:
        if p[0] == name and len(p) >= 3 and p[1] not in ("array", "hash"):
            return p[2]
    return None


def _has(params, name):
    return any(p[0] == name for p in params)


def _table_rows(params):
    """The rows of the request's record table as {column: text or None}."""
    for p in params:
        if p[0] == "table":
            _, names, nb, cols = p
            rows = [dict() for _ in range(nb)]
            for name, (element, cells) in zip(names, cols):
                for i in range(nb):
                    cell = None if cells == "nil" or i >= len(cells) else cells[i]
                    rows[i][name] = None if cell is None or cell == "\n" else cell
            return rows
    return None


def _array(params, name):
    for p in params:
        if p[0] == name and p[1] == "array":
            return [text for _, text in p[3]]
    return None


class MetadataModel:
    def _load_metadata(self, model):
        self.criteria = [dict(c) for c in model.get("criteria", [])]
        self.corgs = [dict(o) for o in model.get("criterion_organisations", [])]
        self.item_values = [dict(v) for v in model.get("values", [])]
        srv = model.get("server", {})
        keys = srv.get("application_keys", [])
        self.app_nodes = {k: i + 1 for i, k in enumerate(keys)}
        self.app_nodes.update(srv.get("application_nodes", {}))
        self.app_key = None
        nodes = [c.get("C_NODE") or 0 for c in self.criteria] + [o.get("CO_NODE") or 0 for o in self.corgs]
        self.next_node = max([1000] + [int(n) for n in nodes]) + 1
        self.stray_combos = [dict(r) for r in model.get("stray_combo", [])]

    def _note_application(self, params):
        self.app_key = _scalar(params, "appKey")

    def _new_node(self):
        node = self.next_node
        self.next_node += 1
        return node

    def _change(self, desc, change):
        desc.setdefault("changes", []).append(change)
        return desc

    # ---- organisations -------------------------------------------------------------

    def _below(self, node, subtree):
        """The organisation nodes below a node (None: the root), the whole
        subtree or the children."""
        out, todo = [], [node]
        while todo:
            father = todo.pop(0)
            for o in self.corgs:
                if _key(o.get("CO_FATHER")) == father:
                    out.append(_key(o.get("CO_NODE")))
                    if subtree:
                        todo.append(_key(o.get("CO_NODE")))
        return out

    # ---- criteria --------------------------------------------------------------------

    def _criterion_table(self, rows, columns):
        return self._table("Criterion", "CRITERION", rows, columns, CRITERION_COLUMNS)

    def _combo_rows(self, criteria):
        rows = []
        for c in criteria:
            for number, text in sorted(((int(k), v) for k, v in c.get("combo", {}).items())):
                rows.append({"CC_ORDER": number, "C_NODE": c.get("C_NODE"), "CC_NAME": text})
        return rows

    def _combo_table(self, criteria):
        return self._table("CriterionCombo", "COMBO", self._combo_rows(criteria), None,
                           ("CC_ORDER", "C_NODE", "CC_NAME"))

    def _row_of(self, c):
        return {k: v for k, v in c.items() if k != "combo"}

    def _get_criterion_list(self, params):
        crit = None
        for p in params:
            if p[0] == "table":
                crit = {name: None for name in p[1]}
                for name, (element, cells) in zip(p[1], p[3]):
                    cell = None if cells == "nil" or p[2] < 1 else cells[0]
                    crit[name] = None if cell is None or _unset(cell) else cell
        subtree = _scalar(params, "isSubTree") in ("1", "true")
        chosen = []
        for c in self.criteria:
            ok = True
            for name, text in (crit or {}).items():
                have = _key(c.get(name))
                if name == "CO_NODE" and subtree:
                    ok = have == text or have in self._below(text, True)
                else:
                    ok = have == text
                if not ok:
                    break
            if ok and _scalar(params, "isApplication") in ("1", "true"):
                want = self.app_nodes.get(self.app_key)
                ok = want is not None and _key(c.get("APP_NODE")) == str(want)
            if ok:
                chosen.append(c)
        columns = _array(params, "CriterionLstAttribute")
        combo = self._combo_table([c for c in chosen if c.get("C_TYPE") == 2])
        combo["rows"] += [[r.get(c) for c in combo["columns"]] for r in self.stray_combos]
        return {"tables": [self._criterion_table([self._row_of(c) for c in chosen], columns), combo]}

    def _criterion(self, node):
        for c in self.criteria:
            if _key(c.get("C_NODE")) == _key(node):
                return c
        return None

    def _get_criterion_object_list(self, params):
        column, node = _scalar(params, "kName"), _scalar(params, "kValue")
        rows = []
        for v in self.item_values:
            if v.get("kind") != column or _key(v.get("node")) != _key(node):
                continue
            c = self._criterion(v.get("C_NODE")) or {}
            row = self._row_of(c)
            row.update({"CO_VALUE": v.get("CO_VALUE"), column: v.get("node")})
            rows.append(row)
        columns = [c for c in (_array(params, "CriterionLstAttribute") or []) if c != "Opcode"] or None
        return {"tables": [self._table("Criterion", "CRITERION", rows, columns, CRITERION_COLUMNS)]}

    def _get_criterion_info(self, params):
        name, value = _scalar(params, "kName"), _scalar(params, "kValue")
        found = None
        for c in self.criteria:
            if (name == "C_NODE" and _key(c.get("C_NODE")) == value) or (name == "C_NAME" and c.get("C_NAME") == value):
                found = c
                break
        if found is None:
            return {"retcode": NOT_FOUND}
        return {"tables": [self._criterion_table([self._row_of(found)], _array(params, "CriterionLstAttribute")),
                           self._combo_table([found]),
                           {"name": "ARCHIVE", "columns": ["A_NODE"], "types": ["xsd:long"], "rows": []}]}

    def _get_criterion_organisation_list(self, params):
        node = _key(_scalar(params, "coNode"))
        subtree = _scalar(params, "isSubTree") in ("1", "true")
        below = self._below(node, subtree)
        rows = [o for o in self.corgs if _key(o.get("CO_NODE")) in below]
        return {"tables": [self._table("CriterionOrganization", "CriterionOrg", rows,
                                       _array(params, "CriterionOrganizationLstAttribute"),
                                       ("CO_NODE", "CO_NAME", "CO_FATHER", "CO_CMT", "CO_STAMPS"))]}

    def _create_criterion(self, params):
        rows = _table_rows(params) or [{}]
        r = rows[0] if rows else {}
        org = _key(r.get("CO_NODE"))
        name = r.get("C_NAME") or ""
        with self.lock:
            if any(_key(c.get("CO_NODE")) == org and c.get("C_NAME") == name for c in self.criteria):
                return {"retcode": DUPLICATE}
            node = self._new_node()
            c = {"C_NODE": node, "C_NAME": name, "C_TYPE": int(r.get("C_TYPE") or 0),
                 "C_DEFAULT": int(r.get("C_DEFAULT") or 0), "CO_NODE": int(org) if org else None,
                 "C_STAMPS": int(r.get("C_STAMPS") or 0), "C_READONLY": int(r.get("C_READONLY") or 0),
                 "APP_NODE": None, "C_LIB": "", "C_DISPLAY": name}
            if _scalar(params, "isApplication") in ("1", "true") and self.app_key in self.app_nodes:
                c["APP_NODE"] = self.app_nodes[self.app_key]
            texts = _array(params, "comboList") or []
            if texts:
                c["combo"] = {str(i + 1): t for i, t in enumerate(texts)}
            self.criteria.append(c)
        return self._change({"out": [["C_NODE", "xsd:long", str(node)]]}, {"create_criterion": c})

    def _create_criterion_organisation(self, params):
        rows = _table_rows(params) or [{}]
        r = rows[0] if rows else {}
        father = _key(r.get("CO_FATHER"))
        with self.lock:
            node = self._new_node()
            o = {"CO_NODE": node, "CO_NAME": r.get("CO_NAME") or "", "CO_FATHER": int(father) if father else None,
                 "CO_CMT": r.get("CO_CMT") or "", "CO_STAMPS": int(r.get("CO_STAMPS") or 0)}
            self.corgs.append(o)
        return self._change({"out": [["CO_NODE", "xsd:long", str(node)]]}, {"create_criterion_organisation": o})

    def _set_values(self, column, params):
        rows = _table_rows(params) or []
        with self.lock:
            for r in rows:
                if self._criterion(r.get("C_NODE")) is None:
                    return {"retcode": NOT_FOUND}
            desc = {}
            for r in rows:
                node, cnode, op = _key(r.get(column)), _key(r.get("C_NODE")), r.get("Opcode")
                held = [v for v in self.item_values
                        if v.get("kind") == column and _key(v.get("node")) == node and _key(v.get("C_NODE")) == cnode]
                change = {"kind": column, "node": node, "C_NODE": cnode, "Opcode": op,
                          "CO_VALUE": r.get("CO_VALUE")}
                if op == "3":
                    for v in held:
                        self.item_values.remove(v)
                elif op in ("1", "2"):
                    if held:
                        held[0]["CO_VALUE"] = r.get("CO_VALUE") or ""
                    else:
                        self.item_values.append({"kind": column, "node": int(node), "C_NODE": int(cnode),
                                                 "CO_VALUE": r.get("CO_VALUE") or ""})
                else:
                    change["ignored"] = True
                self._change(desc, change)
            return desc

    def _set_criterion_object_object(self, params):
        return self._set_values("O_NODE", params)

    def _set_criterion_object_job(self, params):
        return self._set_values("J_NODE", params)

    def _set_criterion_object_instance(self, params):
        return self._set_values("I_NODE", params)

    def _set_criterion_object_archive(self, params):
        return self._set_values("A_NODE", params)
