#!/usr/bin/env python3
"""Oracle checks of the object interface's values and paths, through
zelcamcpp_probe, against tools nobody here wrote:

  dates   date and date-and-time texts around the daylight-saving
          transitions of 2024 and 2037 (and a few fixed days) under UTC,
          Europe/Paris and Australia/Lord_Howe: each text's time value
          against python3 zoneinfo reading the fields as local standard
          time; each time value's fields against GNU date -d @value.
  uuids   uuidgen outputs (random and time-based) in every accepted form
          against python3 uuid.UUID; near misses refused.
  paths   archive- and Unix-form texts moved with cd from "/" against
          posixpath.normpath; Windows-form texts with a drive against
          ntpath.normpath; the known differences pinned.
  exports the factories and entry points unmangled, the classes' members
          exported and the library's private helpers and callbacks hidden
          (nm -D).
"""
import argparse
import concurrent.futures
import datetime as dt
import ntpath
import os
import posixpath
import random
import subprocess
import sys
import uuid
import zoneinfo

ZONES = {"UTC": 0, "Europe/Paris": -3600, "Australia/Lord_Howe": -37800}
failures = []


def fail(msg):
    failures.append(msg)
    if len(failures) <= 30:
        print("FAIL: " + msg)


def probe(args, lines, env=None, tz=None):
    e = dict(os.environ if env is None else env)
    if tz:
        e["TZ"] = tz
    out = subprocess.run([ARGS.probe] + args, input="".join(l + "\n" for l in lines),
                         capture_output=True, text=True, env=e, timeout=120, check=True)
    return out.stdout.split("\n")[:-1]


# ---- dates -----------------------------------------------------------------

def transition_days(zone, year):
    """The days on which the zone's UTC offset changes during the year."""
    zi = zoneinfo.ZoneInfo(zone)
    days = set()
    t = dt.datetime(year, 1, 1, tzinfo=dt.timezone.utc)
    prev = t.astimezone(zi).utcoffset()
    while t.year == year:
        t += dt.timedelta(hours=1)
        off = t.astimezone(zi).utcoffset()
        if off != prev:
            days.add(t.astimezone(zi).date())
        prev = off
    return days


def date_texts():
    days = set()
    for zone in ("Europe/Paris", "Australia/Lord_Howe"):
        for year in (2024, 2037):
            for d in transition_days(zone, year):
                days.update(d + dt.timedelta(days=k) for k in (-1, 0, 1))
    fixed = [(2000, 2, 29), (2024, 2, 29), (2023, 2, 31), (1970, 1, 1), (2038, 1, 19), (2100, 3, 1)]
    texts = []
    for d in sorted(days):
        fixed.append((d.year, d.month, d.day))
    for i, (y, m, d) in enumerate(fixed):
        texts.append("%04d%02d%02d" % (y, m, d))
        for q in range(96):  # every quarter of an hour, a varying second
            h, mi, s = q // 4, (q % 4) * 15, (q * 7 + i) % 60
            texts.append("%04d%02d%02d%02d%02d%02d" % (y, m, d, h, mi, s))
    return texts


def standard_time_value(text, zone):
    """The text's fields read as local standard time: the date's UTC offset
    minus its daylight-saving part (what mktime does with the flag 0)."""
    y, m, d = int(text[0:4]), int(text[4:6]), int(text[6:8])
    h = mi = s = 0
    if len(text) == 14:
        h, mi, s = int(text[8:10]), int(text[10:12]), int(text[12:14])
    naive = dt.datetime(y, m, 1, h, mi, s) + dt.timedelta(days=d - 1)  # the 31st of February runs on
    aware = naive.replace(tzinfo=zoneinfo.ZoneInfo(zone))
    standard = aware.utcoffset() - aware.dst()
    return int((naive - dt.datetime(1970, 1, 1) - standard).total_seconds())


