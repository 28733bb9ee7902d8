"""A scenario: the archive server as a small model instead of a script of
replies. The server answers each request from the model, whatever the
order of the requests, so that a test describes the server once and checks
what the client asked (the journal) and what it made of the answers.

    python3 -m fakesoap --scenario FILE --journal FILE --log FILE

The scenario file is one JSON object:

    {"server": {"product_version": "7.2", "name": "archive-1",
                "session_id": 4711, "disable_hsm_cli": 0,
                "application_keys": ["K-1"]},
     "hosts": [{"H_NAME": "srv1", "H_NODE": 12, "H_TYPE_UNIX": 1, ...,
                "aliases": ["srv1.lan"], "members": ["a", "b"], "os_mask": 3}],
     "proxies": [{"domain": null, "host": null, "ROOT_PATH": "cifs@\\\\nas\\media",
                  "H_NODE_TARGET": 12, "ROOT_PATH_TARGET": "/export/media",
                  "H_OS_TYPE_TARGET": 1}],
     "interplay": [{"APP_KEY": "K-1", "IN_NODE": 4, "IN_NAME": "ip"}],
     "refusals": [{"method": "get_host_info", "code": 42, "skip": 0, "times": 1}]}

Criteria, criterion organisations and the values on items, with their
methods: scenario_metadata.py. Media, media rules, storage managers,
archived instances, their digests and storage sessions: scenario_storage.py.
Jobs, capacities and archiving policies: scenario_jobs.py. Applications,
tasks and their families, host snapshots: scenario_tasks.py.
Archives, their capacity values and statistics, archive organisations:
scenario_archives.py. The object trees of archives: scenario_objects.py.
Searches below an object and by criterion values: scenario_search.py.
Queue restitution classes of restore jobs: scenario_retrieve.py.
Queue copy classes of copy jobs: scenario_copyjob.py.
Media assets (bundles of media files with their "MOB ID" values, the hosts
they lie on), expanded into the parts above: scenario_interplay.py.
The media host's archive profiles: scenario_interplaypush.py.
Queue archive classes of archiving jobs and their objects: scenario_archjob.py.

- hosts: rows of CAMStr_Host columns (a missing column or null is the
  unset cell); "aliases" are further names a look-up by "HA_NAME" finds
  (without regard to case, as H_NAME); "members" names the hosts of a pool;
  "os_mask" is the host's OS mask (a number, or any JSON value sent as a
  text); "platform": false keeps a host out of the host list (it is still
  found by name).
- proxies: CAMStr_ProxyIo columns, with the domain they belong to (null:
  none) and the host node they are declared for (null: none).
- interplay: rows of CAMStr_AvidInterplay columns, found by "APP_KEY".
- refusals: a method answered with that server code, after `skip` requests
  of it that are served, `times` times (default 1; -1 for ever). With
  "drop": [names] instead of a code, the request is served but those
  outputs are left out of its reply.
- instance_host: the instances the host serves, their monitoring values and
  the host's server processes (instances.py).

Methods (any other is an error of the request):

    connect, application_connect, lws_connect   SES_ID, PRODUCT_VERSION, SERVER,
        SERVER_ID, TIMEFORNOW, DISABLEHSMCLI; an "appKey" not among the
        application keys is refused with 55
    disconnect        closes the request's session (instances.py)
    log_event_pkg     nothing out
    hjq_connect, get_servers_info, get_kvb_server, get_monitor_info
                      the monitoring side (instances.py)
    get_host_info      "kName" "HA_NAME" (or "H_NAME") and "kValue": the host's
                       row ("Host", the columns of "HostLstAttribute"); an
                       unknown name: 17
    get_host_info_v2   the criterion "HA_NAME" of "searchCriteriaList": as above
    get_host_list      nil "filter": every host; the criterion "H_NODE": the
                       members of that pool; other criteria: hosts whose
                       columns equal them
    get_host_ostype    "hNode": "OS_MASK"; an unknown node: 17
    get_proxyio_list   "hNode" unset: the declarations without host, else that
                       host's; of the "domain" asked (nil: none);
                       "PROXYIO_LIST" with every column the declarations give
    get_interplay_info "kName" "APP_KEY": the row of "kValue" ("Interplay", the
                       columns of "AvidInterplayLstAttribute"); unknown: 17
    br_open, br_close, br_path_to_brpath, br_brpath_to_path, br_stat_object,
    br_chdir_ls        a host's "browse" tree: see browse.py
"""
import json
import threading
import time

