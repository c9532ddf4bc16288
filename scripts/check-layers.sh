#!/bin/sh
# Checks that every #include of the program's folders points at its own
# folder or a layer below it:
#   base < profile < distance < tree, output < cluster < driver
# (tree and output are side by side and do not use each other). tools/,
# bench/, fuzz/ and tests/ may use anything, and nothing may use them.
# The folder libraries must link the same way. Prints each offending include
# or link and exits 1 when there is one.
cd "$(dirname "$0")/.."
rank() {
  case "$1" in
    base) echo 0 ;; profile) echo 1 ;; distance) echo 2 ;; tree | output) echo 3 ;;
    cluster) echo 4 ;; driver) echo 5 ;; *) echo 9 ;;
  esac
}
bad=0
for dir in base profile distance tree output cluster driver; do
  own=$(rank "$dir")
  for file in "$dir"/*.h "$dir"/*.cpp; do
    [ -e "$file" ] || continue
    for inc in $(sed -n 's/^#include "\([^/"]*\)\/.*"/\1/p' "$file"); do
      used=$(rank "$inc")
      if [ "$inc" != "$dir" ] && { [ "$used" -ge "$own" ] || [ "$used" -eq 9 ]; }; then
        echo "$file includes $inc/, which is not below $dir/"
        bad=1
      fi
    done
  done
done
# The libraries link the same way: tarnwick_module(<folder> <libraries>).
for dir in base profile distance tree output cluster driver; do
  own=$(rank "$dir")
  for lib in $(sed -n 's/^tarnwick_module([a-z]* \(.*\))/\1/p' "$dir/CMakeLists.txt"); do
    case "$lib" in
      tarnwick_*) used=$(rank "${lib#tarnwick_}") ;;
      *) continue ;;
    esac
    if [ "$used" -ge "$own" ]; then
      echo "$dir/CMakeLists.txt links $lib, which is not below $dir/"
      bad=1
    fi
  done
done
[ "$bad" -eq 0 ] && echo "Layers: every include and every link points down."
exit "$bad"
