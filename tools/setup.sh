#!/bin/sh
# Provides what packages.txt lists and this machine lacks. Does nothing when nothing is missing.
set -eu
cd "$(dirname "$0")/.."

armel_root=build/armel

fail() {
    echo "setup: $*" >&2
    exit 1
}

listed() {
    sed -e 's/#.*//' -e '/^ *$/d' packages.txt
}

install_host_packages() {
    installed=$(dpkg-query --show --showformat '${db:Status-Status} ${Package}\n' |
        sed -n 's/^installed //p')
    missing=$(listed | grep -v ':armel$' | grep -vxF "$installed" | xargs)
    [ -n "$missing" ] || return 0

    echo "setup: installing $missing"
    sudo=
    if [ "$(id -u)" -ne 0 ]; then
        command -v sudo >/dev/null || fail "without root or sudo, cannot install: $missing"
        sudo=sudo
    fi
    $sudo apt-get -qq update || fail "cannot fetch the package lists; still missing: $missing"
    # shellcheck disable=SC2086
    $sudo env DEBIAN_FRONTEND=noninteractive apt-get -qq -o Dpkg::Use-Pty=0 install \
        --no-install-recommends $missing >build/setup.log ||
        fail "cannot install $missing; see build/setup.log"
}

# With a private state, which needs no root and leaves the system's architectures alone.
armel_apt() {
    apt-get -qq -o APT::Architecture=armel -o APT::Architectures=armel \
        -o APT::Sandbox::User="$(id -un)" -o Dir::Cache="$work" \
        -o Dir::State::lists="$work/lists" -o Dir::State::status=/dev/null "$@"
}

# The folder gets its name last, so that a failed try leaves nothing for the next one to trust.
unpack_armel_package() {
    [ ! -d "$armel_root/$1" ] || return 0

    echo "setup: fetching $1 for armel"
    work=$PWD/$armel_root/partial
    rm -rf "$work"
    mkdir -p "$work/lists/partial"
    (cd "$work" && armel_apt update && armel_apt download "$1" && dpkg-deb -x ./*.deb root) ||
        fail "cannot fetch $1 for armel"
    mv "$work/root" "$armel_root/$1"
    rm -rf "$work"
}

command -v apt-get >/dev/null || fail "this needs Debian 12, for the packages in packages.txt"
mkdir -p build
install_host_packages
for package in $(listed | sed -n 's/:armel$//p'); do
    unpack_armel_package "$package"
done
