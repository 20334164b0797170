"""A fake IP-Symcon server for black-box tests: JSON-RPC 2.0 over HTTP POST at /api/ with Basic
authentication, serving a small catalog from Python tables. It records every request exactly as
received and lets a test replace any reply (status, raw body, delays, stalls, chunked bodies).

Numbers that must travel with their exact text (21.50, 1e2) are written as Raw("21.50").

It also holds the name side of the tests: a private mount namespace with the test's own /etc/hosts and
/etc/resolv.conf, and a tiny DNS responder that can answer, refuse or stay silent.
"""

import base64
import json
import os
import shutil
import socket
import struct
import sys
import threading

from fake_jsonrpc import BridgeSession, FakeJsonRpc, Raw, Reply, dumps
from netns import in_private_netns, private_mount_namespace, run_ip

MS_BIND = 4096
MNT_DETACH = 2

EMAIL = "user@example.com"
PASSWORD = "s3cret:pa\u00dfword"


def obj(type_, name, parent, hidden=False, disabled=False, read_only=False, ident=""):
    return {"ObjectType": type_, "ObjectName": name, "ObjectIdent": ident, "ParentID": parent,
            "ObjectIsHidden": hidden, "ObjectIsDisabled": disabled, "ObjectIsReadOnly": read_only,
            "ObjectInfo": "", "ChildrenIDs": [], "ObjectPosition": 0}


def instance(module_type, module_name="HomeMatic Device", module_id="{EE4A81C6-5C90-4DB7-AD2F-F6BBD521412E}",
             status=102):
    return {"InstanceID": 0, "InstanceStatus": status,
            "ModuleInfo": {"ModuleID": module_id, "ModuleName": module_name, "ModuleType": module_type}}


def variable(type_, value, profile="", custom_profile="", action=0, custom_action=0, locked=False,
             presentation=None, custom_presentation=None, updated=1700000000, changed=1700000100):
    v = {"VariableType": type_, "VariableAction": action, "VariableCustomAction": custom_action,
         "VariableIsLocked": locked, "VariableProfile": profile, "VariableCustomProfile": custom_profile,
         "VariableValue": value,
         "VariablePresentation": [] if presentation is None else presentation,
         "VariableCustomPresentation": [] if custom_presentation is None else custom_presentation}
    if updated is not None:
        v["VariableUpdated"] = updated
    if changed is not None:
        v["VariableChanged"] = changed
    return v


def profile(name, type_, associations=(), digits=1, min_value=Raw("0"), max_value=Raw("100"),
            step=Raw("1"), prefix="", suffix="", icon="", read_only=False):
    return {"ProfileName": name, "ProfileType": type_, "Associations": list(associations), "IsReadOnly": read_only,
            "Digits": digits, "MinValue": min_value, "MaxValue": max_value, "StepSize": step, "Prefix": prefix,
            "Suffix": suffix, "Icon": icon}


def association(value, name, icon="", color=-1):
    return {"Value": value, "Name": name, "Icon": icon, "Color": color}


class Catalog:
    """The server's tables. Lists answer in the order given; *_again answer the second read."""

    def __init__(self):
        self.version = "8.1"
        self.instance_list = []
        self.variable_list = []
        self.instance_list_again = None
        self.variable_list_again = None
        self.instances = {}
        self.objects = {0: obj(0, "IP-Symcon", 0)}
        self.variables = {}
        self.profiles = {}


