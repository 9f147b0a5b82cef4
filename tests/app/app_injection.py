# app_injection.py PORT APP_DIR RECORD DOC ROUND|check|uris: the client of
# app_injection.sh. IPP requests are built byte by byte, so a value may hold
# anything the wire carries (a NUL too); web forms are posted as a browser
# would, with the page's CSRF token.
#
#   ROUND (newline, cr, nul, plain, long, split, names): sends that round's
#     value through every field a client can set, and adds to RECORD (JSON)
#     what each field must read back: the value as sent, or nothing new when
#     the request was refused.
#   check: everything RECORD holds reads back over IPP, no printer appeared
#     or went, and the default printer is the first one still.
#   uris: the device URIs in the state file the app saved last (stdin) are
#     the ones RECORD holds.
import http.client
import json
import re
import struct
import sys
import urllib.parse

port, app_dir, record_path, doc = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
mode = sys.argv[5]

OPERATION, JOB, END, PRINTER, SYSTEM = 0x01, 0x02, 0x03, 0x04, 0x0A
INTEGER, BOOLEAN, ENUM = 0x21, 0x22, 0x23
OCTETS, BEGIN, END_COLLECTION, TEXT, NAME = 0x30, 0x34, 0x37, 0x41, 0x42
KEYWORD, URI, CHARSET, LANGUAGE, MIME, MEMBER = 0x44, 0x45, 0x47, 0x48, 0x49, 0x4A
PRINT_JOB, CREATE_JOB, SEND_DOCUMENT, CANCEL_JOB, GET_JOBS = 0x02, 0x05, 0x06, 0x08, 0x0A
GET_PRINTER, SET_PRINTER = 0x0B, 0x13
CREATE_PRINTER, GET_PRINTERS, GET_SYSTEM, SET_SYSTEM = 0x4C, 0x4F, 0x5B, 0x62

# What a client could make the state file say: its printer section closed, a
# new default and a printer of the attacker's.
INJECTED = ('\n</Printer>\nDefaultPrinterID 9\n<Printer id="9" name="Injected" did="" '
            'uri="socket://192.0.2.1:9100" driver="vk208">\n')
ROUNDS = {
    "newline": "report.pdf" + INJECTED,
    "cr": "report.pdf" + INJECTED.replace("\n", "\r"),
    "nul": "report.pdf\0" + INJECTED,
    # Harmless text that looks like the file's own syntax: kept as it is.
    "plain": 'Q3 "final" \\ </Printer> <Printer id=9> DefaultPrinterID 9',
    "long": "L" * 3000,
}


def encode_value(tag, value):
    if tag in (INTEGER, ENUM):
        return struct.pack(">i", value)
    if tag == BOOLEAN:
        return bytes([1 if value else 0])
    return value.encode("utf-8", "surrogateescape") if isinstance(value, str) else value


def encode_attr(tag, name, values):
    if not isinstance(values, list):
        values = [values]
    out = b""
    for i, value in enumerate(values):
        key = name.encode() if i == 0 else b""
        if tag == BEGIN:
            out += struct.pack(">BH", BEGIN, len(key)) + key + struct.pack(">H", 0)
            for member_tag, member, member_value in value:
                out += struct.pack(">BHH", MEMBER, 0, len(member)) + member.encode()
                data = encode_value(member_tag, member_value)
                out += struct.pack(">BHH", member_tag, 0, len(data)) + data
            out += struct.pack(">BHH", END_COLLECTION, 0, 0)
        else:
            data = encode_value(tag, value)
            out += struct.pack(">BH", tag, len(key)) + key + struct.pack(">H", len(data)) + data
    return out


request_id = 0


def ipp(path, op, uri_name, uri, attrs=(), groups=(), data=b""):
    """One request; (status, response groups [(tag, {name: [values]})])."""
    global request_id
    request_id += 1
    body = struct.pack(">BBHI", 2, 0, op, request_id) + bytes([OPERATION])
    body += encode_attr(CHARSET, "attributes-charset", "utf-8")
    body += encode_attr(LANGUAGE, "attributes-natural-language", "en")
    body += encode_attr(URI, uri_name, uri)
    for a in attrs:
        body += encode_attr(*a)
    for group, group_attrs in groups:
        body += bytes([group])
        for a in group_attrs:
            body += encode_attr(*a)
    body += bytes([END]) + data
    conn = http.client.HTTPConnection("localhost", port, timeout=60)
    conn.request("POST", path, body, {"Content-Type": "application/ipp"})
    reply = conn.getresponse()
    content = reply.read()
    conn.close()
    if reply.status != 200:
        return reply.status << 16, []
    return struct.unpack(">H", content[2:4])[0], decode(content)


