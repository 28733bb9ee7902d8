"""Archiving jobs of a scenario (see scenario.py and scenario_jobs.py): the
queue archive classes a job is given, the objects added to them, and the
archiving mode the archives give each host.

    {"archive_classes": {"first_node": 80001},
     "host_capacities": {"45": {"12": "0", "13": "1"}}}

- "first_node": the classes made by "create_queue_archive_class" take nodes
  from it up (default 80001).
- "host_capacities": per capacity kind, the value at each host node, asked
  by "get_capacity_value" with "kName" "H_NODE" (any archive); a host not
  listed is answered as the other capacity values are (scenario_jobs.py).

Methods (an unknown job: 17):

    create_queue_archive_class  "jNode" and the class record
                        ("QueueArchiveClass"): a new class of that job, its
                        record kept as sent; out "QAC_NODE" as a long
    add_object_on_job_archive  "jNode", "objectList" (the seven columns of
                        ObjectOnQueueArchiveClass), "metadataList" (C_NODE,
                        CO_VALUE, Opcode) when sent, "manageProxyIo": a
                        QAC_NODE of another job: 17, no row kept; otherwise
                        the rows are kept and written to the journal as a
                        change {"archive_objects": {"J_NODE", "rows",
                        "criteria"}}

Every class and object row stays in the model in the order received
(`archive_classes`, `archive_objects`); each class is also journaled as a
change {"queue_archive_class": record}.
"""
from .scenario_jobs import _scalar, _table_rows, _same

NOT_FOUND = 17


def _tables(params):
    """Every table of a request, in order, as lists of {column: text}."""
    out = []
    for p in params:
        if p[0] == "table":
            out.append(_table_rows([p]))
    return out


class ArchiveJobModel:
    """Mixed into Scenario: queue archive classes and their objects."""

    def init_archjob(self, model):
        self.next_archive_class = int(model.get("archive_classes", {}).get("first_node", 80001))
        self.host_capacities = model.get("host_capacities", {})
        self.archive_classes = []
        self.archive_objects = []

    def _archive_class(self, node):
        for c in self.archive_classes:
            if _same(c["QAC_NODE"], node):
                return c
        return None

    def _create_queue_archive_class(self, params):
        record = (_table_rows(params) or [{}])[0]
        with self.lock:
            job = self._job(_scalar(params, "jNode"))
            if job is None:
                return {"retcode": NOT_FOUND}
            node = self.next_archive_class
            self.next_archive_class += 1
            self.archive_classes.append({"QAC_NODE": node, "J_NODE": job["J_NODE"], "record": record})
        change = dict(record, J_NODE=str(job["J_NODE"]), QAC_NODE=str(node))
        return {"out": [["QAC_NODE", "xsd:long", str(node)]], "changes": [{"queue_archive_class": change}]}

    def _add_object_on_job_archive(self, params):
        tables = _tables(params)
        rows = tables[0] if tables else []
        criteria = tables[1] if len(tables) > 1 else []
        with self.lock:
            job = self._job(_scalar(params, "jNode"))
            if job is None:
                return {"retcode": NOT_FOUND}
            for row in rows:
                qac = self._archive_class(row.get("QAC_NODE"))
                if qac is None or not _same(qac["J_NODE"], job["J_NODE"]):
                    return {"retcode": NOT_FOUND}
            self.archive_objects.extend(rows)
        change = {"J_NODE": str(job["J_NODE"]), "rows": rows, "criteria": criteria}
        return {"changes": [{"archive_objects": change}]}

    def _get_capacity_value(self, params):
        if _scalar(params, "kName") == "H_NODE":
            values = self.host_capacities.get(str(_scalar(params, "cyNode")), {})
            value = values.get(str(_scalar(params, "kValue")))
            if value is not None:
                return {"out": [["CAPACITY", "xsd:string", str(value)]]}
        return super()._get_capacity_value(params)
