"""The task part of a scenario (see scenario.py): the server's
applications, tasks ("templates") and their families, the host snapshots
the tasks made, and the queues of jobs with their classes.

    {"applications": [{"APP_NODE": 1, "APP_NAME": "a", "APP_TYPE": 2,
                       "APP_KEY": "k"}],
     "tasks": [{"T_NODE": 3, "TEMP_NAME": "nightly", "TF_NODE": 42}],
     "task_families": [{"TF_NODE": 42, "TEMPD_NAME": "backup"}],
     "new_task": {"first_node": 7001},
     "snapshots": [{"HS_NODE": 51, "H_NODE": 3, "T_NODE": 3, "Q_NODE": 44,
                    "H_SNAP_NAME": "s1", "H_SNAP_ID": "id-1",
                    "H_SNAP_TYPE": 1, ...}],
     "snapshot_flood": 0,
     "queues": [{"Q_NODE": 44, "J_NODE": 42, "JA_ACTION": 1, "Q_STATUS": 8,
                 "archive_classes": [{"QAC_NODE": 70, "O_NAME": "tree",
                                      "details": [{"QAD_NODE": 700, "I_OS_SIZE": 5}]}],
                 "restitution_classes": [{"QRC_NODE": 80}]}]}

- applications: CAMStr_Sapp columns; tasks: CAMStr_Task columns; task
  families: CAMStr_TaskFamille columns; snapshots: CAMStr_HostSnapshot
  columns (a missing column or null is the unset cell).
- "new_task": tasks made by "duplicate_template" take nodes from
  "first_node" up (default 7001); jobs made by "launch_task" are new jobs
  (scenario_jobs.py's "new_job") carrying the task's T_NODE.
- queues: CAMStr_Queue columns, tied to their job by "J_NODE";
  "archive_classes" (CAMStr_QueueArchiveClass columns, their Q_NODE the
  queue's) with their "details" (CAMStr_QueueArchiveDetail columns, their
  QAC_NODE the class's); "restitution_classes"
  (CAMStr_QueueRestitutionClass columns).
- "snapshot_flood": when above 0, every "get_host_snapshot_list" answers
  that many generated rows (hostile replies).

Methods (only the columns asked come back; an unknown key or node: 17):

    get_application_info  "kName" APP_NAME, APP_KEY or APP_NODE, "kvalue"
                          ("application")
    get_application_list  every application ("Application", every column)
    get_template_info     "K_name" TEMP_NAME or T_NODE, "K_value" ("Template")
    get_template_list     criteria by equality, a null value matching
                          nothing ("Template")
    get_template_famille_list  the same on the families ("TFAMILLE")
    launch_task           "tNode" (the node, then the flag), "bkpType": a new
                          job; out "J_NODE"
    duplicate_template    "tNode" and the "taskList" table's TEMP_NAME: a new
                          task of the same family; out "T_NODE"
    get_host_snapshot_list  criteria by equality on H_NODE, T_NODE, S_NODE
                          ("host_snapshot"); "isSynchro" journaled
    delete_host_snapshot  "nodeList": every node must be a snapshot's (else
                          17 and nothing removed); the snapshots go
    get_queue_list        "jNode": the job's queues ("Queue")
    get_queue_info        "node": the queue ("Queue")
    get_queue_archive_class_list   "kName" "Q_NODE", "kValue"
                          ("QueueArchiveClass")
    get_queue_restitution_class_list   the same ("QueueRestitutionClass")
    get_queue_archive_detail_list   "kName" "QAC_NODE", "kValue"
                          ("QueueArchiveDetail")
"""

from .scenario_jobs import _column_list, _criteria_list, _same, _scalar, _scalars, _table_rows

NOT_FOUND = 17
ON_CREATION = 1
APPLICATION_KEYS = ("APP_NAME", "APP_KEY", "APP_NODE")
TASK_KEYS = ("TEMP_NAME", "T_NODE")
SNAPSHOT_KEYS = ("H_NODE", "T_NODE", "S_NODE")


def _by_criteria(rows, criteria, allowed=None):
    """The rows equal to every criterion; a null value matches nothing; a
    criterion outside the allowed names: None."""
    out = []
    for name, value in criteria:
        if allowed is not None and name not in allowed:
            return None
    for r in rows:
        if all(value is not None and _same(r.get(name), value) for name, value in criteria):
            out.append(r)
    return out


