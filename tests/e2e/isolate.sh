#!/bin/sh
# Runs a program in a private mount namespace where /etc, /var/lib and /var/log
# are overlays whose writes land in <state-dir>/{etc,var_lib,var_log}/upper, so
# the gateway's fixed directories never touch the host.
#
#   unshare -m --propagation private isolate.sh <state-dir> <work-dir> <program> [args...]
#   unshare --user --map-root-user --mount --propagation private isolate.sh ...   (without root)
#
# Files under <state-dir>/seed/ are copied onto / (inside the overlays) first.
# The program replaces this shell (exec), so its PID is the caller's child PID.
set -eu
state="$1"; work="$2"; shift 2
for d in etc var/lib var/log; do
  n=$(echo "$d" | tr / _)
  mkdir -p "$state/$n/upper" "$state/$n/work"
  mount -t overlay overlay -o "lowerdir=/$d,upperdir=$state/$n/upper,workdir=$state/$n/work" "/$d"
done
# Folders are made, everything else copied as it is; the attributes of folders
# that exist already (/, /etc) stay, since a user namespace may not change them.
if [ -d "$state/seed" ]; then
  (cd "$state/seed" &&
   find . -mindepth 1 -type d -exec mkdir -p /{} \; &&
   find . -mindepth 1 ! -type d -exec cp -a {} /{} \;)
fi
cd "$work"
exec "$@"
