"""A fake OpenCCU central for black-box tests: JSON-RPC 1.1 over HTTP POST at /api/homematic.cgi with a
login session, serving a small inventory from Python tables. It records every request exactly as
received and lets a test replace any reply (status, raw body, delays, stalls, slow or oversized bodies)
by request number or by method.

Numbers that must travel with their exact text (1.50, 1e3, -0) are written as Raw("1.50").
"""

import json
import sys

from fake_jsonrpc import BridgeSession, FakeJsonRpc, Raw, Reply, dumps

USERNAME = "Admin"
PASSWORD = "s3cret:pa\u00dfword \"q\""
SESSION_ID = "Xk3Lq9PZ0a"
API_PATH = "/api/homematic.cgi"

METHODS = ["system.listMethods", "Session.login", "Session.logout", "Interface.listInterfaces",
           "Interface.listDevices", "Device.listAllDetail", "Program.getAll", "Interface.getParamsetDescription"]


class Inventory:
    """The central's tables. devices: interface -> list of entries as Interface.listDevices gives them;
    paramsets: channel address -> VALUES description list. *_again: what a later read answers instead."""

    def __init__(self):
        self.methods = [{"name": m, "description": ""} for m in METHODS]
        self.details = []
        self.interfaces = []
        self.programs = []
        self.devices = {}
        self.paramsets = {}
        self.devices_again = None  # interface -> entries, from the second import on


class FakeOpenccu(FakeJsonRpc):
    redirect_location = "https://ccu.test/"

    def __init__(self, address, port, inventory=None, username=USERNAME, password=PASSWORD):
        super().__init__(address, port)
        self.inventory = inventory or Inventory()
        self.credentials = (username, password)
        self.sessions = set()

    def open_sessions(self):
        with self.lock:
            return set(self.sessions)

    def _answer(self, target, headers, body):
        if target != API_PATH:
            return Reply(404, "Not Found")
        request = json.loads(body)
        method, params, id_ = request["method"], request["params"], request["id"]
        try:
            result = self._result(method, params)
        except PermissionError:
            return Reply(200, dumps({"version": "1.1", "id": id_, "result": None,
                                     "error": {"name": "JSONRPCError", "code": 400, "message": "access denied"}}))
        except LookupError as e:
            return Reply(200, dumps({"version": "1.1", "id": id_, "result": None,
                                     "error": {"name": "JSONRPCError", "code": 501, "message": str(e)}}))
        return Reply(200, dumps({"version": "1.1", "id": id_, "result": result, "error": None}))

    def _result(self, method, params):
        inv = self.inventory
        if method == "system.listMethods":
            return inv.methods
        if method == "Session.login":
            if (params.get("username"), params.get("password")) != self.credentials:
                raise LookupError("invalid username or password")
            with self.lock:
                self.sessions.add(SESSION_ID)
            return SESSION_ID
        if params.get("_session_id_") not in self.open_sessions():
            raise PermissionError()
        if method == "Session.logout":
            with self.lock:
                self.sessions.discard(params["_session_id_"])
            return True
        if method == "Device.listAllDetail":
            return inv.details
        if method == "Interface.listInterfaces":
            return inv.interfaces
        if method == "Program.getAll":
            return inv.programs
        if method == "Interface.listDevices":
            return inv.devices.get(params["interface"], [])
        if method == "Interface.getParamsetDescription":
            if params.get("paramsetKey") != "VALUES":
                raise LookupError("unknown paramset")
            return inv.paramsets.get(params["address"], [])
        raise LookupError(f"unknown method {method}")


def rpc_body(id_, method, params=None):
    """The exact request body the bridge sends for one call: compact, keys in byte order."""
    params = params or {}
    return dumps({"id": id_, "method": method, "params": {k: params[k] for k in sorted(params)}, "version": "1.1"})


def rpc_reply(id_, result):
    return dumps({"version": "1.1", "id": id_, "result": result, "error": None})


def dev(address, type_, parent="", paramsets=("MASTER", "VALUES"), **extra):
    entry = {"ADDRESS": address, "TYPE": type_, "PARENT": parent, "PARAMSETS": list(paramsets),
             "VERSION": Raw("12"), "FLAGS": 1}
    entry.update(extra)
    return entry