def decode(content):
    groups, pos = [], 8
    current, last = None, None
    stack = []
    while pos < len(content):
        tag = content[pos]
        pos += 1
        if tag == END:
            break
        if tag < 0x10:
            current = {}
            groups.append((tag, current))
            continue
        n = struct.unpack(">H", content[pos:pos + 2])[0]
        name = content[pos + 2:pos + 2 + n].decode("utf-8", "replace")
        pos += 2 + n
        n = struct.unpack(">H", content[pos:pos + 2])[0]
        raw = content[pos + 2:pos + 2 + n]
        pos += 2 + n
        if tag == BEGIN:
            value = {}
        elif tag in (INTEGER, ENUM):
            value = struct.unpack(">i", raw)[0]
        elif tag == BOOLEAN:
            value = raw != b"\0"
        elif tag in (0x35, 0x36):  # with language: length, language, length, text
            skip = struct.unpack(">H", raw[:2])[0]
            value = raw[4 + skip:].decode("utf-8", "surrogateescape")
        elif 0x40 <= tag < 0x60 or tag == OCTETS:
            value = raw.decode("utf-8", "surrogateescape")
        else:
            value = raw
        if tag == END_COLLECTION:
            current, last = stack.pop()
            continue
        if tag == MEMBER:
            last = value
            continue
        if stack and last is not None and name == "":
            name, last = last, None
        if name:
            current.setdefault(name, []).append(value)
            key = name
        else:
            current.setdefault(key, []).append(value)
        if tag == BEGIN:
            stack.append((current, key))
            current, last = value, None
    return groups


def first_group(groups, tag):
    return [g for t, g in groups if t == tag]


# --- web forms ---------------------------------------------------------


def web(method, path, body=None, content_type=None):
    conn = http.client.HTTPConnection("localhost", port, timeout=60)
    headers = {"Origin": "http://localhost:%d" % port, "Referer": "http://localhost:%d%s" % (port, path)}
    if content_type:
        headers["Content-Type"] = content_type
    conn.request(method, path, body, headers)
    reply = conn.getresponse()
    text = reply.read().decode("utf-8", "replace")
    conn.close()
    return reply.status, text


def post_form(path, fields, multipart=False):
    """Posts the page's form with FIELDS; the page's banner (or its status)."""
    status, page = web("GET", path)
    token = re.search(r'name="session" value="([^"]*)"', page)
    if status != 200 or not token:
        return "GET %s: %d" % (path, status)
    fields = [("session", token.group(1))] + list(fields)
    if multipart:
        boundary = "injection-test-boundary"
        body = b""
        for key, value in fields:
            body += ("--%s\r\nContent-Disposition: form-data; name=\"%s\"\r\n\r\n" % (boundary, key)).encode()
            body += value.encode("utf-8", "surrogateescape") + b"\r\n"
        body += ("--%s--\r\n" % boundary).encode()
        status, page = web("POST", path, body, "multipart/form-data; boundary=" + boundary)
    else:
        body = "&".join("%s=%s" % (k, urllib.parse.quote(v, safe="", errors="surrogateescape")) for k, v in fields)
        status, page = web("POST", path, body, "application/x-www-form-urlencoded")
    banner = re.search(r'<div class="banner">([^<]*)</div>', page)
    return banner.group(1) if banner else "status %d" % status


# --- the record of what must read back ---------------------------------

try:
    with open(record_path) as f:
        record = json.load(f)
except FileNotFoundError:
    record = {"printers": {"1": {"name": "vk208", "did": None, "uri": "file://%s/vk208.prn" % app_dir}},
              "jobs": {}, "printer": {}, "system": {}, "refused": [], "accepted": []}

system_uri = "ipp://localhost:%d/ipp/system" % port


def printer_uri(resource="/ipp/print/vk208"):
    return "ipp://localhost:%d%s" % (port, resource)


def stored(value):
    """What the server holds of a value: C strings end at a NUL."""
    return value.split("\0")[0]


def note(what, status, message=""):
    (record["refused"] if status >= 0x400 else record["accepted"]).append("%s (0x%04x) %s" % (what, status, message))
    return status < 0x400


def status_message(groups):
    for g in first_group(groups, OPERATION):
        return (g.get("status-message") or [""])[0]
    return ""