class TasksModel:
    """Mixed into Scenario: applications, tasks, families, snapshots."""

    def init_tasks(self, model):
        self.applications = [dict(a) for a in model.get("applications", [])]
        self.tasks = [dict(t) for t in model.get("tasks", [])]
        self.task_families = [dict(f) for f in model.get("task_families", [])]
        self.next_task_node = int(model.get("new_task", {}).get("first_node", 7001))
        self.snapshots = [dict(s) for s in model.get("snapshots", [])]
        self.snapshot_flood = int(model.get("snapshot_flood", 0))
        self.queues = [dict(q) for q in model.get("queues", [])]

    def _rows_reply(self, rtype, name, rows, params):
        return {"tables": [self._table(rtype, name, rows, _column_list(params, rtype))]}

    # ---- applications --------------------------------------------------------------

    def _get_application_info(self, params):
        key = _scalar(params, "kName")
        if key not in APPLICATION_KEYS:
            return {"retcode": NOT_FOUND}
        value = _scalar(params, "kvalue")
        app = next((a for a in self.applications if _same(a.get(key), value)), None)
        if app is None:
            return {"retcode": NOT_FOUND}
        return self._rows_reply("Sapp", "application", [app], params)

    def _get_application_list(self, params):
        return self._rows_reply("Sapp", "Application", self.applications, params)

    # ---- tasks and families --------------------------------------------------------

    def _task(self, key, value):
        return next((t for t in self.tasks if key in TASK_KEYS and _same(t.get(key), value)), None)

    def _get_template_info(self, params):
        with self.lock:
            task = self._task(_scalar(params, "K_name"), _scalar(params, "K_value"))
        if task is None:
            return {"retcode": NOT_FOUND}
        return self._rows_reply("Task", "Template", [task], params)

    def _get_template_list(self, params):
        with self.lock:
            rows = _by_criteria(self.tasks, _criteria_list(params))
        return self._rows_reply("Task", "Template", rows, params)

    def _get_template_famille_list(self, params):
        rows = _by_criteria(self.task_families, _criteria_list(params))
        return self._rows_reply("TaskFamille", "TFAMILLE", rows, params)

    def _launch_task(self, params):
        nodes = _scalars(params, "tNode")
        with self.lock:
            task = self._task("T_NODE", nodes[0] if nodes else None)
            if task is None:
                return {"retcode": NOT_FOUND}
            node = self.next_job_node
            self.next_job_node += 1
            job = dict(self.new_job_columns)
            job.update({"J_NODE": node, "J_STATUS": ON_CREATION, "T_NODE": task.get("T_NODE"),
                        "script": [ON_CREATION] + list(self.new_job_script)})
            self.jobs.append(job)
        return {"out": [["J_NODE", "xsd:long", str(node)]]}

    def _duplicate_template(self, params):
        names = [r.get("TEMP_NAME") for r in _table_rows(params)]
        with self.lock:
            task = self._task("T_NODE", _scalar(params, "tNode"))
            if task is None or len(names) != 1 or names[0] is None:
                return {"retcode": NOT_FOUND}
            node = self.next_task_node
            self.next_task_node += 1
            self.tasks.append({"T_NODE": node, "TEMP_NAME": names[0], "TF_NODE": task.get("TF_NODE")})
        return {"out": [["T_NODE", "xsd:long", str(node)]]}

    # ---- snapshots --------------------------------------------------------------------

    def _get_host_snapshot_list(self, params):
        if self.snapshot_flood > 0:
            rows = [{"HS_NODE": 100000 + i, "H_NODE": 3, "T_NODE": 3, "H_SNAP_NAME": "s%d" % i,
                     "H_SNAP_ID": "id-%d" % i, "H_SNAP_TYPE": 1, "H_SNAP_GLOBAL_PATH": None}
                    for i in range(self.snapshot_flood)]
            return self._rows_reply("HostSnapshot", "host_snapshot", rows, params)
        with self.lock:
            rows = _by_criteria(self.snapshots, _criteria_list(params), SNAPSHOT_KEYS)
        if rows is None:
            return {"retcode": NOT_FOUND}
        return self._rows_reply("HostSnapshot", "host_snapshot", rows, params)

    def _delete_host_snapshot(self, params):
        nodes = []
        for p in params:
            if p[0] == "nodeList" and p[1] == "array":
                nodes = [text for _, text in p[3]]
        with self.lock:
            if not nodes or any(not any(_same(s.get("HS_NODE"), n) for s in self.snapshots)
                                for n in nodes):
                return {"retcode": NOT_FOUND}
            self.snapshots = [s for s in self.snapshots
                              if not any(_same(s.get("HS_NODE"), n) for n in nodes)]
        return {}

    # ---- queues -----------------------------------------------------------------------

    @staticmethod
    def _flat(row):
        return {k: v for k, v in row.items() if not isinstance(v, (list, dict))}

    def _queue(self, node):
        return next((q for q in self.queues if _same(q.get("Q_NODE"), node)), None)

    def _get_queue_list(self, params):
        rows = [self._flat(q) for q in self.queues if _same(q.get("J_NODE"), _scalar(params, "jNode"))]
        return self._rows_reply("Queue", "Queue", rows, params)

    def _get_queue_info(self, params):
        q = self._queue(_scalar(params, "node"))
        if q is None:
            return {"retcode": NOT_FOUND}
        return self._rows_reply("Queue", "Queue", [self._flat(q)], params)

    def _queue_classes(self, params, kind, rtype):
        if _scalar(params, "kName") != "Q_NODE":
            return {"retcode": NOT_FOUND}
        q = self._queue(_scalar(params, "kValue"))
        if q is None:
            return {"retcode": NOT_FOUND}
        rows = []
        for c in q.get(kind, []):
            row = self._flat(c)
            row.setdefault("Q_NODE", q.get("Q_NODE"))
            rows.append(row)
        return self._rows_reply(rtype, rtype, rows, params)

    def _get_queue_archive_class_list(self, params):
        return self._queue_classes(params, "archive_classes", "QueueArchiveClass")

    def _get_queue_restitution_class_list(self, params):
        return self._queue_classes(params, "restitution_classes", "QueueRestitutionClass")

    def _get_queue_archive_detail_list(self, params):
        if _scalar(params, "kName") != "QAC_NODE":
            return {"retcode": NOT_FOUND}
        value = _scalar(params, "kValue")
        for q in self.queues:
            for c in q.get("archive_classes", []):
                if _same(c.get("QAC_NODE"), value):
                    rows = []
                    for d in c.get("details", []):
                        row = self._flat(d)
                        row.setdefault("QAC_NODE", c.get("QAC_NODE"))
                        rows.append(row)
                    return self._rows_reply("QueueArchiveDetail", "QueueArchiveDetail", rows, params)
        return {"retcode": NOT_FOUND}
