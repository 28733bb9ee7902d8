"""The search part of a scenario (see scenario.py): the search below an
archive object by an SQL filter, fetched in batches, and the search of
objects by the values of their criteria.

    {"search": {"batch": 2, "endless": false, "more": ["xsd:int", "0", "1"],
                "rows": null, "records": null}}

The objects are those of the "archive_trees" (scenario_objects.py: OBJECT
rows with "O_NODE", "O_NAME", "O_TYPE", "P_NODE", ..., as changed by the
requests so far; links are not searched), their instances the storage
part's "object_instances" (the last one of an object is its current
instance). The criterion values are the criteria
part's "values" of kind "O_NODE".

- batch: the rows of a search come n at a time ("MOREROW" 1 while more
  follow; 0 or missing: all in the first reply).
- endless: every reply says "MOREROW" 1, with no rows once they are spent
  (a server that never ends a task).
- more: the type of "MOREROW" and its texts for "no more rows" and "more
  rows" (["xsd:boolean", "false", "true"] as a SOAP toolkit writes a
  boolean); default ["xsd:int", "0", "1"].
- rows: OutputLst rows answered instead of the model's result (a missing
  column or null is the unset cell), after the filter has run.
- records: "Record" rows answered by "get_node_from_criterion" instead of
  the model's result, after the clauses have run.

Methods:

    search_criteria_auto  "O_NODE" the searched object, "SQLFilter" the
                 condition, "RefTableLst", "TimerTimeOut": sqlite3 runs
                 SELECT over OBJECT LEFT JOIN the current INSTANCE (an
                 object without instance has null instance columns) with
                 PRAGMA case_sensitive_like=ON, over every object below the
                 searched one (not itself); an empty filter selects them
                 all. Rows in path order: "OutputLst" (SRC_RELATIVE_PATH
                 relative to the searched object, O_NODE, O_TYPE, I_OS_SIZE,
                 I_BCK_DATE, O_BUNDLE_TYPE), "TASKID" a new task, "MOREROW"
                 (typed and written as "more" says).
                 An unknown object: 17.
    next_task_back  "TaskBackId": the task's next batch, "TASKID" the same
                 task; an unknown or finished task: 17.
    get_node_from_criterion  "coValues" (clauses), "options", "coNodes":
                 each clause runs in sqlite3 on the values the objects hold
                 for its criterion (a table V (node, CO_VALUE TEXT)); the
                 objects meeting every clause, in node order, as "Record"
                 rows (ONODEPATH the object's path, A_NODE, O_TYPE, O_NODE,
                 NODE the criterion of the first clause, COUNT the number
                 of clauses, I_BCK_DATE of the current instance). More
                 clauses than nodes, or the reverse: 13.

A filter or clause that sqlite3 refuses is an error of the request (logged,
answered with the error page).
"""
import sqlite3

NOT_FOUND = 17
BAD_PARAM = 13
UNSET_LONG = "-9223372036854775807"
UNSET_INT = "-2147483647"
OUTPUT_COLUMNS = ("SRC_RELATIVE_PATH", "O_NODE", "O_TYPE", "I_OS_SIZE", "I_BCK_DATE", "O_BUNDLE_TYPE")
RECORD_COLUMNS = ("ONODEPATH", "A_NODE", "O_TYPE", "TYPE_NODE", "NODE", "COUNT", "I_BCK_DATE", "O_NODE")
OBJECT_COLUMNS = ("O_NODE", "O_NAME", "O_TYPE", "O_LIKE_DIR", "P_NODE", "A_NODE", "O_BUNDLE_TYPE")
INSTANCE_COLUMNS = ("O_NODE", "I_NODE", "I_OS_SIZE", "I_BCK_DATE", "I_OS_CTIME", "I_OS_MTIME", "I_OS_ATIME")


def _scalar(params, name):
    for p in params:
        if p[0] == name and len(p) >= 3 and p[1] not in ("array", "hash"):
            return p[2]
    return None


def _texts(params, name):
    for p in params:
        if p[0] == name and p[1] == "array":
            return [text for _, text in p[3]]
    return None


