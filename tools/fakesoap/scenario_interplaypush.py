"""The archive profiles of the media host's push requests (see scenario.py):

    {"interplay_profiles": [{"IP_NODE": 1, "IP_NAME": "Archive Show",
                             "IN_NODE": 4, "IP_DESTINATION_PATH": "/Projects",
                             "A_NODE": 12, "IP_CAPMASK": 2, "IP_STATUS": 0}],
     "profile_answers": [{"retcode": 42}, {"IP_NAME": "scripted", ...}]}

- interplay_profiles: CAMStr_AvidInterplayProfile columns.
- profile_answers: scripted answers of get_best_interplay_profile, taken
  in order before the profiles are looked at: a row, or {"retcode": N}.

Method:

    get_best_interplay_profile  "path": the next scripted answer, else the
                        profile whose IP_DESTINATION_PATH is the longest
                        that begins the path, case ignored ("profile"),
                        else the server error 7 (no such file)
"""
import threading

from .scenario_metadata import _scalar

NO_FILE = 7


class InterplayPushModel:
    def init_interplay_push(self, model):
        self.interplay_profiles = [dict(p) for p in model.get("interplay_profiles", [])]
        self.profile_answers = [dict(a) for a in model.get("profile_answers", [])]
        self.profile_lock = threading.Lock()

    def _get_best_interplay_profile(self, params):
        path = _scalar(params, "path") or ""
        with self.profile_lock:
            scripted = self.profile_answers.pop(0) if self.profile_answers else None
        if scripted is not None:
            if "retcode" in scripted:
                return {"retcode": scripted["retcode"]}
            row = scripted
        else:
            row = None
            for p in self.interplay_profiles:
                dest = str(p.get("IP_DESTINATION_PATH") or "")
                if dest and path.lower().startswith(dest.lower()):
                    if row is None or len(dest) > len(str(row.get("IP_DESTINATION_PATH") or "")):
                        row = p
            if row is None:
                return {"retcode": NO_FILE}
        return {"tables": [self._table("AvidInterplayProfile", "profile", [row], None)]}
