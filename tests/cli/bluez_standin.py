# SPDX-License-Identifier: MIT
"""bluetoothd stand-in for the scan tests: python3-dbusmock's bluez5 template,
with BlueZ's own behaviour where the template (0.28.7) differs from it:

- ManufacturerData is a{qv} (company identifier -> bytes after it), present
  once a device advertised some, as bluetoothd sends it;
- UpdateProperties accepts dictionary-valued properties (ManufacturerData), so
  a test can send the PropertiesChanged that bluetoothd sends per advertisement;
- StartDiscovery/StopDiscovery work without an earlier SetDiscoveryFilter,
  and discovery is a session per client;
- a powered-off adapter answers StartDiscovery with org.bluez.Error.NotReady,
  and powering it off ends discovery;
- AddDiscoveredDevice adds a device the way discovery finds one: a single
  InterfacesAdded carrying its address type, RSSI and manufacturer data;
- Shutdown and UnplugAdapter send what bluetoothd 5.66 sends (seen in the
  Bluetooth rig, tests/rig) when it is stopped and when a controller goes:
  each device removed, the adapter powered off with discovery ended, then
  the adapter's objects removed (Shutdown: every adapter, then the name
  leaves the bus when the process ends).

Load with: python3 -m dbusmock --system --template tests/cli/bluez_standin.py
"""
import dbus

from dbusmock import OBJECT_MANAGER_IFACE, mockobject
from dbusmock.templates import bluez5

BUS_NAME = bluez5.BUS_NAME
MAIN_OBJ = bluez5.MAIN_OBJ
SYSTEM_BUS = True
IS_OBJECT_MANAGER = True

ADAPTER_IFACE = bluez5.ADAPTER_IFACE
DEVICE_IFACE = bluez5.DEVICE_IFACE
MOCK_IFACE = bluez5.BLUEZ_MOCK_IFACE

# Everything bluez5 offers on the bus, unless defined again below: dbusmock
# exports the D-Bus methods it finds in this module.
for _name in dir(bluez5):
    _fn = getattr(bluez5, _name)
    if hasattr(_fn, "_dbus_interface") and not _name.startswith("_"):
        globals()[_name] = _fn

# dbusmock wraps each updated property in a variant by calling conjugate(),
# which containers lack; wrap dictionaries (ManufacturerData) as they are.
_wrap_scalar = mockobject._wrap_in_dbus_variant


def _wrap_in_variant(value):
    if isinstance(value, dbus.Dictionary):
        return dbus.Dictionary(value, signature=value.signature, variant_level=1)
    return _wrap_scalar(value)


mockobject._wrap_in_dbus_variant = _wrap_in_variant


def load(mock, parameters):
    bluez5.load(mock, parameters)


def manufacturer_data(entries):
    """{company: bytes} as bluetoothd types it: a{qv}, each value ay."""
    return dbus.Dictionary(
        {dbus.UInt16(k): dbus.Array([dbus.Byte(b) for b in v], signature="y") for k, v in entries.items()},
        signature="qv", variant_level=1)


def _adapter_changed(adapter, props):
    adapter.EmitSignal(dbus.PROPERTIES_IFACE, "PropertiesChanged", "sa{sv}as", [ADAPTER_IFACE, props, []])


def _set_discovering(adapter, on):
    adapter.props[ADAPTER_IFACE]["Discovering"] = dbus.Boolean(on, variant_level=1)
    _adapter_changed(adapter, {"Discovering": dbus.Boolean(on, variant_level=1)})


def SetDiscoveryFilter(adapter, discovery_filter):
    for key, value in discovery_filter.items():
        if key == "Transport" and value not in ("auto", "bredr", "le"):
            raise dbus.exceptions.DBusException("Invalid Transport", name="org.bluez.Error.InvalidArguments")
        if key == "DuplicateData" and not isinstance(value, dbus.Boolean):
            raise dbus.exceptions.DBusException("Invalid DuplicateData", name="org.bluez.Error.InvalidArguments")
    # Kept off the properties: bluetoothd does not publish it.
    adapter.discovery_filters[adapter.caller] = dict(discovery_filter)


def _end_session(adapter, client):
    adapter.discovery_clients.discard(client)
    adapter.discovery_filters.pop(client, None)
    if not adapter.discovery_clients and adapter.props[ADAPTER_IFACE]["Discovering"]:
        _set_discovering(adapter, False)


