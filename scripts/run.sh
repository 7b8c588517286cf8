#!/usr/bin/env bash
# Sets up the machine, builds the program and starts it.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

bash scripts/install-deps.sh
cmake -S "$root" -B "$root/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVESK_BUILD_TESTS=OFF
cmake --build "$root/build/release" -j "$(nproc)"

app="$root/build/release/Products/Common/Applications/SystemUtilities/SystemUpdater/VeskSystemUpdater"
if [ -x "$app" ]; then
  exec "$app"
fi
echo "Built the protocol schema and the client library in build/release."
echo "The application \"Vesk System Updater\" is not part of this build yet; once it is, this command starts it."
