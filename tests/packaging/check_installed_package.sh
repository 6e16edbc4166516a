#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Installs a finished build into a scratch prefix, then:
#  1. checks that the shared library exports the public interface and nothing else;
#  2. builds and runs examples/minimal_host with find_package(VXSpeechSDK);
#  3. builds and runs the same host with the flags of pkg-config.
#  The host is run on an empty recording: it must get a recogniser (or, in a
#  build without the recognition session, the loader's answer) and end.
#  4. checks the rest of the tree: SONAME and version, programs, models, manual
#     pages, licence files;
#  5. starts the installed vxs-refservice and recognises goforward.raw with
#     examples/recognize_file built twice (find_package and pkg-config) and
#     with the installed vxs-recognize (which finds its model by itself);
#  6. checks that README.md shows examples/recognize_file/recognize_file.cpp as it is;
#  7. builds the Debian package with cpack and lists what it holds.
# Arguments: cmake, build dir, host source dir, scratch dir, C++ compiler, nm, pkg-config,
#            source dir.
set -euo pipefail

cmake=$1 build=$2 host_source=$3 work=$4 cxx=$5 nm=$6 pkg_config=$7 source=$8
sample=/usr/share/pocketsphinx/test/data/goforward.raw
expected="go forward ten meters"

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

run_logged() {  # log file, command...
    local log=$1
    shift
    "$@" >"$log" 2>&1 || { cat "$log" >&2; fail "command failed: $*"; }
}

rm -rf "$work"
mkdir -p "$work"
prefix="$work/prefix"

run_logged "$work/install.log" "$cmake" --install "$build" --prefix "$prefix"
library=$(find "$prefix" -name libvxspeechsdk.so | head -n 1)
[ -n "$library" ] || fail "libvxspeechsdk.so was not installed"
[ -f "$prefix/include/vxs/vxs_sdk_message.h" ] || fail "public headers were not installed"
if grep -rl '#include "\(core\|threads\|audio\|interface\)/' "$prefix/include/vxs" >/dev/null; then
    fail "a public header includes library internals"
fi

