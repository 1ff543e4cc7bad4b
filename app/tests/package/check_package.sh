#!/usr/bin/env bash
# check_package.sh install|deb <build dir> <scratch dir>
# Puts vostal where a user's machine would have it (install: `cmake --install` into a scratch DESTDIR;
# deb: the package that `cpack -G DEB` makes, unpacked with `dpkg -x`), then checks what landed: the
# desktop entry and the metainfo validate, the icons are in the hicolor theme, and the installed
# program starts and shows its window, with a home, XDG folders and a state folder of its own.
# Runs on a display and a session bus of its own (CTest starts it under testing/on-own-display and dbus-run-session).
set -euo pipefail

mode=$1
build=$(cd "$2" && pwd)
scratch=$3
rm -rf "$scratch"
mkdir -p "$scratch"
scratch=$(cd "$scratch" && pwd)
root=$scratch/root
app_id=com.vostal.sync

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

case "$mode" in
  install)
    DESTDIR=$root cmake --install "$build" --prefix /usr >"$scratch/install.log"
    ;;
  deb)
    (cd "$scratch" && cpack -G DEB -B "$scratch/out" --config "$build/CPackConfig.cmake" >"$scratch/cpack.log") ||
      { cat "$scratch/cpack.log" >&2; fail "cpack could not make the package"; }
    debs=("$scratch"/out/vostal_*.deb)
    [ "${#debs[@]}" -eq 1 ] && [ -f "${debs[0]}" ] || fail "no single vostal_*.deb in $scratch/out"
    deb=${debs[0]}
    echo "package: $(basename "$deb"), $(stat -c %s "$deb") bytes"
    depends=$(dpkg-deb -f "$deb" Depends)
    echo "Depends: $depends"
    # dpkg-shlibdeps names the packages of the linked libraries, with their versions.
    for lib in libc6 libgtk-3-0 libwebkit2gtk-4.1-0 libsqlite3-0 libcurl4 xdg-utils; do
      grep -Eq "(^|, )$lib( |,|$)" <<<"$depends" || fail "Depends lacks $lib: $depends"
    done
    grep -Eq 'libc6 \(>= [0-9.]+\)' <<<"$depends" || fail "Depends has no versions from dpkg-shlibdeps: $depends"
    [ "$(dpkg-deb -f "$deb" Package)" = vostal ] || fail "the package is not named vostal"
    dpkg -x "$deb" "$root"
    ;;
  *)
    fail "unknown mode $mode"
    ;;
esac

program=$root/usr/bin/vostal
desktop=$root/usr/share/applications/$app_id.desktop
metainfo=$root/usr/share/metainfo/$app_id.metainfo.xml

[ -x "$program" ] || fail "no program at /usr/bin/vostal"
file -b "$program" | grep -q 'ELF' || fail "/usr/bin/vostal is no ELF program"
! grep -a -q -E 'VOSTAL_AUTOMATION|VOSTAL_TEST_FOLDER_ANSWERS' "$program" || fail "the installed program holds the test hooks"
desktop-file-validate "$desktop" || fail "the desktop entry does not validate"
appstreamcli validate --no-net "$metainfo" || fail "the metainfo does not validate"
for size in 16 24 32 48 64 128 256; do
  icon=$root/usr/share/icons/hicolor/${size}x${size}/apps/$app_id.png
  [ -f "$icon" ] || fail "no ${size}x${size} icon"
  file -b "$icon" | grep -q "PNG image data, $size x $size" || fail "the ${size}x${size} icon is $(file -b "$icon")"
done
[ -f "$root/usr/share/icons/hicolor/scalable/apps/$app_id.svg" ] || fail "no scalable icon"
# Everything lies under /usr, and nothing but the program, its entry, metainfo and icons.
unexpected=$(cd "$root" && find . -type f | grep -v -E "^\./usr/(bin/vostal|share/applications/$app_id\.desktop|share/metainfo/$app_id\.metainfo\.xml|share/icons/hicolor/[^/]+/apps/$app_id\.(png|svg))$" || true)
[ -z "$unexpected" ] || fail "unexpected files installed: $unexpected"

# The installed program, started as the desktop would start it, in a home of its own. Start at login
# was switched on by an earlier program elsewhere: the installed one names itself in the entry.
home=$scratch/home
mkdir -p "$home/config/autostart" "$home/data" "$home/runtime" "$home/state"
chmod 700 "$home/runtime"
printf '[Desktop Entry]\nType=Application\nName=vostal\nExec="/old/place/vostal"\nX-GNOME-Autostart-enabled=true\n' \
  >"$home/config/autostart/$app_id.desktop"
HOME=$home XDG_CONFIG_HOME=$home/config XDG_DATA_HOME=$home/data XDG_RUNTIME_DIR=$home/runtime \
  VOSTAL_STATE=$home/state VOSTAL_SERVER=http://127.0.0.1:9 VOSTAL_ACCOUNT=http://127.0.0.1:9 \
  "$program" >"$scratch/program.log" 2>&1 &
pid=$!
trap 'kill "$pid" 2>/dev/null || true' EXIT

# A window named vostal of this process, on screen.
window_of() {
  local id
  for id in $(xwininfo -root -children 2>/dev/null | awk '/"vostal"/ { print $1 }'); do
    xprop -id "$id" _NET_WM_PID 2>/dev/null | grep -q " = $1\$" || continue
    xwininfo -id "$id" 2>/dev/null | grep -q 'Map State: IsViewable' || continue
    echo "$id"
    return 0
  done
  return 1
}

window=
for _ in $(seq 1 600); do
  if ! kill -0 "$pid" 2>/dev/null; then
    cat "$scratch/program.log" >&2
    xwininfo -root >/dev/null 2>&1 && answers="answers" || answers="does not answer"
    fail "the installed program ended at start (the display $DISPLAY $answers)"
  fi
  window=$(window_of "$pid") && break
  sleep 0.1
done
[ -n "$window" ] || { cat "$scratch/program.log" >&2; fail "the installed program showed no window within 60 s"; }
echo "window $window: $(xwininfo -id "$window" | awk '/Width|Height/ { printf "%s%s ", $1, $2 }')"
# The desktop ties the window to the entry (its icon and name in the dock) through the window's class.
wm_class=$(xprop -id "$window" WM_CLASS)
entry_class=$(sed -n 's/^StartupWMClass=//p' "$desktop")
grep -q "\"$entry_class\"" <<<"$wm_class" || fail "the window's class ($wm_class) is not the entry's StartupWMClass=$entry_class"
grep -qxF "Exec=\"$program\"" "$home/config/autostart/$app_id.desktop" ||
  fail "the start-at-login entry does not name the installed program: $(grep Exec= "$home/config/autostart/$app_id.desktop")"

kill "$pid"
wait "$pid" 2>/dev/null || true
trap - EXIT
echo "ok: $mode"
