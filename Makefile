# Entry points: make run, make test (see README). Everything installs what it needs first.
BUILD ?= build
JOBS ?= $(shell nproc)
# Optimised as the tests and benchmarks have always run (-O2), without debug information: it took a
# third of a clean build.
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" $(if $(CI),-DTILLORA_WERROR=ON)

.PHONY: deps ui build run test test-cpp test-ui test-vitest test-e2e bench format typecheck

deps:
	@scripts/install-deps

ui: deps
	cd ui && npm run build

# Ninja: the tests compile while the programs they start are still being built, which Make's
# build of a target cannot do. A build folder made by another generator is configured afresh.
build: ui
	@grep -qs '^CMAKE_GENERATOR:INTERNAL=Ninja$$' $(BUILD)/CMakeCache.txt || rm -rf $(BUILD)/CMakeCache.txt $(BUILD)/CMakeFiles
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)

run: build
	$(BUILD)/tillora

# The type check takes one core for half a minute; it runs beside the C++ tests, which mostly wait.
test: build
	$(MAKE) --no-print-directory -j2 test-cpp typecheck
	$(MAKE) --no-print-directory test-vitest test-e2e

test-cpp:
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

test-ui: typecheck test-vitest

test-vitest:
	cd ui && TILLORA_BIN=$(abspath $(BUILD))/tillora npm test

test-e2e:
	@if [ -f e2e/package.json ]; then cd e2e && TILLORA_BIN=$(abspath $(BUILD))/tillora npm test; fi

bench: build
	cmake --build $(BUILD) -j $(JOBS) --target benches
	bench/run

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')

typecheck:
	cd ui && npm run typecheck
