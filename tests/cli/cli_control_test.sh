#!/usr/bin/env bash
# The camera, parameter and motion subcommands of kavrel against the simulator, in human and
# JSON form, with the request each one sent. Usage: cli_control_test.sh KAVREL_BINARY SOURCE_DIR
set -u
kavrel=$1
source "$2/tools/devsim/devsim-env.sh"
export DEVSIM_WORKDIR=$(mktemp -d "${TMPDIR:-/tmp}/kavrel-cli-control.XXXXXX")
trap 'devsim_stop; rm -rf "$DEVSIM_WORKDIR"' EXIT
devsim_start --device model=KM2401,name=vs --device model=RZ3120,name=pt \
  --device model=KM7150,name=new --device model=KM3111,name=pw \
  || { cat "$DEVSIM_WORKDIR/devsim.log"; exit 1; }
out=$DEVSIM_WORKDIR/out
err=$DEVSIM_WORKDIR/err
source "$2/tests/cli/check.sh"

# sent DEVICE EXPECTED: the device's last request, as "METHOD path?query body".
sent() {
  local got
  got=$(devsim_ctl GET "/log?device=$1" | /usr/bin/python3 -c '
import json, sys
e = json.load(sys.stdin)["entries"][-1]
print(e["method"], e["path"] + ("?" + e["query"] if e["query"] else ""), e["body"]) ' | sed 's/ *$//')
  if [ "$got" = "$2" ]; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAIL: $1 sent \"$got\", wanted \"$2\""
  fi
}

dev() { local d=$1 t=$2; echo --host 127.0.0.1 --http-port "$(eval echo \$DEVSIM_${d}_HTTP)" --user root --password pass --type "$t"; }
vs=($(dev vs KM2401))
pt=($(dev pt RZ3120))
new=($(dev new KM7150))

check "ptz by name" 0 '^sent$' -- "${vs[@]}" ptz 3 up
sent vs "GET /cgi-bin/camctrl.cgi?cam=3&move=up"
check "ptz by number json" 0 '^\{"ok":true\}$' -- --json "${pt[@]}" ptz 1 214 7
sent pt "GET /setup/camctrl.cgi?cam=0&panspeed=7&speedpan=7"
check "ptz zoom fragment async" 0 'operation 107, status 0' -- --async "${vs[@]}" ptz 1 tele 'zoomstep=2'
sent vs "GET /cgi-bin/camctrl.cgi?cam=1&zoom=tele&zoomstep=2"
check "ptz speed without the flag" 1 '0x80060305' -- "${vs[@]}" ptz 1 pan-speed 5
check "ptz unknown name" 2 'unknown PTZ command "sideways"' -- "${vs[@]}" ptz 1 sideways
check "ptz unknown code" 1 '0x80000003' -- --json "${vs[@]}" ptz 1 300
check "move" 0 '^moved$' -- "${pt[@]}" move 1 15 -20
sent pt "GET /setup/camctrl.cgi?cam=0&x=15&y=-20"
check "move async json" 0 '^\{"ok":true\}$' -- --json --async "${vs[@]}" move 2 1 2
check "preset add" 0 'preset door added' -- "${pt[@]}" preset add 1 door
sent pt "POST /setup/preset.cgi cam=0&addpos=door"
check "preset recall async" 0 'preset door recalled' -- --async "${pt[@]}" preset recall 1 door
sent pt "GET /cgi-bin/recall.cgi?cam=0&recall=door"
check "preset add camera 2" 0 'preset door added' -- "${vs[@]}" preset add 2 door
check "preset delete" 0 'preset door deleted' -- "${vs[@]}" preset delete 2 door
sent vs "POST /cgi-bin/preset.cgi cam=2&delpos=door"
check "preset unsafe name" 1 '0x80000003' -- "${vs[@]}" preset add 2 'a&b'
check "preset bad action" 105 'action' -- "${vs[@]}" preset move 1 x

check "setparam" 0 '^set$' -- "${new[@]}" setparam --hostname cam7 --date 2026/12/10 --time 10:00:00
sent new "POST /cgi-bin/admin/setparam.cgi System_hostname=cam7&System_date=2026/12/10&System_time=10:00:00"
check "setparam async json" 0 '^\{"ok":true\}$' -- --json --async "${pt[@]}" setparam --time 01:02:03
sent pt "POST /setup/system.cgi method=menu&time=01:02:03"
check "setparam nothing" 1 '0x80000003' -- "${new[@]}" setparam
check "setparam long host" 2 'at most 14 characters' -- "${new[@]}" setparam --hostname abcdefghijklmnop
check "setparam password" 0 '^set$' -- --host 127.0.0.1 --http-port "$DEVSIM_pw_HTTP" --user root --password pass --type KM3111 setparam --new-password n3w
sent pw "POST /setup/security.cgi rootpass=n3w"
check "new login" 0 '^model=KM3111' -- --host 127.0.0.1 --http-port "$DEVSIM_pw_HTTP" --user root --password n3w http get --read /cgi-bin/sysinfo.cgi

# Secrets from files and the environment, never on the command line: the device password, a
# new password, the network client's password; a URL with user information is refused.
secret=$DEVSIM_WORKDIR/secret
pw_dev=(--host 127.0.0.1 --http-port "$DEVSIM_pw_HTTP" --user root --type KM3111)
printf 'n3w\r\n' >"$secret"
check "password file" 0 '^model=KM3111' -- "${pw_dev[@]}" --password-file "$secret" http get --read /cgi-bin/sysinfo.cgi
printf 'n3w2\n' >"$DEVSIM_WORKDIR/secret-new"
check "new password file" 0 '^set$' -- "${pw_dev[@]}" --password-file "$secret" setparam --new-password-file "$DEVSIM_WORKDIR/secret-new"
sent pw "POST /setup/security.cgi rootpass=n3w2"
KAVREL_PASSWORD_FILE="$DEVSIM_WORKDIR/secret-new" check "password file from the environment" 0 '^model=KM3111' -- "${pw_dev[@]}" http get --read /cgi-bin/sysinfo.cgi
KAVREL_PASSWORD=n3w2 KAVREL_NEW_PASSWORD=pass check "new password from the environment" 0 '^set$' -- "${pw_dev[@]}" setparam
sent pw "POST /setup/security.cgi rootpass=pass"
printf 'pass\n' >"$secret"
check "netclient password file" 0 '^model=KM3111' -- netclient get "http://127.0.0.1:$DEVSIM_pw_HTTP/cgi-bin/sysinfo.cgi" --user root --password-file "$secret"
# The proxy's password from a file and from the environment, through a real proxy that
# demands its own credentials (tinyproxy dies with this script).
proxy_port=$(/usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
printf 'Port %s\nListen 127.0.0.1\nTimeout 10\nLogFile "%s"\nMaxClients 10\nAllow 127.0.0.1\nDisableViaHeader Yes\nBasicAuth puser Pr0xySecret\n' \
  "$proxy_port" "$DEVSIM_WORKDIR/tinyproxy.log" >"$DEVSIM_WORKDIR/tinyproxy.conf"
setpriv --pdeathsig TERM tinyproxy -d -c "$DEVSIM_WORKDIR/tinyproxy.conf" >"$DEVSIM_WORKDIR/tinyproxy.out" 2>&1 </dev/null &
proxy_pid=$!
trap 'kill "$proxy_pid" 2>/dev/null; devsim_stop; rm -rf "$DEVSIM_WORKDIR"' EXIT
for i in $(seq 100); do (exec 3<>"/dev/tcp/127.0.0.1/$proxy_port") 2>/dev/null && break; sleep 0.1; done
printf 'Pr0xySecret\n' >"$DEVSIM_WORKDIR/proxy-secret"
via_proxy=(netclient get "http://127.0.0.1:$DEVSIM_pw_HTTP/cgi-bin/sysinfo.cgi" --user root --password-file "$secret" --proxy "127.0.0.1:$proxy_port" --proxy-user puser)
check "proxy password file" 0 '^model=KM3111' -- "${via_proxy[@]}" --proxy-password-file "$DEVSIM_WORKDIR/proxy-secret"
KAVREL_PROXY_PASSWORD=Pr0xySecret check "proxy password from the environment" 0 '^model=KM3111' -- "${via_proxy[@]}"
KAVREL_PROXY_PASSWORD=wrong check "wrong proxy password" 1 'NetClient_' -- "${via_proxy[@]}"
# The verbose log of a failed password setting shows the request with the password masked.
devsim_ctl POST /devices/new/faults '{"status": 500}' >/dev/null
check "verbose log masks the new password" 1 'Security_userpass_0=\*\*\*\) failed' -- --verbose "${new[@]}" setparam --new-password-file "$DEVSIM_WORKDIR/secret-new"
devsim_ctl DELETE /devices/new/faults >/dev/null
if grep -Eq 'n3w2|cm9vdDpwYXNz' "$out" "$err"; then
  failed=$((failed + 1))
  echo "FAIL: a secret on the verbose log:"
  sed 's/^/    /' "$err"
fi
check "missing password file" 105 'cannot read' -- "${pw_dev[@]}" --password-file "$DEVSIM_WORKDIR/none" di
check "user information in a URL" 2 'password-file' -- netclient get "http://root:pass@127.0.0.1:$DEVSIM_pw_HTTP/"

check "motion get" 0 '^1 +Entrance +16 +16 +160 +120 +30 +70 yes' -- "${pt[@]}" motion get
sent pt "GET /setup/getmd.cgi"
check "motion set one window" 0 'windows set' -- "${pt[@]}" motion set --window 2 --name Yard --x 5 --y 6 --w 50 --h 40 --percent 20 --sensitivity 80
sent pt "GET /setup/setmd.cgi?i1=0&n1=Entrance&x1=16&y1=16&w1=160&h1=120&p1=30&t1=70&i2=1&n2=Yard&x2=5&y2=6&w2=50&h2=40&p2=20&t2=80&i3=2&n3=&x3=0&y3=0&w3=0&h3=0&p3=0&t3=0"
check "motion get json async" 0 '"name":"Yard","x":5,"y":6,"w":50,"h":40,"percent":20,"sensitivity":80,"enabled":true' -- --json --async "${pt[@]}" motion get
cp "$out" "$DEVSIM_WORKDIR/windows.json"
check "motion disable" 0 'windows set' -- "${pt[@]}" motion set --window 1 --disable
check "motion set from file" 0 'windows set' -- --async "${pt[@]}" motion set --file "$DEVSIM_WORKDIR/windows.json"
check "motion back from file" 0 '^1 +Entrance .* yes' -- "${pt[@]}" motion get
check "motion form page" 0 '^1 +- +0 +0 +0 +0 +30 +70 yes' -- "${vs[@]}" motion get
check "motion form set json" 0 '^\{"ok":true\}$' -- --json "${vs[@]}" motion set --window 1 --percent 45 --sensitivity 55
sent vs "POST /cgi-bin/motion.cgi per=45&sen=55"
check "motion bad file" 2 'cannot read windows' -- "${pt[@]}" motion set --file /nonexistent
check "motion no window" 2 'give --file, or --window' -- "${pt[@]}" motion set

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
