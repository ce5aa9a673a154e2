# Sourced by the zip benchmarks, from the source folder, with their arguments: takes the number of
# repetitions ($1, default 5), builds the zip library and qvzip alone in release, and sets reps,
# out, tool and baseline: QV_ZIP_BASELINE may name another qvzip binary (an older build, say) that
# is then timed in the same run as one more tool.
reps=${1:-5}
out=bench/out
mkdir -p "$out"

cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DQV_ZIP_ONLY=ON >/dev/null
cmake --build build/bench --target qvzip-tool >/dev/null
tool=$PWD/build/bench/tools/qvzip/qvzip
baseline=$(if [ -n "${QV_ZIP_BASELINE:-}" ]; then realpath "$QV_ZIP_BASELINE"; fi)

# Generates the ~300 MB mixed test tree under $out/src unless it is there.
make_tree() {
  if [ ! -d "$out/src" ]; then
    echo "Generating the test tree under $out ..."
    python3 bench/make-tree.py "$out/src"
  fi
}
