#!/usr/bin/env bash
# The FTP actions over SFTP against rclone, lftp and OpenSSH's sftp on one OpenSSH sshd as shipped
# (internal-sftp, password log-in), every tool a whole process, tools interleaved, medians.
# Usage: sftp-vs-peers.sh QUILLATE [FILES=10000] [ROUNDS=5] [SIZE=1G]
# (a) FILES small files in FILES/20 folders, FTP Mirror moLocalToRemote against `rclone sync
# --size-only` (sftp backend), `lftp mirror -R` and `lftp mirror -R -P 4` (sftp://): first copy into
# an emptied folder and nothing changed, ROUNDS each, then the tree fetched back (moRemoteToLocal) into
# an emptied local folder against `rclone sync` the other way; (b) one SIZE file (1G, 64M, ...) up and down,
# FTP Upload / FTP Download against `sftp -b` put / get, ROUNDS each. Every result is checked (diff -r,
# size and cksum); a failed or wrong run prints FAIL instead of a time. Needs root (sshd, a user made
# for the run and removed at the end), openssh-server, openssh-client, rclone, lftp, python3, bc.
# Prints the load average first and last, one line per tool and a last "ratios:" line. sftp -b logs
# in with a key (batch mode takes no password), the others with the password; the upload's remote
# name is relative to the start folder, the user's home. KEEP=1 keeps the work folder.
set -u
Q=$(readlink -f "${1:?path of the quillate binary}"); N=${2:-10000}; ROUNDS=${3:-5}
SIZE=$(numfmt --from=iec "${4:-1G}") || exit 2
WORK=$(mktemp -d /tmp/sftp-bench.XXXXXX); chmod 755 "$WORK"; PIDS=(); USER_=qsb$$; PASS='B3nch-pa55'
cleanup() {
  for p in "${PIDS[@]:-}"; do [[ -n $p ]] && kill "$p" 2>/dev/null; done; sleep 0.5
  userdel -f "$USER_" >/dev/null 2>&1; [[ -n ${KEEP:-} ]] && echo "kept $WORK" || rm -rf "$WORK"
}
trap cleanup EXIT
echo "sftp-vs-peers: files=$N rounds=$ROUNDS size=$SIZE cores=$(nproc) load:$(uptime | sed 's/.*load average://')"
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
T=$WORK/tree; python3 - "$T" "$N" <<'PY'
import os, random, sys
root, n = sys.argv[1], int(sys.argv[2]); random.seed(1)
for i in range(n):
    d = f"{root}/d{(i//20)//50:02d}/s{i//20:03d}"; os.makedirs(d, exist_ok=True)
    with open(f"{d}/f{i%20:02d}.txt", "wb") as f: f.write(os.urandom(random.randint(100, 4000)))
PY
B=$WORK/big; head -c "$SIZE" /dev/urandom > "$B"; BSUM=$(cksum < "$B")
# The server side: the user's home holds every destination; no chroot, so paths are the machine's.
R=$WORK/root; mkdir -p "$R" "$WORK/down"
useradd -M -d "$R" -s /bin/sh "$USER_" || { echo "FAIL: useradd"; exit 1; }
echo "$USER_:$PASS" | chpasswd; chown "$USER_" "$R"
PORT=$(free_port); mkdir -p /run/sshd
ssh-keygen -q -t ed25519 -N '' -f "$WORK/hostkey"; ssh-keygen -q -t ed25519 -N '' -f "$WORK/id"
mkdir -p "$R/.ssh"; cp "$WORK/id.pub" "$R/.ssh/authorized_keys"; chown -R "$USER_" "$R/.ssh"
FP=$(ssh-keygen -lf "$WORK/hostkey.pub" -E sha256 | awk '{print $2}')
cat > "$WORK/sshd_config" <<CONF
Port $PORT
ListenAddress 127.0.0.1
HostKey $WORK/hostkey
PidFile $WORK/pid
PasswordAuthentication yes
KbdInteractiveAuthentication no
UsePAM no
StrictModes no
Subsystem sftp internal-sftp
CONF
/usr/sbin/sshd -D -e -f "$WORK/sshd_config" >"$WORK/server.log" 2>&1 & PIDS+=($!)
for _ in $(seq 50); do (exec 3<>/dev/tcp/127.0.0.1/$PORT) 2>/dev/null && break; sleep 0.1; done
COOKIE=$(printf '%s' "$PASS" | "$Q" encrypt --for action.ftp.connect.Cookie)
CONNECT="{\"type\":\"action.ftp.connect\",\"properties\":{\"FTPConnectionName\":\"S\",\"Protocol\":\"cpSFTP\",\
\"FTPHost\":\"127.0.0.1\",\"FTPPort\":$PORT,\"HostKeyFingerprint\":\"$FP\",\"UserID\":\"$USER_\",\"Cookie\":\"$COOKIE\"}}"
cat > "$WORK/mirror.json" <<J
{"actions":[ $CONNECT,
 {"type":"action.ftp.mirror","properties":{"ConnectionName":"S","LocalDir":"$T","MirrorOperation":"moLocalToRemote","SpecifyRemoteDir":true,"RemoteDir":"$R/q","Recursive":true,"CheckFileSize":true,"SkipSkewCheck":true}} ]}
