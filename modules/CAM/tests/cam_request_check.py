#!/usr/bin/env python3
"""Checks the requests that camreq builds against an expectation table of
our own: the SOAP envelope and the parameter forms of the server client's
request API, read back with xml.sax (namespaces off: the command element
declares the prefix "xmlns:", which is not namespace-well-formed), and
xmllint's verdict on each.

usage: cam_request_check.py --camreq PATH sax|xmllint
       cam_request_check.py --lib PATH exports
"""
import argparse
import re
import subprocess
import sys
import xml.sax

NS = [("xmlns:xsi", "http://www.w3.org/2001/XMLSchema-instance"),
      ("xmlns:soapenc", "http://schemas.xmlsoap.org/soap/encoding/"),
      ("xmlns:xsd", "http://www.w3.org/2001/XMLSchema"),
      ("xmlns:soap", "http://schemas.xmlsoap.org/soap/envelope/")]

NL = "\n"


class Node:
    def __init__(self, name, attrs):
        self.name, self.attrs, self.text, self.children = name, attrs, "", []


class Builder(xml.sax.ContentHandler):
    def __init__(self):
        super().__init__()
        self.stack, self.root = [], None

    def startElement(self, name, attrs):
        node = Node(name, list(attrs.items()))
        if self.stack:
            self.stack[-1].children.append(node)
        else:
            self.root = node
        self.stack.append(node)

    def endElement(self, name):
        self.stack.pop()

    def characters(self, content):
        self.stack[-1].text += content


def parse(data):
    b = Builder()
    xml.sax.parseString(data, b)
    return b.root


# ---- Expected forms -------------------------------------------------------

def p(name, xsd, text):
    return (name, "xsd:" + xsd, text)


def nil(name):
    return (name, "nil")


def arr(name, bracketed, items):
    return (name, "array", "xsd:" + bracketed, items)


def table(names, lines, cols):
    """columns_name, NB_LINES and one element per column: (element name, cells
    or None for a nil column)."""
    out = [p("columns_name", "string", "\t".join(names)), p("NB_LINES", "int", str(lines))]
    for elem, cells in cols:
        out.append(nil(elem) if cells is None else ("cells", elem, cells))
    return out


EXPECT = {
    "scalars": [
        p("i1", "int", "42"), nil("i2"), p("i3", "int", "-7"),
        p("l1", "long", "9000000000"), nil("l2"), p("l3", "long", "-5"),
        p("u1", "long", "18446744073709551615"), nil("u2"),
        p("d1", "double", "0.500000"), p("d2", "double", "0.000000"), nil("d3"),
        p("d4", "double", "%f" % 1e300),
        p("b1", "boolean", "1"), p("b2", "boolean", "0"), p("b3", "boolean", "0"),
        nil("b4"), nil("b5"),
        p("s1", "string", "plain"), p("s2", "string", "a&b\"c'd<e>f\r\ng"), nil("s3"),
        p("s4", "string", "&amp;"), p("s5", "string", ""), p("s6", "string", "café €"),
    ],
    "unnamed": [p("c-CAM0", "int", "1"), p("c-CAM1", "string", "x"),
                p("named", "boolean", "1"), p("c-CAM3", "long", "3")],
    "add_parameter": [p("p0", "int", "5"), p("p1", "string", "t"), p("p2", "double", "2.500000")]
    + table(["col"], 1, [("col", ["9"])])
    + [p("p4", "long", "7"), nil("p5"), p("p6", "boolean", "1"), nil("p7"), nil("pn")],
    "arrays": [
        arr("ia", "int[3]", [("xsd:int", "1"), ("xsd:int", "-2"), ("xsd:int", "3")]),
        arr("ia0", "int[0]", []), arr("ia1", "int[-1]", []),
        arr("la", "long[3]", [("xsd:long", "10000000000"), ("xsd:long", "-1"), ("xsd:long", "0")]),
        arr("la0", "long[0]", []), arr("la1", "long[-1]", []),
        arr("sa", "string[3]", [("xsd:string", "a&b"), ("xsd:string", ""), ("xsd:string", "<c>")]),
        arr("sa0", "string[0]", []),
        arr("c-CAM8", "int[2]", [("xsd:int", "1"), ("xsd:int", "-2")]),
    ],
    "table_types": [p("before", "int", "1")] + table(
        ["ints", ">sup", "<inf", "dbl", "", "bools", "arr", "nul", "short"], 4,
        [("ints", ["7", NL, NL, "-3"]),
         ("Gsup", ["a&b", "q\"u'o", NL, "dir\u00ac"]),
         ("Linf", ["x<y>z", "\u00b7/rest", "mid&dle", NL]),
         ("dbl", ["0.500000", NL, "-1.250000", NL]),
         ("item", ["123456789012345678", NL, NL, "123456789012345678"]),
         ("bools", ["1", "0", NL, NL]),
         ("arr", None), ("nul", None),
         ("short", ["1", NL, NL, NL])]) + [p("c-CAM3", "int", "2")],
    "table_nocolumns": [nil("columns_name"), p("NB_LINES", "int", "0"), p("c-CAM2", "int", "2")],
    "two_tables": table(["A1", "A2"], 2, [("A1", ["1", "2"]), ("A2", ["p", "q"])])
    + table(["B1"], 3, [("B1", ["r", "", "t"])]),
    "hash": [("h", "hash", "xsd:anytype[3]",
              [p("columns_name", "string", "count\tlabel"), p("count", "int", "12"),
               p("label", "string", "a&b")])],
    "hash_null": [("c-CAM0", "hash", "xsd:anytype[5]",
                   [p("columns_name", "string", "none\t\tbig\tarr"), nil("none"),
                    p("item", "double", "1.500000"), p("big", "long", "-9"), nil("arr")])],
    "urn": [p("a", "int", "1")],
    "command": [p("a", "int", "1")],
    "demo": [p("name", "string", 'Projects & "Q3" <draft>'), p("quota", "long", "1099511627776"),
             p("shared", "boolean", "1"),
             arr("ownerIds", "int[3]", [("xsd:int", "7"), ("xsd:int", "11"), ("xsd:int", "13")])]
    + table(["path", "copies"], 3, [("path", ["a&b.txt", 'say "hi".doc', NL]),
                                    ("copies", ["1", NL, "2"])]),
}
URN = {"urn": "urn:Other_Urn"}
METHOD = {"command": "ls", "demo": "CreateArchive"}


