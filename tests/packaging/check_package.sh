#!/usr/bin/env bash
# Builds the Debian package in the given build directory, extracts it into a
# scratch root and checks what it installs.
set -euo pipefail
build="${1:?build directory}"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT

(cd "$build" && cpack -G DEB -B "$scratch/out" >/dev/null)
deb=$(ls "$scratch"/out/*.deb)
dpkg-deb -x "$deb" "$scratch/root"
dpkg-deb -e "$deb" "$scratch/control"

fail=0
expect_file() { [[ -f "$scratch/root/$1" ]] || { echo "missing: /$1"; fail=1; }; }
expect_file usr/bin/velmora-feeding-interface
expect_file usr/lib/systemd/system/velmora-feeding-interface.service
expect_file usr/share/doc/velmora-feeding-interface/examples/velmora-interface-config.yaml
expect_file usr/share/doc/velmora-feeding-interface/examples/velmora-bindings.yaml
expect_file usr/share/doc/velmora-feeding-interface/README.md
[[ -x "$scratch/root/usr/bin/velmora-feeding-interface" ]] || { echo "binary not executable"; fail=1; }
[[ -x "$scratch/control/postinst" ]] || { echo "no postinst"; fail=1; }

# The operator's configuration files are never shipped, so upgrades cannot replace them.
if [[ -d "$scratch/root/etc/tavix-gateway" ]]; then echo "the package ships files under /etc/tavix-gateway"; fail=1; fi

unit="$scratch/root/usr/lib/systemd/system/velmora-feeding-interface.service"
for line in "Restart=always" "User=velmora" "WorkingDirectory=/var/lib/tavix-gateway/velmora" \
            "ExecStart=/usr/bin/velmora-feeding-interface" "KillSignal=SIGINT" \
            "Type=notify" "NotifyAccess=main" "WatchdogSec=30s"; do
  grep -qx "$line" "$unit" || { echo "unit lacks: $line"; fail=1; }
done
grep -q "adduser --system" "$scratch/control/postinst" || { echo "postinst does not create the user"; fail=1; }
grep -q "^Depends:.*adduser" "$scratch/control/control" || { echo "package does not depend on adduser"; fail=1; }
# The gateway talks to systemd through libsystemd.
grep -q "^Depends:.*libsystemd0" "$scratch/control/control" || { echo "package does not depend on libsystemd0"; fail=1; }
# The broker connection is libmosquitto's; Paho is no longer linked.
grep -q "^Depends:.*libmosquitto1" "$scratch/control/control" || { echo "package does not depend on libmosquitto1"; fail=1; }
if grep -q "^Depends:.*paho" "$scratch/control/control"; then echo "package still depends on Paho"; fail=1; fi

if ((fail)); then echo "0 passed, 1 failed"; exit 1; fi
echo "package contents as expected: $(basename "$deb")"
