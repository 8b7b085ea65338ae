#!/usr/bin/env bash
# Builds every fuzz target in tests/fuzz with clang's libFuzzer (plus ASan and UBSan) and
# runs each for a share of the time. Exits non-zero when a fuzzer finds a crash, a leak or
# undefined behaviour; the reproducer is left in the findings directory.
#
# A target is tests/fuzz/<Name>.cpp. Its header names what it needs:
#   // fuzz-sources: Lb/LbUtils Lb/LbNet platform     source folders compiled in (their *.cpp)
#   // fuzz-max-len: 4096                             longest input (default 4096)
#   // fuzz-libs: -lspeex                             extra link flags (optional)
# Seeds, when there are any, are the files in tests/fuzz/seeds/<Name>/.
#
#   FUZZ_SECONDS  run time of all targets together (default 30)
#   FUZZ_OUT      build and corpus directory (default build-fuzz)
#   FUZZ_ONLY     run only the targets named here (space separated)
#   FUZZ_UNITY    source files of a folder compiled together per unit (default 8, 1: alone)
#   FUZZ_JOBS     compiles, links and targets running at once (default: the cores); each
#                 target still runs for its own share of FUZZ_SECONDS
#   FUZZ_STEP     build, run or all (default): see below
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${FUZZ_SECONDS:-30}
out=${FUZZ_OUT:-$root/build-fuzz}
cxx=${FUZZ_CXX:-clang++}
jobs=${FUZZ_JOBS:-$(nproc)}

# FUZZ_STEP: build (compile and link the targets), run (run the targets built before) or all
# (the default). `make test` builds them beside the plain test run, which mostly waits, and
# runs them once the cores are free again, so each target still gets its whole share.
step=${FUZZ_STEP:-all}
case $step in build | run | all) ;; *) echo "fuzz: FUZZ_STEP must be build, run or all" >&2; exit 2 ;; esac

# side_by_side COMMAND NAME...: runs COMMAND NAME for every name, $jobs at a time; fails when
# any of them failed, after all have ended.
side_by_side() {
  local cmd=$1 failed=0 n
  shift
  for n in "$@"; do
    while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || failed=1; done
    "$cmd" "$n" &
  done
  while [ "$(jobs -rp | wc -l)" -gt 0 ]; do wait -n || failed=1; done
  return "$failed"
}

if [ "$step" != run ]; then
  command -v "$cxx" >/dev/null || { echo "fuzz: $cxx not found (apt-get install clang)" >&2; exit 2; }

  # The libFuzzer runtime comes with compiler-rt; install it when the probe link fails.
  probe() {
    echo 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }' |
      "$cxx" -x c++ -fsanitize=fuzzer - -o /dev/null 2>/dev/null
  }
  if ! probe; then
    major=$("$cxx" -dumpversion | cut -d. -f1)
    pkg=libclang-rt-${major}-dev
    if apt-cache show "$pkg" >/dev/null 2>&1; then
      echo "fuzz: installing $pkg for the libFuzzer runtime"
      SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO=sudo
      DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "$pkg"
    fi
    probe || { echo "fuzz: no libFuzzer runtime for $cxx" >&2; exit 2; }
  fi
fi

header() { # header FILE KEY -> the value of "// KEY: value", or nothing
  sed -n "s#^// $2:[[:space:]]*##p" "$1" | head -n1
}