def small_inventory():
    """Two radio interfaces plus an empty virtual one (listed unsorted, one twice, one invalid name);
    a dimmer with three channels and a window contact with one; a device without channels; programs with
    a repeated id and one without a name."""
    inv = Inventory()
    inv.details = [
        {"id": Raw("1001"), "address": "OEQ0001", "name": "Hall dimmer", "interface": "BidCos-RF",
         "channels": [{"id": Raw("1002"), "address": "OEQ0001:1", "name": "Hall dimmer:1"}]},
        {"id": Raw("1010"), "address": "000A1B2C3D", "name": "Kitchen window",
         "channels": [{"address": "000A1B2C3D:1", "name": "Kitchen window contact"}]},
        {"id": Raw("1020"), "address": "OEQ0009", "name": "Lonely"},
    ]
    inv.interfaces = [{"name": "HmIP-RF", "port": Raw("2010")}, {"name": "BidCos-RF", "port": Raw("2001")},
                      {"name": "HmIP-RF"}, {"name": "Virtual Devices"}, {"name": "VirtualDevices"}]
    inv.programs = [{"id": "1500", "name": "Good night", "active": True}, {"id": Raw("1501"), "name": None},
                    {"id": Raw("1500"), "name": "Duplicate"}, {"id": Raw("4.2"), "name": "bad id"}]
    inv.devices = {
        "BidCos-RF": [
            dev("OEQ0001", "HM-LC-Dim1T-Pl-3", paramsets=("MASTER", "SERVICE"), CHILDREN=["OEQ0001:0", "OEQ0001:1"]),
            dev("OEQ0001:0", "MAINTENANCE", "OEQ0001"),
            dev("OEQ0001:1", "DIMMER", "OEQ0001", paramsets=("MASTER", "VALUES", "LINK")),
            dev("OEQ0001:2", "VIRTUAL_DIMMER", "OEQ0001", paramsets=("MASTER", "LINK")),
            dev("OEQ0009", "HM-NO-CHANNELS"),
        ],
        "HmIP-RF": [
            dev("000A1B2C3D", "HmIP-SWDO-2", paramsets=("MASTER",)),
            dev("000A1B2C3D:0", "MAINTENANCE", "000A1B2C3D"),
        ],
        "VirtualDevices": [],
    }
    inv.paramsets = {
        "OEQ0001:0": [{"ID": "UNREACH", "TYPE": "BOOL", "DEFAULT": False, "OPERATIONS": Raw("5"), "FLAGS": Raw("9")}],
        "OEQ0001:1": [{"ID": "LEVEL", "TYPE": "FLOAT", "MIN": Raw("0.0"), "MAX": Raw("1.00"), "DEFAULT": Raw("-0"),
                       "STEP": Raw("1e-2"), "UNIT": "100%", "SPECIAL": [{"ID": "NOT_USED", "VALUE": Raw("1.005")}],
                       "TAB_ORDER": Raw("0"), "CONTROL": None}],
        "000A1B2C3D:0": [{"ID": "LOW_BAT", "TYPE": "BOOL", "VALUE_LIST": ["A", Raw("2.50"), True]}],
    }
    return inv


class Session(BridgeSession):
    """A running bridge with a live session token; import_ posts one catalog request."""

    def output(self):
        """Stops the bridge and answers everything it wrote on standard output and standard error."""
        proc = self.bridge.proc
        proc.kill()
        proc.wait()
        return proc.stdout.read() + proc.stderr.read()

    def body(self, host, port=80, username=USERNAME, password=PASSWORD, selection=None, with_selection=False):
        body = {"host": host, "port": port, "username": username, "password": password}
        if selection is not None or with_selection:
            body["selection"] = selection
        return body

    def import_(self, host, timeout=150.0, **kw):
        return self.post_catalog("/openccu/catalog", self.body(host, **kw), timeout)


if __name__ == "__main__":
    sys.exit("fake_openccu is a helper module for the black-box tests")
