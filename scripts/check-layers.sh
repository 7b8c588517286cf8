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
check() {
  local dir=$1 what=$2 forbidden=$3
  [ -d "$root/$dir" ] || return 0
  local line file target
  while IFS= read -r line; do
    file=${line%%:*}
    target=$(sed -E 's/^[^:]*:[0-9]+:[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]([^>"]*)[>"].*/\1/' <<<"$line")
    case "$target" in
      *.pb.h) continue ;;
    esac
    if grep -Eq "$forbidden" <<<"$target"; then
      echo "layer violation: ${file#"$root"/} includes \"$target\" ($what)" >&2
      violations=$((violations + 1))
    fi
  done < <(grep -rnE --include='*.h' --include='*.hpp' --include='*.cpp' --include='*.cc' \
                '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]' "$root/$dir")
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
