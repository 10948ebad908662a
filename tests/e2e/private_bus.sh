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