echo "== exported symbols"
"$nm" -D --defined-only -C "$library" | sed -E 's/^[0-9a-fA-F]+ [A-Za-z] //' | sort -u >"$work/exports.txt"
[ -s "$work/exports.txt" ] || fail "the library exports nothing"
grep -q '^vxs::VXSSDKMessage::set_parameter' "$work/exports.txt" || fail "VXSSDKMessage is not exported"
outside=$(grep -Ev '^((vtable|typeinfo|typeinfo name|VTT) for )?(vxs|asrdemo)::' "$work/exports.txt" || true)
[ -z "$outside" ] || fail "symbols outside the public namespaces are exported:
$outside"
internal_pattern='Threads::|Memory::|Networking::|PCMQueue|AppMutex|AppLock|AppConditionMutex|paramBase|vxs::param<|vxs::Message[^A-Za-z_]|EventManager|vxs::Context|DispatchQueue|ThreadPool|Timer|recorder::|vx_dnnvad|VXSSDKMessageImpl'
# Module libraries (libKavroSpeech<type>.so) build on these and link against
# the shared library: exported on purpose, members included.
module_interface='^((vtable|typeinfo|typeinfo name) for |vxs::paramBase )?vxs::(EventManager|Context|Message|paramBase|SpeechSDKModuleLoader|Memory::vxs_shared_ptr_base|Memory::vxs_shared_ptr_control_object)(::|$)'
internal=$(grep -E "$internal_pattern" "$work/exports.txt" | grep -Ev "$module_interface" || true)
[ -z "$internal" ] || fail "library internals are exported:
$internal"
missing=""
for name in $(sed -n -E 's/.*extern const std::string ([A-Za-z_0-9]+);.*/\1/p' "$prefix"/include/vxs/*.h); do
    grep -q "^vxs::$name\(\[abi:cxx11\]\)\?$" "$work/exports.txt" || missing="$missing vxs::$name"
done
[ -z "$missing" ] || fail "declared in the public headers but not exported:$missing"
echo "$(wc -l <"$work/exports.txt") public symbols exported"

echo "== host built with find_package"
run_logged "$work/host-configure.log" "$cmake" -S "$host_source" -B "$work/host" \
    -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_BUILD_TYPE=Release
run_logged "$work/host-build.log" "$cmake" --build "$work/host"
host_ran() {  # log file
    grep -q -e "^final:" -e "^error " -e "no recogniser: Module loader not registered for module ASRCore" "$1"
}
"$work/host/minimal_host" /dev/null >"$work/host-run.log" 2>&1 || true
cat "$work/host-run.log"
host_ran "$work/host-run.log" || fail "minimal_host did not run a recognition"

echo "== host built with pkg-config"
pc_file=$(find "$prefix" -name vxspeechsdk.pc | head -n 1)
[ -n "$pc_file" ] || fail "vxspeechsdk.pc was not installed"
flags=$(PKG_CONFIG_PATH="$(dirname "$pc_file")" "$pkg_config" --cflags --libs vxspeechsdk) \
    || fail "pkg-config does not know vxspeechsdk"
echo "pkg-config: $flags"
real_prefix=$(realpath "$prefix")
for flag in $flags; do
    case $flag in
        -I* | -L*)
            dir=$(realpath -m "${flag:2}")
            case $dir in "$real_prefix"/*) ;; *) fail "pkg-config points outside the prefix: $flag" ;; esac
            [ -d "$dir" ] || fail "pkg-config names a missing directory: $flag"
            ;;
    esac
done
# shellcheck disable=SC2086  # the flags are meant to split
run_logged "$work/pc-build.log" "$cxx" -std=c++17 "$host_source/minimal_host.cpp" $flags \
    -Wl,-rpath,"$(dirname "$library")" -o "$work/minimal_host_pc"
"$work/minimal_host_pc" /dev/null >"$work/pc-run.log" 2>&1 || true
host_ran "$work/pc-run.log" || { cat "$work/pc-run.log" >&2; fail "the pkg-config host did not run a recognition"; }

echo "== installed tree"
soname=$(readelf -d "$library" | sed -n 's/.*Library soname: \[\(.*\)\].*/\1/p')
[ "$soname" = "libvxspeechsdk.so.1" ] || fail "SONAME is '$soname', not libvxspeechsdk.so.1"
ls "$(dirname "$library")"/libvxspeechsdk.so.1.* >/dev/null 2>&1 || fail "no versioned library file"
for program in vxs-recognize vxs-refservice vxs-codec vxs-vad; do
    [ -x "$prefix/bin/$program" ] || fail "bin/$program was not installed"
    "$prefix/bin/$program" --help >"$work/$program.help" 2>&1 || fail "$program --help failed"
    if command -v help2man >/dev/null; then
        [ -s "$prefix/share/man/man1/$program.1" ] || fail "no manual page for $program"
    fi
done
for model in vxs_easr_mfe_dnn.dat vxs_easr_mfe_cmvn.dat; do
    [ -s "$prefix/share/vxspeechsdk/models/$model" ] || fail "model $model was not installed"
done
for doc in LICENSE THIRD_PARTY_NOTICES copyright; do
    [ -s "$prefix/share/doc/vxspeechsdk/$doc" ] || fail "share/doc/vxspeechsdk/$doc was not installed"
done

if [ -r "$sample" ]; then
    echo "== the example and vxs-recognize against the installed vxs-refservice"
    "$prefix/bin/vxs-refservice" --tls-dir "$work/tls" --listen 127.0.0.1:0 >"$work/service.log" 2>&1 &
    service_pid=$!
    trap 'kill "$service_pid" 2>/dev/null || true' EXIT
    url=""
    for _ in $(seq 1 600); do
        url=$(sed -n 's/^listening on \(https:[^ ]*\).*/\1/p' "$work/service.log" | head -n 1)
        [ -n "$url" ] && break
        kill -0 "$service_pid" 2>/dev/null || { cat "$work/service.log" >&2; fail "vxs-refservice ended"; }
        sleep 0.1
    done
    [ -n "$url" ] || fail "vxs-refservice did not say where it listens"
    models="$prefix/share/vxspeechsdk/models"
    run_logged "$work/example-configure.log" "$cmake" -S "$source/examples/recognize_file" \
        -B "$work/example" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_BUILD_TYPE=Release
    run_logged "$work/example-build.log" "$cmake" --build "$work/example"
    "$work/example/recognize_file" "$sample" "$url/v2" "$work/tls/ca.pem" "$models" >"$work/example-run.log" 2>&1 \
        || { cat "$work/example-run.log" >&2; fail "recognize_file (find_package) failed"; }
    grep -q "$expected" "$work/example-run.log" || { cat "$work/example-run.log" >&2; fail "recognize_file (find_package) did not recognise the sample"; }
    # shellcheck disable=SC2086  # the flags are meant to split
    run_logged "$work/example-pc-build.log" "$cxx" -std=c++17 -Wall -Wextra \
        "$source/examples/recognize_file/recognize_file.cpp" $flags \
        -Wl,-rpath,"$(dirname "$library")" -o "$work/recognize_file_pc"
    "$work/recognize_file_pc" "$sample" "$url/v2" "$work/tls/ca.pem" "$models" >"$work/example-pc-run.log" 2>&1 \
        || { cat "$work/example-pc-run.log" >&2; fail "recognize_file (pkg-config) failed"; }
    grep -q "$expected" "$work/example-pc-run.log" || fail "recognize_file (pkg-config) did not recognise the sample"
    kill "$service_pid" 2>/dev/null || true
    "$prefix/bin/vxs-recognize" --raw "$sample" >"$work/recognize.out" 2>"$work/recognize.err" \
        || { cat "$work/recognize.err" >&2; fail "the installed vxs-recognize failed"; }
    [ "$(cat "$work/recognize.out")" = "$expected" ] || fail "the installed vxs-recognize printed: $(cat "$work/recognize.out")"
    echo "recognised: $expected"
fi

echo "== README shows the example as it is"
python3 - "$source/README.md" "$source/examples/recognize_file/recognize_file.cpp" <<'PY' || fail "README.md does not hold examples/recognize_file/recognize_file.cpp as it is"
import sys
readme, example = (open(p).read() for p in sys.argv[1:3])
sys.exit(0 if "```cpp\n" + example + "```" in readme else 1)
PY

if command -v dpkg-deb >/dev/null && [ -f "$build/CPackConfig.cmake" ]; then
    echo "== Debian package"
    (cd "$work" && run_logged "$work/cpack.log" cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/deb")
    deb=$(find "$work/deb" -maxdepth 1 -name '*.deb' | head -n 1)
    [ -n "$deb" ] || fail "cpack made no .deb"
    dpkg-deb -c "$deb" >"$work/deb-contents.txt"
    for item in lib/libvxspeechsdk.so.1 bin/vxs-recognize share/vxspeechsdk/models/vxs_easr_mfe_dnn.dat \
        share/doc/vxspeechsdk/copyright include/vxs/vxs_speech_sdk.h; do
        grep -q "usr/.*$item" "$work/deb-contents.txt" || fail "the package lacks $item"
    done
    echo "$(basename "$deb"): $(wc -l <"$work/deb-contents.txt") entries"
fi

echo "packaging checks passed"
