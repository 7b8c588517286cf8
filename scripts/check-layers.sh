#!/usr/bin/env bash
# Fails on an include that crosses the layers the wrong way:
#   the transport (library/rpcz)          nothing of the client, the product client or the application
#   the client library (client)           nothing of JUCE, the product client or the application
#   the product client (Products/Common/MainLib)  nothing of JUCE or the application
#   the test peers (tools/instrument-sim, tools/fake-dnssd)
#                                         nothing of the client library or the transport's code
#   the update-archive builder (tools/update-archive)
#                                         nothing of the client, the transport, the application or
#                                         JUCE, whose zip reader its archives are checked against
# Generated protocol messages (*.pb.h, the transport's header schema among
# them) belong to the schema layer and may be included everywhere.
#   scripts/check-layers.sh [SOURCE_ROOT]
set -uo pipefail
root=${1:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}

violations=0

# check FOLDER DESCRIPTION FORBIDDEN_REGEX
# One grep and one awk a folder: a process or two per include line made the
# check take minutes on a busy machine.
check() {
  local dir=$1 what=$2 forbidden=$3 found
  [ -d "$root/$dir" ] || return 0
  # The values go through the environment: awk would read the backslashes of
  # -v values as escapes.
  found=$(grep -rnE --include='*.h' --include='*.hpp' --include='*.cpp' --include='*.cc' \
               '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]' "$root/$dir" \
          | ROOT="$root/" WHAT="$what" FORBIDDEN="$forbidden" awk '
              {
                file = substr($0, 1, index($0, ":") - 1)
                target = $0
                sub(/^[^:]*:[0-9]+:[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]/, "", target)
                sub(/[>"].*/, "", target)
                if (target ~ /\.pb\.h$/) next
                if (target ~ ENVIRON["FORBIDDEN"]) {
                  if (index(file, ENVIRON["ROOT"]) == 1) file = substr(file, length(ENVIRON["ROOT"]) + 1)
                  print "layer violation: " file " includes \"" target "\" (" ENVIRON["WHAT"] ")"
                }
              }')
  [ -n "$found" ] || return 0
  echo "$found" >&2
  violations=$((violations + $(wc -l <<<"$found")))
}

juce='^juce_|/juce_|^JuceHeader\.h$'
app='^Products/Common/Applications/'
product='^Products/Common/MainLib/'

check library/rpcz "the transport knows only the schema" "^client/|^Products/|$juce|^tools/|^instrument-sim/|^fake-dnssd/"
check client "the client library knows nothing of JUCE, the product client or the application" "$juce|$product|$app"
check Products/Common/MainLib "the product client knows nothing of JUCE or the application" "$juce|$app"
check tools/instrument-sim "a test peer shares no code with the client or the transport" "^client/|^library/|^Products/|$juce"
check tools/fake-dnssd "a test peer shares no code with the client or the transport" "^client/|^library/|^Products/|$juce"
check tools/update-archive "the archive builder shares no code with the reader it checks" "^client/|^library/|^Products/|$juce"

if [ "$violations" -gt 0 ]; then
  echo "$violations layer violation(s)" >&2
  exit 1
fi
echo "Layers: no forbidden include."
