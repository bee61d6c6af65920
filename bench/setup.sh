# Sourced by the bench scripts from the project root: installs what Tovask
# needs and the peer programs named in BENCH_TOOLS (aria2c comes from the
# aria2 package), builds Tovask in Release and sets $get to tovask-get.
./scripts/install-deps.sh
missing=""
for tool in $BENCH_TOOLS; do
  command -v "$tool" >/dev/null || missing="$missing ${tool/aria2c/aria2}"
done
if [ -n "$missing" ]; then
  sudo=""; [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get install -y -qq $missing >/dev/null
fi
./scripts/build.sh build -DCMAKE_BUILD_TYPE=Release >/dev/null
get="$PWD/build/dax-projects/tovask/get/tovask-get"
