#!/usr/bin/env bash
# Installs what the build and the tests need on a Debian machine.
# Idempotent: when everything is present it only checks and returns.
set -euo pipefail

SDL_PREFIX="${VOREL_DEPS_PREFIX:-/opt/vorel-deps}"
SDL3_VERSION=3.2.10
SDL3_IMAGE_VERSION=3.2.4

PACKAGES=(g++ cmake make pkg-config bison flex zlib1g-dev libpng-dev
          libgtest-dev libgmock-dev python3 python3-pil zip unzip
          imagemagick pngcheck python3-mido xz-utils dpkg-dev
          clang libclang-rt-14-dev)  # clang and libFuzzer: make fuzz

missing=()
for p in "${PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done

as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else
        echo "setup: needs root to run: $*" >&2; return 1
    fi
}

if [ ${#missing[@]} -gt 0 ]; then
    if [ "$(id -u)" -ne 0 ]; then
        echo "setup: missing Debian packages: ${missing[*]}" >&2
        echo "setup: run as root, or install them with apt-get" >&2
        exit 1
    fi
    echo "setup: installing ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

have_pc() { pkg-config --exists "$1" 2>/dev/null || \
    PKG_CONFIG_PATH="$SDL_PREFIX/lib/pkgconfig" pkg-config --exists "$1" 2>/dev/null; }

if have_pc sdl3 && have_pc sdl3-image; then
    exit 0
fi

# Debian 13 and later package SDL3 directly.
if apt-cache show libsdl3-dev >/dev/null 2>&1 && apt-cache show libsdl3-image-dev >/dev/null 2>&1; then
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq libsdl3-dev libsdl3-image-dev >/dev/null
    if have_pc sdl3 && have_pc sdl3-image; then exit 0; fi
fi

# Older releases: build SDL3 and SDL3_image from the next release's source
# packages, into a private prefix, once.
if [ "$(id -u)" -ne 0 ] && [ ! -w "$(dirname "$SDL_PREFIX")" ]; then
    echo "setup: SDL3 is missing; run as root to build it into $SDL_PREFIX" >&2
    exit 1
fi
echo "setup: building SDL3 $SDL3_VERSION and SDL3_image $SDL3_IMAGE_VERSION into $SDL_PREFIX"
work="$(mktemp -d)"
chmod 755 "$work"
trap 'rm -rf "$work"' EXIT

mirror=""
for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    u="$(awk '/^URIs:/ {for (i = 2; i <= NF; i++) if ($i ~ /\/debian\/?$/) {print $i; exit}}' "$f")"
    if [ -n "$u" ]; then mirror="$u"; break; fi
done
if [ -z "$mirror" ] && [ -f /etc/apt/sources.list ]; then
    mirror="$(awk '$1 == "deb" {for (i = 2; i <= NF; i++) if ($i ~ /\/debian\/?$/) {print $i; exit}}' /etc/apt/sources.list)"
fi
if [ -z "$mirror" ]; then
    echo "setup: no Debian mirror found in the apt sources" >&2
    exit 1
fi

mkdir -p "$work/lists/partial" "$work/cache/archives/partial"
cat > "$work/src.sources" <<SRC
Types: deb-src
URIs: $mirror
Suites: trixie
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
aptopts=(-o "Dir::Etc::sourcelist=$work/src.sources" -o Dir::Etc::sourceparts=/dev/null
         -o "Dir::State::Lists=$work/lists" -o "Dir::Cache=$work/cache")
apt-get "${aptopts[@]}" update -qq
(cd "$work" && apt-get "${aptopts[@]}" source --download-only -qq \
    "libsdl3=$SDL3_VERSION+ds-1" "libsdl3-image" >/dev/null 2>&1) || \
(cd "$work" && apt-get "${aptopts[@]}" source --download-only -qq libsdl3 libsdl3-image >/dev/null)

cd "$work"
tar xf libsdl3_*.orig.tar.xz
tar xf libsdl3-image_*.orig.tar.xz
sdl_src="$(find . -maxdepth 1 -type d -name 'SDL3-*' ! -name 'SDL3_image-*' | head -1)"
img_src="$(find . -maxdepth 1 -type d -name 'SDL3_image-*' | head -1)"
jobs="$(nproc)"
cmake -S "$sdl_src" -B build-sdl -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$SDL_PREFIX" \
    -DSDL_UNIX_CONSOLE_BUILD=ON -DSDL_X11=OFF -DSDL_WAYLAND=OFF -DSDL_TESTS=OFF -DSDL_EXAMPLES=OFF >/dev/null
cmake --build build-sdl -j "$jobs" >/dev/null
cmake --install build-sdl >/dev/null
cmake -S "$img_src" -B build-img -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$SDL_PREFIX" \
    -DCMAKE_PREFIX_PATH="$SDL_PREFIX" -DSDLIMAGE_VENDORED=OFF -DSDLIMAGE_AVIF=OFF -DSDLIMAGE_JXL=OFF \
    -DSDLIMAGE_TIF=OFF -DSDLIMAGE_WEBP=OFF -DSDLIMAGE_JPG=OFF -DSDLIMAGE_SAMPLES=OFF -DSDLIMAGE_TESTS=OFF >/dev/null
cmake --build build-img -j "$jobs" >/dev/null
cmake --install build-img >/dev/null
echo "setup: SDL3 installed in $SDL_PREFIX"