J
cat > "$WORK/fetch.json" <<J
{"actions":[ $CONNECT,
 {"type":"action.ftp.mirror","properties":{"ConnectionName":"S","LocalDir":"$WORK/qf","MirrorOperation":"moRemoteToLocal","SpecifyRemoteDir":true,"RemoteDir":"$R/q","Recursive":true,"CheckFileSize":true,"SkipSkewCheck":true}} ]}
J
cat > "$WORK/up.json" <<J
{"actions":[ $CONNECT,
 {"type":"action.ftp.upload.file","properties":{"ConnectionName":"S","LocalDir":"$WORK","FileSpec":"big","RemoteFile":"big_q"}} ]}
J
cat > "$WORK/down.json" <<J
{"actions":[ $CONNECT,
 {"type":"action.ftp.file.download","properties":{"ConnectionName":"S","FileName":"$R/big_q","DownloadDir":"$WORK/down","DownloadFileName":"big_q","AllowOverwrite":true}} ]}
J
export RCLONE_CONFIG=$WORK/rclone.conf
rclone config create srv sftp host 127.0.0.1 port "$PORT" user "$USER_" pass "$(rclone obscure "$PASS")" >/dev/null 2>&1
SSHOPT="-F /dev/null -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null"
LSET="set sftp:connect-program 'ssh -a -x $SSHOPT'; set sftp:auto-confirm yes"
URL="sftp://$USER_:$PASS@127.0.0.1:$PORT"
printf 'put %s %s\n' "$B" "$R/big_s" > "$WORK/put.batch"; printf 'get %s %s\n' "$R/big_s" "$WORK/down/big_s" > "$WORK/get.batch"
# t: the time of one whole run, or FAIL when it exits non-zero or its result (check_X) is wrong.
t() {
  local s e; s=$(date +%s.%N); "$@" >"$WORK/last.out" 2>&1 || { cp "$WORK/last.out" "$WORK/fail.$1.out"; echo FAIL; return 1; }
  e=$(date +%s.%N); "check_$1" || { { cat "$WORK/last.out"; echo "(the result is wrong)"; } > "$WORK/fail.$1.out"; echo FAIL; return 1; }
  echo "$e - $s" | bc
}
same() { diff -r "$T" "$1" >/dev/null 2>&1; }
sums() { [[ $(stat -c %s "$1" 2>/dev/null) == "$SIZE" && $(cksum < "$1") == "$BSUM" ]]; }
Q() { "$Q" run "$WORK/mirror.json" --no-progress; };                      check_Q() { same "$R/q"; }
RC() { rclone sync "$T" "srv:$R/r" --size-only; };                        check_RC() { same "$R/r"; }
L1() { lftp -e "$LSET; mirror -R --no-perms $T $R/l; quit" "$URL"; };      check_L1() { same "$R/l"; }
LP() { lftp -e "$LSET; mirror -R -P 4 --no-perms $T $R/m; quit" "$URL"; }; check_LP() { same "$R/m"; }
QF() { "$Q" run "$WORK/fetch.json" --no-progress; };                      check_QF() { same "$WORK/qf"; }
RF() { rclone sync "srv:$R/r" "$WORK/rf" --size-only; };                  check_RF() { same "$WORK/rf"; }
QU() { "$Q" run "$WORK/up.json" --no-progress; };                         check_QU() { sums "$R/big_q"; }
QD() { rm -f "$WORK/down/big_q"; "$Q" run "$WORK/down.json" --no-progress; }; check_QD() { sums "$WORK/down/big_q"; }
SU() { sftp -q -b "$WORK/put.batch" $SSHOPT -i "$WORK/id" -P "$PORT" "$USER_@127.0.0.1"; }; check_SU() { sums "$R/big_s"; }
SD() { rm -f "$WORK/down/big_s"; sftp -q -b "$WORK/get.batch" $SSHOPT -i "$WORK/id" -P "$PORT" "$USER_@127.0.0.1"; }
check_SD() { sums "$WORK/down/big_s"; }
med() { case " $* " in *FAIL*) echo FAIL; return;; esac; printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END{print a[int((NR+1)/2)]}'; }
declare -A first nc fetch big
for i in $(seq "$ROUNDS"); do
  for x in Q RC L1 LP; do
    d=$(case $x in Q) echo q;; RC) echo r;; L1) echo l;; LP) echo m;; esac)
    rm -rf "${R:?}/$d"; mkdir "$R/$d"; chown "$USER_" "$R/$d"
    sleep 1; first[$x]+="$(t $x) "
  done
