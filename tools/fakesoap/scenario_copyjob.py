"""The copy part of a scenario (see scenario.py): the queue copy classes
that copy jobs receive.

    {"new_copy_class": {"first_node": 7001}}

Methods:

    create_queue_copy_class  "jNode" (a job of the scenario, else 17) and
                        the record's table (one row of CAMStr_QueueCopyClass
                        columns); the row is kept with the job's node and a
                        new "QCC_NODE" (from "first_node" up, default 7001),
                        which goes out as "QCC_NODE". The class is written to
                        the journal as a change {"queue_copy_class": row}.
"""

NOT_FOUND = 17


def _scalar(params, name):
    for p in params:
        if p[0] == name and len(p) >= 3 and p[1] not in ("array", "hash"):
            return p[2]
    return None


def _first_row(params):
    for p in params:
        if p[0] == "table":
            _, names, nb, cols = p
            if nb < 1:
                return {}
            return {name: (None if cells == "nil" or not cells else cells[0])
                    for name, (element, cells) in zip(names, cols)}
    return {}


class CopyModel:
    """Mixed into Scenario: queue copy classes."""

    def init_copy(self, model):
        new = model.get("new_copy_class", {})
        self.next_copy_class = int(new.get("first_node", 7001))
        self.copy_classes = []

    def _create_queue_copy_class(self, params):
        job_node = _scalar(params, "jNode")
        row = _first_row(params)
        with self.lock:
            if self._job(job_node) is None:
                return {"retcode": NOT_FOUND}
            node = self.next_copy_class
            self.next_copy_class += 1
            row = dict(row, J_NODE=str(job_node), QCC_NODE=str(node))
            self.copy_classes.append(row)
        return {"out": [["QCC_NODE", "xsd:long", str(node)]], "changes": [{"queue_copy_class": row}]}
