"""The jobs part of a scenario (see scenario.py): jobs with a status
script, the capacities of each level and the archiving policies, and the
methods that read and change them.

    {"jobs": [{"J_NODE": 42, "J_TYPE": 1, "J_STATUS": 4, "A_NAME": "media",
               "queues": [420, 421], "T_NODE": 7,
               "script": [4, 8, 8, 128], "after_validation": [8, 128],
               "close": {"EXECUTE": 1, "ARGV": ["run", "now"]}}],
     "new_job": {"first_node": 9001, "script": [4, 8, 128],
                 "columns": {"U_NAME": "root"}},
     "capacities": {"CG": [{"CY_NODE": 4, "CY_TYPE": 1, "CY_CMT": "post"}],
                    "A": [...]},
     "capacity_values": [{"cyNode": 66, "aNode": 3, "value": "1"}],
     "regex_values": [{"CY_NODE": 10, "A_NODE": 3, "value": "(?:^a)|(?:^b)"}],
     "policies": [{"AP_NODE": 12, "AP_NAME": "gold"}],
     "job_list_flood": 0}

- A job is a row of CAMStr_Job columns (a missing column or null is the
  unset cell), with the queue nodes it owns ("queues"), the task that
  started it ("T_NODE") and its status script: each "get_job_info"
  answers the next entry of "script" as J_STATUS, the last one stays. An
  entry may also be a row of columns ({"J_STATUS": 8,
  "_J_VOLUME_DISPLAY": 20, "_J_PROGRESSION": 3000}: volumes and the
  percentage times 100) that the job takes. A status set by a request
  replaces the script.
- "new_job": jobs made by "create_job" take nodes from "first_node" up
  (default 9001), the columns given and those of the request's record; their
  script is ON_CREATION (1), then "script".
- "capacities": rows of CAMStr_Capacity columns per level ("A", "U", "J",
  "H", "CG", "T": the level whose "value" flag is 1; "" when none is).
- "job_list_flood": when above 0, every "get_job_list" answers that many
  generated rows, whatever its criteria and LIMIT (hostile replies).

Methods:

    get_job_info        "node": the job's row (the columns of
                        "JobLstAttribute"); unknown: 17
    get_job_list        the criteria of "searchCriteriaList": equality on
                        J_NODE, J_STATUS, T_NODE, Q_NODE_FATHER; Q_NODE and
                        _Q_NODE_FATHER: the job owning that queue; ">_C" and
                        "<_C" strict bounds on column C; "ORDER" columns
                        (ascending); "LIMIT". Only the asked columns.
    create_job          the "Job" record (its J_TYPE kept: 2 restore, 17
                        copy); its "capacityList" rows kept on the job as
                        sent ("capacityList"); out "J_NODE"
    cancel_job          "node": status ABORTED (32); unknown: 17
    update_job_status   "node", "status"; unknown: 17
    update_job          J_PRIORITY of the "Job" table's row (by its J_NODE)
    set_job_archive_validation  "jNode": the job leaves ON_QUEUE for its
                        "after_validation" script (default RUNNING)
    close_job           "J_NODE": out "EXECUTE" and the one-line table "ARGV"
                        of the job's "close" (none given: no EXECUTE)
    get_capacity_list   the level's rows, all 16 columns ("Capacity")
    get_capacity_value  "cyNode", "aNode": out "CAPACITY"; none: 5
    get_regex_capacity_value  "CY_NODE", "A_NODE": out "CAPACITY"; none: 5
    get_archive_policy_list  every policy ("ArchivePolicy", the columns of
                        "ArchivePolicyLstAttribute")
    get_archive_policy_info  "kName" "AP_NAME", "kValue": the policy; none: 17
"""

NOT_FOUND = 17
ABSENT = 5
ON_CREATION = 1
ABORTED = 32
RUNNING = 8
UNSET_LONG = "-9223372036854775807"
UNSET_INT = "-2147483647"
LEVELS = ("A", "U", "J", "H", "CG", "T")
NEW_JOB_COLUMNS = ("J_NODE", "A_NODE", "J_HOST", "J_OS_TYPE", "J_PRIORITY", "J_TYPE")


def _scalar(params, name):
    for p in params:
        if p[0] == name and len(p) >= 3 and p[1] not in ("array", "hash"):
            return p[2]
    return None


def _scalars(params, name):
    return [p[2] if len(p) >= 3 else None for p in params if p[0] == name]


