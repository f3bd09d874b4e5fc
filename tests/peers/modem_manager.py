#!/usr/bin/env python3
"""A stand-in for ModemManager on a private D-Bus, for the modem transport's tests.

It follows ModemManager's documented D-Bus API where the program touches it: the name
org.freedesktop.ModemManager1; an ObjectManager at /org/freedesktop/ModemManager1 listing the
modems (interfaces ...Modem and ...Modem.Messaging, read with GetManagedObjects and
org.freedesktop.DBus.Properties); Messaging.Create(a{sv} with "number", "text",
"delivery-report-request") answering the path of a new SMS object in state UNKNOWN;
Messaging.List and Messaging.Delete; Sms.Send, which takes the SMS through SENDING to SENT and,
when a report was asked for, sets its DeliveryState later. SMS objects live in memory only, as
ModemManager's unstored ones do: a peer started again has none, and numbers its paths from 0.

Knobs: --modem EQUIPMENT:MODEL:STATE[:nomessaging] (repeatable; default one registered modem);
--send-ms N, how long a Send takes; --report-ms N, how long after SENT the delivery report comes
(-1: never); --fail-number N, that number's report says "not obtainable"; --refuse-number N, Send
fails with a MessageError for it; --stall-after-send K, the K-th Send sends and never answers;
--away-after K, the service leaves the bus after sending K messages.

Every Create, Send, Delete is appended to --log as one JSON line. "READY" is printed once the
name is owned. The test drives it further through org.quillpost.ModemTest at /org/quillpost/Test:
AddModem, SetModemState, SetRefused, Unplug.
"""
import argparse
import json
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

NAME = "org.freedesktop.ModemManager1"
ROOT = "/org/freedesktop/ModemManager1"
MODEM = NAME + ".Modem"
MESSAGING = NAME + ".Modem.Messaging"
SMS = NAME + ".Sms"
PROPS = "org.freedesktop.DBus.Properties"
OBJECT_MANAGER = "org.freedesktop.DBus.ObjectManager"
TEST = "org.quillpost.ModemTest"

SMS_UNKNOWN, SMS_SENDING, SMS_SENT = 0, 4, 5
REGISTERED = 8
DELIVERY_UNKNOWN, DELIVERED, NOT_OBTAINABLE = 0x100, 0x00, 0x43

p = argparse.ArgumentParser()
p.add_argument("--address", required=True)
p.add_argument("--log", required=True)
p.add_argument("--modem", action="append", default=[])
p.add_argument("--send-ms", type=int, default=0)
p.add_argument("--report-ms", type=int, default=0)
p.add_argument("--fail-number", action="append", default=[])
p.add_argument("--refuse-number", action="append", default=[])
p.add_argument("--stall-after-send", type=int, default=0)
p.add_argument("--away-after", type=int, default=0)
args = p.parse_args()

DBusGMainLoop(set_as_default=True)
bus = dbus.bus.BusConnection(args.address)
loop = GLib.MainLoop()
log_file = open(args.log, "a")
counters = {"sms": 0, "modem": 0, "sends": 0, "sent": 0}
refused = set(args.refuse_number)


def log(entry):
    log_file.write(json.dumps(entry) + "\n")
    log_file.flush()


class Error(dbus.exceptions.DBusException):
    def __init__(self, name, text):
        super().__init__(text, name=name)


class WithProperties(dbus.service.Object):
    """An object with properties per interface, read through org.freedesktop.DBus.Properties."""

    def __init__(self, path, props):
        super().__init__(bus, path)
        self.path = path
        self.props = props  # interface -> name -> value

    @dbus.service.method(PROPS, in_signature="ss", out_signature="v")
    def Get(self, iface, name):
        try:
            return self.props[iface][name]
        except KeyError:
            raise Error("org.freedesktop.DBus.Error.InvalidArgs", "No property %s.%s" % (iface, name))

    @dbus.service.method(PROPS, in_signature="s", out_signature="a{sv}")
    def GetAll(self, iface):
        if iface not in self.props:
            raise Error("org.freedesktop.DBus.Error.UnknownInterface", "No interface " + iface)
        return dbus.Dictionary(self.props[iface], signature="sv")

    @dbus.service.signal(PROPS, signature="sa{sv}as")
    def PropertiesChanged(self, iface, changed, invalidated):
        pass

    def set(self, iface, name, value):
        self.props[iface][name] = value
        self.PropertiesChanged(iface, dbus.Dictionary({name: value}, signature="sv"), dbus.Array([], signature="s"))


