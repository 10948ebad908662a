# Sourced by the end-to-end scripts and the keyring runner
# (tests/community/run-with-keyring.sh), in bash or sh. A D-Bus session of
# their own gets a configuration of its own: its service folder holds only the
# services named here (copied from the system's; none for the keyring runner,
# which starts its keyring itself), so that nothing else (the desktop portals,
# the document portal's FUSE mount, a keyring) is started on it and outlives
# the test, holding its output open.
#
#   private_bus_config DIR [org.a11y.Bus ...]   writes DIR/session.conf
#   dbus-run-session --config-file=DIR/session.conf -- ...
private_bus_config() {
    local dir=$1; shift
    mkdir -p "$dir/services"
    local name file
    for name in "$@"; do
        file=/usr/share/dbus-1/services/$name.service
        [ -f "$file" ] || { echo "private_bus_config: no $file" >&2; return 1; }
        cp "$file" "$dir/services/"
    done
    cat >"$dir/session.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <keep_umask/>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <servicedir>$dir/services</servicedir>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
    chmod -R a+rX "$dir"
}

# GNOME Shell does not start without a system bus: an empty one of its own (no
# login manager, no polkit; it carries on without them), in DIR, its errors in LOG.
# Sets system_pid (for the caller's cleanup) and exports DBUS_SYSTEM_BUS_ADDRESS.
#
#   private_system_bus DIR LOG
private_system_bus() {
    private_bus_config "$1" || return 1
    dbus-daemon --config-file="$1/session.conf" --fork --print-address=3 --print-pid=4 \
        3>"$1/address" 4>"$1/pid" 2>>"$2" || return 1
    system_pid=$(head -n1 "$1/pid")
    DBUS_SYSTEM_BUS_ADDRESS=$(head -n1 "$1/address")
    export DBUS_SYSTEM_BUS_ADDRESS
}
