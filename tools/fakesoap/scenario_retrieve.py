"""Restore jobs of a scenario (see scenario.py and scenario_jobs.py): the
queue restitution classes a job is given and the objects added to them.

    {"restitution": {"first_node": 70001}}

- "first_node": the classes made by "create_queue_restitution_class" take
  nodes from it up (default 70001).

Methods (an unknown job: 17):

    create_queue_restitution_class  "jNode" and the class record
                        ("QueueRestitutionClass"): a new class of that job,
                        its record kept as sent; out "QRC_NODE"
    add_object_on_job_restitution  "jNode", "objectList" (QRC_NODE, O_NODE,
                        O_NAME): each row kept on its class; a QRC_NODE of
                        another job or an O_NODE that the job's archive
                        (its A_NODE) lacks: 17, no row of the request kept

Every class and every object row stays in the model in the order received
(`restitution_classes`, `restitution_objects`).
"""
from .scenario_jobs import _scalar, _table_rows, _same

NOT_FOUND = 17


class RetrieveModel:
    """Mixed into Scenario: queue restitution classes and their objects."""

    def init_retrieve(self, model):
        self.next_restitution_node = int(model.get("restitution", {}).get("first_node", 70001))
        self.restitution_classes = []
        self.restitution_objects = []

    def _restitution_class(self, node):
        for c in self.restitution_classes:
            if _same(c["QRC_NODE"], node):
                return c
        return None

    def _create_queue_restitution_class(self, params):
        record = (_table_rows(params) or [{}])[0]
        with self.lock:
            job = self._job(_scalar(params, "jNode"))
            if job is None:
                return {"retcode": NOT_FOUND}
            node = self.next_restitution_node
            self.next_restitution_node += 1
            self.restitution_classes.append({"QRC_NODE": node, "J_NODE": job["J_NODE"], "record": record})
        return {"out": [["QRC_NODE", "xsd:long", str(node)]]}

    def _add_object_on_job_restitution(self, params):
        rows = _table_rows(params)
        with self.lock:
            job = self._job(_scalar(params, "jNode"))
            if job is None:
                return {"retcode": NOT_FOUND}
            for row in rows:
                qrc = self._restitution_class(row.get("QRC_NODE"))
                if qrc is None or not _same(qrc["J_NODE"], job["J_NODE"]):
                    return {"retcode": NOT_FOUND}
                obj = self._object(row.get("O_NODE"))
                if obj is None or not _same(obj.get("A_NODE"), job.get("A_NODE")):
                    return {"retcode": NOT_FOUND}
            self.restitution_objects.extend(rows)
        return {}