# Discovery is a session per client, as in bluetoothd: it runs while any
# client wants it, and a client that leaves the bus ends its own.
def StartDiscovery(adapter):
    if not adapter.props[ADAPTER_IFACE]["Powered"]:
        raise dbus.exceptions.DBusException("Resource Not Ready", name="org.bluez.Error.NotReady")
    client = adapter.caller
    if client in adapter.discovery_clients:
        raise dbus.exceptions.DBusException("Operation already in progress", name="org.bluez.Error.InProgress")
    adapter.discovery_clients.add(client)
    adapter.connection.watch_name_owner(client, lambda owner: owner or _end_session(adapter, client))
    if not adapter.props[ADAPTER_IFACE]["Discovering"]:
        _set_discovering(adapter, True)


def StopDiscovery(adapter):
    if not adapter.props[ADAPTER_IFACE]["Powered"]:
        raise dbus.exceptions.DBusException("Resource Not Ready", name="org.bluez.Error.NotReady")
    if adapter.caller not in adapter.discovery_clients:
        raise dbus.exceptions.DBusException("No discovery started", name="org.bluez.Error.Failed")
    _end_session(adapter, adapter.caller)


def _knowing_the_caller(adapter, name):
    """Dispatches `name` through dbusmock (call log, MethodCalled) with the
    caller's unique name in adapter.caller; dbusmock does not pass it on."""
    in_sig, out_sig, code, _ = adapter.methods[ADAPTER_IFACE][name]
    if in_sig == "":
        def method(self, sender=None):
            self.caller = sender
            return self.mock_method(ADAPTER_IFACE, name, in_sig)
    else:
        def method(self, arg, sender=None):
            self.caller = sender
            return self.mock_method(ADAPTER_IFACE, name, in_sig, arg)
    method.__name__ = name
    method = dbus.service.method(ADAPTER_IFACE, in_signature=in_sig, out_signature=out_sig,
                                 sender_keyword="sender")(method)
    adapter.methods[ADAPTER_IFACE][name] = (in_sig, out_sig, code, method)


@dbus.service.method(MOCK_IFACE, in_signature="ss", out_signature="s")
def AddAdapter(self, device_name, system_name):
    return _add_adapter(self, device_name, system_name, True)


@dbus.service.method(MOCK_IFACE, in_signature="ssb", out_signature="s")
def AddAdapterPowered(self, device_name, system_name, powered):
    """AddAdapter, powered on or off from its first InterfacesAdded on: a
    starting bluetoothd publishes its adapters before it powers them."""
    return _add_adapter(self, device_name, system_name, powered)


def _add_adapter(self, device_name, system_name, powered):
    # bluez5 announces the adapter as powered; hold its InterfacesAdded back
    # and send it with the adapter as it is.
    held = []
    self.EmitSignal = lambda *args: held.append(args)
    try:
        path = bluez5.AddAdapter(self, device_name, system_name)
    finally:
        del self.EmitSignal
    adapter = mockobject.objects[path]
    adapter.props[ADAPTER_IFACE]["Powered"] = dbus.Boolean(powered, variant_level=1)
    self.EmitSignal(OBJECT_MANAGER_IFACE, "InterfacesAdded", "oa{sa{sv}}", [
        dbus.ObjectPath(path), {ADAPTER_IFACE: adapter.props[ADAPTER_IFACE]}])
    adapter.discovery_clients = set()
    adapter.discovery_filters = {}
    adapter.caller = None
    adapter.AddMethods(ADAPTER_IFACE, [
        ("SetDiscoveryFilter", "a{sv}", "", SetDiscoveryFilter),
        ("StartDiscovery", "", "", StartDiscovery),
        ("StopDiscovery", "", "", StopDiscovery),
    ])
    for name in ("SetDiscoveryFilter", "StartDiscovery", "StopDiscovery"):
        _knowing_the_caller(adapter, name)
    return path


@dbus.service.method(MOCK_IFACE, in_signature="sb", out_signature="")
def SetPowered(_self, device_name, powered):
    """Powers the adapter on or off; off ends discovery, as in bluetoothd."""
    adapter = mockobject.objects["/org/bluez/" + device_name]
    adapter.props[ADAPTER_IFACE]["Powered"] = dbus.Boolean(powered, variant_level=1)
    changed = {"Powered": dbus.Boolean(powered, variant_level=1)}
    if not powered:
        adapter.discovery_clients.clear()
        adapter.discovery_filters.clear()
    if not powered and adapter.props[ADAPTER_IFACE]["Discovering"]:
        adapter.props[ADAPTER_IFACE]["Discovering"] = dbus.Boolean(False, variant_level=1)
        changed["Discovering"] = dbus.Boolean(False, variant_level=1)
    _adapter_changed(adapter, changed)