def attr(node, key):
    for k, v in node.attrs:
        if k == key:
            return v
    return None


def scalar_form(node):
    if attr(node, "xsi:nil") is not None:
        assert attr(node, "xsi:nil") == "1", node.name
        assert attr(node, "xsi:type") is None and node.text == "" and not node.children, node.name
        return nil(node.name)
    return (node.name, attr(node, "xsi:type"), node.text)


def normalise(children, expected):
    """The command's children in the form of the expectation table; table
    columns are compared cell by cell (TAB-split)."""
    out = []
    for node, exp in zip(children, expected + [None] * (len(children) - len(expected))):
        if attr(node, "soapenc:arrayType") is not None:
            assert attr(node, "xsi:type") == "soapenc:Array", node.name
            if exp is not None and exp[1] == "hash":
                out.append((node.name, "hash", attr(node, "soapenc:arrayType"),
                            [scalar_form(c) for c in node.children]))
            else:
                items = []
                for c in node.children:
                    assert c.name == "item", c.name
                    items.append((attr(c, "xsi:type"), c.text))
                out.append((node.name, "array", attr(node, "soapenc:arrayType"), items))
        elif exp is not None and exp[0] == "cells":
            assert attr(node, "xsi:type") == "xsd:string", node.name
            out.append(("cells", node.name, node.text.split("\t")))
        else:
            out.append(scalar_form(node))
    return out


def check_case(camreq, case):
    data = subprocess.run([camreq, case], check=True, capture_output=True).stdout
    root = parse(data)
    assert root.name == "soap:Envelope", root.name
    assert root.attrs == NS, root.attrs
    assert [c.name for c in root.children] == ["soap:Body"], root.children
    body = root.children[0]
    assert len(body.children) == 1, [c.name for c in body.children]
    cmd = body.children[0]
    assert cmd.name == METHOD.get(case, "dummyName"), cmd.name
    assert cmd.attrs == [("xmlns:", URN.get(case, "urn:SOAP_Agent"))], cmd.attrs
    expected = EXPECT[case]
    got = normalise(cmd.children, expected)
    if got != expected:
        for g, e in zip(got + [None] * len(expected), expected + [None] * len(got)):
            if g != e:
                print("  got     ", g, "\n  expected", e)
                break
        raise AssertionError("case %s differs" % case)


