# The Windows programs packed, as a user gets them: the zip, the installer
# beside it, and the installer installed and removed under Wine. Sourced by
# scripts/windows.sh and scripts/test.sh after the windows build; needs the
# step functions of steps.sh.
#   windows_package_steps TESTS    TESTS: 1 to test the installer, 0 not
windows_package_steps() {
    local tests=$1 version name
    step "zip (windows build)" zip-windows scripts/lib/windows-zip.sh build/windows
    version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/windows/CMakeCache.txt)
    name=kelman-$version-windows-x64
    step "installer (windows build)" msi-windows \
        packaging/windows/build-msi.sh "build/windows/$name" "$version" "build/windows/$name.msi"
    [ "$tests" = 0 ] || step "installer under Wine (windows build)" msi-test-windows \
        packaging/windows/test-msi.sh build/windows "build/windows/$name" "build/windows/$name.msi" "$version"
    WINDOWS_PACKAGES="build/windows/$name.zip, build/windows/$name.msi"
}
