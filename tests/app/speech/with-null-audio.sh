#!/bin/sh
# Usage: with-null-audio.sh command...  — runs the command with a private PulseAudio server
# whose only sink discards the sound, so playback really runs on a machine without a sound
# card. The server lives in the test's private XDG_RUNTIME_DIR and ends with the command.
set -u
runtime=${XDG_RUNTIME_DIR:?needs the private runtime folder of the test}
mkdir -p "$HOME/.config/pulse"
# Never start a second server behind our back.
printf 'autospawn = no\n' >"$HOME/.config/pulse/client.conf"
# --exit-idle-time: should this script be killed, the orphaned server ends by itself once
# the test process (its only client) is gone.
pulseaudio -n --daemonize=no --use-pid-file=no --exit-idle-time=15 --log-target=stderr \
    -L "module-null-sink sink_name=discard sink_properties=device.description=Discard" \
    -L module-native-protocol-unix >"$runtime/pulseaudio.log" 2>&1 &
server=$!
i=0
while [ ! -S "$runtime/pulse/native" ] && [ $i -lt 200 ]; do
    sleep 0.05
    i=$((i + 1))
done
if [ ! -S "$runtime/pulse/native" ]; then
    cat "$runtime/pulseaudio.log" >&2
    kill "$server" 2>/dev/null
    exit 1
fi
"$@"
status=$?
kill "$server" 2>/dev/null
wait "$server" 2>/dev/null
exit $status
