'''NetworkManager double for the dial-up tests: python-dbusmock's networkmanager template,
with connection profiles that keep their secrets the way NetworkManager does and
activations that pass through "activating" and can be made to fail or to hang.

Profiles hide their secrets from GetSettings, hand them out through GetSecrets, and Update
replaces the whole profile: a client that does not send the secrets back loses them.
Load with: python3 -m dbusmock --session --template nm_dialup.py
'''

import uuid

import dbus
from gi.repository import GLib

import dbusmock
from dbusmock import MOCK_IFACE
from dbusmock.templates import networkmanager as nm
# The base template's mock methods (AddEthernetDevice, AddActiveConnection, ...) join ours.
from dbusmock.templates.networkmanager import *  # noqa: F401,F403 pylint: disable=wildcard-import,unused-wildcard-import

BUS_NAME = nm.BUS_NAME
MAIN_OBJ = nm.MAIN_OBJ
SYSTEM_BUS = nm.SYSTEM_BUS
IS_OBJECT_MANAGER = nm.IS_OBJECT_MANAGER

ACTIVE_IFACE = nm.ACTIVE_CONNECTION_IFACE
STEP_MS = 30

# The secret keys of each setting that carries the dial-up credentials.
SECRET_KEYS = {'gsm': ('password', 'pin'), 'cdma': ('password',), 'pppoe': ('password',), 'vpn': ('secrets',)}

scenario = {'fail': [], 'hold': False, 'log': []}


def _manager():
    return dbusmock.get_object(nm.MANAGER_OBJ)


def _settings_obj():
    return dbusmock.get_object(nm.SETTINGS_OBJ)


def _credential_setting(settings):
    for name in ('gsm', 'cdma', 'pppoe', 'vpn'):
        if name in settings:
            return name
    return None


def _credentials(settings):
    name = _credential_setting(settings)
    if name is None:
        return ('', '')
    setting = settings[name]
    if name == 'vpn':
        return (str(setting.get('user-name', '')), str(dict(setting.get('secrets', {})).get('password', '')))
    return (str(setting.get('username', '')), str(setting.get('password', '')))


def _split_secrets(settings):
    public, secret = {}, {}
    for name, setting in settings.items():
        keys = SECRET_KEYS.get(str(name), ())
        public[name] = {k: v for k, v in setting.items() if k not in keys}
        found = {k: v for k, v in setting.items() if k in keys}
        if found:
            secret[name] = found
    return public, secret


def _get_settings(self):
    return _split_secrets(self.settings)[0]


def _get_secrets(self, setting):
    return {setting: _split_secrets(self.settings)[1].get(setting, {})}


def _update(self, settings):
    # As NetworkManager does: the new settings replace the old ones, secrets included.
    new = {str(n): {str(k): v for k, v in s.items()} for n, s in settings.items()}
    new['connection']['uuid'] = self.settings['connection']['uuid']
    self.settings = new
    self.EmitSignal(nm.CSETTINGS_IFACE, 'Updated', '', [])


def _set_state(path, state, reason):
    obj = dbusmock.get_object(path)
    obj.Set(ACTIVE_IFACE, 'State', dbus.UInt32(state))
    obj.EmitSignal(ACTIVE_IFACE, 'StateChanged', 'uu', [dbus.UInt32(state), dbus.UInt32(reason)])


def _remove_active(path):
    manager = _manager()
    active = manager.Get(nm.MANAGER_IFACE, 'ActiveConnections')
    if path in active:
        active.remove(dbus.ObjectPath(path))
        manager.SetProperty(nm.MANAGER_OBJ, nm.MANAGER_IFACE, 'ActiveConnections', active)
        manager.RemoveObject(path)


def _new_active(self, conn, state):
    active = _manager().Get(nm.MANAGER_IFACE, 'ActiveConnections')
    count = 0
    while dbus.ObjectPath(f'{nm.MANAGER_OBJ}/ActiveConnection/{count}') in active:
        count += 1
    return self.AddActiveConnection([], conn, '/', str(count), dbus.UInt32(state))