done
for i in $(seq "$ROUNDS"); do for x in Q RC L1 LP; do nc[$x]+="$(t $x) "; done; done
for i in $(seq "$ROUNDS"); do for x in QF RF; do rm -rf "$WORK/qf" "$WORK/rf"; mkdir "$WORK/qf" "$WORK/rf"; fetch[$x]+="$(t $x) "; done; done
for i in $(seq "$ROUNDS"); do for x in QU SU QD SD; do big[$x]+="$(t $x) "; done; done
for x in Q RC L1 LP; do printf '%s first %s no-change %s  (runs: %s| %s)\n' "$x" "$(med ${first[$x]})" "$(med ${nc[$x]})" "${first[$x]}" "${nc[$x]}"; done
for x in QF RF; do printf '%s fetch %s  (runs: %s)\n' "$x" "$(med ${fetch[$x]})" "${fetch[$x]}"; done
mib() { [[ $1 == FAIL ]] && echo FAIL || echo "scale=1; $SIZE/1048576/$1" | bc; }
for x in QU SU QD SD; do m=$(med ${big[$x]}); printf '%s %s s %s MiB/s  (runs: %s)\n' "$x" "$m" "$(mib "$m")" "${big[$x]}"; done
r() { [[ $1 == FAIL || $2 == FAIL ]] && { echo FAIL; return; }; echo "scale=2; $1/$2" | bc 2>/dev/null | sed 's/^\./0./'; }
ls "$WORK"/fail.*.out >/dev/null 2>&1 && for f in "$WORK"/fail.*.out; do echo "== $(basename "$f"):"; tail -5 "$f"; done
echo "load at the end:$(uptime | sed 's/.*load average://')"
echo "ratios: first_Q/RC=$(r "$(med ${first[Q]})" "$(med ${first[RC]})") (goal <=0.5) nc_Q/RC=$(r "$(med ${nc[Q]})" "$(med ${nc[RC]})") (goal <=0.7) first_Q/LP=$(r "$(med ${first[Q]})" "$(med ${first[LP]})") nc_Q/L1=$(r "$(med ${nc[Q]})" "$(med ${nc[L1]})") fetch_Q/RC=$(r "$(med ${fetch[QF]})" "$(med ${fetch[RF]})") up_Q/sftp=$(r "$(med ${big[QU]})" "$(med ${big[SU]})") (goal <=1.0) down_Q/sftp=$(r "$(med ${big[QD]})" "$(med ${big[SD]})") (goal <=1.0)"
