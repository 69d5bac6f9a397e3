#!/usr/bin/env bash
# Builds the program for the browser: installs emscripten, node and Chromium when missing
# (scripts/deps.sh), configures and builds the web preset's page (build/web/page/: index.html,
# its script and style sheet, kelmanager.js and kelmanager.wasm, the zip library), the
# single-file page build/web/kelmanager-single.html that opens from file:// with nothing beside
# it, and build/kelman-VERSION-web.zip with both, README.txt and the licence texts. With
# --serve it then serves build/web/page/ on 127.0.0.1 (PORT, 8000 by default) until Ctrl+C.
#   scripts/web.sh [--serve [PORT]] [-v|--verbose]
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/steps.sh
source scripts/lib/web-package.sh
steps_begin "$@"
serve=0
port=8000
set -- "${STEP_ARGS[@]}"
usage() {
    echo "usage: scripts/web.sh [--serve [PORT]] [-v|--verbose]" >&2
    exit 2
}
while [ $# -gt 0 ]; do
    case $1 in
    --serve)
        serve=1
        if [ $# -gt 1 ] && [[ $2 =~ ^[0-9]+$ ]]; then
            port=$2
            shift
        fi
        ;;
    *) usage ;;
    esac
    shift
done
[ "$port" -ge 1 ] && [ "$port" -le 65535 ] || usage

packages_step
configure_step "configure (web build)" configure-web cmake --preset web -DKEL_WERROR=OFF
build_step "build (web page)" build-web-page \
    cmake --build --preset web --target kelmanager_web kelmanager_web_single
web_package_steps
steps_end "Page built: $WEB_PACKAGES"
if [ "$serve" = 1 ]; then
    # Only this machine can reach it; the page fetches nothing but its own files.
    echo "Serving build/web/page/ at http://127.0.0.1:$port/ (Ctrl+C ends)"
    exec python3 -m http.server --bind 127.0.0.1 --directory build/web/page "$port"
fi
