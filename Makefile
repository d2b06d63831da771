# The two entry points of the README. Each runs the set-up (which installs only
# what is missing), configures once, then builds incrementally.
BUILD_DIR ?= build
GENERATOR := $(shell command -v ninja >/dev/null 2>&1 && echo Ninja || echo "Unix Makefiles")
JOBS ?= $(shell nproc)
# Warnings fail every build, not only CI's: the compiler cache keys on the
# flags, and -Werror alone (same objects) would keep a local build and CI
# from sharing a single cached object. `make CMAKE_FLAGS=` builds without it.
CMAKE_FLAGS := -DTARN_WERROR=ON

.PHONY: run test build setup configure clean

run: build
	./$(BUILD_DIR)/src/app/TarnOrreryLite

test: build
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

configure: setup
	@if [ ! -f $(BUILD_DIR)/CMakeCache.txt ]; then \
	  cmake -S . -B $(BUILD_DIR) -G "$(GENERATOR)" -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS); \
	fi

setup:
	@bash scripts/setup.sh

clean:
	rm -rf $(BUILD_DIR)
