#!/usr/bin/env bash
# Opening is never sending: with the package's files installed (and the desktop's caches
# updated as dpkg's triggers do) in a clean home, the program xdg-mime names for folders,
# text, PDFs and images is never Tessivo, no entry Tessivo installs below applications/
# declares a media type, and the file managers' send menus offer Tessivo. The package's
# man pages are there too.
# Usage: desktop_entry_test.sh PACKAGE.deb | BUILD_DIR   (a build is installed to a
# temporary root with cmake --install)
set -euo pipefail
src=$1
command -v xdg-mime >/dev/null || { echo "skipped: xdg-mime (xdg-utils) is not installed"; exit 77; }
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }

if [[ $src == *.deb ]]; then
  dpkg-deb -x "$src" "$root/pkg"
else
  DESTDIR=$root/pkg cmake --install "$src" --prefix /usr >/dev/null
fi
share=$root/pkg/usr/share
[[ -f $share/applications/io.tessivo.Tessivo.desktop ]] || fail "no desktop entry in the package"
update-desktop-database "$share/applications"

home=$root/home
mkdir -p "$home"
export HOME=$home XDG_CONFIG_HOME=$home/.config XDG_DATA_HOME=$home/.local/share \
  XDG_DATA_DIRS=$share:/usr/share XDG_CONFIG_DIRS=/etc/xdg PATH=$root/pkg/usr/bin:$PATH
unset XDG_CURRENT_DESKTOP DESKTOP_SESSION KDE_FULL_SESSION GNOME_DESKTOP_SESSION_ID

for type in inode/directory text/plain application/pdf image/png image/jpeg application/octet-stream; do
  app=$(xdg-mime query default "$type" || true)
  echo "default for $type: ${app:-none}"
  [[ ${app,,} != *tessivo* ]] || fail "xdg-mime names $app as the default for $type"
done
if declared=$(grep -l '^MimeType=' "$share"/applications/*.desktop 2>/dev/null); then
  fail "entries below applications/ declare media types: $declared"
fi
! grep -qi tessivo "$share/applications/mimeinfo.cache" 2>/dev/null ||
  fail "the MIME cache names Tessivo: $(grep -i tessivo "$share/applications/mimeinfo.cache")"

for menu in Thunar/sendto kio/servicemenus; do
  entry=$share/$menu/io.tessivo.Tessivo.Send.desktop
  [[ -f $entry ]] || { fail "no $menu entry"; continue; }
  grep -q '^Name=Send with Tessivo$' "$entry" || fail "$menu entry is not named Send with Tessivo"
  grep -q '^Exec=tessivo %F$' "$entry" || fail "$menu entry does not hand the files to tessivo"
done
for page in tessivo tessivo-cli; do
  [[ -f $share/man/man1/$page.1.gz ]] || fail "no man page for $page"
done

((fails == 0)) || exit 1
echo "desktop entries: no default opener is Tessivo"