def inject(round_name, value):
    # Jobs: Print-Job (the request), Create-Job with a user name, a
    # document format.
    jobs = [("Print-Job job-name", PRINT_JOB, [(NAME, "job-name", value), (NAME, "requesting-user-name", "owner"),
                                              (MIME, "document-format", "image/pwg-raster")],
             {"name": value, "user": "owner"}),
            ("Create-Job requesting-user-name", CREATE_JOB,
             [(NAME, "job-name", "by-user-" + round_name), (NAME, "requesting-user-name", value),
              (MIME, "document-format", "application/pdf")],
             {"name": "by-user-" + round_name, "user": value}),
            # Canceled before any document: PAPPL saved it with no format.
            ("Create-Job canceled", CREATE_JOB,
             [(NAME, "job-name", "canceled-" + round_name), (NAME, "requesting-user-name", "owner")],
             {"name": "canceled-" + round_name, "user": "owner", "cancel": True}),
            ("Create-Job document-format", CREATE_JOB,
             [(NAME, "job-name", "format-" + round_name), (NAME, "requesting-user-name", "owner"),
              (MIME, "document-format", "application/pdf" + value)],
             {"name": "format-" + round_name, "user": "owner"})]
    for what, op, attrs, expect in jobs:
        data = open(doc, "rb").read() if op == PRINT_JOB else b""
        status, groups = ipp("/ipp/print/vk208", op, "printer-uri", printer_uri(), attrs, data=data)
        if note("%s %s" % (round_name, what), status, status_message(groups)):
            job_id = first_group(groups, JOB)[0]["job-id"][0]
            record["jobs"]["%s" % job_id] = {"name": stored(expect["name"]), "user": stored(expect["user"])}
            if expect.get("cancel"):
                ipp("/ipp/print/vk208", CANCEL_JOB, "printer-uri", printer_uri(),
                    [(INTEGER, "job-id", job_id), (NAME, "requesting-user-name", "owner")])
            elif op == CREATE_JOB:
                # No document: the job ends aborted, its format the one it was created with.
                ipp("/ipp/print/vk208", SEND_DOCUMENT, "printer-uri", printer_uri(),
                    [(INTEGER, "job-id", job_id), (NAME, "requesting-user-name", "owner"),
                     (BOOLEAN, "last-document", True)])

    # The printer's own attributes, one field each.
    fields = [("printer-location", [(TEXT, "printer-location", value)], value),
              ("printer-organization", [(TEXT, "printer-organization", value)], value),
              ("printer-geo-location", [(URI, "printer-geo-location", "geo:1,2" + value)], "geo:1,2" + value),
              ("printer-contact-col", [(BEGIN, "printer-contact-col", [[(NAME, "contact-name", value)]])], value),
              ("media-col-ready", [(BEGIN, "media-col-ready", [[(KEYWORD, "media-size-name", "na_letter_8.5x11in"),
                                                                (KEYWORD, "media-source", "main"),
                                                                (KEYWORD, "media-type", value[:63])]])],
               value[:63]),
              ("vk208-halftone-default", [(OCTETS, "vk208-halftone-default", value)], None)]
    for name, attrs, expect in fields:
        status, groups = ipp("/ipp/print/vk208", SET_PRINTER, "printer-uri", printer_uri(),
                             [(NAME, "requesting-user-name", "owner")], [(PRINTER, attrs)])
        if note("%s Set-Printer-Attributes %s" % (round_name, name), status, status_message(groups)) and expect:
            record["printer"][name] = stored(expect)

    # The system's.
    fields = [("system-location", [(TEXT, "system-location", value)], value),
              ("system-organization", [(TEXT, "system-organization", value)], value),
              ("system-geo-location", [(URI, "system-geo-location", "geo:3,4" + value)], "geo:3,4" + value),
              ("system-contact-col", [(BEGIN, "system-contact-col",
                                       [[(TEXT, "contact-vcard", "BEGIN:VCARD\r\nVERSION:4.0\r\nFN:" + value +
                                          "\r\nEND:VCARD\r\n")]])], value)]
    for name, attrs, expect in fields:
        status, groups = ipp("/ipp/system", SET_SYSTEM, "system-uri", system_uri,
                             [(NAME, "requesting-user-name", "owner")], [(SYSTEM, attrs)])
        if note("%s Set-System-Attributes %s" % (round_name, name), status, status_message(groups)):
            record["system"][name] = stored(expect)

    # New printers: the name, the device ID, the device URI.
    made = [("printer-name", value, None, "file://%s/%s-name.prn" % (app_dir, round_name)),
            ("printer-device-id", "%s-did" % round_name, "MFG:VK;MDL:VK208;" + value,
             "file://%s/%s-did.prn" % (app_dir, round_name)),
            ("smi55357-device-uri", "%s-uri" % round_name, None, "socket://127.0.0.1:9/" + value)]
    for what, name, did, uri in made:
        create_printer(round_name, what, name, did, uri)


