#!/usr/bin/env bash
# Makes a release: builds the Debian package, signs it with the given minisign secret key, and writes the release
# manifest that the update service answers with (its `linux-x86_64` entry names the signed package).
#   scripts/release.sh --key release.key --url https://downloads.example/kartello [--notes "What changed"]
# Output in build/release/: the package, its signature (.minisig) and manifest.json. Upload the package to the
# given address and serve manifest.json from the update service. minisign asks for the key's password.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

key="" url="" notes=""
while (($#)); do
  case $1 in
    --key) key=$2; shift 2 ;;
    --url) url=${2%/}; shift 2 ;;
    --notes) notes=$2; shift 2 ;;
    *) echo "release.sh: unknown option $1" >&2; exit 2 ;;
  esac
done
[[ -n $key && -n $url ]] || { sed -n '2,6p' "$0" >&2; exit 2; }
[[ -f $key ]] || { echo "release.sh: no key file $key" >&2; exit 2; }

deb=$(scripts/package.sh --check | tail -n 1)
out=build/release
mkdir -p "$out"
cp "$deb" "$out/"
package=$out/$(basename "$deb")
version=$(dpkg-deb -f "$package" Version)
minisign -S -s "$key" -m "$package" -t "kartello $version"
python3 - "$package" "$url" "$version" "$notes" >"$out/manifest.json" <<'PY'
import base64, datetime, json, os, sys
package, url, version, notes = sys.argv[1:5]
entry = {
    "url": f"{url}/{os.path.basename(package)}",
    "signature": base64.b64encode(open(package + ".minisig", "rb").read()).decode(),
    "size": os.path.getsize(package),
}
manifest = {
    "version": version,
    "pub_date": datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ"),
    "platforms": {"linux-x86_64": entry},
}
if notes:
    manifest["notes"] = notes
json.dump(manifest, sys.stdout, indent=2)
print()
PY
echo "$out/manifest.json"
