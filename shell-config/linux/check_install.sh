#!/usr/bin/env bash
# Installs the build into a temporary PREFIX the way `make install PREFIX=…` does, checks every
# installed file, then runs `make uninstall` and checks that no file is left.
# Usage: check_install.sh BUILD_DIR SOURCE_DIR IDENTIFIER PACKAGE_NAME PRODUCT_NAME
set -euo pipefail
build_dir=$(cd "$1" && pwd)
source_dir=$(cd "$2" && pwd)
identifier=$3
package_name=$4
product_name=$5

prefix=$(mktemp -d "${TMPDIR:-/tmp}/velmora-install-XXXXXX")
manifest=$build_dir/install_manifest.txt
saved_manifest=$build_dir/install_manifest.txt.kept-by-install-test
# A real installation's manifest is put aside, so `make uninstall` still removes that one later.
[[ -f $manifest ]] && mv "$manifest" "$saved_manifest"
restore() {
  rm -f "$manifest"
  [[ -f $saved_manifest ]] && mv "$saved_manifest" "$manifest"
  rm -rf "$prefix"
}
trap restore EXIT

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

cmake --install "$build_dir" --prefix "$prefix" >/dev/null

# Exactly these files, nothing else under PREFIX.
desktop_entry=share/applications/$identifier.desktop
expected=(
  "bin/$package_name"
  "$desktop_entry"
  "share/icons/hicolor/32x32/apps/$identifier.png"
  "share/icons/hicolor/128x128/apps/$identifier.png"
  "share/icons/hicolor/256x256/apps/$identifier.png"
)
actual=$(cd "$prefix" && find . -type f -o -type l | sed 's|^\./||' | sort)
wanted=$(printf '%s\n' "${expected[@]}" | sort)
[[ $actual == "$wanted" ]] || fail "installed files differ:"$'\n'"$(diff <(echo "$wanted") <(echo "$actual"))"

# Nothing outside PREFIX: every path the manifest records is inside it.
while IFS= read -r path; do
  [[ $path == "$prefix"/* ]] || fail "installed outside PREFIX: $path"
done <"$manifest"

[[ -x $prefix/bin/$package_name ]] || fail "bin/$package_name is not executable"
cmp -s "$prefix/bin/$package_name" "$build_dir/$package_name" ||
  fail "bin/$package_name is not the built executable"

# The desktop entry: valid, and naming the product, the command and the icon.
if ! validation=$(desktop-file-validate "$prefix/$desktop_entry" 2>&1); then
  fail "desktop-file-validate: $validation"
fi
entry_value() { sed -n "s/^$1=//p" "$prefix/$desktop_entry"; }
[[ $(entry_value Type) == Application ]] || fail "Type is not Application"
[[ $(entry_value Name) == "$product_name" ]] || fail "Name is '$(entry_value Name)'"
[[ $(entry_value Exec) == "$package_name" ]] || fail "Exec is '$(entry_value Exec)'"
[[ $(entry_value Icon) == "$identifier" ]] || fail "Icon is '$(entry_value Icon)'"
[[ $(entry_value Categories) == "Development;Utility;" ]] || fail "Categories are wrong"

# Each icon is a PNG of its folder's size.
png_size() { # width x height from the IHDR chunk
  local bytes
  read -r -a bytes <<<"$(od -An -tu1 -j16 -N8 "$1")"
  echo "$(((bytes[0] << 24) | (bytes[1] << 16) | (bytes[2] << 8) | bytes[3]))x$(((bytes[4] << 24) | (bytes[5] << 16) | (bytes[6] << 8) | bytes[7]))"
}
for size in 32x32 128x128 256x256; do
  icon=$prefix/share/icons/hicolor/$size/apps/$identifier.png
  [[ -f $icon ]] || continue
  [[ $(head -c 8 "$icon" | od -An -tx1 | tr -d ' \n') == 89504e470d0a1a0a ]] || fail "$size icon is not a PNG"
  [[ $(png_size "$icon") == "$size" ]] || fail "$size icon is $(png_size "$icon")"
done

# `make uninstall` removes every file the installation put there.
make -s -C "$source_dir" uninstall BUILD_DIR="$build_dir" >/dev/null
left=$(cd "$prefix" && find . -type f -o -type l)
[[ -z $left ]] || fail "left after make uninstall:"$'\n'"$left"

if ((failures)); then
  exit 1
fi
echo "installed and uninstalled under a temporary PREFIX: ${#expected[@]} files checked"
