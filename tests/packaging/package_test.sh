#!/usr/bin/env bash
# Builds the Debian package from the build tree, inspects it, unpacks it into a throw-away root
# and lays out program folders there with fiscora-instance, units included.
#   package_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
source=$(cd "${2:-$(dirname "$0")/../..}" && pwd)
work=$(mktemp -d /tmp/fiscora-package.XXXXXX)
trap 'rm -rf "$work"' EXIT
failures=0
check() { # check DESCRIPTION COMMAND...
    local what=$1; shift
    if "$@"; then echo "ok: $what"; else echo "FAILED: $what" >&2; failures=$((failures + 1)); fi
}

# Without scdoc the build makes no manual pages and the package would go out without them.
check "manual pages built (scdoc installed)" test -s "$build/packaging/man/Fiscora.1.gz"

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/package" >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log" >&2; exit 1; }
deb=$(ls "$work"/package/*.deb)
echo "package: $(basename "$deb")"

info=$(dpkg-deb --info "$deb")
contents=$(dpkg-deb --contents "$deb")
printf '%s\n' "$info" | sed -n '/Package:/,$p'
# Dependencies come from the programs' own libraries.
for library in libsqlite3-0 libcurl4 libfbclient2 libssl3 libstdc++6; do
    check "depends on $library" grep -q "Depends:.*$library" <<<"$info"
done
for path in opt/fiscora/bin/Fiscora opt/fiscora/bin/FiscoraServer opt/fiscora/bin/fiscoractl opt/fiscora/bin/navsim \
            opt/fiscora/bin/fiscora-instance opt/fiscora/bin/navsim-xsd/invoiceApi.xsd \
            opt/fiscora/bin/xsd-3.0/schema-set.xsd opt/fiscora/bin/xsd-3.0/invoiceData.xsd \
            opt/fiscora/bin/navsim-xsd-3.0/schema-set.xsd \
            opt/fiscora/share/systemd/fiscora-server.service opt/fiscora/share/systemd/fiscora-client.service \
            opt/fiscora/share/doc/README.md usr/share/man/man1/Fiscora.1.gz usr/share/man/man1/FiscoraServer.1.gz \
            usr/share/man/man1/fiscoractl.1.gz usr/share/man/man1/navsim.1.gz usr/share/man/man1/fiscora-instance.1.gz \
            "usr/bin/fiscora-instance -> ../../opt/fiscora/bin/fiscora-instance"; do
    check "contains $path" grep -qF "./$path" <<<"$contents"
done
# A database file opened without a Firebird server needs the embedded engine's plugin; the
# package that ships it must come with this one.
engine_package=$(dpkg -S /usr/lib/x86_64-linux-gnu/firebird/3.0/plugins/libEngine12.so | cut -d: -f1)
check "recommends the embedded engine ($engine_package)" \
    grep -Eq "^ *(Depends|Recommends):.*(^| |,)$engine_package(,| |\$)" <<<"$info"
check "owned by root" bash -c '! grep -v " root/root " <<<"$1" | grep -q .' _ "$contents"

root="$work/root"
dpkg -x "$deb" "$root"
for page in Fiscora FiscoraServer fiscoractl navsim fiscora-instance; do
    check "manual page $page is roff with its sections" bash -c \
        'page=$(zcat "$1") && grep -q "^\.TH \"$2\" \"1\"" <<<"$page" && grep -q "^\.SH NÉV" <<<"$page"' \
        _ "$root/usr/share/man/man1/$page.1.gz" "$page"
done
version=$(sed -n 's/^ *Version: //p' <<<"$info")
for program in Fiscora FiscoraServer fiscoractl navsim fiscora-instance; do
    check "$program --version" test "$("$root/opt/fiscora/bin/$program" --version)" = "$program $version"
    check "$program --help points to the manual" bash -c \
        '"$1" --help | grep -q "man $2"' _ "$root/opt/fiscora/bin/$program" "$program"
done

# The packaged server opens a sample ERP database file on the embedded engine, without a server.
python3 "$source/tools/erpdb/erpdb.py" create "$work/erp.fdb" --force --invoices 0 >"$work/erpdb.log" 2>&1 ||
    { cat "$work/erpdb.log" >&2; exit 1; }
mkdir -p "$work/open-test"
cp "$root/opt/fiscora/bin/FiscoraServer" "$work/open-test/"
opened=$(printf '\n' | FISCORA_KEY_DIR="$work/open-keys" "$work/open-test/FiscoraServer" --headless \
    --add-database "" "$work/erp.fdb" SYSDBA 2>&1 || true)
check "the packaged FiscoraServer opens a local database file" \
    grep -q "$(printf ':%s\tLedgora\t4.11' "$work/erp.fdb")" <<<"$opened"

# fiscora-instance in the throw-away root, with its own home for the units and the secrets.
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config"
export FISCORA_RUNTIME_DIR="$work/run" FISCORA_KEY_DIR="$work/keys"
instance="$root/opt/fiscora/bin/fiscora-instance"
folder="$work/irodai példány %1"
out=$("$instance" create "$folder" --services)
printf '%s\n' "$out"
check "next steps name fiscoractl user add" grep -q "fiscoractl user add" <<<"$out"
check "next steps name FiscoraServer --add-database" grep -q "FiscoraServer --headless --add-database" <<<"$out"
check "folder is the owner's only" test "$(stat -c %a "$folder")" = 700
for program in Fiscora FiscoraServer fiscoractl; do
    check "$program copied, owner-only" test "$(stat -c %a "$folder/$program")" = 700
    check "$program is the packaged one" cmp -s "$folder/$program" "$root/opt/fiscora/bin/$program"
done
for schema in common invoiceAnnulment invoiceApi invoiceBase invoiceData schema-set; do
    check "3.0 schema $schema beside the programs" cmp -s "$folder/xsd-3.0/$schema.xsd" "$root/opt/fiscora/bin/xsd-3.0/$schema.xsd"
done
check "a new folder speaks interface version 3.0" test "$("$folder/fiscoractl" get SYSTEM API_VERSION)" = 3.0
check "the new store is the owner's only" test "$(stat -c %a "$folder/Fiscora.db")" = 600
check "Fiscora.ini placeholder, owner-only" test "$(stat -c %a "$folder/Fiscora.ini")" = 600
check "Fiscora.ini has the SOFTWARE block" grep -q '^\[SOFTWARE\]' "$folder/Fiscora.ini"
units="$XDG_CONFIG_HOME/systemd/user"
check "server unit runs the folder's FiscoraServer" \
    grep -qxF "ExecStart=\"$work/irodai példány %%1/FiscoraServer\" --headless start" "$units/fiscora-server.service"
check "server unit restarts on failure" grep -qx "Restart=on-failure" "$units/fiscora-server.service"
check "server unit ends the client with it" grep -qx "KillMode=control-group" "$units/fiscora-server.service"
check "client unit runs the folder's Fiscora" \
    grep -qxF "ExecStart=\"$work/irodai példány %%1/Fiscora\" --headless" "$units/fiscora-client.service"
for unit in fiscora-server.service fiscora-client.service; do
    check "systemd-analyze verify $unit" bash -c \
        'out=$(systemd-analyze verify --man=no "$1" 2>&1); [ -z "$out" ] || { echo "$out"; false; }' _ "$units/$unit"
done
# The copied programs run from the new folder: a status there finds no store and no client.
set +e
status=$("$folder/fiscoractl" status)
code=$?
set -e
check "fiscoractl status in the new folder: not running (2)" test "$code" = 2
check "fiscoractl status names the folder" grep -qF "Programmappa: $folder" <<<"$status"

# (The manual pages are checked above; they live in the throw-away root, not where man looks.)
# Refusals: nothing is overwritten and nothing half-made is left behind.
mkdir -p "$work/full" && echo x > "$work/full/keep"
cases=(
    "1|a folder that is not empty|create $work/full"
    "1|a units folder of another program folder|create $work/other --services"
    "1|a quote in the name|create $work/bad\"name"
    "1|a dollar sign in the name|create $work/bad\$HOME"
    "2|no folder|create"
    "2|an unknown command|remove $work/x"
)
for entry in "${cases[@]}"; do
    IFS='|' read -r expected name arguments <<<"$entry"
    read -ra argv <<<"$arguments"
    set +e
    "$instance" "${argv[@]}" >/dev/null 2>"$work/err"
    code=$?
    set -e
    check "refuses $name with $expected" test "$code" = "$expected"
    check "says why: $name" test -s "$work/err"
done
check "the full folder kept its file" test "$(cat "$work/full/keep")" = x
check "no folder made for the refused units" test ! -e "$work/other"
check "the first folder's units are unchanged" grep -qF "irodai példány" "$units/fiscora-server.service"

[ "$failures" = 0 ] || { echo "$failures checks failed" >&2; exit 1; }
echo "all package checks passed"