def _node(value):
    """A node as an integer, None when unset or not a number."""
    if value is None or str(value) in (UNSET_LONG, UNSET_INT, "\n", ""):
        return None
    try:
        return int(value)
    except (TypeError, ValueError):
        return None


def _refused(what, text, error):
    from . import scenario  # the scenario module imports this one
    return scenario.Unknown("sqlite3 refuses the %s %r: %s" % (what, text, error))


class SearchModel:
    def init_search(self, model):
        s = model.get("search", {})
        self.search_batch = int(s.get("batch", 0) or 0)
        self.search_endless = bool(s.get("endless", False))
        self.search_more = list(s.get("more", ["xsd:int", "0", "1"]))
        self.search_rows = s.get("rows")
        self.search_records = s.get("records")
        self.search_tasks = {}
        self.next_task = 7000

    # ---- the objects --------------------------------------------------------------

    def _search_objects(self):
        """Every object of the archive trees (scenario_objects.py), as it
        stands after the changes made so far."""
        held = getattr(self, "objects", {})
        rows = held.values() if isinstance(held, dict) else held
        return [o for o in rows if _node(o.get("O_NODE")) is not None]

    def _search_current_instances(self):
        current = {}
        for i in getattr(self, "object_instances", []):
            node = _node(i.get("O_NODE"))
            if node is not None:
                current[node] = i  # the last one wins
        return current

    def _search_names_up(self, by_node, node, stop=None):
        """The names from the object up to the object `stop` (not included),
        top first; without `stop`, up to the root of its tree, whose own name
        is no part of paths (a broken or looping chain ends where it breaks)."""
        names, seen = [], set()
        while node != stop:
            o = by_node.get(node)
            if o is None or node in seen:
                break
            seen.add(node)
            parent = _node(o.get("P_NODE"))
            if stop is None and parent not in by_node:
                break
            names.append(o.get("O_NAME") or "")
            node = parent
        return names[::-1]

    def _search_below(self, objects, top):
        children = {}
        for o in objects:
            children.setdefault(_node(o.get("P_NODE")), []).append(o)
        out, todo = [], [top]
        seen = {top}
        while todo:
            for child in children.get(todo.pop(), []):
                node = _node(child["O_NODE"])
                if node not in seen:
                    seen.add(node)
                    out.append(child)
                    todo.append(node)
        return out

    def _search_database(self, objects):
        db = sqlite3.connect(":memory:")
        db.execute("PRAGMA case_sensitive_like=ON")
        db.execute("CREATE TABLE OBJECT (O_NODE INTEGER, O_NAME TEXT, O_TYPE INTEGER, O_LIKE_DIR INTEGER, "
                   "P_NODE INTEGER, A_NODE INTEGER, O_BUNDLE_TYPE INTEGER)")
        db.execute("CREATE TABLE INSTANCE (O_NODE INTEGER, I_NODE INTEGER, I_OS_SIZE INTEGER, "
                   "I_BCK_DATE INTEGER, I_OS_CTIME INTEGER, I_OS_MTIME INTEGER, I_OS_ATIME INTEGER)")
        db.executemany("INSERT INTO OBJECT VALUES (?, ?, ?, ?, ?, ?, ?)",
                       [tuple(o.get(c) for c in OBJECT_COLUMNS) for o in objects])
        current = self._search_current_instances()
        wanted = {_node(o.get("O_NODE")) for o in objects}
        db.executemany("INSERT INTO INSTANCE VALUES (?, ?, ?, ?, ?, ?, ?)",
                       [tuple(_node(i.get(c)) if c != "O_NODE" else node for c in INSTANCE_COLUMNS)
                        for node, i in current.items() if node in wanted])
        return db

    # ---- search by filter ---------------------------------------------------------

    def _search_batch(self, task):
        """The next rows of a task (all of them without a batch size), with
        its id and whether more follow; a finished task is forgotten."""
        pending = self.search_tasks.get(task, [])
        n = self.search_batch if self.search_batch > 0 else len(pending)
        rows, rest = pending[:n], pending[n:]
        more = bool(rest) or self.search_endless
        if more:
            self.search_tasks[task] = rest
        else:
            self.search_tasks.pop(task, None)
        table = self._table("OutputLst", "OutputLst", rows, list(OUTPUT_COLUMNS))
        typ, no, yes = self.search_more
        return {"out": [["TASKID", "xsd:long", str(task)], ["MOREROW", typ, yes if more else no]],
                "tables": [table]}

    def _search_criteria_auto(self, params):
        top = _node(_scalar(params, "O_NODE"))
        objects = self._search_objects()
        by_node = {_node(o["O_NODE"]): o for o in objects}
        if top is None or top not in by_node:
            return {"retcode": NOT_FOUND}
        below = self._search_below(objects, top)
        sql_filter = _scalar(params, "SQLFilter") or ""
        db = self._search_database(below)
        query = ("SELECT OBJECT.O_NODE FROM OBJECT LEFT JOIN INSTANCE ON INSTANCE.O_NODE = OBJECT.O_NODE")
        if sql_filter.strip():
            query += " WHERE (" + sql_filter + ")"
        try:
            found = {r[0] for r in db.execute(query)}
        except sqlite3.Error as e:
            raise _refused("filter", sql_filter, e)
        finally:
            db.close()
        if self.search_rows is not None:
            rows = [dict(r) for r in self.search_rows]
        else:
            current = self._search_current_instances()
            rows = []
            for o in below:
                node = _node(o["O_NODE"])
                if node not in found:
                    continue
                inst = current.get(node, {})
                rows.append({"SRC_RELATIVE_PATH": "/".join(self._search_names_up(by_node, node, top)), "O_NODE": node,
                             "O_TYPE": o.get("O_TYPE"), "I_OS_SIZE": inst.get("I_OS_SIZE"),
                             "I_BCK_DATE": inst.get("I_BCK_DATE"), "O_BUNDLE_TYPE": o.get("O_BUNDLE_TYPE")})
            rows.sort(key=lambda r: r["SRC_RELATIVE_PATH"] or "")
        with self.lock:
            task = self.next_task
            self.next_task += 1
            self.search_tasks[task] = rows
            return self._search_batch(task)

    def _next_task_back(self, params):
        task = _node(_scalar(params, "TaskBackId"))
        with self.lock:
            if task not in self.search_tasks:
                return {"retcode": NOT_FOUND}
            return self._search_batch(task)

    # ---- search by criterion values -------------------------------------------------

    def _get_node_from_criterion(self, params):
        clauses = _texts(params, "coValues") or []
        nodes = _texts(params, "coNodes") or []
        if len(clauses) != len(nodes) or not clauses:
            return {"retcode": BAD_PARAM}
        found = None
        for clause, cnode in zip(clauses, nodes):
            db = sqlite3.connect(":memory:")
            db.execute("CREATE TABLE V (node INTEGER, CO_VALUE TEXT)")
            db.executemany("INSERT INTO V VALUES (?, ?)",
                           [(_node(v.get("node")), v.get("CO_VALUE")) for v in getattr(self, "item_values", [])
                            if v.get("kind") == "O_NODE" and str(v.get("C_NODE")) == str(cnode)])
            try:
                meeting = {r[0] for r in db.execute("SELECT node FROM V WHERE " + (clause or ""))}
            except sqlite3.Error as e:
                raise _refused("clause", clause, e)
            finally:
                db.close()
            found = meeting if found is None else found & meeting
        if self.search_records is not None:
            rows = [dict(r) for r in self.search_records]
        else:
            objects = self._search_objects()
            by_node = {_node(o["O_NODE"]): o for o in objects}
            current = self._search_current_instances()
            rows = []
            for node in sorted(n for n in found if n in by_node):
                o = by_node[node]
                rows.append({"ONODEPATH": "/" + "/".join(self._search_names_up(by_node, node)), "A_NODE": o.get("A_NODE"),
                             "O_TYPE": o.get("O_TYPE"), "NODE": _node(nodes[0]), "COUNT": str(len(clauses)),
                             "I_BCK_DATE": current.get(node, {}).get("I_BCK_DATE"), "O_NODE": node})
        return {"tables": [self._table("ManualCriteriaResult", "Record", rows, list(RECORD_COLUMNS))]}