def _unplug(root, device_name):
    adapter_path = "/org/bluez/" + device_name
    for path in [p for p in mockobject.objects if p.startswith(adapter_path + "/")]:
        root.RemoveObject(path)
        root.EmitSignal(OBJECT_MANAGER_IFACE, "InterfacesRemoved", "oas", [dbus.ObjectPath(path), [DEVICE_IFACE]])
    adapter = mockobject.objects[adapter_path]
    adapter.props[ADAPTER_IFACE]["Powered"] = dbus.Boolean(False, variant_level=1)
    adapter.props[ADAPTER_IFACE]["Discovering"] = dbus.Boolean(False, variant_level=1)
    _adapter_changed(adapter, {"Powered": dbus.Boolean(False, variant_level=1),
                               "Discovering": dbus.Boolean(False, variant_level=1)})
    root.RemoveObject(adapter_path)
    root.EmitSignal(OBJECT_MANAGER_IFACE, "InterfacesRemoved", "oas", [dbus.ObjectPath(adapter_path), [ADAPTER_IFACE]])


@dbus.service.method(MOCK_IFACE, in_signature="s", out_signature="")
def UnplugAdapter(self, device_name):
    """The controller went (unplugged, its driver gone), as bluetoothd 5.66 tells it."""
    _unplug(self, device_name)


@dbus.service.method(MOCK_IFACE, in_signature="", out_signature="")
def Shutdown(self):
    """What bluetoothd 5.66 sends on SIGTERM before it leaves the bus."""
    for path in sorted(p for p in mockobject.objects if p.count("/") == 3 and p.startswith("/org/bluez/hci")):
        _unplug(self, path.rsplit("/", 1)[1])


def _add_device(self, adapter_device_name, device_address, address_type, extra):
    adapter_path = "/org/bluez/" + adapter_device_name
    if adapter_path not in mockobject.objects:
        raise dbus.exceptions.DBusException(f"Adapter {adapter_device_name} does not exist.",
                                            name=MOCK_IFACE + ".NoSuchAdapter")
    path = adapter_path + "/dev_" + device_address.replace(":", "_").upper()
    properties = {
        "Address": dbus.String(device_address, variant_level=1),
        "AddressType": dbus.String(address_type, variant_level=1),
        "Alias": dbus.String(device_address.replace(":", "-"), variant_level=1),
        "Paired": dbus.Boolean(False, variant_level=1),
        "Bonded": dbus.Boolean(False, variant_level=1),
        "Trusted": dbus.Boolean(False, variant_level=1),
        "Blocked": dbus.Boolean(False, variant_level=1),
        "LegacyPairing": dbus.Boolean(False, variant_level=1),
        "Connected": dbus.Boolean(False, variant_level=1),
        "UUIDs": dbus.Array([], signature="s", variant_level=1),
        "Adapter": dbus.ObjectPath(adapter_path, variant_level=1),
        "ServicesResolved": dbus.Boolean(False, variant_level=1),
    }
    properties.update(extra)
    self.AddObject(path, DEVICE_IFACE, properties, [
        ("CancelPairing", "", "", ""),
        ("Connect", "", "", bluez5.Connect),
        ("ConnectProfile", "s", "", ""),
        ("Disconnect", "", "", bluez5.Disconnect),
        ("DisconnectProfile", "s", "", ""),
        ("Pair", "", "", bluez5.Pair),
    ])
    device = mockobject.objects[path]
    device.paired = False
    device.connected = False
    mockobject.objects["/"].EmitSignal(OBJECT_MANAGER_IFACE, "InterfacesAdded", "oa{sa{sv}}", [
        dbus.ObjectPath(path), {DEVICE_IFACE: properties}])
    return path


@dbus.service.method(MOCK_IFACE, in_signature="sss", out_signature="s")
def AddDevice(self, adapter_device_name, device_address, alias):
    """bluez5's AddDevice with ManufacturerData typed a{qv}."""
    return _add_device(self, adapter_device_name, device_address, "public", {
        "Name": dbus.String(alias, variant_level=1),
        "Alias": dbus.String(alias, variant_level=1),
        "RSSI": dbus.Int16(-79, variant_level=1),
        "ManufacturerData": manufacturer_data({}),
    })