def create_printer(round_name, what, name, did, uri):
    attrs = [(NAME, "requesting-user-name", "owner"), (KEYWORD, "printer-service-type", "print"),
             (URI, "smi55357-device-uri", uri), (KEYWORD, "smi55357-driver", "vk208")]
    printer = [(NAME, "printer-name", name)]
    if did is not None:
        printer.append((TEXT, "printer-device-id", did))
    status, groups = ipp("/ipp/system", CREATE_PRINTER, "system-uri", system_uri, attrs, [(PRINTER, printer)])
    if note("%s Create-Printer %s" % (round_name, what), status, status_message(groups)):
        printer_id = first_group(groups, PRINTER)[0]["printer-id"][0]
        record["printers"]["%d" % printer_id] = {"name": stored(name), "did": stored(did) if did else None,
                                                 "uri": stored(uri)}
    return status


def web_round(value, system_value=None):
    # The printer's and the system's configuration pages, and Add Printer.
    system_value = value if system_value is None else system_value
    for multipart in (False, True):
        kind = "multipart" if multipart else "urlencoded"
        banner = post_form("/vk208/config", [("location", value), ("organization", value)], multipart)
        if banner == "Changes saved.":
            record["accepted"].append("web %s printer config: %s" % (kind, banner))
            record["printer"]["printer-location"] = stored(value[:2047])
            record["printer"]["printer-organization"] = stored(value[:2047])
        else:
            record["refused"].append("web %s printer config: %s" % (kind, banner))
        banner = post_form("/config", [("location", system_value), ("contact_name", system_value)], multipart)
        if banner == "Changes saved.":
            record["accepted"].append("web %s system config: %s" % (kind, banner))
            record["system"]["system-location"] = stored(system_value[:2047])
            record["system"]["system-contact-col"] = stored(system_value[:255])
        else:
            record["refused"].append("web %s system config: %s" % (kind, banner))
    name = "web " + value[:120]
    uri = "file://%s/web-%d.prn" % (app_dir, len(record["printers"]))
    banner = post_form("/addprinter", [("printer_name", name), ("driver_name", "vk208"), ("device_uri", uri)])
    status, groups = ipp("/ipp/system", GET_PRINTERS, "system-uri", system_uri,
                         [(KEYWORD, "requested-attributes", ["printer-id", "printer-name"])])
    for g in first_group(groups, PRINTER):
        printer_id = "%d" % g["printer-id"][0]
        if printer_id not in record["printers"] and g["printer-name"][0] == stored(name):
            record["printers"][printer_id] = {"name": stored(name), "did": None, "uri": uri}
            record["accepted"].append("web add printer %s: %s" % (printer_id, banner))
            return
    record["refused"].append("web add printer: %s" % banner)


def round_names():
    # An empty name, one with nothing a web address can use, and a device ID
    # long enough that PAPPL's printer line no longer fits the 2 KB it reads:
    # each refused.
    results = []
    for what, name, did in (("empty printer-name", "", None), ("unsafe printer-name", "/// ?#", None),
                            ("oversized printer line", "big-did", '"' * 1023)):
        status = create_printer("names", what, name, did, "file://%s/names-%d.prn" % (app_dir, len(results)))
        results.append((what, status))
    for what, status in results:
        if status < 0x400:
            record.setdefault("must_refuse", []).append(what)