def _set_device_state(dev, state):
    obj = dbusmock.get_object(dev)
    old = obj.Get(nm.DEVICE_IFACE, 'State')
    obj.Set(nm.DEVICE_IFACE, 'State', dbus.UInt32(state))
    obj.EmitSignal(nm.DEVICE_IFACE, 'StateChanged', 'uuu', [dbus.UInt32(state), old, dbus.UInt32(0)])


def activate_connection(self, conn, _dev, _ap):
    if conn not in _settings_obj().Get(nm.SETTINGS_IFACE, 'Connections'):
        raise dbus.exceptions.DBusException(f'No connection {conn}', name=nm.MANAGER_IFACE + '.UnknownConnection')
    profile = dbusmock.get_object(conn)
    scenario['log'].append((str(profile.settings['connection']['id']),) + _credentials(profile.settings))
    path = _new_active(self, conn, nm.NMActiveConnectionState.NM_ACTIVE_CONNECTION_STATE_ACTIVATING)
    reason = scenario['fail'].pop(0) if scenario['fail'] else None
    # As NetworkManager does, the first device takes the connection and goes through its stages.
    devices = list(_manager().Get(nm.MANAGER_IFACE, 'Devices'))[:1]
    dbusmock.get_object(path).Set(ACTIVE_IFACE, 'Devices', dbus.Array(devices, signature='o'))
    steps = [lambda d=d, st=st: _set_device_state(d, st) for d in devices for st in (40, 50, 70)]

    def finish():
        if reason is not None:
            for dev in devices:
                _set_device_state(dev, nm.DeviceState.FAILED)
            _set_state(path, nm.NMActiveConnectionState.NM_ACTIVE_CONNECTION_STATE_DEACTIVATED, reason)
            _remove_active(path)
        elif not scenario['hold']:
            for dev in devices:
                _set_device_state(dev, nm.DeviceState.ACTIVATED)
            _set_state(path, nm.NMActiveConnectionState.NM_ACTIVE_CONNECTION_STATE_ACTIVATED, 1)

    steps.append(finish)

    def step():
        if dbus.ObjectPath(path) not in _manager().Get(nm.MANAGER_IFACE, 'ActiveConnections'):
            return False
        steps.pop(0)()
        return bool(steps)

    GLib.timeout_add(STEP_MS, step)
    return dbus.ObjectPath(path)


def deactivate_connection(_self, path):
    if path not in _manager().Get(nm.MANAGER_IFACE, 'ActiveConnections'):
        raise dbus.exceptions.DBusException('Not active', name=nm.MANAGER_IFACE + '.ConnectionNotActive')
    _set_state(path, nm.NMActiveConnectionState.NM_ACTIVE_CONNECTION_STATE_DEACTIVATING, 2)

    def gone():
        _set_state(path, nm.NMActiveConnectionState.NM_ACTIVE_CONNECTION_STATE_DEACTIVATED, 2)
        _remove_active(path)
        return False

    GLib.timeout_add(STEP_MS, gone)


def load(mock, parameters):
    nm.load(mock, parameters)
    manager = _manager()
    manager.activate_connection = activate_connection
    manager.deactivate_connection = deactivate_connection


