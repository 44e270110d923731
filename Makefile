# One command per job: `make test`, `make run`, `make bench`. Each installs what is missing first.
SHELL := /bin/bash
BUILD      ?= build
ASAN_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
# Seconds each fuzz target runs: FUZZ_SECONDS in `make fuzz`, FUZZ_TEST_SECONDS in `make test`.
FUZZ_SECONDS ?= 60
FUZZ_TEST_SECONDS ?= 5
JOBS       ?= $(shell nproc)
CMAKE_ARGS ?=

APT_PACKAGES := build-essential cmake ninja-build ccache pkg-config git \
  libsecp256k1-dev libcrypto++-dev libboost-dev libasio-dev libcurl4-openssl-dev \
  nlohmann-json3-dev libsodium-dev libsecret-1-dev libbrotli-dev libqrencode-dev libpng-dev \
  libcpp-httplib-dev libgtest-dev libgmock-dev libbenchmark-dev \
  libgtk-3-dev libwebkit2gtk-4.1-dev webkit2gtk-driver \
  xvfb xauth dbus dbus-x11 gnome-keyring libsecret-tools zbar-tools \
  clang libfuzzer-14-dev libclang-rt-14-dev \
  fonts-inter locales python3-pyatspi at-spi2-core \
  dpkg-dev fakeroot lintian desktop-file-utils appstream diffoscope-minimal \
  x11-utils

# Folders with a committed npm lock; each gets `npm ci` when its lock is newer than its install.
NPM_DIRS := $(patsubst %/package-lock.json,%,$(wildcard ui/package-lock.json devnet/package-lock.json tests/vectors/package-lock.json bench/js/package-lock.json tests/e2e/package-lock.json))

.PHONY: deps apt npm locales build asan fuzz-build fuzz test bench run package pack reproducible clean

deps: apt npm locales

apt:
	@missing=$$(for p in $(APT_PACKAGES); do dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q 'install ok installed' || echo $$p; done); \
	command -v node >/dev/null || missing="$$missing nodejs"; \
	command -v npm >/dev/null || missing="$$missing npm"; \
	if [ -n "$$missing" ]; then \
	  echo "installing:" $$missing; \
	  SUDO=$$([ "$$(id -u)" = 0 ] || echo sudo); \
	  $$SUDO apt-get update -qq && DEBIAN_FRONTEND=noninteractive $$SUDO apt-get install -y -qq --no-install-recommends $$missing; \
	fi

npm:
	@for d in $(NPM_DIRS); do \
	  if [ ! -f $$d/node_modules/.package-lock.json ] || [ $$d/package-lock.json -nt $$d/node_modules/.package-lock.json ]; then \
	    echo "npm ci in $$d"; (cd $$d && npm ci --no-audit --no-fund) || exit 1; \
	  fi; \
	done

# The comma-locale tests run under de_DE.UTF-8: listed in /etc/locale.gen (so a later
# locale-gen keeps it) and generated once.
locales: apt
	@if ! locale -a 2>/dev/null | grep -qx 'de_DE.utf8'; then \
	  echo "generating de_DE.UTF-8"; \
	  SUDO=$$([ "$$(id -u)" = 0 ] || echo sudo); \
	  grep -qx 'de_DE.UTF-8 UTF-8' /etc/locale.gen || $$SUDO sed -i 's/^# *de_DE.UTF-8 UTF-8$$/de_DE.UTF-8 UTF-8/' /etc/locale.gen; \
	  grep -qx 'de_DE.UTF-8 UTF-8' /etc/locale.gen || echo 'de_DE.UTF-8 UTF-8' | $$SUDO tee -a /etc/locale.gen >/dev/null; \
	  $$SUDO locale-gen; \
	fi

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_ARGS)

build: deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

asan: deps
	@[ -f $(ASAN_BUILD)/CMakeCache.txt ] || cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUORVANT_SANITIZE=ON -DQUORVANT_BUILD_HOST=OFF
	cmake --build $(ASAN_BUILD) -j $(JOBS)

# The fuzz targets: a clang build of the libraries with libFuzzer, ASan and UBSan.
fuzz-build: deps
	@[ -f $(FUZZ_BUILD)/CMakeCache.txt ] || CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -G Ninja \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVANT_FUZZ=ON -DQUORVANT_BUILD_HOST=OFF
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target quorvant_fuzz

fuzz: fuzz-build
	fuzz/run $(FUZZ_BUILD) $(FUZZ_SECONDS)

test: build asan fuzz-build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)
	cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=0 ctest --output-on-failure -j $(JOBS) -L unit
	fuzz/run $(FUZZ_BUILD) $(FUZZ_TEST_SECONDS)
	@for d in $(NPM_DIRS); do \
	  if grep -q '"test"' $$d/package.json; then echo "npm test in $$d"; (cd $$d && npm test) || exit 1; fi; \
	done

# Only what the benchmarks run is built at -O3, not every test.
BENCH_TARGETS := quorvant_bench quorvant-desktop-startup-probe quorvant-bare-view quorvant_startup_bench quorvant_e2e_bench
bench: deps
	@[ -f build-bench/CMakeCache.txt ] || cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORVANT_BUILD_BENCH=ON
	cmake --build build-bench -j $(JOBS) --target $(BENCH_TARGETS)
	@if [ -x bench/run ]; then bench/run build-bench; fi

# The wallet against a local devnet: builds the program (and the window-picture tool used
# under Xvfb), then scripts/run starts the devnet, a display and a keyring when missing,
# and the program; closing the program stops them all.
run: deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS) --target quorvant-desktop quorvant-window-shot
	scripts/run $(BUILD)

# The Debian package, built with a preset of CMakePresets.json: `devnet` (loopback endpoints)
# or `release`, which needs the four https endpoints, e.g.
#   make package PRESET=release SERVICE_BASE_URL=https://… RPC_URL=https://… \
#     EXPLORER_BASE_URL=https://… PRICE_API_BASE_URL=https://…
# Dates inside come from the last commit, so one commit always packs to the same bytes.
PRESET ?= devnet
ENDPOINTS := SERVICE_BASE_URL RPC_URL EXPLORER_BASE_URL PRICE_API_BASE_URL
SOURCE_DATE_EPOCH ?= $(shell git log -1 --format=%ct 2>/dev/null || echo 0)
package: deps
	@$(MAKE) --no-print-directory pack

# The packing steps alone (scripts/reproducible runs them in its fresh copies).
pack:
	cmake --preset $(PRESET) $(foreach v,$(ENDPOINTS),$(if $($(v)),-D$(v)=$($(v))))
	cmake --build build-$(PRESET) -j $(JOBS) --target quorvant-desktop
	cd build-$(PRESET) && SOURCE_DATE_EPOCH=$(SOURCE_DATE_EPOCH) cpack -G DEB
	@ls -l build-$(PRESET)/quorvant-desktop_*.deb

# Packs this commit twice, in two fresh folders, without the compile cache, and compares
# the two packages byte for byte (diffoscope shows any difference).
reproducible: deps
	scripts/reproducible $(PRESET) $(JOBS)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD) build-bench build-devnet build-release
