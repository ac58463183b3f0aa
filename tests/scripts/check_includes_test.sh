#!/usr/bin/env bash
# scripts/check-includes on a small tree of its own, with the product's floors table: the
# breaches of each floor are listed, one line each, and fail the check; the reaches the table
# gives pass.
set -euo pipefail
source_dir=$1
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
mkdir -p "$tree/scripts"
cp "$source_dir/scripts/check-includes" "$source_dir/scripts/floors" "$tree/scripts/"
put() { mkdir -p "$tree/$(dirname "$1")" && printf '#include "%s"\n' "${@:2}" >"$tree/$1"; }
# Reaches that keep to the faces and floors.
put edl/plugin/entry.cpp host/QVCore.h platform/files/kvfiles.h edl/engine/quil.h
put platform/movies/kvmovies.cpp platform/movies/kvmovies_private.h platform/files/kvfiles.h
put platform/kavanta/items/kvtree.cpp platform/kavanta/kvhost_private.h platform/peers/kvpeers.h
put host/QVTypes.h platform/files/kvfilespec.h
put edl/engine/sort.cpp host/QVTypes.h platform/core/kvcore.h platform/files/kvfiles.h \
  edl/engine/formats/formats.h
# The host's rooms: down a floor, the shared node header and the outside face, and the top.
put platform/kavanta/items/kvedit.cpp platform/kavanta/store/kvstore.h \
  platform/kavanta/kvhost_private.h platform/kavanta/kvhost.h
put platform/kavanta/sound/kvsound.cpp platform/kavanta/items/kvitems.h
put platform/kavanta/kvhost.cpp platform/kavanta/loader/kvloader.h platform/kavanta/user/kvuser.h
put tests/pulldown/removal_test.cpp platform/movies/kvmovies_private.h filmdb/filmdb.h
git -C "$tree" init -q && git -C "$tree" add -A
"$tree/scripts/check-includes" >/dev/null
# One breach of each kind.
put pulldown/removal.cpp platform/movies/kvmovies_private.h platform/kavanta/kvhost.h filmdb/db.h
put platform/omftoolkit/omfsession.cpp container/CMPrivate.h platform/kavanta/kvhost.h
put appsintegration/scripts.cpp platform/peers/kvscriptrun.h edl/engine/quil.h
put container/cmtoc.cpp platform/files/kvfiles.h
put host/QVFiles.h platform/files/kvfiles.h
# The engine reaching a platform folder beyond the core and the files, or a host header beyond
# its types and core calls; the simulated host reaching a header of the peers outside their face.
put edl/engine/listing.cpp platform/panels/kvpanels.h host/QVClip.h
put platform/kavanta/kvpeerlink.cpp platform/peers/kvhuvela.h
# The store calling up, a room reaching sideways, another room's private header.
put platform/kavanta/store/kvdict.cpp platform/kavanta/items/kvitems.h platform/kavanta/store/kvstore.h
put platform/kavanta/loader/kvloader.cpp platform/kavanta/sound/kvsound.h
put platform/kavanta/sound/kvsoundfile.cpp platform/kavanta/user/kvviews_private.h
git -C "$tree" add -A
if "$tree/scripts/check-includes" >"$tree/out" 2>/dev/null; then
  echo "check-includes passed a tree with breaches" >&2
  exit 1
fi
expected="appsintegration/scripts.cpp: includes platform/peers/kvscriptrun.h
appsintegration/scripts.cpp: includes edl/engine/quil.h
container/cmtoc.cpp: includes platform/files/kvfiles.h
edl/engine/listing.cpp: includes platform/panels/kvpanels.h
edl/engine/listing.cpp: includes host/QVClip.h
host/QVFiles.h: includes platform/files/kvfiles.h
platform/kavanta/kvpeerlink.cpp: includes platform/peers/kvhuvela.h
platform/kavanta/loader/kvloader.cpp: includes platform/kavanta/sound/kvsound.h
platform/kavanta/sound/kvsoundfile.cpp: includes platform/kavanta/user/kvviews_private.h
platform/kavanta/store/kvdict.cpp: includes platform/kavanta/items/kvitems.h
platform/omftoolkit/omfsession.cpp: includes container/CMPrivate.h
platform/omftoolkit/omfsession.cpp: includes platform/kavanta/kvhost.h
pulldown/removal.cpp: includes platform/movies/kvmovies_private.h
pulldown/removal.cpp: includes platform/kavanta/kvhost.h
pulldown/removal.cpp: includes filmdb/db.h"
diff <(printf '%s\n' "$expected") "$tree/out"
