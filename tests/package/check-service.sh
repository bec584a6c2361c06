#!/bin/sh
# The unattended bench as a technician sets it up: the package installed with
# dpkg, its user service karvelo-batch started by a real `systemd --user`, the
# station recording from the installed serial simulator. A kill -9 of the
# station brings it back after the restart pause, `systemctl --user stop`
# ends it cleanly (exit status 0, its settings saved), and the package is
# removed again.
#
#   check-service.sh BUILD_DIR [CPACK]
#
# The user manager runs as root (another user's manager needs a cgroup
# delegated by the system manager), with a fresh home and runtime folder, in a
# mount namespace of its own. On a machine or container booted without
# systemd, a user manager refuses to start, as /run/systemd/system is missing:
# there the namespace gets one, and a journal of its own in memory.
#
# Exits with 77 (skipped), saying why, without root, dpkg, systemd or
# unshare, when the user manager cannot be started here, or when a karvelo
# package is installed already.
# shellcheck disable=SC2016
set -eu

BUILD=$(cd "$1" && pwd)
CPACK=${2:-cpack}
SKIP=77

skip() {
    echo "check-service: skipped: $*"
    exit $SKIP
}

[ "$(id -u)" -eq 0 ] || skip "needs root (it installs the package)"
for tool in dpkg systemctl unshare; do
    command -v $tool >/dev/null 2>&1 || skip "no $tool"
done
MANAGER=""
for m in /usr/lib/systemd/systemd /lib/systemd/systemd; do
    if [ -x "$m" ]; then
        MANAGER=$m
        break
    fi
done
[ -n "$MANAGER" ] || skip "no systemd (the service manager)"

# The rest in a mount namespace of its own: what it mounts there is seen by
# nothing else on this machine.
if [ -z "${KARVELO_SERVICE_TEST_NS:-}" ]; then
    KARVELO_SERVICE_TEST_NS=1 exec unshare --mount --propagation private sh "$0" "$@" ||
        skip "unshare --mount failed"
fi

# One package test at a time on this machine (dpkg has one database).
exec 9>/run/lock/karvelo-package-test.lock
flock -w 600 9 || skip "another package test holds the lock"
if dpkg-query -W -f='${Status}' karvelo 2>/dev/null | grep -q "installed"; then
    skip "a karvelo package is installed already"
fi

failures=0
fail() {
    echo "check-service: FAIL: $*"
    failures=$((failures + 1))
}

WORK=$(mktemp -d /tmp/karvelo-service.XXXXXX)
chmod 755 "$WORK"
INSTALLED=0
SIM_PID=""
MANAGER_PID=""
JOURNALD_PID=""
export HOME="$WORK/home" XDG_RUNTIME_DIR="$WORK/runtime"
unset DBUS_SESSION_BUS_ADDRESS DISPLAY WAYLAND_DISPLAY NOTIFY_SOCKET
cleanup() {
    status=$?
    if [ -n "$MANAGER_PID" ]; then
        kill "$MANAGER_PID" 2>/dev/null || true
        wait "$MANAGER_PID" 2>/dev/null || true
    fi
    if [ -n "$SIM_PID" ]; then kill "$SIM_PID" 2>/dev/null || true; fi
    if [ -n "$JOURNALD_PID" ]; then
        kill "$JOURNALD_PID" 2>/dev/null || true
        wait "$JOURNALD_PID" 2>/dev/null || true
    fi
    if [ "$INSTALLED" -eq 1 ]; then dpkg -r karvelo >/dev/null 2>&1 || true; fi
    umount /etc/systemd/journald.conf 2>/dev/null || true
    umount /run/log 2>/dev/null || true
    umount /run/systemd 2>/dev/null || true
    rm -rf "$WORK"
    exit $status
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

# Waits up to $1 seconds for the command after it to succeed.
wait_for() {
    end=$(($(date +%s) + $1))
    shift
    until "$@"; do
        [ "$(date +%s)" -lt "$end" ] || return 1
        sleep 0.1
    done
}

# --- the user manager ----------------------------------------------------
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
SCOPE=""
if [ -d /run/systemd/system ]; then
    # Booted with systemd: its journal takes the service's lines, and the
    # user manager gets a cgroup of its own from it.
    if command -v systemd-run >/dev/null 2>&1; then
        SCOPE="systemd-run --scope --quiet -p Delegate=yes --"
    fi
else
    mount -t tmpfs -o mode=755 karvelo-test /run/systemd || skip "cannot mount a tmpfs on /run/systemd"
    mkdir -p /run/systemd/system /run/systemd/journal
    # A journal of its own, in memory, for what the service writes to it.
    JOURNALD=""
    for j in /usr/lib/systemd/systemd-journald /lib/systemd/systemd-journald; do
        if [ -x "$j" ]; then
            JOURNALD=$j
            break
        fi
    done
    [ -n "$JOURNALD" ] || skip "no systemd-journald"
    # It keeps to its memory and to this test: it neither reads nor writes the
    # kernel's log, and its own lines go to a file.
    printf '%s\n' "[Journal]" "Storage=volatile" "ReadKMsg=no" "ForwardToSyslog=no" "ForwardToKMsg=no" \
        "ForwardToConsole=no" "ForwardToWall=no" >"$WORK/journald.conf"
    mount --bind "$WORK/journald.conf" /etc/systemd/journald.conf || skip "cannot bind a journald.conf"
    mkdir -p /run/log
    mount -t tmpfs -o mode=755 karvelo-test /run/log || skip "cannot mount a tmpfs on /run/log"
    SYSTEMD_LOG_TARGET=console "$JOURNALD" >"$WORK/journald.log" 2>&1 &
    JOURNALD_PID=$!
    wait_for 10 test -S /run/systemd/journal/stdout || {
        cat "$WORK/journald.log"
        skip "systemd-journald did not start here"
    }
fi
# shellcheck disable=SC2086
env -i HOME="$HOME" XDG_RUNTIME_DIR="$XDG_RUNTIME_DIR" PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 \
    $SCOPE "$MANAGER" --user >"$WORK/manager.log" 2>&1 &
MANAGER_PID=$!
manager_up() {
    [ -S "$XDG_RUNTIME_DIR/systemd/private" ] || return 1
    case $(systemctl --user is-system-running 2>/dev/null) in
    running | degraded) return 0 ;;
    *) return 1 ;;
    esac
}
if ! wait_for 30 manager_up; then
    state=$(systemctl --user is-system-running 2>&1 || true)
    cat "$WORK/manager.log"
    skip "systemd --user did not start here (state: $state)"
