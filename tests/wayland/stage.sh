# Sourced by an end-to-end test as root or a user: copies the programs a Wayland session
# runs into a folder the session's user can read (the build may be in a private folder),
# and gives WL_STAGE, WL_BIN and WL_SHIM. Usage: source stage.sh BUILD_DIR
WL_SRC=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
WL_STAGE=$(mktemp -d /tmp/quenlo-stage.XXXXXX)
chmod 755 "$WL_STAGE"
trap 'rm -rf "$WL_STAGE"' EXIT
cp "${QUENLO_BIN:-$1/quenlo}" "$WL_STAGE/quenlo"
cp "$1/colour_window" "$1/quenlo_test_bed" "$1/xdpw_dmabuf_shim.so" "$WL_SRC"/*.sh "$WL_SRC"/*.py "$WL_STAGE/"
chmod -R a+rX "$WL_STAGE"
WL_BIN=$WL_STAGE
WL_SHIM=$WL_STAGE/xdpw_dmabuf_shim.so
export WL_BIN WL_STAGE