from . import browse, instances, records
from .scenario_archives import ArchivesModel
from .scenario_archjob import ArchiveJobModel
from .scenario_copyjob import CopyModel
from .scenario_interplay import MediaModel
from .scenario_interplaypush import InterplayPushModel
from .scenario_jobs import JobsModel
from .scenario_metadata import MetadataModel
from .scenario_objects import ObjectsModel
from .scenario_retrieve import RetrieveModel
from .scenario_search import SearchModel
from .scenario_storage import StorageModel
from .scenario_tasks import TasksModel

CONNECTS = {"connect", "application_connect", "lws_connect"}
UNSET_LONG = "-9223372036854775807"
NOT_FOUND = 17
BAD_KEY = 55
XSD = records.XSD
PROXY_COLUMNS = ("ROOT_PATH", "H_NODE_TARGET", "ROOT_PATH_TARGET", "H_OS_TYPE_TARGET")


class Unknown(Exception):
    """A request the scenario does not serve."""


def _scalar(params, name):
    """The text of a scalar parameter, None for nil or missing."""
    for p in params:
        if p[0] == name and len(p) >= 3 and p[1] not in ("array", "hash"):
            return p[2]
    return None


def _criteria(params):
    """The one-line criteria table of a request as {column: text}."""
    for p in params:
        if p[0] == "table":
            _, names, nb, cols = p
            out = {}
            for name, (element, cells) in zip(names, cols):
                out[name] = None if cells == "nil" or nb < 1 else cells[0]
            return out
    return None


def _column_list(params, rtype):
    for p in params:
        if p[0] == rtype + "LstAttribute" and p[1] == "array":
            return [text for _, text in p[3]]
    return None