fi
echo "check-service: systemd --user runs ($(systemctl --user --version | head -n1))"

# --- the package -----------------------------------------------------------
"$CPACK" --config "$BUILD/CPackConfig.cmake" -B "$WORK/deb" >"$WORK/cpack.log" 2>&1 || {
    cat "$WORK/cpack.log"
    echo "check-service: FAIL: cpack"
    exit 1
}
INSTALLED=1
dpkg -i "$WORK"/deb/karvelo_*.deb >"$WORK/dpkg.log" 2>&1 || {
    cat "$WORK/dpkg.log"
    echo "check-service: FAIL: dpkg -i"
    exit 1
}
# A short watchdog for this test, so that a frozen station is seen soon; the
# station keeps it fed all the while it runs.
mkdir -p "$HOME/.config/systemd/user/karvelo-batch.service.d"
printf '%s\n' "[Service]" "WatchdogSec=2s" "TimeoutAbortSec=1s" \
    >"$HOME/.config/systemd/user/karvelo-batch.service.d/test-watchdog.conf"
systemctl --user daemon-reload
systemd-analyze --user verify /usr/lib/systemd/user/karvelo-batch.service >"$WORK/verify.log" 2>&1 || {
    cat "$WORK/verify.log"
    fail "systemd-analyze finds fault with karvelo-batch.service (above)"
}

# --- the bench: a gauge on a pseudo-terminal, a record every half second ----
BENCH="$WORK/bench"
mkdir -p "$BENCH"
/usr/lib/karvelo/sim/karvelo-serial-sim --instrument "link=$BENCH/ttyGauge,type=1,values=12.345" \
    >"$BENCH/sim.out" 2>"$BENCH/sim.log" &
SIM_PID=$!
wait_for 10 grep -qx READY "$BENCH/sim.out" || {
    cat "$BENCH/sim.log"
    echo "check-service: FAIL: the serial simulator did not get ready"
    exit 1
}
CONFIG="$HOME/.config/karvelo"
mkdir -p "$CONFIG"
# Slot 2's gauge is not plugged in: the station says so on standard error.
printf '%s\r\n' "[PORTS]" "COM3=$BENCH/ttyGauge" "COM4=$BENCH/ttyUnplugged" "[WINDOW]" "maxno=2" \
    "[IDNR]" "textlast=LOT-31" "[EXPORT]" "exporttype=2" "path=$BENCH/" "file_csv=records.csv" \
    "[DEVICE1]" "typ=1" "port=3" "sendmode=3" "sendtime=0.5" "format=3" \
    "[DEVICE2]" "typ=1" "port=4" "sendmode=0" "format=3" >"$CONFIG/karvelo.cfg"
