#!/usr/bin/env bash
# The install as a new user meets it. In a fresh clone only the demo runs (scripts/demo.sh,
# the README's one build step); then the README's LV2 install into a HOME of its own, where
# lilv lists both plug-ins; and `cmake --install` into a prefix of its own puts the command,
# its manual page and the LV2 bundle side by side, where the installed command finds its
# plug-in and lilv the LV2 bundle. The clone is of the last commit.
set -euo pipefail
cd "$(dirname "$0")/.."

scratch="$(mktemp -d /tmp/velomark-install-XXXXXX)"
trap 'rm -rf "$scratch"' EXIT
fail() {
  echo "install check: $*" >&2
  exit 1
}

if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  git clone --quiet . "$scratch/clone"
else
  mkdir "$scratch/clone"
  tar --exclude='./build*' --exclude=./demo-out -cf - . | tar -xf - -C "$scratch/clone"
fi
(cd "$scratch/clone" && bash scripts/demo.sh >"$scratch/demo.log" 2>&1) ||
  { tail -n 20 "$scratch/demo.log" >&2; fail "the demo failed in a fresh clone"; }
build="$scratch/clone/build/release"

uris=(http://kelvarsoft.com/plugins/velomark#mono http://kelvarsoft.com/plugins/velomark#stereo)
lists_both() {
  local listed="$1" uri
  for uri in "${uris[@]}"; do
    grep -qxF "$uri" <<<"$listed" || return 1
  done
}

# The README's install for one user, word for word, in a HOME of its own.
home="$scratch/home"
mkdir -p "$home"
(cd "$scratch/clone" && HOME="$home" bash -c 'mkdir -p ~/.lv2 && cp -r build/release/velomark.lv2 ~/.lv2/')
lists_both "$(env -u LV2_PATH HOME="$home" lv2ls)" ||
  fail "lv2ls does not list both plug-ins after the README's install into ~/.lv2"

prefix="$scratch/prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null
for file in bin/velomark share/man/man1/velomark.1 lib/lv2/velomark.lv2/manifest.ttl; do
  [[ -e "$prefix/$file" ]] || fail "cmake --install put no $file"
done
info="$(cd / && env -u VELOMARK_BUNDLE HOME="$home" "$prefix/bin/velomark" info)" ||
  fail "the installed command cannot load its plug-in"
grep -q "^bundle: $prefix/lib/velomark/Velomark.aaxplugin/" <<<"$info" ||
  fail "the installed command loads a plug-in from elsewhere: $(head -n 1 <<<"$info")"
lists_both "$(LV2_PATH="$prefix/lib/lv2" HOME="$home" lv2ls)" ||
  fail "lv2ls does not list both plug-ins in the installed lib/lv2"
echo "install check: the demo's build installs and lilv lists both plug-ins" >&2
