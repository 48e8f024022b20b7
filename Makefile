# The whole set-up is `make run` and `make test`; everything else is a step of those.
BUILD_DIR ?= build
ASAN_DIR ?= build-asan
JOBS ?= $(shell nproc)
PREFIX ?= /usr/local

.PHONY: all bootstrap ui build run test test-asan bench install uninstall format clean

all: build

bootstrap:
	@bash scripts/bootstrap

# The UI build output dist/ is embedded into the executable, so it comes first.
ui: bootstrap
	@if [ -f ui/index.html ]; then npm run --silent build; fi

build: ui
	@cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=Release >/dev/null
	@cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	@bash scripts/run-app $(BUILD_DIR)

test: build
	@bash scripts/run-tests $(BUILD_DIR)

test-asan: ui
	@cmake -S . -B $(ASAN_DIR) -DCMAKE_BUILD_TYPE=Debug -DVELMORA_SANITIZE=ON >/dev/null
	@cmake --build $(ASAN_DIR) -j $(JOBS)
	@ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
		bash scripts/run-tests $(ASAN_DIR) --host-only

bench: build
	@bash scripts/run-bench $(BUILD_DIR)

install: build
	@cmake --install $(BUILD_DIR) --prefix $(PREFIX)

uninstall:
	@if [ -f $(BUILD_DIR)/install_manifest.txt ]; then xargs -r -d '\n' rm -fv -- < $(BUILD_DIR)/install_manifest.txt; fi

format:
	@git ls-files '*.cpp' '*.h' | xargs -r clang-format -i
	@npx prettier --write --log-level warn ui e2e

clean:
	rm -rf $(BUILD_DIR) $(ASAN_DIR) dist
