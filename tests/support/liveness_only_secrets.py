#!/usr/bin/python3
# A Secret Service of the tests' own that answers only the question a client asks to learn
# whether it answers at all (the list of its collections) and leaves every other call waiting, as a
# keyring does while its unlock window waits for nobody. Prints "ready" once it owns its name.
#
#   liveness_only_secrets.py <bus address>
import sys

import dbus
import dbus.lowlevel
import dbus.mainloop.glib
from gi.repository import GLib

dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
bus = dbus.bus.BusConnection(sys.argv[1])
held = []  # the calls left waiting, kept so that none is answered or dropped


def on_message(connection, message):
    if message.get_type() != dbus.lowlevel.MESSAGE_TYPE_METHOD_CALL:
        return dbus.lowlevel.HANDLER_RESULT_NOT_YET_HANDLED
    args = [str(a) for a in message.get_args_list()]
    if (message.get_interface() == "org.freedesktop.DBus.Properties"
            and message.get_member() == "Get"
            and args == ["org.freedesktop.Secret.Service", "Collections"]):
        reply = dbus.lowlevel.MethodReturnMessage(message)
        reply.append(dbus.Array([], signature="o"), signature="v")
        connection.send_message(reply)
    else:
        held.append(message)
    return dbus.lowlevel.HANDLER_RESULT_HANDLED


bus.add_message_filter(on_message)
if bus.request_name("org.freedesktop.secrets") != dbus.bus.REQUEST_NAME_REPLY_PRIMARY_OWNER:
    sys.exit("the name is taken")
print("ready", flush=True)
GLib.MainLoop().run()
