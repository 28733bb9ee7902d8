"""The scenario's server host as the monitoring side sees it: the instances
it serves (each a database with its own monitoring values), the host's
server processes, and the sessions opened on it.

    "instance_host": {
      "db_default": "prod",
      "instances": [{"Nom": "Production", "HostName": "srv1", "DbName": "prod",
                     "DataBaseType": "PG", "Monitorable": 1,
                     "accept": true,
                     "values": [[0, 1], [2, "running"], [3, -5]]}],
      "processes": [{"ServerName": "kvb-1", "Pid": "812", "Port": 7001}],
      "refuse_kvb_calls": [2],
      "refuse_disconnect": 42}

- instances: "Nom" ... "Monitorable" are the instance's "db_list" row (a
  missing key is the unset cell, null a nil cell); "accept" false refuses
  its monitoring connect (retcode 0, as for a database the host does not
  know); "values" are its monitoring values, [category, value] in reply
  order (a text, a number or null for the unset cell; a category may be
  any number, even one the client does not know).
- processes: the "KVB_SERVER" rows (CAMStr_KVB_SERVER columns), the same
  for every instance.
- refuse_kvb_calls: the numbers (from 1) of the "get_kvb_server" calls
  answered with retcode 42.
- refuse_disconnect: a code every "disconnect" is answered with (true: 42);
  the session then stays open.

Methods:

    hjq_connect       the connect outputs with a session id of its own; a
                      nil "dbName" (the instance list) is accepted, a
                      database the host does not serve or refuses: retcode 0
    get_servers_info  "db_default" and the "db_list" rows
    get_kvb_server    the "KVB_SERVER" rows
    get_monitor_info  one "MonitorInfo" line of the session's database: a
                      column per category named in decimal, typed
                      xsd:string for the text kinds, xsd:int otherwise
    disconnect        closes the request's session

Every connect opens a session (the plain connects share the scenario's
session id) and every served "disconnect" closes it; the journal gives
each request its session's database ("db"), the summary the sessions
still open. The journal's "db" is there only for a scenario with an
instance host.
"""
import threading

# The methods answered with the request's session id at hand.
BY_SESSION = {"hjq_connect", "get_servers_info", "get_kvb_server", "get_monitor_info", "disconnect"}
HJQ_FIRST_ID = 70001
REFUSED = 42


def text_kind(category):
    """Whether a monitoring category holds a text: 2, 6, 10, 13, 17, 20, 22,
    37 and the odd categories from 39 to 73."""
    return category in (2, 6, 10, 13, 17, 20, 22, 37) or (39 <= category <= 73 and category % 2 == 1)


class InstanceHost:
    """Mixed into the scenario: the monitoring methods and the sessions."""

    def init_instances(self, model):
        self.serves_instances = "instance_host" in model
        host = model.get("instance_host", {})
        self.db_default = host.get("db_default")
        self.instances = host.get("instances", [])
        self.processes = host.get("processes", [])
        self.refuse_kvb_calls = set(host.get("refuse_kvb_calls", []))
        refuse = host.get("refuse_disconnect", False)
        self.refuse_disconnect = REFUSED if refuse is True else (refuse or 0)
        self.kvb_calls = 0
        self.next_hjq_id = HJQ_FIRST_ID
        self.open_sessions = {}  # session id (text) -> database (None: none)
        self.sessions_lock = threading.Lock()

    # ---- sessions ------------------------------------------------------------

    def session_opened(self, ses_id, db):
        with self.sessions_lock:
            self.open_sessions[str(ses_id)] = db

    def is_open(self, ses_id):
        with self.sessions_lock:
            return str(ses_id) in self.open_sessions

    def database_of(self, ses_id):
        with self.sessions_lock:
            return self.open_sessions.get(str(ses_id))

    def sessions_open(self):
        with self.sessions_lock:
            return len(self.open_sessions)

    def _instance(self, db):
        for inst in self.instances:
            if db is not None and inst.get("DbName") == db:
                return inst
        return None

    # ---- methods -------------------------------------------------------------

    def _hjq_connect(self, params, ses):
        db = self.scalar(params, "dbName")
        if db is not None:
            inst = self._instance(db)
            if inst is None or not inst.get("accept", True):
                return {"retcode": 0}
        with self.sessions_lock:
            ses_id = str(self.next_hjq_id)
            self.next_hjq_id += 1
        desc = self.connect_outputs(ses_id)
        self.session_opened(ses_id, db)
        return desc

    def _get_servers_info(self, params, ses):
        keys = self.catalogue["db_list"].columns()
        rows = [{k: v for k, v in inst.items() if k in keys} for inst in self.instances]
        out = [["db_default", "xsd:string", self.db_default]] if self.db_default is not None else []
        return {"out": out, "tables": [self._table("db_list", "db_list", rows, None, ("Nom", "DbName"))]}

    def _get_kvb_server(self, params, ses):
        with self.sessions_lock:
            self.kvb_calls += 1
            call = self.kvb_calls
        if call in self.refuse_kvb_calls:
            return {"retcode": REFUSED}
        return {"tables": [self._table("KVB_SERVER", "KVB_SERVER", self.processes, None, ("ServerName",))]}

    def _get_monitor_info(self, params, ses):
        inst = self._instance(self.database_of(ses))
        values = inst.get("values", []) if inst is not None else []
        columns = [str(c) for c, _ in values]
        types = ["xsd:string" if text_kind(int(c)) else "xsd:int" for c, _ in values]
        return {"tables": [{"name": "MonitorInfo", "columns": columns, "types": types,
                            "rows": [[v for _, v in values]]}]}

    def _disconnect(self, params, ses):
        if self.refuse_disconnect:
            return {"retcode": self.refuse_disconnect}
        with self.sessions_lock:
            self.open_sessions.pop(str(ses), None)
        return {}