def _table_rows(params):
    """The rows of the request's first table as [{column: text}]."""
    for p in params:
        if p[0] == "table":
            _, names, nb, cols = p
            rows = []
            for i in range(max(nb, 0)):
                row = {}
                for name, (element, cells) in zip(names, cols):
                    row[name] = None if cells == "nil" or i >= len(cells) else cells[i]
                rows.append(row)
            return rows
    return []


def _criteria_list(params):
    """The criteria of the request's table, in order, as [(name, text)]."""
    for p in params:
        if p[0] == "table":
            _, names, nb, cols = p
            return [(name, None if cells == "nil" or nb < 1 else cells[0])
                    for name, (element, cells) in zip(names, cols)]
    return []


def _column_list(params, rtype):
    for p in params:
        if p[0] == rtype + "LstAttribute" and p[1] == "array":
            return [text for _, text in p[3]]
    return None


def _number(value):
    """A cell as a number for comparisons; None when unset or no number."""
    if value is None:
        return None
    try:
        n = int(str(value))
    except ValueError:
        return None
    return None if str(n) in (UNSET_LONG, UNSET_INT) else n


def _same(a, b):
    na, nb = _number(a), _number(b)
    if na is not None and nb is not None:
        return na == nb
    return a is not None and b is not None and str(a) == str(b)