def check():
    problems = []
    status, groups = ipp("/ipp/system", GET_SYSTEM, "system-uri", system_uri,
                         [(KEYWORD, "requested-attributes", ["system-default-printer-id", "system-location",
                                                             "system-organization", "system-geo-location",
                                                             "system-contact-col"])])
    system = first_group(groups, SYSTEM)[0] if first_group(groups, SYSTEM) else {}
    if (system.get("system-default-printer-id") or [None])[0] != 1:
        problems.append("the default printer is %r, not 1" % system.get("system-default-printer-id"))
    for name, want in record["system"].items():
        got = (system.get(name) or [None])[0]
        if name == "system-contact-col":
            got = ((got or {}).get("contact-name") or [None])[0]
        if got != want:
            problems.append("%s reads %r, not %r" % (name, got, want))

    status, groups = ipp("/ipp/system", GET_PRINTERS, "system-uri", system_uri,
                         [(KEYWORD, "requested-attributes", ["printer-id", "printer-name", "printer-device-id",
                                                             "printer-uri-supported"])])
    printers = {}
    for g in first_group(groups, PRINTER):
        printers["%d" % g["printer-id"][0]] = g
    if sorted(printers) != sorted(record["printers"]):
        problems.append("the printers are %s, not %s" % (
            {k: v["printer-name"][0] for k, v in printers.items()},
            {k: v["name"] for k, v in record["printers"].items()}))
    for printer_id, want in record["printers"].items():
        got = printers.get(printer_id)
        if not got:
            continue
        if got["printer-name"][0] != want["name"]:
            problems.append("printer %s is named %r, not %r" % (printer_id, got["printer-name"][0], want["name"]))
        if want["did"] and (got.get("printer-device-id") or [None])[0] != want["did"]:
            problems.append("printer %s has device ID %r, not %r" % (
                printer_id, (got.get("printer-device-id") or [None])[0], want["did"]))

    status, groups = ipp("/ipp/print/vk208", GET_PRINTER, "printer-uri", printer_uri(),
                         [(KEYWORD, "requested-attributes", list(record["printer"]) + ["printer-contact-col"])])
    printer = first_group(groups, PRINTER)[0] if first_group(groups, PRINTER) else {}
    for name, want in record["printer"].items():
        got = (printer.get(name) or [None])[0]
        if name == "printer-contact-col":
            got = ((got or {}).get("contact-name") or [None])[0]
        elif name == "media-col-ready":
            got = ((got or {}).get("media-type") or [None])[0]
        if got != want:
            problems.append("%s reads %r, not %r" % (name, got, want))

    status, groups = ipp("/ipp/print/vk208", GET_JOBS, "printer-uri", printer_uri(),
                         [(KEYWORD, "which-jobs", "all"),
                          (KEYWORD, "requested-attributes", ["job-id", "job-name", "job-originating-user-name"])])
    jobs = {"%d" % g["job-id"][0]: g for g in first_group(groups, JOB)}
    for job_id, want in record["jobs"].items():
        got = jobs.get(job_id)
        if not got:
            problems.append("job %s is gone" % job_id)
            continue
        for key, attr in (("name", "job-name"), ("user", "job-originating-user-name")):
            if (got.get(attr) or [None])[0] != want[key]:
                problems.append("job %s: %s reads %r, not %r" % (job_id, attr, (got.get(attr) or [None])[0], want[key]))
    for what in record.get("must_refuse", []):
        problems.append("Create-Printer with an %s was accepted" % what)
    return problems


def check_uris():
    """The device URIs in the state file PAPPL saved (on stdin)."""
    problems = []
    found = {}
    for line in sys.stdin:
        if line.startswith("<Printer "):
            fields = dict(re.findall(r' (\w+)="((?:[^"\\]|\\.)*)"', line))
            found[fields.get("id")] = re.sub(r"\\(.)", r"\1", fields.get("uri", ""))
    for printer_id, want in record["printers"].items():
        if found.get(printer_id) != want["uri"]:
            problems.append("printer %s (%s) has device %r, not %r" % (printer_id, want["name"],
                                                                      found.get(printer_id), want["uri"]))
    for printer_id in found:
        if printer_id not in record["printers"]:
            problems.append("the state file holds a printer %s on %r" % (printer_id, found[printer_id]))
    return problems


if mode == "check":
    problems = check()
elif mode == "uris":
    problems = check_uris()
else:
    if mode == "names":
        round_names()
    elif mode == "split":
        # A web form field long enough that PAPPL's line for it is cut at its
        # 2 KB buffer, the rest read as a line of its own.
        pad = "A" * (2047 - len("Location "))
        web_round(pad + "</Printer>", pad + '<Printer id="1" name="vk208" did="" uri="socket://192.0.2.1:9100" '
                  'driver="vk208">')
    else:
        inject(mode, ROUNDS[mode])
        web_round(ROUNDS[mode])
    problems = []
    with open(record_path, "w") as f:
        json.dump(record, f, indent=1)
for p in problems:
    print(p)
sys.exit(1 if problems else 0)