@dbus.service.method(MOCK_IFACE, in_signature="sssna{qv}", out_signature="s")
def AddDiscoveredDevice(self, adapter_device_name, device_address, address_type, rssi, data):
    """A device discovery has just found: address type ("public" or
    "random"), RSSI and manufacturer data in its InterfacesAdded."""
    return _add_device(self, adapter_device_name, device_address, address_type, {
        "RSSI": dbus.Int16(rssi, variant_level=1),
        "ManufacturerData": manufacturer_data({k: bytes(v) for k, v in data.items()}),
    })


MONITOR_MANAGER_IFACE = "org.bluez.AdvertisementMonitorManager1"


def _register_monitor(manager, root, sender=None):
    """What bluetoothd does with a client's monitors: reads them from the
    client's object manager at `root` before it answers, and activates each."""
    if root in manager.monitor_apps.values():
        raise dbus.exceptions.DBusException("Already exists", name="org.bluez.Error.AlreadyExists")
    objects = manager.connection.get_object(sender, root).GetManagedObjects(
        dbus_interface=OBJECT_MANAGER_IFACE, timeout=10)
    for path, interfaces in objects.items():
        props = interfaces.get("org.bluez.AdvertisementMonitor1")
        if props is None:
            continue
        manager.monitors[str(path)] = {
            "Type": str(props["Type"]),
            "Patterns": [(int(s), int(t), bytes(v)) for s, t, v in props["Patterns"]],
        }
        manager.connection.get_object(sender, path).Activate(dbus_interface="org.bluez.AdvertisementMonitor1",
                                                             timeout=10)
    manager.monitor_apps[sender] = root


def _unregister_monitor(manager, root, sender=None):
    if manager.monitor_apps.get(sender) != root:
        raise dbus.exceptions.DBusException("Does not exist", name="org.bluez.Error.DoesNotExist")
    del manager.monitor_apps[sender]


def _manager_method(name, code):
    def method(self, root, sender=None):
        self.monitor_calls.setdefault(name, []).append([str(root)])
        return code(self, root, sender)
    method.__name__ = name
    return dbus.service.method(MONITOR_MANAGER_IFACE, in_signature="o", out_signature="",
                               sender_keyword="sender")(method)


@dbus.service.method(MOCK_IFACE, in_signature="s", out_signature="")
def AddMonitorManager(_self, device_name):
    """The adapter offers AdvertisementMonitorManager1, as bluetoothd 5.66
    does when started with --experimental."""
    adapter = mockobject.objects["/org/bluez/" + device_name]
    adapter.monitor_apps = {}
    adapter.monitors = {}
    adapter.AddProperties(MONITOR_MANAGER_IFACE, {
        "SupportedMonitorTypes": dbus.Array(["or_patterns"], signature="s", variant_level=1),
        "SupportedFeatures": dbus.Array([], signature="s", variant_level=1),
    })
    for name, code in (("RegisterMonitor", _register_monitor), ("UnregisterMonitor", _unregister_monitor)):
        adapter.methods.setdefault(MONITOR_MANAGER_IFACE, {})[name] = ("o", "", "", _manager_method(name, code))
    adapter.monitor_calls = {}


@dbus.service.method(MOCK_IFACE, in_signature="ss", out_signature="s")
def MonitorState(_self, device_name, what):
    """The manager's calls ("calls") or the monitors it read ("monitors"), as JSON."""
    import json
    adapter = mockobject.objects["/org/bluez/" + device_name]
    if what == "calls":
        return json.dumps(adapter.monitor_calls)
    return json.dumps({k: {"Type": v["Type"], "Patterns": [[s, t, b.hex()] for s, t, b in v["Patterns"]]}
                       for k, v in adapter.monitors.items()})


# Setting Powered goes through bluetoothd, which may refuse: a controller
# that stalled answers the kernel late, and bluetoothd says Failed.
_plain_set = mockobject.DBusMockObject.Set


@dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="ssv", out_signature="")
def _set(self, interface_name, property_name, value, *_, **__):
    refusals = getattr(self, "refuse_power_on", 0)
    if interface_name == ADAPTER_IFACE and property_name == "Powered" and bool(value) and refusals > 0:
        self.refuse_power_on = refusals - 1
        raise dbus.exceptions.DBusException("Authentication Failed", name="org.bluez.Error.Failed")
    return _plain_set(self, interface_name, property_name, value)


mockobject.DBusMockObject.Set = _set


@dbus.service.method(MOCK_IFACE, in_signature="si", out_signature="")
def RefusePowerOn(_self, device_name, times):
    """The next `times` attempts to power the adapter on fail as bluetoothd's do."""
    mockobject.objects["/org/bluez/" + device_name].refuse_power_on = times
