#!/usr/bin/env bash
# ./run.sh        build and start Pellumin
# ./run.sh test   build and run every test, also under ASan+UBSan and (threaded
#                 code) ThreadSanitizer
set -euo pipefail
cd "$(dirname "$0")"

packages=(build-essential cmake ninja-build pkg-config qt6-base-dev zlib1g-dev
          libjpeg62-turbo-dev libtiff-dev libgtest-dev libgmock-dev libbenchmark-dev
          fonts-dejavu-core xvfb xauth ccache libcurl4-openssl-dev libcpp-httplib-dev
          libssl-dev fonts-wine desktop-file-utils appstream lintian
          dpkg-dev file man-db clang-format)
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq "${missing[@]}"
fi

# The layout check comes first: it takes a second and needs no build.
[ "${1:-}" = "test" ] && .ci/format

# The test command treats compiler warnings as errors in all its builds; a plain
# start does not.
werror=OFF
[ "${1:-}" = "test" ] && werror=ON
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DPELLUMIN_WARNINGS_AS_ERRORS=$werror >/dev/null
cmake --build build -j"$(nproc)"

if [ "${1:-}" = "test" ]; then
    export QT_QPA_PLATFORM=offscreen
    # Sanitizer builds: light optimisation and line tables only, which is what
    # their reports need and much quicker to build than full debug info.
    sanitized=(-G Ninja -DCMAKE_BUILD_TYPE=Sanitized -DCMAKE_CXX_FLAGS_SANITIZED="-O1 -g1"
               -DCMAKE_C_FLAGS_SANITIZED="-O1 -g1" -DPELLUMIN_BUILD_BENCH=OFF
               -DPELLUMIN_WARNINGS_AS_ERRORS=ON)
    # The whole tree under AddressSanitizer and UBSan, every test.
    cmake -S . -B build-asan "${sanitized[@]}" -DPELLUMIN_SANITIZE=ON >/dev/null
    cmake --build build-asan -j"$(nproc)"
    (cd build-asan && ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 \
        UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        ctest --output-on-failure -j"$(nproc)")
    # The suites of threaded code (label "threads") under ThreadSanitizer.
    cmake -S . -B build-tsan "${sanitized[@]}" -DPELLUMIN_TSAN=ON >/dev/null
    cmake --build build-tsan -j"$(nproc)" --target threaded_tests
    (cd build-tsan && TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
        ctest -L threads --output-on-failure -j"$(nproc)")
    # The normal build last, so the run ends with its summary.
    cd build
    ctest --output-on-failure -j"$(nproc)"
else
    if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
        exec xvfb-run -a -s "-screen 0 1280x1024x24" build/app/pellumin
    fi
    exec build/app/pellumin
fi