modems = {}  # path -> Modem
messages = {}  # path -> Sms


class Sms(WithProperties):
    def __init__(self, path, modem, number, text, report):
        super().__init__(path, {SMS: {
            "State": dbus.UInt32(SMS_UNKNOWN), "PduType": dbus.UInt32(2), "Number": dbus.String(number),
            "Text": dbus.String(text), "Data": dbus.ByteArray(b""), "SMSC": dbus.String(""),
            "DeliveryReportRequest": dbus.Boolean(report), "MessageReference": dbus.UInt32(0),
            "Timestamp": dbus.String(""), "DischargeTimestamp": dbus.String(""),
            "DeliveryState": dbus.UInt32(DELIVERY_UNKNOWN), "Storage": dbus.UInt32(0)}})
        self.modem = modem

    def state(self):
        return int(self.props[SMS]["State"])

    @dbus.service.method(SMS, in_signature="", out_signature="", async_callbacks=("reply", "error"))
    def Send(self, reply, error):
        number = str(self.props[SMS]["Number"])
        text = str(self.props[SMS]["Text"])
        counters["sends"] += 1
        log({"event": "send", "path": self.path, "number": number})
        if self.state() not in (SMS_UNKNOWN, 1):
            log({"event": "resend", "path": self.path, "number": number, "text": text})
            return error(Error(NAME + ".Error.Core.WrongState", "This SMS was sent already"))
        if int(self.modem.props[MODEM]["State"]) < REGISTERED:
            return error(Error(NAME + ".Error.MobileEquipment.NoNetwork", "No network service"))
        if number in refused:
            return error(Error(NAME + ".Error.MessageError.NetworkFailure", "Network failure for " + number))
        self.set(SMS, "State", dbus.UInt32(SMS_SENDING))
        stall = args.stall_after_send and counters["sends"] == args.stall_after_send

        def sent():
            counters["sent"] += 1
            self.set(SMS, "MessageReference", dbus.UInt32(counters["sent"]))
            self.set(SMS, "State", dbus.UInt32(SMS_SENT))
            log({"event": "sent", "path": self.path, "number": number, "text": text})
            if bool(self.props[SMS]["DeliveryReportRequest"]) and args.report_ms >= 0:
                state = NOT_OBTAINABLE if number in args.fail_number else DELIVERED
                GLib.timeout_add(args.report_ms, lambda: self.report(state))
            if not stall:
                reply()
            if args.away_after and counters["sent"] >= args.away_after:
                # Off the bus at once, as a ModemManager that stops: later calls find no one.
                bus.release_name(NAME)
                GLib.timeout_add(100, loop.quit)
            return False

        GLib.timeout_add(args.send_ms, sent)

    def report(self, state):
        if self.path in messages:
            self.set(SMS, "DeliveryState", dbus.UInt32(state))
        return False


