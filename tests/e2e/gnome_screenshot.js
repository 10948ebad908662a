// Takes a screenshot of an area of GNOME Shell's screen, as GNOME's own
// screenshot tool does (GNOME Shell answers only the callers it knows, by the
// name they own):  gjs gnome_screenshot.js <x> <y> <width> <height> <png>
const { Gio, GLib } = imports.gi;

const [x, y, width, height, file] = ARGV;
const loop = new GLib.MainLoop(null, false);
let status = 1;
const bus = Gio.DBus.session;
Gio.bus_own_name_on_connection(bus, 'org.gnome.Screenshot', Gio.BusNameOwnerFlags.NONE, () => {
    bus.call('org.gnome.Shell.Screenshot', '/org/gnome/Shell/Screenshot', 'org.gnome.Shell.Screenshot',
        'ScreenshotArea', new GLib.Variant('(iiiibs)', [+x, +y, +width, +height, false, file]), null,
        Gio.DBusCallFlags.NONE, 30000, null, (connection, result) => {
            try {
                const [success] = connection.call_finish(result).deep_unpack();
                status = success ? 0 : 1;
            } catch (e) {
                printerr(e.message);
            }
            loop.quit();
        });
}, () => {
    printerr('could not own org.gnome.Screenshot');
    loop.quit();
});
loop.run();
imports.system.exit(status);
