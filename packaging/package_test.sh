#!/usr/bin/env bash
# What `make install` and `make deb` deliver: the file list, the unit's
# ExecStart at the installed prefix, the unit passing systemd's checks with an
# exposure rated OK or better, and the package's contents and control fields.
#
#   packaging/package_test.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
work=$(mktemp -d /tmp/vlqz-package-test.XXXXXX)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
expect_line() {  # FILE LINE
  grep -qxF -- "$2" "$1" || fail "$1 lacks the line: $2"
}
unit_name=Fenwold_API_Service.service

# make install DESTDIR=... PREFIX=/usr/local
DESTDIR="$work/stage" cmake --install "$build" --prefix /usr/local >/dev/null
(cd "$work/stage" && find . -type f -o -type l | sort) >"$work/files"
cat >"$work/expected" <<LIST
./usr/local/bin/vlqz-api
./usr/local/bin/vlqzctl
./usr/local/lib/systemd/system/$unit_name
./usr/local/share/doc/vlqz-api/README.md
LIST
diff -u "$work/expected" "$work/files" || fail "make install's file list"
installed_unit="$work/stage/usr/local/lib/systemd/system/$unit_name"
expect_line "$installed_unit" 'ExecStart="/usr/local/bin/vlqz-api"'
expect_line "$installed_unit" 'User=vlqz'
expect_line "$installed_unit" 'ReadWritePaths="/var/lib/Fenwold Systems/Integration/"'

# systemd's own checks, on a unit whose program exists.
if command -v systemd-analyze >/dev/null; then
  mkdir -p "$work/units" "$work/data"
  "$build/bin/vlqzctl" service-unit --executable "$work/stage/usr/local/bin/vlqz-api" \
    --data-dir "$work/data" >"$work/units/$unit_name"
  systemd-analyze verify "$work/units/$unit_name" >"$work/verify" 2>&1 ||
    fail "systemd-analyze verify: $(cat "$work/verify")"
  [[ ! -s $work/verify ]] || fail "systemd-analyze verify warned: $(cat "$work/verify")"
  rating=$(systemd-analyze security --offline=true "$work/units/$unit_name" 2>&1 |
    sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\) \([A-Z]*\).*/\1 \2/p')
  case ${rating#* } in
    SAFE | OK) echo "exposure: $rating" ;;
    *) fail "systemd-analyze security rates the unit '$rating', not OK or better" ;;
  esac
else
  echo "systemd-analyze is not installed: systemd's checks not run"
fi

# make deb
(cd "$work" && cpack -G DEB -B "$work/pkg" --config "$build/CPackConfig.cmake" >/dev/null)
deb=$(ls "$work"/pkg/*.deb)
[[ $(dpkg-deb -f "$deb" Package) == vlqz-api ]] || fail "package name"
depends=$(dpkg-deb -f "$deb" Depends)
for dep in libc6 libssl3 libsqlite3-0 libpq5 libcurl4 adduser; do
  [[ $depends == *"$dep"* ]] || fail "Depends lacks $dep: $depends"
done
dpkg-deb -c "$deb" | awk '{print $6}' | grep -v '/$' | sort >"$work/deb-files"
cat >"$work/deb-expected" <<LIST
./usr/bin/vlqz-api
./usr/bin/vlqzctl
./usr/lib/systemd/system/$unit_name
./usr/share/doc/vlqz-api/README.md
LIST
diff -u "$work/deb-expected" "$work/deb-files" || fail "the package's file list"
dpkg-deb -e "$deb" "$work/control"
[[ -x $work/control/postinst ]] || fail "the package has no postinst"
grep -q 'adduser --system' "$work/control/postinst" || fail "postinst does not create the service user"
dpkg-deb -x "$deb" "$work/root"
expect_line "$work/root/usr/lib/systemd/system/$unit_name" 'ExecStart="/usr/bin/vlqz-api"'

if [[ $failures -gt 0 ]]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "install and package checks passed"