class Modem(WithProperties):
    def __init__(self, equipment, model, state, messaging):
        path = "%s/Modem/%d" % (ROOT, counters["modem"])
        counters["modem"] += 1
        props = {MODEM: {"EquipmentIdentifier": dbus.String(equipment), "Manufacturer": dbus.String("Quillpost"),
                         "Model": dbus.String(model), "State": dbus.Int32(state),
                         "OwnNumbers": dbus.Array([], signature="s")}}
        if messaging:
            props[MESSAGING] = {"Messages": dbus.Array([], signature="o"),
                                "SupportedStorages": dbus.Array([dbus.UInt32(2)], signature="u"),
                                "DefaultStorage": dbus.UInt32(2)}
        super().__init__(path, props)
        modems[path] = self

    def check_messaging(self):
        if MESSAGING not in self.props:
            raise Error("org.freedesktop.DBus.Error.UnknownMethod", "No messaging on " + self.path)

    @dbus.service.method(MESSAGING, in_signature="a{sv}", out_signature="o")
    def Create(self, properties):
        self.check_messaging()
        if "number" not in properties or "text" not in properties:
            raise Error(NAME + ".Error.Core.InvalidArgs", "Number and text are needed")
        path = "%s/SMS/%d" % (ROOT, counters["sms"])
        counters["sms"] += 1
        number, text = str(properties["number"]), str(properties["text"])
        messages[path] = Sms(path, self, number, text, bool(properties.get("delivery-report-request", False)))
        self.set(MESSAGING, "Messages", dbus.Array(list(self.props[MESSAGING]["Messages"]) + [dbus.ObjectPath(path)],
                                                   signature="o"))
        log({"event": "create", "path": path, "number": number, "text": text})
        self.Added(dbus.ObjectPath(path), False)
        return dbus.ObjectPath(path)

    @dbus.service.method(MESSAGING, in_signature="", out_signature="ao")
    def List(self):
        self.check_messaging()
        return dbus.Array(self.props[MESSAGING]["Messages"], signature="o")

    @dbus.service.method(MESSAGING, in_signature="o", out_signature="")
    def Delete(self, path):
        self.check_messaging()
        listed = list(self.props[MESSAGING]["Messages"])
        if path not in listed:
            raise Error(NAME + ".Error.Core.NotFound", "No SMS " + path)
        listed.remove(path)
        self.set(MESSAGING, "Messages", dbus.Array(listed, signature="o"))
        messages.pop(str(path)).remove_from_connection()
        log({"event": "delete", "path": str(path)})
        self.Deleted(path)

    @dbus.service.signal(MESSAGING, signature="ob")
    def Added(self, path, received):
        pass

    @dbus.service.signal(MESSAGING, signature="o")
    def Deleted(self, path):
        pass


class Manager(WithProperties):
    def __init__(self):
        super().__init__(ROOT, {NAME: {"Version": dbus.String("1.20.4")}})

    @dbus.service.method(OBJECT_MANAGER, in_signature="", out_signature="a{oa{sa{sv}}}")
    def GetManagedObjects(self):
        return dbus.Dictionary({dbus.ObjectPath(path): dbus.Dictionary(
            {iface: dbus.Dictionary(props, signature="sv") for iface, props in m.props.items()}, signature="sa{sv}")
            for path, m in modems.items()}, signature="oa{sa{sv}}")

    @dbus.service.signal(OBJECT_MANAGER, signature="oa{sa{sv}}")
    def InterfacesAdded(self, path, interfaces):
        pass

    @dbus.service.signal(OBJECT_MANAGER, signature="oas")
    def InterfacesRemoved(self, path, interfaces):
        pass

    @dbus.service.method(NAME, in_signature="", out_signature="")
    def ScanDevices(self):
        pass


class Test(dbus.service.Object):
    def __init__(self, manager):
        super().__init__(bus, "/org/quillpost/Test")
        self.manager = manager

    @dbus.service.method(TEST, in_signature="ssib", out_signature="o")
    def AddModem(self, equipment, model, state, messaging):
        modem = Modem(str(equipment), str(model), int(state), bool(messaging))
        self.manager.InterfacesAdded(dbus.ObjectPath(modem.path), dbus.Dictionary(
            {i: dbus.Dictionary(p, signature="sv") for i, p in modem.props.items()}, signature="sa{sv}"))
        return dbus.ObjectPath(modem.path)

    @dbus.service.method(TEST, in_signature="oi", out_signature="")
    def SetModemState(self, path, state):
        modems[str(path)].set(MODEM, "State", dbus.Int32(state))

    @dbus.service.method(TEST, in_signature="as", out_signature="")
    def SetRefused(self, numbers):
        """Send fails for these numbers from now on, and for no others."""
        refused.clear()
        refused.update(str(n) for n in numbers)

    @dbus.service.method(TEST, in_signature="o", out_signature="")
    def Unplug(self, path):
        """The modem goes, and its SMS objects with it."""
        modem = modems.pop(str(path))
        for sms in [s for s, m in messages.items() if m.modem is modem]:
            messages.pop(sms).remove_from_connection()
        modem.remove_from_connection()
        self.manager.InterfacesRemoved(dbus.ObjectPath(path), dbus.Array(list(modem.props), signature="s"))


manager = Manager()
test = Test(manager)
for given in args.modem or ["356938035643809:Test Modem:%d" % REGISTERED]:
    fields = given.split(":")
    Modem(fields[0], fields[1], int(fields[2]), not (len(fields) > 3 and fields[3] == "nomessaging"))
bus.request_name(NAME)
print("READY", flush=True)
loop.run()
