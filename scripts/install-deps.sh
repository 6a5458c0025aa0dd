#!/bin/sh
# Installs what building, testing and the demo need on Debian 12.
# Usage: scripts/install-deps.sh [build|tunnel|test]
#   build   the compiler, CMake and the libraries
#   tunnel  build, and what a real tunnel between network namespaces needs
#           (the demo as root)
#   test    tunnel, and everything the tests, clang-tidy and fuzzing need
set -eu

build_packages="g++ cmake ninja-build pkg-config libsodium-dev nlohmann-json3-dev
  libcurl4-openssl-dev libcurl4 ca-certificates libgtest-dev libcpp-httplib-dev"
# WireGuard's userspace implementation and tools stand in for AmneziaWG's,
# which Debian does not package.
tunnel_packages="wireguard-go wireguard-tools iproute2 iputils-ping util-linux"
# The tests also need: openssl for throwaway certificates, sudo for the
# real-tunnel test, the packaging tests' dpkg-dev, groff, lintian and zsh,
# and the tools that run tests as another user.
test_packages="openssl sudo dpkg-dev file groff-base man-db bash-completion zsh
  lintian procps passwd"
# The sanitizer build, the fuzz targets and clang-tidy: clang 16 with its
# runtimes, and llvm-symbolizer for readable reports.
quality_packages="clang-16 clang-tidy-16 libclang-rt-16-dev llvm-16"

case "${1:-build}" in
  build) packages=$build_packages ;;
  tunnel) packages="$build_packages $tunnel_packages" ;;
  test) packages="$build_packages $tunnel_packages $test_packages $quality_packages" ;;
  *)
    echo "usage: $0 [build|tunnel|test]" >&2
    exit 2
    ;;
esac

sudo=""
if [ "$(id -u)" -ne 0 ]; then
  sudo=sudo
fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update
# shellcheck disable=SC2086 # the lists are meant to split into words
$sudo apt-get install -y --no-install-recommends $packages
