#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""bluetoothd's LEAdvertisingManager1 as a stand-in on a private bus, for
`ostrelble advertise`: it reads a registered advertisement's properties as
bluetoothd 5.66 does (GetAll before it answers, then Get on each
PropertiesChanged) and prints one JSON line per event on standard output.

    advertising_standin.py ADAPTER [refuse|release-after N]

It owns org.bluez on DBUS_SYSTEM_BUS_ADDRESS and prints {"ready": true} first."""
import json
import os
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

AD = "org.bluez.LEAdvertisement1"
PROPS = "org.freedesktop.DBus.Properties"


def say(**event):
    print(json.dumps(event), flush=True)


def plain(value):
    if isinstance(value, dbus.Array) and value.signature == "y":
        return bytes(value).hex()
    if isinstance(value, (dbus.Dictionary, dict)):
        return {str(int(k)) if isinstance(k, (int, dbus.UInt16)) else str(k): plain(v) for k, v in value.items()}
    if isinstance(value, (dbus.String, str)):
        return str(value)
    if isinstance(value, (int, dbus.UInt32, dbus.UInt16)):
        return int(value)
    return str(value)


class Manager(dbus.service.Object):
    def __init__(self, bus, path, mode, count):
        super().__init__(bus, path)
        self.bus, self.mode, self.count, self.changes = bus, mode, count, 0

    @dbus.service.method("org.bluez.LEAdvertisingManager1", in_signature="oa{sv}", out_signature="",
                         sender_keyword="sender")
    def RegisterAdvertisement(self, path, options, sender=None):
        if self.mode == "refuse":
            raise dbus.exceptions.DBusException("Maximum advertisements reached",
                                                name="org.bluez.Error.NotPermitted")
        props = self.bus.get_object(sender, path).GetAll(AD, dbus_interface=PROPS)
        say(event="registered", path=str(path), properties=plain(props))
        self.client = (sender, str(path))

        def changed(interface, changed_props, invalidated, path=None):
            if "ManufacturerData" in changed_props or "ManufacturerData" in invalidated:
                data = self.bus.get_object(sender, path).Get(AD, "ManufacturerData", dbus_interface=PROPS)
                say(event="changed", ManufacturerData=plain(data))
                self.changes += 1
                if self.mode == "release-after" and self.changes == self.count:
                    self.bus.get_object(sender, path).Release(dbus_interface=AD)
                    say(event="released")

        self.bus.add_signal_receiver(changed, "PropertiesChanged", PROPS, sender, path, path_keyword="path")

    @dbus.service.method("org.bluez.LEAdvertisingManager1", in_signature="o", out_signature="")
    def UnregisterAdvertisement(self, path):
        say(event="unregistered", path=str(path))


def main():
    adapter = sys.argv[1]
    mode = sys.argv[2] if len(sys.argv) > 2 else ""
    count = int(sys.argv[3]) if len(sys.argv) > 3 else 0
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.bus.BusConnection(os.environ["DBUS_SYSTEM_BUS_ADDRESS"])
    name = dbus.service.BusName("org.bluez", bus)
    manager = Manager(bus, "/org/bluez/" + adapter, mode, count)
    say(ready=True)
    GLib.MainLoop().run()
    del name, manager


if __name__ == "__main__":
    main()