def cases(camreq):
    out = subprocess.run([camreq, "--list"], check=True, capture_output=True, text=True).stdout
    return out.split()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--camreq")
    ap.add_argument("--lib")
    ap.add_argument("what")
    a = ap.parse_args()
    failed = 0
    if a.what == "sax":
        names = cases(a.camreq)
        assert sorted(names) == sorted(EXPECT), (names, sorted(EXPECT))
        for case in names:
            try:
                check_case(a.camreq, case)
                print("ok", case)
            except Exception as e:  # noqa: BLE001
                failed += 1
                print("FAIL", case, e)
    elif a.what == "xmllint":
        for case in cases(a.camreq):
            data = subprocess.run([a.camreq, case], check=True, capture_output=True).stdout
            r = subprocess.run(["xmllint", "--noout", "-"], input=data, capture_output=True)
            errors = [l for l in r.stderr.decode().splitlines() if "error" in l]
            others = [l for l in errors if "namespace error : Failed to parse QName 'xmlns:'" not in l]
            if r.returncode != 0 or others or not errors:
                failed += 1
                print("FAIL", case, r.returncode, r.stderr.decode())
            else:
                print("ok", case)
    elif a.what == "exports":
        out = subprocess.run(["nm", "-D", "--defined-only", a.lib], check=True,
                             capture_output=True, text=True).stdout
        # (the sanitizer's own markers of exported data are not ours, nor
        # the weak copies of the standard library's templates that clang
        # leaves visible when it does not inline them, as in the sanitizer
        # tree)
        std = re.compile(r"^_ZN?K?(St|9__gnu_cxx)")
        names = {l.split()[-1] for l in out.splitlines()
                 if l.strip() and not l.split()[-1].startswith("__odr_asan")
                 and not (l.split()[-2] == "W" and std.match(l.split()[-1]))}
        # The record readers and their descriptors stay inside.
        inside = sorted(n for n in names if n.startswith("cam_get_Str_") or n.startswith("cam_record"))
        if inside:
            failed = 1
            print("internal names exported:", inside)
        prefix = re.compile(r"^(CAM|CAM_|Cam|cam|cam_)")
        extra = sorted(n for n in names if not prefix.match(n)
                       and n not in ("SetUtf8ToUtf16Cb", "SetUtf16ToUtf8Cb"))
        wanted = """CamGlobalInit CamGlobalCleanup CamGlobalCleanupLite CamInitModule_s
            CamInitModule CamCloseModule cam_init cam_uninit CamSetCapacities CamGetCapacities
            CamSetConnectType CamGetConnectType CamSetDisconnectCallBack
            CamSetNetworkTraficCallBack CamSetLogCb CamSetLogLevel CamSetEncoding CamSetTimeOut
            CamSetNetowrkLost CamGetLastError CamGetLastServerError camSetMemCb CamSetUrn
            SetUtf8ToUtf16Cb SetUtf16ToUtf8Cb cam_set_timeout cam_log_message
            cam_log_write_default cam_mem_alloc cam_mem_alloc_request cam_mem_realloc
            cam_mem_realloc_request cam_mem_free cam_mem_free_request cam_mem_release_request
            cam_mem_release_all cam_new_envelope cam_xml_escape cam_str_replace cam_add_command
            cam_rename_command cam_add_int_parameter cam_add_long_parameter cam_add_u64_parameter
            cam_add_double_parameter cam_add_boolean_parameter cam_add_string_parameter
            cam_add_parameter cam_add_int_array_parameter cam_add_long_array_parameter
            cam_add_string_array_parameter cam_create_array cam_arraySetColumn
            cam_add_array_parameter cam_add_hash_array_parameter cam_set_in_param
            cam_install_conversions cam_convert_unsupported cam_convert_int_to_string
            cam_convert_null_to_string cam_convert_bool_to_bool cam_convert_long_to_int
            CamOsUtf8ToUtf16 CamOsUtf16ToUtf8 CamOsStrLen CamOsStrCopy CamOsStrNCopy CamOsStrDup
            CamOsStrEqual CamOsStrNEqual CamOsStrToLower CamOsAtoi CamOsAtoi64 CamOsAtof
            CamOsI64ToStr CamOsU64ToStr CamOsDoubleToStr CamOsSnprintf CamOsFileOpen
            CamOsGetOsType CamOsIndexedName cam_build_url cam_set_url
            CAMExecCommand cam_perform_request camSetXmlSpyFile cam_open_spy_file cam_spy_write
            cam_notify_traffic CamGetHostName CamOsSleep cam_reply_write_cb cam_parse_reply
            cam_parse_underscore_node cam_find_out_param cam_lookup_cache_probe cam_equal_double
            cam_equal_int cam_equal_long cam_equal_string cam_parse_array cam_type_from_name
            cam_value_from_text cam_split_column_text cam_count_tab_fields cam_alloc_cell_array
            cam_get_nb_out_param cam_get_out_param_num cam_get_next_out_param cam_get_out_param
            cam_get_out_paramType cam_get_out_param_int cam_get_out_param_long
            cam_get_out_param_double cam_get_out_param_string cam_get_out_param_asGivenType
            cam_get_array_nb_column cam_get_array_nb_lines cam_get_column_name cam_get_column_num
            cam_get_line_num cam_search_elem_in_array cam_search_in_column_array cam_result_string
            cam_clear_lookup_cache cam_mem_unmanage cam_mem_unmanageOutVal camMemFreeFromClient
            cam_get_info_on_ptr cam_find_element CAM_Connect CAM_NewConnect CAM_LogConnect
            CAM_HJQConnect CAM_HsmFltConnect CAM_ConnectOffline CAM_Disconnect cam_connect_session
            CAM_GetProductName CAM_GetProductInfo CAM_GetProductVersion
            CAM_GetProductMinCompatVersion CAM_GetServer CAM_GetServerId CAM_GetTimeForNow
            CAM_IsConnected CAM_GetApplicationCapacities CAM_GetServerDbType CAM_GetDisableHSMCLI
            CAM_GetServerKeepAlive camGetSessionId
            CAM_GetArchiveObjectList CAMSearchCriteriaAuto CAMSearchByManualCriteria
            CAMSearchMetadata CAMSearchObject CAMSetCapacityValue CAMSetCriterionListOnItem
            CAMSetPermissions CAMSetSapContent CAMSetUserGroupContentList
            CAMSetSmlMetadataOnStream CAMTestSapContent CAMTestSmtpEmailInfo CAMSetZeroParam
            CAMUpdateAppBQN CAMUpdateArchiveOrganisation CAMUpdateArchiveProject
            CAMUpdateAvidInterplay CAMUpdateAvidInterplayProfile CAMUpdateCapacity
            CAMUpdateCapacityObject CAMUpdateCriterionOrganization CAMUpdateDeduplicationDomain
            CAMUpdateFork CAMUpdateMedia CAMUpdateMediaCustomRule CAMUpdateRetention
            CAMUpdateSmlApplication CAMUpdateSmlMetadata CAMUpdateTaskOrganisation
            CAMUpdateTrustedDomain CAMUpdateUserGroup CAMUpdateCriterion CAMUpdateUser
            CAMUpdateObject CAMUpdateJob CAMUpdateEmailSmtpInfo CAMUpdateTaskLock
            CAMUpdateJobStatus CAMUpdateQueueMonitoring CAMSetServerLogPkg CAMSetServerLog
            CAMOpenArchive CAMPing CAMLdapBrowse CAMLdapPing CAMLdapSearch
            CAMReleaseMonitorInfoList CAMOpenUserArchive
            CAMSetBqnLibraryProperties CAMSetBqnDriveProperties CAMSetBQNDriveStatus
            CAMSetBQNLibraryStatus CAMSetBqnLibraryMapStatus CAMSetBqnStatusAsAdmin
            CAMResetBqnStatus CAMResetBQNDmHard CAMRecycleMediaList CAMScratchMediaList
            CAMLtfsChangeVolumeName CAMStorageManagerMaintenance CAMNextTaskBack CAMLaunchTask
            CAMRestartJob CAMSetJobAction CAMSetJobArchiveValidation CAMSetJobRetentionValidation
            CAMHsmRestoreV1 CAMSmlGetBestRestoreAgentList CAMSmlGetObjectStatus CAMSmlDeleteObject
            CAMSmlDeleteObjectList CAMUpdateArchivePolicy CAMUpdateArchivePolicy_OLD CAMUpdateHost
            CAMUpdateProxyIoConfList CAMUpdateStorageManager CAMUpdateStorageManagerCont
            CAMUpdateTask CAMUpdateTaskWindows""".split()
        missing = sorted(set(wanted) - names)
        if extra or missing:
            failed = 1
            print("unexpected exports:", extra, "missing:", missing)
        else:
            print("ok exports (%d names)" % len(names))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
