#!/bin/sh
# Installs what building, testing and the demo need on Debian 12.
# Usage: scripts/install-deps.sh [build|test]
set -eu

build_packages="g++ cmake ninja-build pkg-config libsodium-dev nlohmann-json3-dev
  libcurl4-openssl-dev libcurl4 ca-certificates libgtest-dev libcpp-httplib-dev"
# The tests also need: openssl for throwaway certificates, the real-tunnel
# test's WireGuard userspace tools, sudo and ping, and the packaging tests'
# dpkg-dev and groff.
test_packages="openssl wireguard-go wireguard-tools iproute2 iputils-ping sudo
  dpkg-dev file groff-base man-db bash-completion procps util-linux passwd"
# The sanitizer build, the fuzz targets and clang-tidy: clang 16 with its
# runtimes, and llvm-symbolizer for readable reports.
quality_packages="clang-16 clang-tidy-16 libclang-rt-16-dev llvm-16"

packages=$build_packages
if [ "${1:-build}" = test ]; then
  packages="$packages $test_packages $quality_packages"
fi

sudo=""
if [ "$(id -u)" -ne 0 ]; then
  sudo=sudo
fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update
# shellcheck disable=SC2086 # the lists are meant to split into words
$sudo apt-get install -y --no-install-recommends $packages
