"""Reading one SOAP request: the envelope, the command element and its
parameters, normalised into plain lists that scripts can compare.

Normalised forms:
  [name, "xsd:int", text]                 a scalar (text "" when empty)
  [name, "nil"]                           a parameter without value
  [name, "array", arrayType, [[type, text], ...]]   an array of scalars
  [name, "hash", arrayType, [normalised children]]  a name-value list
  ["table", [column names], nb_lines, [[element, cells or "nil"], ...]]
"""
import xml.sax

ENVELOPE_NS = [("xmlns:xsi", "http://www.w3.org/2001/XMLSchema-instance"),
               ("xmlns:soapenc", "http://schemas.xmlsoap.org/soap/encoding/"),
               ("xmlns:xsd", "http://www.w3.org/2001/XMLSchema"),
               ("xmlns:soap", "http://schemas.xmlsoap.org/soap/envelope/")]

CONNECT_METHODS = {"connect", "hsm_connect", "hsmflt_connect", "application_connect",
                   "connect_offline", "hjq_connect", "lws_connect"}
# Methods asked before any session exists: sent without SES_ID.
NO_SESSION_METHODS = {"get_servers_info"}


class BadRequest(Exception):
    pass


class Node:
    __slots__ = ("name", "attrs", "text", "children")

    def __init__(self, name, attrs):
        self.name, self.attrs, self.text, self.children = name, attrs, "", []

    def attr(self, key):
        for k, v in self.attrs:
            if k == key:
                return v
        return None


class _Builder(xml.sax.ContentHandler):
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


def parse_tree(data):
    """The document as a tree of Nodes; namespaces off (the command element
    declares the prefix "xmlns:", which a namespace-aware reader refuses)."""
    b = _Builder()
    parser = xml.sax.make_parser()
    parser.setFeature(xml.sax.handler.feature_namespaces, False)
    parser.setFeature(xml.sax.handler.feature_external_ges, False)
    parser.setContentHandler(b)
    import io
    parser.parse(io.BytesIO(data))
    return b.root


def _scalar(node):
    nil = node.attr("xsi:nil")
    if nil is not None:
        if nil != "1" or node.attr("xsi:type") is not None or node.text or node.children:
            raise BadRequest("nil parameter %s carries a value" % node.name)
        return [node.name, "nil"]
    t = node.attr("xsi:type")
    if t is None:
        raise BadRequest("parameter %s has no type" % node.name)
    if node.children:
        raise BadRequest("scalar %s has children" % node.name)
    return [node.name, t, node.text]


def normalise(children):
    out, i = [], 0
    while i < len(children):
        node = children[i]
        if node.name == "columns_name":
            names = [] if node.attr("xsi:nil") == "1" else node.text.split("\t")
            if i + 1 >= len(children) or children[i + 1].name != "NB_LINES":
                raise BadRequest("columns_name without NB_LINES")
            nb = int(children[i + 1].text)
            cols = []
            for k in range(len(names)):
                c = children[i + 2 + k] if i + 2 + k < len(children) else None
                if c is None:
                    raise BadRequest("table column %d missing" % k)
                if c.attr("xsi:nil") == "1":
                    cols.append([c.name, "nil"])
                else:
                    if c.attr("xsi:type") != "xsd:string":
                        raise BadRequest("table column %s is not a string" % c.name)
                    cols.append([c.name, c.text.split("\t")])
            out.append(["table", names, nb, cols])
            i += 2 + len(names)
            continue
        array_type = node.attr("soapenc:arrayType")
        if array_type is not None:
            if node.attr("xsi:type") != "soapenc:Array":
                raise BadRequest("array %s is not typed soapenc:Array" % node.name)
            if node.children and node.children[0].name == "columns_name":
                out.append([node.name, "hash", array_type, [_scalar(c) for c in node.children]])
            else:
                items = []
                for c in node.children:
                    if c.name != "item":
                        raise BadRequest("array %s holds %s" % (node.name, c.name))
                    items.append([c.attr("xsi:type"), c.text])
                out.append([node.name, "array", array_type, items])
        else:
            out.append(_scalar(node))
        i += 1
    return out


def read_request(data, urn):
    """(method, normalised parameters, SES_ID parameter or None)."""
    try:
        root = parse_tree(data)
    except xml.sax.SAXException as e:
        raise BadRequest("not XML: %s" % e)
    if root.name != "soap:Envelope":
        raise BadRequest("root is %s" % root.name)
    if root.attrs != ENVELOPE_NS:
        raise BadRequest("envelope declarations %s" % root.attrs)
    if [c.name for c in root.children] != ["soap:Body"]:
        raise BadRequest("envelope holds %s" % [c.name for c in root.children])
    body = root.children[0]
    if len(body.children) != 1:
        raise BadRequest("body holds %d elements" % len(body.children))
    cmd = body.children[0]
    if cmd.attrs != [("xmlns:", "urn:" + urn)]:
        raise BadRequest("command declares %s" % cmd.attrs)
    # A table's columns follow its "columns_name" and "NB_LINES" under the
    # command; a column may be named SES_ID (a session record's), which is
    # not the session id.
    in_table = set()
    kids = cmd.children
    for i, c in enumerate(kids):
        if c.name == "columns_name" and c.attr("xsi:nil") != "1" and c.text is not None:
            in_table.update(range(i + 2, i + 2 + len(c.text.split("\t"))))
    ses = [c for i, c in enumerate(kids) if c.name == "SES_ID" and i not in in_table]
    others = [c for i, c in enumerate(kids) if c.name != "SES_ID" or i in in_table]
    if len(ses) > 1:
        raise BadRequest("SES_ID %d times" % len(ses))
    return cmd.name, normalise(others), (_scalar(ses[0]) if ses else None)