def check_dates():
    texts = date_texts()
    for zone, tz_expected in ZONES.items():
        answers = probe(["dates"], texts, tz=zone)
        if len(answers) != len(texts):
            fail("%s: %d answers for %d texts" % (zone, len(answers), len(texts)))
            continue
        values = []
        for text, answer in zip(texts, answers):
            f = answer.split()
            want = standard_time_value(text, zone)
            if not f or f[0] == "thrown" or int(f[0]) != want:
                fail("%s %s: probe %r, zoneinfo %d" % (zone, text, answer, want))
                continue
            values.append(int(f[0]))
            if len(text) == 14 and int(f[8]) != tz_expected:
                fail("%s %s: getTimeZone %s, want %d" % (zone, text, f[8], tz_expected))
        # Each time value's fields against GNU date, over the whole batch.
        # (0 is left out: new_ITimeDate reads it as the current time.)
        lines = ["@%d" % v for v in values if v != 0]
        ours = probe(["dates"], lines, tz=zone)
        env = dict(os.environ, TZ=zone)
        gnu = subprocess.run(["date", "-f", "-", "+%Y %m %d %H %M %S"], input="\n".join(lines) + "\n",
                             capture_output=True, text=True, env=env, timeout=120, check=True).stdout.split("\n")
        for line, o, g in zip(lines, ours, gnu):
            of = o.split()
            if [int(x) for x in of[1:7]] != [int(x) for x in g.split()] or int(of[0]) != int(line[1:]):
                fail("%s %s: probe %r, date %r" % (zone, line, o, g))
            iso = dt.datetime.fromtimestamp(int(line[1:]), dt.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")
            if of[7] != iso:
                fail("%s %s: getIso8601 %s, UTC %s" % (zone, line, of[7], iso))
        print("dates %s: %d texts, %d time values" % (zone, len(texts), len(lines)))


# ---- uuids -----------------------------------------------------------------

def mixed(s):
    return "".join(c.upper() if i % 2 else c.lower() for i, c in enumerate(s))


def check_uuids():
    def uuidgen(flag):
        return subprocess.run(["uuidgen", flag], capture_output=True, text=True, check=True,
                              timeout=30).stdout.strip()
    with concurrent.futures.ThreadPoolExecutor(8) as pool:
        generated = list(pool.map(uuidgen, ["-r"] * 100 + ["-t"] * 100))
    good = []
    for u in generated:
        digits = u.replace("-", "")
        for form in (u, u.upper(), mixed(u), "{" + u + "}", "{" + u.upper() + "}", digits,
                     digits.upper(), mixed(digits)):
            good.append((form, u))
    answers = probe(["uuids"], [g for g, _ in good])
    for (text, source), answer in zip(good, answers):
        if answer != "1 " + text:
            fail("uuid %r: probe %r" % (text, answer))
        elif uuid.UUID(answer[2:]) != uuid.UUID(source):
            fail("uuid %r: python3 reads another value" % text)
    # Near misses: each refused; those python3 takes are known differences.
    u = generated[0]
    digits = u.replace("-", "")
    near = {
        "hyphen moved": u[:7] + "-" + u[7] + u[9:],
        "braces around 32 digits": "{" + digits + "}",
        "31 digits": digits[:31],
        "33 digits": digits + "0",
        "urn:uuid: prefix": "urn:uuid:" + u,
        "letter beyond f": u[:-1] + "g",
    }
    known_python_accepts = {"hyphen moved", "braces around 32 digits", "urn:uuid: prefix"}
    answers = probe(["uuids"], list(near.values()))
    accepted_by_python = set()
    for (what, text), answer in zip(near.items(), answers):
        if answer != "0":
            fail("near miss %s %r: probe %r" % (what, text, answer))
        try:
            uuid.UUID(text)
            accepted_by_python.add(what)
        except ValueError:
            pass
    if accepted_by_python != known_python_accepts:
        fail("python3 accepts %s, the known differences are %s" % (sorted(accepted_by_python),
                                                                   sorted(known_python_accepts)))
    print("uuids: %d accepted forms of %d uuidgen outputs, %d near misses" % (len(good), len(generated),
                                                                           len(near)))


# ---- paths -----------------------------------------------------------------

def posix_texts(rnd, n):
    names = ["a", "b", "cc", "d e", ".", "..", "x.y"]
    out = []
    for _ in range(n):
        pieces = [rnd.choice(names) for _ in range(rnd.randint(1, 7))]
        t = "/".join(pieces)
        if rnd.random() < 0.5:
            t = "/" + t
        if rnd.random() < 0.2:
            t += "/"
        out.append(t)
    return out + ["/", ".", "..", "/.", "/..", "a/", "./..", "../a"]


def windows_texts(rnd, n):
    names = ["a", "b", "Dir", ".", "..", "f.txt"]
    out = []
    for _ in range(n):
        pieces = [rnd.choice(names) for _ in range(rnd.randint(0, 6))]
        seps = [rnd.choice("\\\\/") for _ in pieces]
        t = rnd.choice("CDz") + ":" + rnd.choice("\\/")
        t += "".join(p + s for p, s in zip(pieces, seps))
        if pieces and rnd.random() < 0.6:
            t = t[:-1]  # no final separator
        out.append(t)
    return out + ["C:\\", "C:\\..", "C:/a/../..", "C:\\.\\a"]


def check_paths():
    rnd = random.Random(113)
    texts = posix_texts(rnd, 2000)
    for ptype in ("300", "200"):
        answers = probe(["paths", ptype, "/"], texts)
        for text, answer in zip(texts, answers):
            want = posixpath.normpath(posixpath.join("/", text))
            if answer != want:
                fail("type %s cd %r from /: probe %r, posixpath %r" % (ptype, text, answer, want))
    wtexts = windows_texts(rnd, 2000)
    answers = probe(["paths", "100", "E:\\base"], wtexts)
    for text, answer in zip(wtexts, answers):
        want = ntpath.normpath(text)
        if answer != want:
            fail("type 100 cd %r: probe %r, ntpath %r" % (text, answer, want))
    # The known differences, pinned: what we give, and that python3 differs.
    known = [
        ("300", "/a//b", "/a//b", posixpath.normpath("/a//b")),                 # an empty piece stays
        ("100", "\\\\srv\\share\\..", "\\\\srv", ntpath.normpath("\\\\srv\\share\\..")),  # ".." takes the share
        ("100", "\\\\srv\\share\\", "\\\\srv\\share", ntpath.normpath("\\\\srv\\share\\")),  # no final separator
    ]
    for ptype, text, ours_want, theirs in known:
        ours = probe(["paths", ptype, "/"], [text])[0]
        if ours != ours_want:
            fail("known difference %r: probe %r, want %r" % (text, ours, ours_want))
        if ours == theirs:
            fail("known difference %r: python3 now agrees (%r); drop it from the list" % (text, theirs))
    print("paths: %d archive/Unix texts twice, %d Windows texts, %d known differences" % (
        len(texts), len(wtexts), len(known)))


# ---- exports ---------------------------------------------------------------

FACTORIES = ["new_ICheckBox", "new_IDate", "new_IDate_from_string", "new_ITimeDate",
             "new_ITimeDate_from_string", "new_IUUID", "new_IListBox",
             "new_ISession", "delete_ISession", "ZEL_Library_Init", "ZEL_Library_Cleanup",
             "new_IZelInstancesList", "new_IJobCapacity", "new_IJobParam"]
MEMBERS = [
    "ZEL::ZelAbstract::getSession() const", "ZEL::ZelAbstract::setSession(ZEL::Session const*)",
    "ZEL::ZelAbstract::ZelAbstract(ZEL::ZelAbstract const*)", "ZEL::List::~List()",
    "ZEL::CheckBox::getValue() const", "ZEL::Date::setYear(int)", "ZEL::Date::Date(char const*)",
    "ZEL::TimeDate::getIso8601()", "ZEL::TimeDate::getTimeZone() const", "ZEL::TimeDate::setHour(int)",
    "ZEL::UUID::isUUID(char const*) const", "ZEL::ListBox::getSelectedValue()",
    "ZEL::ListBox::getComboMap", "ZEL::String::String(ZEL::ZEL_OBJECT)",
    "ZEL::String::String(ZEL::ZELServerErrorCode)", "ZEL::String::String(CamRetCode)",
    "ZEL::String::String(unsigned int)", "ZEL::String::c_str() const", "ZEL::TreeStat::setVol(long)",
    "ZEL::BasePath::cd(char const*)", "ZEL::BasePath::toWindowsPath", "ZEL::ArchivePath::getFather() const",
    "ZEL::ArchivePath::toStoragePath(ZEL::PathType) const", "ZEL::StoragePath::toArchivePath() const",
    "ZEL::split(", "ZEL::IDate::~IDate()", "ZEL::ITimeDate::ITimeDate()", "typeinfo for ZEL::IUUID",
    "typeinfo for ZEL::ICheckBox", "vtable for ZEL::TimeDate", "typeinfo for CamRetCode",
    "ZEL::Session::getCAMModuleContext() const", "ZEL::Session::getAvidInterplayInfo(",
    "ZEL::Session::log(CamLogSeverity, char const*, char const*) const", "ZEL::Session::logverb(",
    "ZEL::Session::pushLastError(int)", "ZEL::Session::flushSqm()", "ZEL::Session::getHNodeFromPath_NoThrow(",
    "ZEL::ZelAbstract::getSqmCtx() const", "ZEL::ILogClass::ILogClass()", "ZEL::ILogClass::~ILogClass()",
    "ZEL::ILogClass::information(void const*, char const*) const",
    "ZEL::ILogClass::warning(void const*, char const*, char const*) const", "ZEL::LogListener::log(",
    "ZEL::HostInfo::toString", "ZEL::ArchivingPlatformList::load(", "ZEL::ProxyIoList::exists(char const*) const",
    "ZEL::ProxyIo::getResolvedPath", "typeinfo for SqmRetCode", "vtable for ZEL::Session",
    "ZEL::ZelInstancesList::load()", "ZEL::ZelInstance::setMonitorable(bool)", "ZEL::HJQSession::connect()",
    "ZEL::HJQSession::disconnect()", "ZEL::Monitor::isValid()", "ZEL::Monitor::Monitor(CAMModuleContext*)",
    "typeinfo for ZEL::IMonitor", "typeinfo for ZEL::IZelInstancesList", "vtable for ZEL::HJQSession",
    "ZEL::MediaRule::getMURNode() const", "ZEL::MediaRuleList::add(", "typeinfo for ZEL::IMediaRule",
    "ZEL::MediaList::fetchBQNStatus()", "ZEL::MediaList::append(", "ZEL::Media::setMediaRequestStatus(",
    "ZEL::StorageManager::haveMedia() const", "ZEL::StorageManager::toString",
    "ZEL::StorageManagerContainer::toString", "ZEL::InstanceSession::bindStorageManager(",
    "ZEL::InstanceSessionList::flushStorageManager()", "ZEL::InstanceSessionDetailList::getDetailRef(",
    "ZEL::ArchiveObjectInstance::getQRCTime() const", "ZEL::ArchiveObjectInstanceList::add(",
    "ZEL::Digest::toString", "ZEL::DigestList::add(", "vtable for ZEL::IDigestList",
    "ZEL::ArchiveObject::createBundle(", "ZEL::ArchiveObject::createObjectLink(long) const",
    "ZEL::ArchiveObject::getInstanceInfo() const", "ZEL::ArchiveObject::getParentArchive() const",
    "ZEL::ArchiveObject::setStatInfo(", "ZEL::ArchiveObject::setSearchResultDatas(",
    "ZEL::ArchiveObject::toString", "ZEL::ArchiveObject::_createFolder(",
    "ZEL::ArchiveObjectList::add(", "ZEL::ArchiveObjectList::getParent() const", "vtable for ZEL::IArchiveObject",
    "ZEL::RetrievalJob::getRetrievalMode() const", "ZEL::RetrievalJob::RetrievalJob(ZEL::Archive const*",
    "typeinfo for ZEL::IRetrievalJob", "ZEL::PartialRetrievalZoneInfo::checkZoneInfo(",
]


def check_exports():
    raw = subprocess.run(["nm", "-D", "--defined-only", ARGS.lib], capture_output=True, text=True,
                         check=True).stdout.split("\n")
    plain = {l.split()[-1] for l in raw if l.strip()}
    for f in FACTORIES:
        if f not in plain:
            fail("factory %s is not exported unmangled" % f)
    demangled = subprocess.run(["nm", "-DC", "--defined-only", ARGS.lib], capture_output=True, text=True,
                               check=True).stdout.split("\n")
    names = [l.split(" ", 2)[2] for l in demangled if l.count(" ") >= 2]
    for m in MEMBERS:
        if not any(n.startswith(m) for n in names):
            fail("%s is not exported" % m)
    for n in names:
        if ("ZEL::enumtext" in n or "ZEL::owned" in n or "anonymous namespace" in n or "ZEL::textcase" in n
                or "ZEL::proxyprefix" in n or "_log_CB" in n or "SQM_" in n or "Lst_CB" in n):
            fail("private %s is exported" % n)
    print("exports: %d factories, %d members checked among %d names" % (len(FACTORIES), len(MEMBERS),
                                                                        len(names)))


def main():
    global ARGS
    ap = argparse.ArgumentParser()
    ap.add_argument("--probe")
    ap.add_argument("--lib")
    ap.add_argument("check", choices=["dates", "uuids", "paths", "exports"])
    ARGS = ap.parse_args()
    {"dates": check_dates, "uuids": check_uuids, "paths": check_paths, "exports": check_exports}[ARGS.check]()
    if failures:
        print("%d failures" % len(failures))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