class Scenario(ArchiveJobModel, MediaModel, InterplayPushModel, RetrieveModel, ArchivesModel, CopyModel, MetadataModel, ObjectsModel, SearchModel, StorageModel, TasksModel, JobsModel, browse.BrowseModel, instances.InstanceHost):
    scalar = staticmethod(_scalar)

    def __init__(self, path):
        with open(path) as f:
            model = json.load(f)
        self.init_media(model)
        self.lock = threading.Lock()
        srv = model.get("server", {})
        self.product_version = str(srv.get("product_version", "7.2"))
        self.name = str(srv.get("name", "archive-1"))
        self.session_id = str(srv.get("session_id", 4711))
        self.server_id = str(srv.get("server_id", "1"))
        self.disable_hsm_cli = int(srv.get("disable_hsm_cli", 0))
        self.keys = set(srv.get("application_keys", []))
        self.hosts = model.get("hosts", [])
        self.proxies = model.get("proxies", [])
        self.interplay = model.get("interplay", [])
        self.refusals = [dict(r) for r in model.get("refusals", [])]
        self.catalogue = records.load()
        self._load_metadata(model)
        self._load_jobs(model)
        self._init_browse()
        self.init_instances(model)
        self.init_storage(model)
        self.init_archives(model)
        self.init_objects(model)
        self.init_tasks(model)
        self.init_search(model)
        self.init_retrieve(model)
        self.init_copy(model)
        self.init_interplay_push(model)
        self.init_archjob(model)

    # ---- helpers ---------------------------------------------------------------

    def _refused(self, method):
        with self.lock:
            for r in self.refusals:
                if r.get("method") != method or r.get("times", 1) == 0:
                    continue
                if r.get("skip", 0) > 0:
                    r["skip"] -= 1
                    return None
                if r.get("times", 1) > 0:
                    r["times"] = r.get("times", 1) - 1
                return r
        return None

    def _host_by_name(self, name):
        if name is None:
            return None
        want = name.lower()
        for h in self.hosts:
            names = [h.get("H_NAME")] + list(h.get("aliases", []))
            if any(isinstance(n, str) and n.lower() == want for n in names):
                return h
        return None

    def _host_by_node(self, text):
        for h in self.hosts:
            if h.get("H_NODE") is not None and str(h.get("H_NODE")) == str(text):
                return h
        return None

    def _table(self, rtype, name, rows, columns, default=()):
        """A reply table of the record type: the columns asked (every column
        the rows give, in catalogue order, when none is asked; the default
        columns when the rows give none)."""
        rec = self.catalogue[rtype]
        kinds = {column: kind for _, _, column, kind in rec.fields}
        if columns is None:
            columns = [c for c in rec.columns() if any(c in r for r in rows)] or list(default)
        return {"name": name, "columns": columns,
                "types": [XSD.get(kinds.get(c, "STRING")) for c in columns],
                "rows": [[r.get(c) for c in columns] for r in rows]}

    # ---- the answer --------------------------------------------------------------

    def answer(self, method, params, ses=None):
        """The reply description (reply.build) of a request (of session
        `ses`), and the session id it opens (or None)."""
        refusal = self._refused(method)
        if refusal is not None and "drop" in refusal:
            desc, opened = self._serve(method, params, ses)
            desc = dict(desc)
            desc["out"] = [o for o in desc.get("out", []) if o[0] not in refusal["drop"]]
            return desc, opened
        if refusal is not None:
            desc = {"retcode": refusal.get("code", 42)}
            if refusal.get("faultstring") is not None:
                desc["faultstring"] = refusal["faultstring"]
            return desc, None
        return self._serve(method, params, ses)

    def _serve(self, method, params, ses):
        handler = getattr(self, "_" + method, None)
        if handler is None:
            raise Unknown("the scenario does not serve %s" % method)
        if method in instances.BY_SESSION:
            desc = handler(params, ses)
            opened = _scalar(desc.get("out", []), "SES_ID") if method == "hjq_connect" else None
            return desc, opened
        try:
            desc = handler(params)
        except browse.BrowseError as e:
            raise Unknown(str(e))
        if method in CONNECTS and desc.get("retcode", 1) == 1:
            self.session_opened(self.session_id, None)
            return desc, self.session_id
        return desc, None

    def _connect_reply(self, params):
        self._note_application(params)
        key = _scalar(params, "appKey")
        if key is not None and key not in self.keys:
            return {"retcode": BAD_KEY}
        return self.connect_outputs(self.session_id)

    def connect_outputs(self, ses_id):
        return {"out": [["SES_ID", "xsd:long", ses_id],
                        ["PRODUCT_VERSION", "xsd:string", self.product_version],
                        ["SERVER", "xsd:string", self.name],
                        ["SERVER_ID", "xsd:string", self.server_id],
                        ["TIMEFORNOW", "xsd:long", str(int(time.time()))],
                        ["DISABLEHSMCLI", "xsd:int", str(self.disable_hsm_cli)]]}

    def _connect(self, params):
        return self._connect_reply(params)

    def _application_connect(self, params):
        return self._connect_reply(params)

    def _lws_connect(self, params):
        return self._connect_reply(params)

    def _log_event_pkg(self, params):
        return {}

    def _host_reply(self, host, asked, params):
        if host is None:
            return {"retcode": NOT_FOUND}
        row = dict(host)
        row.setdefault("HA_NAME", asked)
        return {"tables": [self._table("Host", "Host", [row], _column_list(params, "Host"))]}

    def _get_host_info(self, params):
        if _scalar(params, "kName") not in ("HA_NAME", "H_NAME"):
            return {"retcode": NOT_FOUND}
        asked = _scalar(params, "kValue")
        return self._host_reply(self._host_by_name(asked), asked, params)

    def _get_host_info_v2(self, params):
        crit = _criteria(params) or {}
        asked = crit.get("HA_NAME")
        return self._host_reply(self._host_by_name(asked), asked, params)

    def _get_host_list(self, params):
        crit = _criteria(params)
        if crit is None:
            hosts = [h for h in self.hosts if h.get("platform", True)]
        elif "H_NODE" in crit:
            pool = self._host_by_node(crit["H_NODE"])
            names = pool.get("members", []) if pool else []
            hosts = [h for h in (self._host_by_name(n) for n in names) if h is not None]
        else:
            hosts = [h for h in self.hosts
                     if all(str(h.get(k)) == str(v) for k, v in crit.items())]
        return {"tables": [self._table("Host", "Host", hosts, _column_list(params, "Host"))]}

    def _get_host_ostype(self, params):
        host = self._host_by_node(_scalar(params, "hNode"))
        if host is None:
            return {"retcode": NOT_FOUND}
        mask = host.get("os_mask", 0)
        if isinstance(mask, int) and not isinstance(mask, bool):
            return {"out": [["OS_MASK", "xsd:int", str(mask)]]}
        return {"out": [["OS_MASK", "xsd:string", json.dumps(mask) if not isinstance(mask, str) else mask]]}

    def _get_proxyio_list(self, params):
        node = _scalar(params, "hNode")
        domain = _scalar(params, "domain")
        rows = []
        for d in self.proxies:
            host = d.get("host")
            if node is None or node == UNSET_LONG:
                if host is not None:
                    continue
            elif host is None or str(host) != str(node):
                continue
            if d.get("domain") != domain:
                continue
            rows.append({k: v for k, v in d.items() if k not in ("domain", "host")})
        return {"tables": [self._table("ProxyIo", "PROXYIO_LIST", rows, None, PROXY_COLUMNS)]}

    def _get_interplay_info(self, params):
        if _scalar(params, "kName") != "APP_KEY":
            return {"retcode": NOT_FOUND}
        key = _scalar(params, "kValue")
        for row in self.interplay:
            if row.get("APP_KEY") == key:
                return {"tables": [self._table("AvidInterplay", "Interplay", [row],
                                               _column_list(params, "AvidInterplay"))]}
        return {"retcode": NOT_FOUND}