class JobsModel:
    """Mixed into Scenario: jobs, capacities and policies."""

    def _load_jobs(self, model):
        self.jobs = []
        for j in model.get("jobs", []):
            job = dict(j)
            job["script"] = list(job.get("script", []))
            self.jobs.append(job)
        new = model.get("new_job", {})
        self.next_job_node = int(new.get("first_node", 9001))
        self.new_job_script = list(new.get("script", []))
        self.new_job_columns = dict(new.get("columns", {}))
        self.capacities = model.get("capacities", {})
        self.capacity_values = model.get("capacity_values", [])
        self.regex_values = model.get("regex_values", [])
        self.policies = model.get("policies", [])
        self.job_list_flood = int(model.get("job_list_flood", 0))

    def _job(self, node):
        for j in self.jobs:
            if node is not None and _same(j.get("J_NODE"), node):
                return j
        return None

    @staticmethod
    def _set_status(job, status):
        job["J_STATUS"] = int(status)
        job["script"] = []

    @staticmethod
    def _job_row(job):
        return {k: v for k, v in job.items()
                if k not in ("script", "queues", "T_NODE", "after_validation", "close", "capacityList")}

    def _get_job_info(self, params):
        with self.lock:
            job = self._job(_scalar(params, "node"))
            if job is None:
                return {"retcode": NOT_FOUND}
            script = job["script"]
            if script:
                if isinstance(script[0], dict):
                    job.update(script[0])
                else:
                    job["J_STATUS"] = script[0]
                if len(script) > 1:
                    script.pop(0)
            row = self._job_row(job)
        return {"tables": [self._table("Job", "Job", [row], _column_list(params, "Job"))]}

    def _matches(self, job, name, value):
        if name in ("LIMIT", "ORDER"):
            return True
        if name in ("Q_NODE", "_Q_NODE_FATHER"):
            return any(_same(q, value) for q in job.get("queues", []))
        if name.startswith(">_") or name.startswith("<_"):
            have, bound = _number(job.get(name[2:])), _number(value)
            if have is None or bound is None:
                return False
            return have > bound if name[0] == ">" else have < bound
        return _same(job.get(name), value)

    def _get_job_list(self, params):
        columns = _column_list(params, "Job")
        if self.job_list_flood > 0:
            rows = [{"J_NODE": 100000 + i, "J_STATUS": 8, "J_TYPE": 1, "A_NAME": None}
                    for i in range(self.job_list_flood)]
            return {"tables": [self._table("Job", "Job", rows, columns)]}
        criteria = _criteria_list(params)
        with self.lock:
            jobs = [j for j in self.jobs if all(self._matches(j, n, v) for n, v in criteria)]
            rows = [self._job_row(j) for j in jobs]
        for name, value in criteria:
            if name == "ORDER" and value:
                keys = [c.strip() for c in value.split(",") if c.strip()]
                rows.sort(key=lambda r: [(_number(r.get(k)) is not None, _number(r.get(k)) or 0)
                                         for k in keys])
        for name, value in criteria:
            if name == "LIMIT" and _number(value) is not None:
                rows = rows[:_number(value)]
        return {"tables": [self._table("Job", "Job", rows, columns)]}

    def _create_job(self, params):
        tables = [p for p in params if p[0] == "table"]
        record = (_table_rows(tables[:1]) or [{}])[0]
        capacities = _table_rows(tables[1:2])
        with self.lock:
            node = self.next_job_node
            self.next_job_node += 1
            job = dict(self.new_job_columns)
            for column in NEW_JOB_COLUMNS:
                if record.get(column) is not None:
                    job[column] = record[column]
            job["J_NODE"] = node
            job["J_STATUS"] = ON_CREATION
            job["script"] = [ON_CREATION] + list(self.new_job_script)
            job["capacityList"] = capacities
            self.jobs.append(job)
        return {"out": [["J_NODE", "xsd:long", str(node)]]}

    def _cancel_job(self, params):
        with self.lock:
            job = self._job(_scalar(params, "node"))
            if job is None:
                return {"retcode": NOT_FOUND}
            self._set_status(job, ABORTED)
        return {}

    def _update_job_status(self, params):
        with self.lock:
            job = self._job(_scalar(params, "node"))
            status = _number(_scalar(params, "status"))
            if job is None or status is None:
                return {"retcode": NOT_FOUND}
            self._set_status(job, status)
        return {}

    def _update_job(self, params):
        with self.lock:
            for row in _table_rows(params):
                job = self._job(row.get("J_NODE"))
                if job is None:
                    return {"retcode": NOT_FOUND}
                if _number(row.get("J_PRIORITY")) is not None:
                    job["J_PRIORITY"] = _number(row.get("J_PRIORITY"))
        return {}

    def _set_job_archive_validation(self, params):
        with self.lock:
            job = self._job(_scalar(params, "jNode"))
            if job is None:
                return {"retcode": NOT_FOUND}
            script = list(job.get("after_validation", [RUNNING]))
            job["J_STATUS"] = script[0]
            job["script"] = script
        return {}

    def _close_job(self, params):
        with self.lock:
            job = self._job(_scalar(params, "J_NODE"))
            if job is None:
                return {"retcode": NOT_FOUND}
            close = dict(job.get("close", {}))
        desc = {}
        if "EXECUTE" in close:
            desc["out"] = [["EXECUTE", "xsd:int", str(close["EXECUTE"])]]
        argv = close.get("ARGV")
        if argv is not None:
            if isinstance(argv, dict) and "wide" in argv:
                table = {"name": "ARGV", "wide": argv["wide"], "cell": argv.get("cell", "x")}
            else:
                table = {"name": "ARGV", "columns": [str(i) for i in range(len(argv))],
                         "rows": [list(argv)]}
            desc["tables"] = [table]
        return desc

    def _capacity_level(self, params):
        values = _scalars(params, "value")[1:]
        for name, value in zip(LEVELS, values):
            if _number(value) == 1:
                return name
        return ""

    def _get_capacity_list(self, params):
        rows = self.capacities.get(self._capacity_level(params), [])
        rec = self.catalogue["Capacity"]
        return {"tables": [self._table("Capacity", "Capacity", rows, list(rec.columns()))]}

    @staticmethod
    def _value_reply(entries, kind_name, node_name, params):
        kind, node = _scalar(params, kind_name), _scalar(params, node_name)
        for e in entries:
            if _same(e.get(kind_name), kind) and (kind_name not in e or node_name not in e
                                                   or _same(e.get(node_name), node)):
                value = e.get("value")
                if value is None:
                    return {"out": [["CAPACITY", "nil"]]}
                return {"out": [["CAPACITY", "xsd:string", str(value)]]}
        return {"retcode": ABSENT}

    def _get_capacity_value(self, params):
        return self._value_reply(self.capacity_values, "cyNode", "aNode", params)

    def _get_regex_capacity_value(self, params):
        return self._value_reply(self.regex_values, "CY_NODE", "A_NODE", params)

    def _get_archive_policy_list(self, params):
        return {"tables": [self._table("ArchivePolicy", "ArchivePolicy", self.policies,
                                       _column_list(params, "ArchivePolicy"))]}

    def _get_archive_policy_info(self, params):
        if _scalar(params, "kName") != "AP_NAME":
            return {"retcode": NOT_FOUND}
        name = _scalar(params, "kValue")
        for p in self.policies:
            if p.get("AP_NAME") == name:
                return {"tables": [self._table("ArchivePolicy", "ArchivePolicy", [p],
                                               _column_list(params, "ArchivePolicy"))]}
        return {"retcode": NOT_FOUND}