class FakeSymcon(FakeJsonRpc):
    def __init__(self, address, port, catalog=None, email=EMAIL, password=PASSWORD):
        super().__init__(address, port)
        self.catalog = catalog or Catalog()
        self.credentials = (email, password)
        self.list_reads = {"IPS_GetInstanceList": 0, "IPS_GetVariableList": 0}

    def _authorised(self, headers):
        value = next((v for n, v in headers if n.lower() == "authorization"), "")
        if not value.startswith("Basic "):
            return False
        try:
            user, _, password = base64.b64decode(value[6:]).decode("utf-8").partition(":")
        except ValueError:
            return False
        return (user, password) == self.credentials

    def _answer(self, target, headers, body):
        if not self._authorised(headers):
            return Reply(401, "Unauthorized")
        request = json.loads(body)
        method, params = request["method"], request["params"]
        result = self._result(method, params)
        reply = {"jsonrpc": "2.0", "id": request["id"]}
        if result is None:
            reply["error"] = {"code": -32603, "message": f"{method} failed"}
        else:
            reply["result"] = result
        return Reply(200, dumps(reply))

    def _result(self, method, params):
        c = self.catalog
        if method == "IPS_GetKernelVersion":
            return c.version
        if method in self.list_reads:
            with self.lock:
                self.list_reads[method] += 1
                again = self.list_reads[method] > 1
            if method == "IPS_GetInstanceList":
                return c.instance_list_again if again and c.instance_list_again is not None else c.instance_list
            return c.variable_list_again if again and c.variable_list_again is not None else c.variable_list
        table = {"IPS_GetInstance": c.instances, "IPS_GetObject": c.objects, "IPS_GetVariable": c.variables,
                 "IPS_GetVariableProfile": c.profiles}.get(method)
        if table is None or len(params) != 1:
            return None
        return table.get(params[0])


def rpc_body(id_, method, params=()):
    """The exact request body the bridge sends for one call."""
    return dumps({"id": id_, "jsonrpc": "2.0", "method": method, "params": list(params)})


def basic(email=EMAIL, password=PASSWORD):
    return "Basic " + base64.b64encode(f"{email}:{password}".encode("utf-8")).decode("ascii")


def small_catalog():
    """Root 0; categories 10 "Living room", 11 "Attic" (hidden), 12 "Cellar" (read-only), 13 "Lights"
    under 10. Device instances: 100 under 13, 101 under the hidden 11, 102 itself read-only, 103 under
    the read-only 12, 105 disabled; 104 is a configurator. Variables 200..205, 203 under the left-out 101."""
    c = Catalog()
    c.instance_list = [104, 102, 100, 101, 103, 105]
    c.variable_list = [200, 203, 201, 202, 204, 205]
    c.objects.update({
        10: obj(0, "Living room", 0),
        11: obj(0, "Attic", 0, hidden=True),
        12: obj(0, "Cellar", 0, read_only=True),
        13: obj(0, "Lights", 10),
        100: obj(1, "Ceiling light", 13, ident="light1"),
        101: obj(1, "Attic lamp", 11),
        102: obj(1, "Heating", 10, read_only=True),
        103: obj(1, "Cellar pump", 12),
        104: obj(1, "Configurator", 0),
        105: obj(1, "Old dimmer", 10, disabled=True),
        200: obj(2, "Intensity", 100, ident="LEVEL"),
        201: obj(2, "State", 100, ident="STATE"),
        202: obj(2, "Setpoint", 102),
        203: obj(2, "Attic level", 101),
        204: obj(2, "Label", 100),
        205: obj(2, "Counter", 100),
    })
    c.instances.update({
        100: instance(3, "HomeMatic Dimmer"),
        101: instance(3),
        102: instance(3, "Thermostat", status=104),
        103: instance(3),
        104: instance(2, "Configurator"),
        105: instance(3),
    })
    c.variables.update({
        200: variable(2, Raw("21.50"), "~Intensity.HM", action=17,
                      presentation={"PRESENTATION": "{3319437D-7CDE-699D-750A-3C6A3841FA75}", "STEP_SIZE": Raw("0.50")}),
        201: variable(0, True, "", "~Switch", action=12, custom_action=1),
        202: variable(2, Raw("1e1"), "~Intensity.HM", custom_action=29, custom_presentation={"USAGE_TYPE": 2}),
        203: variable(1, 3, "~Intensity.HM"),
        204: variable(3, "K\u00fcche \"1\"", updated=None),
        205: variable(1, Raw("7.0"), locked=True, action=3, changed=None),
    })
    c.profiles.update({
        "~Intensity.HM": profile("~Intensity.HM", 2, digits=2, min_value=Raw("0.0"), max_value=Raw("1.00"),
                                 step=Raw("0.05"), suffix=" %", icon="Intensity"),
        "~Switch": profile("~Switch", 0, [association(False, "Off", color=-1), association(True, "On", "Power", 0x00FF00)],
                           digits=0, min_value=Raw("0"), max_value=Raw("1"), step=Raw("0")),
    })
    return c


