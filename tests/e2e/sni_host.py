#!/usr/bin/python3
"""A StatusNotifierWatcher and host of the tests' own, and the calls a panel
makes to an item, on the session bus of DBUS_SESSION_BUS_ADDRESS.

  sni_host.py watcher STATE     own org.kde.StatusNotifierWatcher, register a
                                host; STATE lists the items ("bus path" a line),
                                rewritten on every change, made once ready
  sni_host.py props BUS PATH    the item's properties, "name=value" a line
  sni_host.py menu BUS PATH [LABEL...]
                                the dbusmenu at PATH: one item a line, indented
                                two spaces a level, "label" or "label >" when
                                it opens a submenu
  sni_host.py submenu BUS PATH LABEL...
                                the items one level under that item, as a
                                host asks when it opens the submenu: their
                                labels alone, a line each
  sni_host.py click BUS PATH LABEL...
                                a dbusmenu click on the item reached through
                                those labels from the top; "#N" is item N
  sni_host.py call BUS PATH METHOD X Y
                                Activate, ContextMenu or SecondaryActivate
"""

import os
import sys

import dbus
import dbus.service

WATCHER = 'org.kde.StatusNotifierWatcher'
ITEM = 'org.kde.StatusNotifierItem'
MENU = 'com.canonical.dbusmenu'
PROPS = 'org.freedesktop.DBus.Properties'


class Watcher(dbus.service.Object):
    def __init__(self, bus, state):
        self.bus, self.state, self.items = bus, state, []
        self.names = [dbus.service.BusName(WATCHER, bus, do_not_queue=True),
                      dbus.service.BusName('org.kde.StatusNotifierHost-%d' % os.getpid(), bus, do_not_queue=True)]
        super().__init__(bus, '/StatusNotifierWatcher')
        bus.add_signal_receiver(self.owner_changed, 'NameOwnerChanged', 'org.freedesktop.DBus',
                                'org.freedesktop.DBus', '/org/freedesktop/DBus')
        self.write()

    def write(self):
        tmp = self.state + '.tmp'
        with open(tmp, 'w') as f:
            for bus_name, path in self.items:
                f.write('%s %s\n' % (bus_name, path))
        os.replace(tmp, self.state)

    # An item names its service (the path is then /StatusNotifierItem) or,
    # as some do, only its object path on the caller's connection.
    @dbus.service.method(WATCHER, in_signature='s', out_signature='', sender_keyword='sender')
    def RegisterStatusNotifierItem(self, service, sender=None):
        entry = (sender, service) if service.startswith('/') else (service, '/StatusNotifierItem')
        if entry not in self.items:
            self.items.append(entry)
            self.write()
            self.StatusNotifierItemRegistered(''.join(entry))

    @dbus.service.method(WATCHER, in_signature='s', out_signature='')
    def RegisterStatusNotifierHost(self, service):
        pass

    @dbus.service.signal(WATCHER, signature='s')
    def StatusNotifierItemRegistered(self, item):
        pass

    @dbus.service.signal(WATCHER, signature='s')
    def StatusNotifierItemUnregistered(self, item):
        pass

    @dbus.service.signal(WATCHER, signature='')
    def StatusNotifierHostRegistered(self):
        pass

    def properties(self):
        return {'RegisteredStatusNotifierItems': dbus.Array([''.join(e) for e in self.items], signature='s'),
                'IsStatusNotifierHostRegistered': dbus.Boolean(True),
                'ProtocolVersion': dbus.Int32(0)}

    @dbus.service.method(PROPS, in_signature='ss', out_signature='v')
    def Get(self, interface, name):
        return self.properties()[name]

    @dbus.service.method(PROPS, in_signature='s', out_signature='a{sv}')
    def GetAll(self, interface):
        return self.properties()

    def owner_changed(self, name, old, new):
        if new:
            return
        gone = [e for e in self.items if e[0] == name]
        for entry in gone:
            self.items.remove(entry)
            self.StatusNotifierItemUnregistered(''.join(entry))
        if gone:
            self.write()


def run_watcher(state):
    from dbus.mainloop.glib import DBusGMainLoop
    from gi.repository import GLib
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    watcher = Watcher(bus, state)
    watcher.StatusNotifierHostRegistered()
    GLib.MainLoop().run()


def show(value):
    if isinstance(value, dbus.Array) and value.signature == '(iiay)':
        return ','.join('%dx%d' % (w, h) for w, h, _ in value)
    if isinstance(value, dbus.Struct):
        return '(' + ', '.join(show(v) for v in value) + ')'
    if isinstance(value, dbus.Boolean):
        return 'true' if value else 'false'
    return str(value)


def layout(bus, service, path):
    menu = dbus.Interface(bus.get_object(service, path, introspect=False), MENU)
    _revision, root = menu.GetLayout(0, -1, dbus.Array([], signature='s'))
    return menu, root


def children(item):
    return [c for c in item[2]]


def find(item, labels):
    for label in labels:
        found = [c for c in children(item) if str(c[1].get('label', '')) == label]
        if not found:
            raise SystemExit('no item %r under %r' % (label, str(item[1].get('label', ''))))
        item = found[0]
    return item


def main(argv):
    if len(argv) == 2 and argv[0] == 'watcher':
        return run_watcher(argv[1])
    bus = dbus.SessionBus()
    if len(argv) == 3 and argv[0] == 'props':
        item = bus.get_object(argv[1], argv[2], introspect=False)
        for name, value in sorted(item.GetAll(ITEM, dbus_interface=PROPS).items()):
            print('%s=%s' % (name, show(value)))
        return 0
    if len(argv) >= 3 and argv[0] == 'menu':
        _menu, root = layout(bus, argv[1], argv[2])
        root = find(root, argv[3:])

        def walk(item, depth):
            for child in children(item):
                props = child[1]
                label = str(props.get('label', ''))
                more = ' >' if props.get('children-display') == 'submenu' else ''
                print('  ' * depth + label + more)
                walk(child, depth + 1)
        walk(root, 0)
        return 0
    if len(argv) >= 4 and argv[0] == 'submenu':
        menu, root = layout(bus, argv[1], argv[2])
        _revision, item = menu.GetLayout(find(root, argv[3:])[0], 1, dbus.Array(['label'], signature='s'))
        for child in children(item):
            print(' '.join('%s=%s' % (k, v) for k, v in sorted(child[1].items())) + (' +' if children(child) else ''))
        return 0
    if len(argv) >= 4 and argv[0] == 'click':
        menu, root = layout(bus, argv[1], argv[2])
        target = int(argv[3][1:]) if argv[3].startswith('#') else find(root, argv[3:])[0]
        menu.Event(target, 'clicked', dbus.Int32(0, variant_level=1), dbus.UInt32(0))
        return 0
    if len(argv) == 6 and argv[0] == 'call':
        item = dbus.Interface(bus.get_object(argv[1], argv[2], introspect=False), ITEM)
        getattr(item, argv[3])(dbus.Int32(int(argv[4])), dbus.Int32(int(argv[5])))
        return 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
