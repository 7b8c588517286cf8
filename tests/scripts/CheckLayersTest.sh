#!/usr/bin/env bash
# The layer check on small source trees: each forbidden include is caught on
# its own, allowed ones (generated messages, lower layers) pass.
#   CheckLayersTest.sh CHECK_SCRIPT
set -uo pipefail
check=$1
work=$(mktemp -d /tmp/vesk-layers.XXXXXX)
trap 'rm -rf "$work"' EXIT
failed=0

# tree FILE LINE: a tree with one clean file per layer plus LINE in FILE.
tree() {
  local dir="$work/t$RANDOM$RANDOM"
  mkdir -p "$dir"/{library/rpcz,client,Products/Common/MainLib,tools/instrument-sim,tools/fake-dnssd,tools/update-archive}
  printf '#include "library/rpcz/rpcz.pb.h"\n#include <zmq.hpp>\n' > "$dir/library/rpcz/rpc.cpp"
  printf '#include "library/rpcz/rpc.h"\n#include "API/Message/ObjectMessages.pb.h"\n' > "$dir/client/Client.cpp"
  printf '#include "client/QELClient.h"\n#include "Products/Common/MainLib/CommonProductMessages.pb.h"\n' \
    > "$dir/Products/Common/MainLib/CommonProductClient.h"
  printf '#include "library/rpcz/rpcz.pb.h"\n#include "instrument-sim/Fault.h"\n' > "$dir/tools/instrument-sim/Sim.cpp"
  printf '#include <dns_sd.h>\n#include "fake-dnssd/FakeDnssdControl.h"\n' > "$dir/tools/fake-dnssd/Fake.cpp"
  printf '#include <Poco/Zip/Compress.h>\n#include "update-archive/UpdateArchive.h"\n' \
    > "$dir/tools/update-archive/UpdateArchive.cpp"
  if [ -n "${1:-}" ]; then
    printf '%s\n' "$2" >> "$dir/$1"
  fi
  echo "$dir"
}

expect() {
  local want=$1 file=$2 line=$3 dir out rc
  dir=$(tree "$file" "$line")
  out=$(bash "$check" "$dir" 2>&1)
  rc=$?
  if [ "$want" = pass ] && [ "$rc" != 0 ]; then
    echo "FAILED: $file with '$line' should pass: $out"; failed=1
  elif [ "$want" = fail ] && { [ "$rc" = 0 ] || ! grep -q "layer violation: $file" <<<"$out"; }; then
    echo "FAILED: $file with '$line' should be reported: $out"; failed=1
  fi
}

expect pass "" ""
expect pass client/Other.h '#include "client/Object.h"'
expect pass tools/instrument-sim/Sim.h '#include "API/Message/ServerMessages.pb.h"'
expect pass Products/Common/MainLib/X.cpp '#include "library/rpcz/application.h"'

expect fail library/rpcz/rpc.h '#include "client/Client.h"'
expect fail library/rpcz/rpc.h '#include "Products/Common/MainLib/CommonProductClient.h"'
expect fail library/rpcz/rpc.h '#include <juce_core/juce_core.h>'
expect fail client/Client.h '#include <juce_core/juce_core.h>'
expect fail client/Client.h '  #  include "juce_gui_basics/juce_gui_basics.h"'
expect fail client/Client.h '#include "Products/Common/MainLib/CommonProductClient.h"'
expect fail client/Client.h '#include "Products/Common/Applications/Source/MainWindow.h"'
expect fail Products/Common/MainLib/X.cpp '#include "Products/Common/Applications/Source/AsyncLabel.h"'
expect fail tools/instrument-sim/Sim.cpp '#include "client/BonjourService.h"'
expect fail tools/instrument-sim/Sim.cpp '#include "library/rpcz/rpc_channel.h"'
expect fail tools/fake-dnssd/Fake.cpp '#include "client/BonjourBinding.h"'
expect fail tools/fake-dnssd/Fake.cpp '#include "library/rpcz/connection_manager.h"'
expect fail tools/update-archive/UpdateArchive.cpp '#include <juce_core/juce_core.h>'
expect fail tools/update-archive/UpdateArchive.cpp '#include "Products/Common/Applications/Source/AsyncLabel.h"'

[ "$failed" = 0 ] && echo PASSED
exit "$failed"
