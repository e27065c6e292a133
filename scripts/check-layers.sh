#!/usr/bin/env bash
# Checks that every folder of a source tree includes only itself and the folders below it.
#   check-layers.sh <src-dir> <folder>...   (the folders from the bottom up)
# The build catches an include upwards that resolves through the include roots; this also
# catches one written relative to the file ("../ui/x.h") and headers no source includes.
set -uo pipefail
src=$1
shift
layers=("$@")
status=0
for ((i = 0; i < ${#layers[@]}; i++)); do
  folder=${layers[i]}
  allowed=" ${layers[*]:0:i+1} "
  [ -d "$src/$folder" ] || { echo "no folder $src/$folder"; status=1; continue; }
  while IFS= read -r hit; do
    file=${hit%%:*}
    rest=${hit#*:}
    line=${rest%%:*}
    target=$(sed -E 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"([^"]*)".*/\1/' <<<"${rest#*:}")
    case $target in
      */*) top=${target%%/*} ;;
      *) top=$folder ;; # beside the file
    esac
    if [ "$top" = ".." ] || [ "$top" = "." ]; then
      echo "$file:$line: includes \"$target\" by a relative path; name it from src/ (\"folder/file.h\")"
      status=1
    elif [[ $allowed != *" $top "* ]]; then
      echo "$file:$line: $folder/ includes \"$target\", a folder above it (order from the bottom: ${layers[*]})"
      status=1
    fi
  done < <(grep -HnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$src/$folder"/*.h "$src/$folder"/*.cpp 2>/dev/null)
done
for d in "$src"/*/; do
  d=$(basename "$d")
  if [[ " ${layers[*]} " != *" $d "* ]]; then
    echo "$src/$d is in no layer: add it to VANNOR_LAYERS (CMakeLists.txt)"
    status=1
  fi
done
exit $status