RECORDS="$BENCH/records.csv"
records() { if [ -f "$RECORDS" ]; then grep -c 'LOT-31;.*;12.345;' "$RECORDS"; else echo 0; fi; }
more_records_than() { [ "$(records)" -gt "$1" ]; }
show() { systemctl --user show -p "$1" --value karvelo-batch; }
journal_tail() {
    systemctl --user status --no-pager -n 0 karvelo-batch 2>&1 || true
    journalctl --no-pager -n 40 -t karvelo 2>&1 || true
    head -n 3 "$RECORDS"
}

# --- start: `systemctl start` returns once the station said READY=1 ---------
if ! timeout 120 systemctl --user start karvelo-batch; then
    journal_tail
    echo "check-service: FAIL: systemctl --user start karvelo-batch"
    exit 1
fi
[ "$(show ActiveState)" = active ] || fail "karvelo-batch is $(show ActiveState) after its start"
[ "$(show StatusErrno)" = 0 ] || fail "karvelo-batch reports errno $(show StatusErrno)"
wait_for 30 more_records_than 1 || {
    journal_tail
    fail "no records in $RECORDS from the service"
}
echo "check-service: started, $(records) records"
# Its standard error is in the journal, under the station's name.
said_unplugged() {
    journalctl --no-pager -t karvelo _PID="$1" 2>/dev/null |
        grep -q "karvelo: COM4 ($BENCH/ttyUnplugged): no such device"
}
wait_for 10 said_unplugged "$(show MainPID)" || {
    journal_tail
    fail "the station's standard error is not in the journal"
}

# --- kill -9: the service manager starts it again ----------------------------
# STATION: the station's process, never 0 (a kill of 0 would hit this test).
station_pid() {
    STATION=$(show MainPID)
    if [ "${STATION:-0}" -le 0 ]; then
        journal_tail
        echo "check-service: FAIL: the station does not run (state $(show ActiveState)/$(show SubState))"
        exit 1
    fi
}
station_pid
FIRST=$STATION
BEFORE=$(records)
kill -KILL "$FIRST"
came_back() {
    pid=$(show MainPID)
    [ "$pid" != 0 ] && [ "$pid" != "$FIRST" ] && [ "$(show ActiveState)" = active ] &&
        [ "$(show SubState)" = running ]
}
if wait_for 30 came_back; then
    echo "check-service: killed $FIRST, back as $(show MainPID) (restart $(show NRestarts))"
    wait_for 30 more_records_than $((BEFORE + 1)) || {
        journal_tail
        fail "the restarted station writes no records (still $(records))"
    }
else
    journal_tail
    fail "the station did not come back after kill -9 (state $(show ActiveState)/$(show SubState))"
fi

# Seconds of recording with a 2 s watchdog, and no restart but the kill's.
[ "$(show NRestarts)" = 1 ] || fail "restarted $(show NRestarts) times, not once: was the watchdog fed?"

# --- a station that hangs: the watchdog's end, and it is started again ------
station_pid
FROZEN=$STATION
BEFORE=$(records)
kill -STOP "$FROZEN"
FIRST=$FROZEN
if wait_for 30 came_back; then
    echo "check-service: froze $FROZEN, the watchdog ended it, back as $(show MainPID) (restart $(show NRestarts))"
    wait_for 30 more_records_than $((BEFORE + 1)) || {
        journal_tail
        fail "the station restarted after the watchdog writes no records (still $(records))"
    }
else
    kill -KILL "$FROZEN" 2>/dev/null || true
    journal_tail
    fail "a frozen station was not restarted (state $(show ActiveState)/$(show SubState))"
fi

# --- stop: SIGTERM ends it the way FINISH / EXIT does ----------------------
sed -i '/^X=/d' "$CONFIG/karvelo.cfg"
timeout 60 systemctl --user stop karvelo-batch || fail "systemctl --user stop karvelo-batch"
[ "$(show ActiveState)" = inactive ] || fail "karvelo-batch is $(show ActiveState) after the stop, not inactive"
[ "$(show ExecMainStatus)" = 0 ] || fail "the station ended with status $(show ExecMainStatus) on SIGTERM"
[ "$(show Result)" = success ] || fail "the stop's result is $(show Result)"
grep -q '^X=' "$CONFIG/karvelo.cfg" || fail "the station's end did not save its settings"
last=$(tail -c 2 "$RECORDS" | od -An -c | tr -d ' ')
[ "$last" = '\r\n' ] || fail "the CSV file does not end with a whole line: $(tail -c 40 "$RECORDS")"

# --- remove ---------------------------------------------------------------
dpkg -r karvelo >"$WORK/dpkg.log" 2>&1 || {
    cat "$WORK/dpkg.log"
    fail "dpkg -r karvelo"
}
INSTALLED=0

if [ "$failures" -ne 0 ]; then
    echo "check-service: $failures failure(s)"
    exit 1
fi
echo "check-service: the user service starts, records, comes back after kill -9 and stops cleanly"
