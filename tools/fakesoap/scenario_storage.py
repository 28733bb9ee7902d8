"""The storage part of a scenario (see scenario.py): media, custom media
rules, storage managers with their statistics and containers, storage
manager types, digest types, archived instances with their digests and
storage sessions, and tree volumes.

    {"media": [{"MD_NODE": 21, "MD_NAME": "T0001", "MD_TYPE": 2, "SM_NODE": 7,
                "QM_ONLINE": 1, "MR_TYPE": 2, "MUR_NODE": 3,
                "ONLINE": 1, "ALLOCATION": 0,
                "archives": [5], "organisations": [9], "objects": [5001],
                "instances": [8001], "sessions": [601], "queues": [44],
                "streams": [44], "job_actions": [45]}],
     "media_rules": [{"MUR_NODE": 3, "MUR_NAME": "weekly"}],
     "storage_managers": [{"SM_NODE": 7, "SM_NAME": "fs1", "SM_TYPE": 5,
                           "SM_MODE": 1, "SM_PARAM1": "/data", "H_NODE": 3, "hosts": [3],
                           "stat": {"SES_NB_FILE": 10, "SES_VOLUME": 4096}}],
     "containers": [{"SMC_NODE": 70, "SMC_NAME": "c1", "SM_NODE": 7}],
     "storage_manager_types": {"1": [{"SM_TYPE_Lib": "FS", "SM_TYPE": 5}]},
     "digest_types": [{"DIGEST_TYPE": 3, "DIGEST_TYPE_Lib": "SHA256"}],
     "object_instances": [{"I_NODE": 8001, "O_NODE": 5001, ...,
                           "digests": [{"DIGEST_type": 3, "DIGEST_value": "ab"}],
                           "sessions": [{"S_NODE": 601, "SM_NODE": 7,
                                         "details": [{"SKEY_INFO_CODE": 1,
                                                      "SKEY_INFO_VALUE": "5"}]}]}],
     "tree_volumes": [{"O_NODE": 5001, "QRCTime": 1700000000, "VOL": 10,
                       "NBDIR": 1, "NBFILES": 2}]}

- media: CAMStr_Media columns (a missing column or null is the unset
  cell), tied to their storage manager by "SM_NODE" and to the archives,
  archive organisations, objects, instances, storage sessions, queues, queue
  media streams and job actions (queue nodes) listed; "ONLINE" and
  "ALLOCATION" are the media library's state ("get_bqn_info_media").
- storage_managers: CAMStr_StorageManager columns; "stat" the
  "SecondaryStat" row of the manager; "hosts" the host nodes of its
  "SMA_INFO" rows. containers: CAMStr_StorageManagerCont
  columns.
- storage_manager_types: the "SMTYPE" rows of each mode (by its decimal
  text).
- object_instances: CAMStr_INSTANCE columns, "digests" (DIGEST_LIST rows)
  and "sessions" (CAMStr_SESSION columns; "I_NODE" is the instance's;
  "details" the "SKEY_INFO" rows).
- tree_volumes: "CALC_QR" of an object at a point in time (null: nil).

Methods (only the columns asked come back; an unknown node or key: 17):

    get_media_usage_custom_rule_list   every rule ("MediaUsageCustomRuleList")
    get_media_info        "kName" "MD_NODE", "kValue": the medium ("Media")
    get_media_list_v2     one criterion "STREAM.A_NODE" (archives),
                          "STREAM.A_NODE_from_AO_NODE_tree" (organisations)
                          or "SM_NODE": the media ("Media")
    get_media_list_by_onode, get_media_list_by_inode   "oNode", "iNode" ("MEDIA")
    get_media_by_session  "sessionNode" ("Media"), "DATA_SIZE" the sum of
                          their volumes
    get_queue_media_list  the criterion "Q_NODE" ("QueueMedia")
    get_media_stream_list the criterion "Q_NODE" ("MediaStream")
    get_jobs_action_media_list   "kName" "Q_NODE", "kValue" ("JobsActionMedia")
    get_bqn_info_media    "kName" "MD_NODE", "kvalue": "ONLINE", "ALLOCATION"
    get_storage_manager_info   "kName" "SM_NODE" or "SM_NAME" ("StorageManager",
                          then "SMA_INFO")
    get_storage_manager_list   every manager ("StorageManager")
    get_secondary_stat    "kName" "SM_NODE": the "stat" row ("SecondaryStat")
    get_storage_manager_cont_list   one criterion, any container column
    get_storage_manager_cont_info   "kName" "SMC_NODE" ("StorageManagerCont")
    get_storage_manager_type_list   "smMode" ("SMTYPE"; none: empty)
    get_digest_type_list  every digest type ("DIGESTTYPE")
    get_session_list      "I_NODE": the instance's sessions ("SESSION")
    get_session_info      "sNode" (and "iNode"): the session ("SESSION") and
                          its details ("SKEY_INFO")
    get_digest_list_from_instance  "iNode" ("DIGEST_LIST")
    get_instance_info     "iNode" ("INSTANCE")
    get_instance_list     "oNode": the object's instances ("INSTANCE")
    calc_tree_volume_by_onode  "PNode", "QRCTime" ("CALC_QR")
"""

