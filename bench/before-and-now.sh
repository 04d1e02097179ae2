# Sourced by the benchmarks that set this tree's program beside an earlier
# one: builds this tree's tallyvane-count and gen-clf in Release ($build), and
# the program of commit $before from a checkout of its own (kept in
# ${TMPDIR:-/tmp} for the next time), then sets now, was, out and ini.
# Expects: build, before.
old=${TMPDIR:-/tmp}/tallyvane-before-$before

bash scripts/install-deps.sh
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DTALLYVANE_BUILD_BENCH=ON \
  -DTALLYVANE_BUILD_UI=OFF -DTALLYVANE_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --parallel 8 --target tallyvane-count --target gen-clf >/dev/null
# The earlier program, built the same way from a checkout of its own.
if [ ! -x "$old/build/bin/tallyvane-count" ]; then
  rm -rf "$old"
  mkdir -p "$old"
  git archive "$before" | tar -x -C "$old"
  cmake -S "$old" -B "$old/build" -DCMAKE_BUILD_TYPE=Release -DTALLYVANE_BUILD_UI=OFF -DTALLYVANE_BUILD_TESTS=OFF \
    >/dev/null
  cmake --build "$old/build" --parallel 8 --target tallyvane-count >/dev/null
fi
now=$PWD/$build/bin/tallyvane-count
was=$old/build/bin/tallyvane-count
out=$PWD/$build/bench-results
mkdir -p "$out"
ini=$out/Tallyvane.ini
