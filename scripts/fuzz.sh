#!/usr/bin/env bash
# Builds the fuzz targets with clang's libFuzzer (plus ASan and UBSan) and runs each for a
# share of the time: the service-frame parser and the DNS answer parser. Exits non-zero
# when a fuzzer finds a crash, a leak or undefined behaviour; the reproducer is left in
# the output directory.
#   FUZZ_SECONDS  run time of all targets together (default 30)
#   FUZZ_OUT      build and corpus directory (default build-fuzz)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${FUZZ_SECONDS:-30}
out=${FUZZ_OUT:-$root/build-fuzz}
cxx=${FUZZ_CXX:-clang++}
jobs=${FUZZ_JOBS:-4}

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

rm -rf "$out/obj"
mkdir -p "$out/obj" "$out/corpus" "$out/corpus-dns" "$out/findings"
export FUZZ_FLAGS="-std=c++20 -g -O1 -fno-omit-frame-pointer -fsanitize=address,undefined -fno-sanitize-recover=undefined -I$root"
read -r -a flags <<<"$FUZZ_FLAGS"

# The library and platform sources are compiled directly (with coverage) so the target
# needs no CMake build of its own.
compile() {
  local rel=${1#"$FUZZ_ROOT"/}
  # shellcheck disable=SC2086
  "$FUZZ_CXX_BIN" $FUZZ_FLAGS -fsanitize=fuzzer-no-link -c "$1" -o "$FUZZ_OBJ/${rel//\//_}.o"
}
export -f compile
export FUZZ_ROOT="$root" FUZZ_CXX_BIN="$cxx" FUZZ_OBJ="$out/obj"
printf '%s\0' "$root"/Lb/LbUtils/*.cpp "$root"/Lb/LbNet/*.cpp "$root"/platform/*.cpp | xargs -0 -n1 -P "$jobs" bash -c 'compile "$1"' _

libs=(-lpthread -ldl)
if pkg-config --exists libcurl 2>/dev/null; then
  read -r -a curl <<<"$(pkg-config --libs libcurl)"
  libs+=("${curl[@]}")
fi
# Linked from an archive, as the CMake build does, so only the objects the target
# reaches come in.
rm -f "$out/libfuzzdeps.a"
ar rcs "$out/libfuzzdeps.a" "$out"/obj/*.o
for target in MarshalFrameFuzz DnsAnswerFuzz; do
  "$cxx" "${flags[@]}" -fsanitize=fuzzer "$root/tests/fuzz/$target.cpp" "$out/libfuzzdeps.a" "${libs[@]}" \
    -o "$out/$target"
done

# One well-formed SRV answer (two targets, one with an address record) gives the DNS
# fuzzer a start inside the record sections.
printf '%b' '\x12\x34\x81\x80\x00\x01\x00\x02\x00\x00\x00\x01\x04_sip\x04_udp\x07example\x04test\x00\x00\x21\x00\x01'\
'\xc0\x0c\x00\x21\x00\x01\x00\x00\x01\x2c\x00\x0a\x00\x0a\x00\x05\x13\xc4\x01t\xc0\x16'\
'\xc0\x0c\x00\x21\x00\x01\x00\x00\x00\x3c\x00\x0a\x00\x14\x00\x00\x13\xc4\x01u\xc0\x16'\
'\x01t\xc0\x16\x00\x01\x00\x01\x00\x00\x01\x2c\x00\x04\x0a\x09\x09\x09' >"$out/corpus-dns/seed-answer"

# The time is shared; each target gets at least a second.
dns=$(( seconds / 2 )); [ "$dns" -ge 1 ] || dns=1
frames=$(( seconds - dns )); [ "$frames" -ge 1 ] || frames=1
cd "$out/findings"
echo "fuzz: running MarshalFrameFuzz for ${frames}s"
"$out/MarshalFrameFuzz" -max_total_time="$frames" -max_len=4096 -print_final_stats=1 "$out/corpus"
echo "fuzz: running DnsAnswerFuzz for ${dns}s"
"$out/DnsAnswerFuzz" -max_total_time="$dns" -max_len=1024 -print_final_stats=1 "$out/corpus-dns"
