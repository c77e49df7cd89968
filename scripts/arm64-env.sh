# Sourced by scripts/test.sh and scripts/demo.sh for the arm64 build.
#   tix_arm64_prepare ROOT   installs the cross compiler, the emulator and the
#                            arm64 libraries, unpacks what cannot be co-installed
#                            into build-arm64/sysroot and lets the kernel start
#                            arm64 programs through the emulator
#   TIX_ARM64_CMAKE_ARGS     the configure arguments of build-arm64

TIX_ARM64_HOST_PACKAGES=(g++-aarch64-linux-gnu qemu-user file)
# Co-installable with their amd64 twins through multiarch.
TIX_ARM64_PACKAGES=(libc6:arm64 libstdc++6:arm64 zlib1g-dev:arm64 libselinux1-dev:arm64 libavcodec-dev:arm64 libswscale-dev:arm64
                    libavutil-dev:arm64 libx264-dev:arm64 libgtest-dev:arm64 libgmock-dev:arm64
                    libbenchmark-dev:arm64 libyaml-cpp0.7:arm64)
# Would replace the amd64 package: unpacked into the build's own sysroot instead.
TIX_ARM64_UNPACKED=(libyaml-cpp-dev:arm64 libyaml-cpp0.7:arm64)

tix_arm64_sudo() {
    if [ "$(id -u)" -ne 0 ]; then sudo "$@"; else "$@"; fi
}

tix_arm64_prepare() {
    local root="$1" sysroot="$1/build-arm64/sysroot"
    export DEBIAN_FRONTEND=noninteractive
    if ! dpkg --print-foreign-architectures | grep -qx arm64; then
        echo "== adding the arm64 architecture to apt"
        tix_arm64_sudo dpkg --add-architecture arm64
        tix_arm64_sudo apt-get update
    fi
    local missing=() p
    for p in "${TIX_ARM64_HOST_PACKAGES[@]}" "${TIX_ARM64_PACKAGES[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    if [ "${#missing[@]}" -gt 0 ]; then
        echo "== installing: ${missing[*]}"
        tix_arm64_sudo apt-get install -y --no-install-recommends "${missing[@]}" || {
            tix_arm64_sudo apt-get update
            tix_arm64_sudo apt-get install -y --no-install-recommends "${missing[@]}"
        }
    fi
    if [ ! -f "$sysroot/.unpacked" ]; then
        echo "== unpacking ${TIX_ARM64_UNPACKED[*]} into $sysroot"
        local debs
        debs="$(mktemp -d)"
        (cd "$debs" && apt-get download "${TIX_ARM64_UNPACKED[@]}")
        mkdir -p "$sysroot"
        for p in "$debs"/*.deb; do dpkg-deb -x "$p" "$sysroot"; done
        rm -rf "$debs"
        touch "$sysroot/.unpacked"
    fi
    # arm64 programs started by arm64 programs (tests, tools starting children)
    # run through the emulator transparently.
    local binfmt=/proc/sys/fs/binfmt_misc
    if [ ! -e "$binfmt/register" ]; then
        tix_arm64_sudo mount -t binfmt_misc binfmt_misc "$binfmt"
    fi
    if [ ! -e "$binfmt/qemu-aarch64" ]; then
        echo "== registering qemu-aarch64 with binfmt_misc"
        printf '%s' ':qemu-aarch64:M::\x7fELF\x02\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\xb7\x00:\xff\xff\xff\xff\xff\xff\xff\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff:/usr/bin/qemu-aarch64:F' |
            tix_arm64_sudo tee "$binfmt/register" >/dev/null
    fi
    TIX_ARM64_CMAKE_ARGS=(-DCMAKE_TOOLCHAIN_FILE="$root/cmake/aarch64-linux-gnu.cmake"
                          -DTIX_ARM64_SYSROOT="$sysroot"
                          -Dyaml-cpp_DIR="$sysroot/usr/lib/aarch64-linux-gnu/cmake/yaml-cpp")
}