targets=()
for f in "$root"/tests/fuzz/*.cpp; do
  name=$(basename "$f" .cpp)
  if [ -n "${FUZZ_ONLY:-}" ] && [[ " $FUZZ_ONLY " != *" $name "* ]]; then continue; fi
  targets+=("$name")
done
[ ${#targets[@]} -gt 0 ] || { echo "fuzz: no targets" >&2; exit 2; }

if [ "$step" != run ]; then
  # Every folder any target needs is compiled once (with coverage) into an archive of its
  # own, so a target links only the objects it reaches, as the CMake build does.
  declare -A folders=()
  for t in "${targets[@]}"; do
    for d in $(header "$root/tests/fuzz/$t.cpp" fuzz-sources); do folders[$d]=1; done
  done

  rm -rf "$out/obj"
  rm -f "$out"/lib/*.alone.a
  mkdir -p "$out/obj" "$out/lib" "$out/findings"
  # Line tables are all a crash report needs, and cost less to compile than full debug info.
  export FUZZ_FLAGS="-std=c++20 -gline-tables-only -O1 -fno-omit-frame-pointer -fsanitize=address,undefined -fno-sanitize-recover=undefined -I$root -I$root/build/default/generated"
  # The text layer (FreeType) keeps its headers in a folder of their own.
  FUZZ_FLAGS="$FUZZ_FLAGS $(pkg-config --cflags freetype2 2>/dev/null || true)"
  # A function or datum to a section, so the link drops what a target never reaches: fewer of the
  # calls a unit's other files make into folders the target does not link are left to resolve,
  # and fewer folders have to be compiled again a file to a unit (a virtual function still is).
  FUZZ_FLAGS="$FUZZ_FLAGS -ffunction-sections -fdata-sections"
  read -r -a flags <<<"$FUZZ_FLAGS"
  flags+=(-Wl,--gc-sections)
  # lld links the targets faster than GNU ld, when installed.
  if "$cxx" -fuse-ld=lld -x c++ - -o /dev/null <<<'int main() { return 0; }' 2>/dev/null; then
    flags+=(-fuse-ld=lld)
  fi
  compile() { # compile SOURCE OBJECT
    # shellcheck disable=SC2086
    "$FUZZ_CXX_BIN" $FUZZ_FLAGS -fsanitize=fuzzer-no-link -c "$1" -o "$2"
  }
  export -f compile
  export FUZZ_CXX_BIN="$cxx"
  # A folder's files are compiled FUZZ_UNITY to a unit (1: each alone), as the CMake build does:
  # most of a unit's time is reading the headers the folder's files share, and file-local names
  # are unique within a folder (scripts/unity-names.py) so the files can share a unit.
  unity=${FUZZ_UNITY:-8}
  rm -rf "$out/unity"
  mkdir -p "$out/unity"
  jobs_list=()
  declare -A folder_objs=()
  for d in "${!folders[@]}"; do
    key=${d//\//_}
    files=()
    for s in "$root/$d"/*.cpp; do [ -e "$s" ] && files+=("$s"); done
    for ((i = 0; i < ${#files[@]}; i += unity)); do
      batch=("${files[@]:i:unity}")
      obj="$out/obj/$key@$((i / unity)).o"
      if [ ${#batch[@]} -eq 1 ]; then
        src=${batch[0]}
      else
        src="$out/unity/$key@$((i / unity)).cpp"
        printf '#include "%s"\n' "${batch[@]}" >"$src"
      fi
      jobs_list+=("$src" "$obj")
      folder_objs[$key]+=" $obj"
    done
  done
  [ ${#jobs_list[@]} -eq 0 ] || printf '%s\0' "${jobs_list[@]}" | xargs -0 -n2 -P "$jobs" bash -c 'compile "$1" "$2"' _
  for d in "${!folders[@]}"; do
    key=${d//\//_}
    rm -f "$out/lib/lib$key.a"
    read -r -a objs <<<"${folder_objs[$key]:-}"
    [ ${#objs[@]} -gt 0 ] && ar rcs "$out/lib/lib$key.a" "${objs[@]}"
  done

  syslibs=(-lpthread -ldl)
  if pkg-config --exists libcurl 2>/dev/null; then
    read -r -a curl <<<"$(pkg-config --libs libcurl)"
    syslibs+=("${curl[@]}")
  fi

  # The archive of a folder's files compiled one to a unit, made once when a target needs it.
  # Targets link side by side: the first to need an archive makes it, the others wait for it.
  alone_archive() { # alone_archive FOLDER
    local key=${1//\//_}
    (flock 9 && make_alone_archive "$1") 9>"$out/lib/lib$key.alone.lock"
  }
  make_alone_archive() { # make_alone_archive FOLDER
    local key=${1//\//_} pairs=() objs=() s
    local a="$out/lib/lib$key.alone.a"
    [ -e "$a" ] && return 0
    mkdir -p "$out/obj/alone"
    for s in "$root/$1"/*.cpp; do
      [ -e "$s" ] && pairs+=("$s" "$out/obj/alone/${key}_$(basename "$s" .cpp).o")
    done
    [ ${#pairs[@]} -gt 0 ] || return 0
    printf '%s\0' "${pairs[@]}" | xargs -0 -n2 -P "$jobs" bash -c 'compile "$1" "$2"' _
    for ((i = 1; i < ${#pairs[@]}; i += 2)); do objs+=("${pairs[i]}"); done
    ar rcs "$a" "${objs[@]}"
  }

  link_target() { # link_target NAME
    local t=$1 src="$root/tests/fuzz/$1.cpp" extra=() archives=() a d more
    read -r -a extra <<<"$(header "$src" fuzz-libs)"
    local -A alone=()
    while :; do
      archives=()
      for d in $(header "$src" fuzz-sources); do
        a="$out/lib/lib${d//\//_}.a"
        if [ -n "${alone[$d]:-}" ]; then alone_archive "$d"; a="$out/lib/lib${d//\//_}.alone.a"; fi
        [ -e "$a" ] && archives+=("$a")
      done
      # The folder archives may call each other in any order: group them for the linker.
      if "$cxx" "${flags[@]}" -fsanitize=fuzzer "$src" -Wl,--start-group "${archives[@]}" -Wl,--end-group \
        "${extra[@]}" "${syslibs[@]}" -Wl,--error-limit=0 -o "$out/$t" 2>"$out/link-$t.log"; then
        break
      fi
      # A unit of several files brings in what its other files call, which may lie in folders
      # this target does not link (a dialog beside the parser it fuzzes). The folders whose
      # units the linker names are linked a file to a unit instead, as before the batching.
      more=0
      for d in $(header "$src" fuzz-sources); do
        if [ -z "${alone[$d]:-}" ] && grep -qF "in archive $out/lib/lib${d//\//_}.a" "$out/link-$t.log"; then
          alone[$d]=1
          more=1
        fi
      done
      if [ "$more" -eq 0 ]; then
        cat "$out/link-$t.log" >&2
        return 1
      fi
      echo "fuzz: $t links $(printf '%s ' "${!alone[@]}")a file to a unit"
    done
  }

  side_by_side link_target "${targets[@]}"
fi
[ "$step" != build ] || exit 0
for t in "${targets[@]}"; do
  [ -x "$out/$t" ] || { echo "fuzz: $out/$t is not built (FUZZ_STEP=build first)" >&2; exit 2; }
done

# The time is shared; each target gets at least two seconds.
share=$(( seconds / ${#targets[@]} )); [ "$share" -ge 2 ] || share=2
cd "$out/findings"
# Each target runs for its share on a core of its own, $jobs of them at a time; its output is
# shown whole when it ends, so the outputs of targets running together do not mix.
run_target() { # run_target NAME
  local t=$1 src="$root/tests/fuzz/$1.cpp" maxlen corpus seeds=() rc=0
  maxlen=$(header "$src" fuzz-max-len); maxlen=${maxlen:-4096}
  corpus="$out/corpus/$t"
  mkdir -p "$corpus"
  [ -d "$root/tests/fuzz/seeds/$t" ] && seeds+=("$root/tests/fuzz/seeds/$t")
  "$out/$t" -max_total_time="$share" -max_len="$maxlen" -print_final_stats=1 "$corpus" "${seeds[@]}" \
    >"$out/run-$t.log" 2>&1 || rc=$?
  { echo "fuzz: ran $t for ${share}s"; cat "$out/run-$t.log"; } | (flock 9 && cat) 9>"$out/run.lock"
  return "$rc"
}
side_by_side run_target "${targets[@]}"