@dbus.service.method(MOCK_IFACE, in_signature='ssss', out_signature='s')
def AddDialProfile(self, conn_id, conn_type, user, password):
    '''A saved profile of the given type; gsm, cdma, pppoe and vpn ones carry user and password.'''
    settings = {'connection': {'id': conn_id, 'type': conn_type, 'uuid': str(uuid.uuid4())}}
    if conn_type in ('gsm', 'cdma', 'pppoe'):
        settings[conn_type] = {'username': user, 'password': password}
        if conn_type == 'gsm':
            settings['gsm'].update({'apn': 'internet', 'pin': '1234'})
    elif conn_type == 'vpn':
        settings['vpn'] = {'service-type': 'org.freedesktop.NetworkManager.pptp', 'user-name': user,
                           'data': dbus.Dictionary({'gateway': 'vpn.test'}, signature='ss'),
                           'secrets': dbus.Dictionary({'password': password}, signature='ss')}
    settings_obj = _settings_obj()
    connections = settings_obj.Get(nm.SETTINGS_IFACE, 'Connections')
    path = f'{nm.SETTINGS_OBJ}/{len(connections)}'
    self.AddObject(path, nm.CSETTINGS_IFACE, {'Unsaved': False},
                   [('GetSettings', '', 'a{sa{sv}}', 'ret = self.get_settings(self)'),
                    ('GetSecrets', 's', 'a{sa{sv}}', 'ret = self.get_secrets(self, args[0])'),
                    ('Update', 'a{sa{sv}}', '', 'self.update(self, args[0])')])
    profile = dbusmock.get_object(path)
    profile.settings = settings
    profile.connection_path = path
    profile.get_settings = _get_settings
    profile.get_secrets = _get_secrets
    profile.update = _update
    connections.append(dbus.ObjectPath(path))
    settings_obj.Set(nm.SETTINGS_IFACE, 'Connections', connections)
    return path


@dbus.service.method(MOCK_IFACE, in_signature='uu', out_signature='')
def FailNextActivations(_self, count, reason):
    '''The next count activations go to "deactivated" with the given reason.'''
    scenario['fail'].extend([int(reason)] * int(count))


@dbus.service.method(MOCK_IFACE, in_signature='b', out_signature='')
def HoldActivations(_self, hold):
    '''Activations stay "activating" until they are deactivated.'''
    scenario['hold'] = bool(hold)


@dbus.service.method(MOCK_IFACE, in_signature='s', out_signature='s')
def BringUp(self, conn):
    '''An active connection of the profile at once, as if another program had made it.'''
    return _new_active(self, conn, nm.NMActiveConnectionState.NM_ACTIVE_CONNECTION_STATE_ACTIVATED)


@dbus.service.method(MOCK_IFACE, in_signature='s', out_signature='ss')
def ProfileCredentials(_self, conn):
    '''The user name and password the profile holds now.'''
    return _credentials(dbusmock.get_object(conn).settings)


@dbus.service.method(MOCK_IFACE, in_signature='s', out_signature='a{ss}')
def ProfileSecrets(_self, conn):
    '''Every secret the profile holds now, as setting.key.'''
    out = {}
    for name, keys in _split_secrets(dbusmock.get_object(conn).settings)[1].items():
        for key, value in keys.items():
            out[f'{name}.{key}'] = str(value) if not isinstance(value, dict) else repr(sorted(value.items()))
    return out


@dbus.service.method(MOCK_IFACE, in_signature='sss', out_signature='s')
def ProfileValue(_self, conn, setting, key):
    '''One value of the profile as text; a dictionary as its sorted items.'''
    value = dbusmock.get_object(conn).settings[setting][key]
    if isinstance(value, dict):
        return ','.join(f'{k}={v}' for k, v in sorted(value.items()))
    return str(value)


@dbus.service.method(MOCK_IFACE, in_signature='', out_signature='a(sss)')
def ActivationLog(_self):
    '''Each activation: the profile id, and its user name and password at that moment.'''
    return dbus.Array(scenario['log'], signature='(sss)')


@dbus.service.method(MOCK_IFACE, in_signature='', out_signature='as')
def ActiveIds(_self):
    '''The ids of the active connections there are now.'''
    ids = []
    for path in _manager().Get(nm.MANAGER_IFACE, 'ActiveConnections'):
        ids.append(str(dbusmock.get_object(path).Get(ACTIVE_IFACE, 'Id')))
    return ids
