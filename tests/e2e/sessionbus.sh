# shellcheck shell=bash
# A private D-Bus session bus for a test or the bench, with the limits of
# Debian's own session bus (/usr/share/dbus-1/session.conf): without them
# dbus-daemon keeps the system bus's far lower ones (128 calls waiting for a
# reply on a connection, where a session allows 50,000). Needs xsession.sh.

# session_bus_start DIR: the bus, its socket in DIR; exports DBUS_SESSION_BUS_ADDRESS.
session_bus_start() {
    local dir=$1
    mkdir -p "$dir"
    cat >"$dir/session.conf" <<EOC
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=$dir/socket</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
  <limit name="max_incoming_bytes">1000000000</limit>
  <limit name="max_outgoing_bytes">1000000000</limit>
  <limit name="max_message_size">1000000000</limit>
  <limit name="max_replies_per_connection">50000</limit>
  <limit name="max_match_rules_per_connection">50000</limit>
  <limit name="max_names_per_connection">50000</limit>
</busconfig>
EOC
    _xs_start_bg dbus-daemon "$dir/daemon.log" dbus-daemon --config-file="$dir/session.conf" --nofork --nopidfile
    wait_until 10 test -S "$dir/socket" || return 1
    export DBUS_SESSION_BUS_ADDRESS=unix:path=$dir/socket
}

# sni_burst_build: builds tests/e2e/sni_burst.c (another program on the bus
# that floods the tray item with calls) once; sets SNI_BURST.
sni_burst_build() {
    local src=$XS_E2E_DIR/sni_burst.c dir=$XS_BUILD/e2e
    mkdir -p "$dir" 2>/dev/null && [[ -w $dir ]] || dir=$XS_SESSION_DIR
    SNI_BURST=$dir/sni_burst
    [[ -x $SNI_BURST && ! $src -nt $SNI_BURST ]] && return 0
    # Built aside and renamed, so that runs started together never run a half-written file.
    ${CC:-cc} -O2 -Wall -o "$SNI_BURST.$$" "$src" && mv -f "$SNI_BURST.$$" "$SNI_BURST"
}
