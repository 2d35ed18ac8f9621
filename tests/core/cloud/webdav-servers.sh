#!/bin/bash
# Starts or stops the WebDAV servers of the sync tests, all on 127.0.0.1 with their own
# configuration in the given folder: Apache httpd with mod_dav (basic authentication,
# conditional writes enforced) and rclone serve webdav (conditional writes ignored).
#   webdav-servers.sh start DIR    writes DIR/apache.url, DIR/rclone.url, DIR/user, DIR/password
#   webdav-servers.sh stop DIR
set -u
cmd=${1:?start or stop}
dir=${2:?folder}

free_port() {
    python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()'
}

wait_for() { # url
    for _ in $(seq 1 100); do
        code=$(curl -s -o /dev/null -w '%{http_code}' "$1" || true)
        [ "$code" != "000" ] && return 0
        sleep 0.1
    done
    return 1
}

stop_pid() { # pidfile
    [ -f "$1" ] || return 0
    pid=$(cat "$1")
    kill "$pid" 2>/dev/null || true
    for _ in $(seq 1 50); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    kill -9 "$pid" 2>/dev/null || true
    rm -f "$1"
}

start_apache() {
    # Outside the build tree: as root, httpd serves as nobody, who must reach these folders.
    local a
    a=$(mktemp -d /tmp/kelvark-apache.XXXXXX) || return 1
    echo "$a" >"$dir/apache.root"
    mkdir -p "$a/dav" "$a/run" "$a/logs"
    htpasswd -cbB "$a/users" "$(cat "$dir/user")" "$(cat "$dir/password")" >/dev/null 2>&1 || return 1
    local user_lines=""
    if [ "$(id -u)" = 0 ]; then
        # httpd refuses to serve as root; the folders belong to the unprivileged user.
        user_lines="User nobody
Group nogroup"
        chown -R nobody:nogroup "$a/dav" "$a/run"
        chmod 755 "$a"
        chmod 644 "$a/users"
    fi
    local m=/usr/lib/apache2/modules
    for attempt in 1 2 3 4 5; do
        local port
        port=$(free_port)
        cat >"$a/httpd.conf" <<CONF
ServerRoot $a
ServerName 127.0.0.1
Listen 127.0.0.1:$port
PidFile $a/run/httpd.pid
ErrorLog $a/logs/error.log
LogLevel warn
LoadModule mpm_event_module $m/mod_mpm_event.so
LoadModule authn_core_module $m/mod_authn_core.so
LoadModule authn_file_module $m/mod_authn_file.so
LoadModule authz_core_module $m/mod_authz_core.so
LoadModule authz_user_module $m/mod_authz_user.so
LoadModule auth_basic_module $m/mod_auth_basic.so
LoadModule dav_module $m/mod_dav.so
LoadModule dav_fs_module $m/mod_dav_fs.so
$user_lines
StartServers 1
ServerLimit 2
ThreadsPerChild 16
MaxRequestWorkers 32
KeepAlive On
DAVLockDB $a/run/davlock
# Content digests: strong ETags even right after a write (size+mtime ETags are weak
# within the first second, and If-Match never matches a weak ETag).
FileETag Digest
DocumentRoot $a/dav
<Directory $a/dav>
  Dav On
  AuthType Basic
  AuthName "kelvark-test"
  AuthUserFile $a/users
  Require valid-user
</Directory>
CONF
        if apache2 -f "$a/httpd.conf" -k start 2>>"$a/logs/start.log"; then
            if wait_for "http://127.0.0.1:$port/" && [ -f "$a/run/httpd.pid" ]; then
                echo "http://127.0.0.1:$port/" >"$dir/apache.url"
                return 0
            fi
        fi
        stop_pid "$a/run/httpd.pid"
    done
    return 1
}

start_rclone() {
    local r=$dir/rclone
    mkdir -p "$r/data"
    for attempt in 1 2 3 4 5; do
        local port
        port=$(free_port)
        rclone serve webdav "$r/data" --addr "127.0.0.1:$port" --user "$(cat "$dir/user")" \
            --pass "$(cat "$dir/password")" --config /dev/null >"$r/log" 2>&1 </dev/null &
        echo $! >"$r/pid"
        if wait_for "http://127.0.0.1:$port/" && kill -0 "$(cat "$r/pid")" 2>/dev/null; then
            echo "http://127.0.0.1:$port/" >"$dir/rclone.url"
            return 0
        fi
        stop_pid "$r/pid"
    done
    return 1
}

case $cmd in
start)
    "$0" stop "$dir" >/dev/null 2>&1
    rm -rf "$dir"
    mkdir -p "$dir"
    echo kelvark >"$dir/user"
    head -c 18 /dev/urandom | base64 | tr -d '/+=' >"$dir/password"
    chmod 600 "$dir/password"
    start_apache || { echo "apache did not start"; cat "$(cat "$dir/apache.root")"/logs/* 2>/dev/null; exit 1; }
    start_rclone || { echo "rclone did not start"; cat "$dir/rclone/log"; "$0" stop "$dir"; exit 1; }
    echo "apache $(cat "$dir/apache.url") rclone $(cat "$dir/rclone.url")"
    ;;
stop)
    if [ -f "$dir/apache.root" ]; then
        root=$(cat "$dir/apache.root")
        case $root in /tmp/kelvark-apache.*)
            stop_pid "$root/run/httpd.pid"
            rm -rf "$root" ;;
        esac
        rm -f "$dir/apache.root"
    fi
    stop_pid "$dir/rclone/pid"
    ;;
*)
    echo "usage: $0 start|stop DIR" >&2
    exit 2
    ;;
esac
