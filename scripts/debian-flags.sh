# Sourced by the build scripts: the Debian build flags, with every hardening
# feature (fortified functions, stack protector, relro, bind now; gcc makes
# position-independent executables by default), in the variables CMake
# reads when a build directory is configured. Source paths stay as they are
# in __FILE__ (only the debug information maps them), as the diagnostics
# print them.
eval "$(DEB_BUILD_MAINT_OPTIONS="hardening=+all reproducible=-fixfilepath" dpkg-buildflags --export=sh)"
export CFLAGS="$CFLAGS $CPPFLAGS" CXXFLAGS="$CXXFLAGS $CPPFLAGS" LDFLAGS