class Session(BridgeSession):
    """A running bridge with a live session token; import_ posts one catalog request."""

    def import_(self, host, port=3777, email=EMAIL, password=PASSWORD, timeout=150.0):
        body = {"host": host, "port": port, "email": email, "password": password}
        return self.post_catalog("/symcon/catalog", body, timeout)


# -- names ----------------------------------------------------------------------------------------


def add_local_addresses(*addresses):
    """Puts test addresses on this namespace's loopback (refused in the host's own namespace)."""
    if not in_private_netns():
        raise RuntimeError("refusing to add addresses outside a test network namespace")
    for address in addresses:
        run_ip("addr", "add", f"{address}/32", "dev", "lo")


def private_name_files(hosts_text, resolv_text):
    """Moves this process into a mount namespace of its own whose /etc/hosts and /etc/resolv.conf are
    the given texts; the bridge started afterwards inherits them. Nothing outside this process sees it."""
    if not in_private_netns():
        raise RuntimeError("refusing to change name files outside a test network namespace")
    libc, fail = private_mount_namespace("name files")
    directory = os.path.join("/tmp", f"tolven-names-{os.getpid()}")
    os.makedirs(directory, exist_ok=True)
    bound = []
    try:
        for name, text in (("hosts", hosts_text), ("resolv.conf", resolv_text)):
            path = os.path.join(directory, name)
            with open(path, "w") as f:
                f.write(text)
            if libc.mount(path.encode(), f"/etc/{name}".encode(), None, MS_BIND, None) != 0:
                raise fail(f"binding {path} onto /etc/{name}")
            bound.append(f"/etc/{name}")
    except BaseException:
        # Half a set of name files would mislead the tests that follow in this process.
        for target in reversed(bound):
            libc.umount2(target.encode(), MNT_DETACH)
        shutil.rmtree(directory, ignore_errors=True)
        raise


class DnsResponder:
    """A DNS server on a test address: answers A queries from `records` (name -> address or list of
    addresses), stays silent for names in `silent`, answers NXDOMAIN for the rest. Other query types of
    a known name get an empty answer."""

    def __init__(self, address, records=None, silent=()):
        self.records = {k.lower(): ([v] if isinstance(v, str) else list(v)) for k, v in (records or {}).items()}
        self.silent = {s.lower() for s in silent}
        self.queries = []
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind((address, 53))
        self.sock.settimeout(0.2)
        self.running = True
        self.thread = threading.Thread(target=self._run, daemon=True)

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.running = False
        self.thread.join(timeout=2)
        self.sock.close()

    def _run(self):
        while self.running:
            try:
                data, peer = self.sock.recvfrom(4096)
            except socket.timeout:
                continue
            except OSError:
                return
            try:
                reply = self._reply(data)
            except (IndexError, struct.error):
                continue
            if reply is not None:
                self.sock.sendto(reply, peer)

    def _reply(self, data):
        query_id, flags, qdcount = struct.unpack("!HHH", data[:6])
        labels, i = [], 12
        while data[i]:
            n = data[i]
            labels.append(data[i + 1:i + 1 + n].decode("ascii", "replace"))
            i += 1 + n
        qtype, qclass = struct.unpack("!HH", data[i + 1:i + 5])
        question = data[12:i + 5]
        name = ".".join(labels).lower()
        self.queries.append((name, qtype))
        if name in self.silent:
            return None
        addresses = self.records.get(name)
        rd = flags & 0x0100
        if addresses is None:
            return struct.pack("!HHHHHH", query_id, 0x8003 | rd | 0x0080, 1, 0, 0, 0) + question
        if qtype != 1:
            return struct.pack("!HHHHHH", query_id, 0x8000 | rd | 0x0080, 1, 0, 0, 0) + question
        answers = b"".join(b"\xc0\x0c" + struct.pack("!HHIH", 1, 1, 60, 4) + socket.inet_aton(a) for a in addresses)
        return struct.pack("!HHHHHH", query_id, 0x8000 | rd | 0x0080, 1, len(addresses), 0, 0) + question + answers


if __name__ == "__main__":
    sys.exit("fake_symcon is a helper module for the black-box tests")