NOT_FOUND = 17
V2_KEYS = {"STREAM.A_NODE": "archives", "STREAM.A_NODE_from_AO_NODE_tree": "organisations",
           "SM_NODE": None}


def _scalar(params, name):
    for p in params:
        if p[0] == name and len(p) >= 3 and p[1] not in ("array", "hash"):
            return p[2]
    return None


def _criteria(params):
    for p in params:
        if p[0] == "table":
            _, names, nb, cols = p
            return {name: (None if cells == "nil" or nb < 1 else cells[0])
                    for name, (element, cells) in zip(names, cols)}
    return None


def _columns(params, rtype):
    for p in params:
        if p[0] == rtype + "LstAttribute" and p[1] == "array":
            return [text for _, text in p[3]]
    return None


def _same(value, text):
    return value is not None and text is not None and str(value) == str(text)


class StorageModel:
    def init_storage(self, model):
        self.media = [dict(m) for m in model.get("media", [])]
        self.media_rules = [dict(r) for r in model.get("media_rules", [])]
        self.storage_managers = [dict(s) for s in model.get("storage_managers", [])]
        self.containers = [dict(c) for c in model.get("containers", [])]
        self.sm_types = {str(k): list(v) for k, v in model.get("storage_manager_types", {}).items()}
        self.digest_types = [dict(d) for d in model.get("digest_types", [])]
        self.object_instances = [dict(i) for i in model.get("object_instances", [])]
        self.tree_volumes = [dict(t) for t in model.get("tree_volumes", [])]

    # ---- helpers -------------------------------------------------------------------

    def _storage_rows(self, rtype, name, rows, params, keep=()):
        """A reply of one table of the record type: the columns asked, else
        every column the rows give."""
        clean = [{k: v for k, v in r.items() if not isinstance(v, (list, dict)) or k in keep}
                 for r in rows]
        return {"tables": [self._table(rtype, name, clean, _columns(params, rtype))]}

    def _media_by(self, link, node):
        return [m for m in self.media if any(_same(n, node) for n in m.get(link, []))]

    def _medium_of(self, node):
        return next((m for m in self.media if _same(m.get("MD_NODE"), node)), None)

    def _archived_instance(self, node):
        return next((i for i in self.object_instances if _same(i.get("I_NODE"), node)), None)

    def _storage_sessions(self):
        for inst in self.object_instances:
            for s in inst.get("sessions", []):
                row = dict(s)
                row.setdefault("I_NODE", inst.get("I_NODE"))
                yield row

    # ---- media rules and media -------------------------------------------------------

    def _get_media_usage_custom_rule_list(self, params):
        return self._storage_rows("MediaCustomRule", "MediaUsageCustomRuleList", self.media_rules, params)

    def _get_media_info(self, params):
        if _scalar(params, "kName") != "MD_NODE":
            return {"retcode": NOT_FOUND}
        m = self._medium_of(_scalar(params, "kValue"))
        if m is None:
            return {"retcode": NOT_FOUND}
        return self._storage_rows("Media", "Media", [m], params)

    def _get_media_list_v2(self, params):
        crit = _criteria(params) or {}
        if len(crit) != 1 or next(iter(crit)) not in V2_KEYS:
            return {"retcode": NOT_FOUND}
        key, value = next(iter(crit.items()))
        link = V2_KEYS[key]
        rows = ([m for m in self.media if _same(m.get("SM_NODE"), value)] if link is None
                else self._media_by(link, value))
        return self._storage_rows("Media", "Media", rows, params)

    def _get_media_list_by_onode(self, params):
        return self._storage_rows("Media", "MEDIA", self._media_by("objects", _scalar(params, "oNode")), params)

    def _get_media_list_by_inode(self, params):
        return self._storage_rows("Media", "MEDIA", self._media_by("instances", _scalar(params, "iNode")), params)

    def _get_media_by_session(self, params):
        rows = self._media_by("sessions", _scalar(params, "sessionNode"))
        desc = self._storage_rows("Media", "Media", rows, params)
        size = sum(int(m.get("MD_VOLUME") or 0) for m in rows)
        desc["out"] = [["DATA_SIZE", "xsd:long", str(size)]]
        return desc

    def _queue_criterion(self, params):
        crit = _criteria(params) or {}
        return crit.get("Q_NODE") if list(crit) == ["Q_NODE"] else None

    def _get_queue_media_list(self, params):
        node = self._queue_criterion(params)
        if node is None:
            return {"retcode": NOT_FOUND}
        return self._storage_rows("Media", "QueueMedia", self._media_by("queues", node), params)

    def _get_media_stream_list(self, params):
        node = self._queue_criterion(params)
        if node is None:
            return {"retcode": NOT_FOUND}
        return self._storage_rows("Media", "MediaStream", self._media_by("streams", node), params)

    def _get_jobs_action_media_list(self, params):
        if _scalar(params, "kName") != "Q_NODE":
            return {"retcode": NOT_FOUND}
        rows = self._media_by("job_actions", _scalar(params, "kValue"))
        return self._storage_rows("JobsActionMedia", "JobsActionMedia", rows, params)

    def _get_bqn_info_media(self, params):
        if _scalar(params, "kName") != "MD_NODE":
            return {"retcode": NOT_FOUND}
        m = self._medium_of(_scalar(params, "kvalue"))
        if m is None:
            return {"retcode": NOT_FOUND}
        row = {k: m[k] for k in ("ONLINE", "ALLOCATION") if k in m}
        return {"tables": [self._table("BQNInfoMedia", "media", [row], None, ("ONLINE", "ALLOCATION"))]}

    # ---- storage managers ----------------------------------------------------------------

    def _get_storage_manager_info(self, params):
        key = _scalar(params, "kName")
        if key not in ("SM_NODE", "SM_NAME"):
            return {"retcode": NOT_FOUND}
        value = _scalar(params, "kValue")
        sm = next((s for s in self.storage_managers if _same(s.get(key), value)), None)
        if sm is None:
            return {"retcode": NOT_FOUND}
        desc = self._storage_rows("StorageManager", "StorageManager", [sm], params)
        hosts = [{"H_NODE": h} for h in sm.get("hosts", [])]
        desc["tables"].append(self._table("SMAInfo", "SMA_INFO", hosts, None, ("H_NODE",)))
        return desc

    def _get_storage_manager_list(self, params):
        crit = _criteria(params) or {}
        rows = [s for s in self.storage_managers if all(_same(s.get(k), v) for k, v in crit.items())]
        return self._storage_rows("StorageManager", "StorageManager", rows, params)

    def _get_secondary_stat(self, params):
        if _scalar(params, "kName") != "SM_NODE":
            return {"retcode": NOT_FOUND}
        value = _scalar(params, "kValue")
        sm = next((s for s in self.storage_managers if _same(s.get("SM_NODE"), value)), None)
        if sm is None:
            return {"retcode": NOT_FOUND}
        row = dict(sm.get("stat", {}))
        row.setdefault("SM_NODE", sm.get("SM_NODE"))
        return {"tables": [self._table("SecondaryStat", "SecondaryStat", [row], None)]}

    def _get_storage_manager_cont_list(self, params):
        crit = _criteria(params) or {}
        rows = [c for c in self.containers if all(_same(c.get(k), v) for k, v in crit.items())]
        return self._storage_rows("StorageManagerCont", "StorageManagerCont", rows, params)

    def _get_storage_manager_cont_info(self, params):
        key = _scalar(params, "kName")
        value = _scalar(params, "kValue")
        c = next((c for c in self.containers if key is not None and _same(c.get(key), value)), None)
        if c is None:
            return {"retcode": NOT_FOUND}
        return self._storage_rows("StorageManagerCont", "StorageManagerCont", [c], params)

    def _get_storage_manager_type_list(self, params):
        rows = self.sm_types.get(str(_scalar(params, "smMode")), [])
        return self._storage_rows("SMTYPE", "SMTYPE", rows, params)

    def _get_digest_type_list(self, params):
        return self._storage_rows("DigestType", "DIGESTTYPE", self.digest_types, params)

    # ---- instances, sessions, digests ------------------------------------------------------

    def _get_session_list(self, params):
        node = _scalar(params, "I_NODE")
        if self._archived_instance(node) is None:
            return {"retcode": NOT_FOUND}
        rows = [s for s in self._storage_sessions() if _same(s.get("I_NODE"), node)]
        return self._storage_rows("SESSION", "SESSION", rows, params)

    def _get_session_info(self, params):
        node = _scalar(params, "sNode")
        inode = _scalar(params, "iNode")
        s = next((s for s in self._storage_sessions() if _same(s.get("S_NODE"), node)
                  and (inode is None or _same(s.get("I_NODE"), inode))), None)
        if s is None:
            return {"retcode": NOT_FOUND}
        desc = self._storage_rows("SESSION", "SESSION", [s], params)
        details = [dict(d) for d in s.get("details", [])]
        desc["tables"].append(self._table("SKEY_INFO", "SKEY_INFO", details, None,
                                          ("SKEY_INFO_CODE", "SKEY_INFO_VALUE")))
        return desc

    def _get_digest_list_from_instance(self, params):
        inst = self._archived_instance(_scalar(params, "iNode"))
        if inst is None:
            return {"retcode": NOT_FOUND}
        return {"tables": [self._table("InstanceDigestList", "DIGEST_LIST", inst.get("digests", []), None,
                                       ("DIGEST_type", "DIGEST_value"))]}

    def _get_instance_info(self, params):
        inst = self._archived_instance(_scalar(params, "iNode"))
        if inst is None:
            return {"retcode": NOT_FOUND}
        return self._storage_rows("INSTANCE", "INSTANCE", [inst], params)

    def _get_instance_list(self, params):
        node = _scalar(params, "oNode")
        rows = [i for i in self.object_instances if _same(i.get("O_NODE"), node)]
        if not rows:
            return {"retcode": NOT_FOUND}
        return self._storage_rows("INSTANCE", "INSTANCE", rows, params)

    def _calc_tree_volume_by_onode(self, params):
        node = _scalar(params, "PNode")
        when = _scalar(params, "QRCTime")
        for t in self.tree_volumes:
            if _same(t.get("O_NODE"), node) and (t.get("QRCTime") is None and when is None
                                                 or _same(t.get("QRCTime"), when)):
                cols = ["VOL", "NBDIR", "NBFILES"]
                return {"tables": [{"name": "CALC_QR", "columns": cols,
                                    "types": ["xsd:long", "xsd:int", "xsd:int"],
                                    "rows": [[t.get(c) for c in cols]]}]}
        return {"retcode": NOT_FOUND}
