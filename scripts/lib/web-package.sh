# The browser's page packed, as a user gets it: the single-file page beside the page's folder,
# and the zip of both. Sourced by scripts/web.sh and scripts/test.sh after the web build; needs
# the step functions of steps.sh.
#   web_package_steps
web_package_steps() {
    step "single-file page (web build)" single-web node scripts/lib/web-single-file.mjs \
        build/web/page build/web/src/web/single/kelmanager.js build/web/kelmanager-single.html
    step "zip (web build)" zip-web scripts/lib/web-zip.sh build/web
    WEB_PACKAGES="build/web/page/, build/web/kelmanager-single.html, $(tail -n 1 build/logs/zip-web.log)"
}
