# Thin wrapper around CMake so the everyday commands stay short.
BUILD       ?= build
DEBUG_BUILD ?= build-debug
BENCH_BUILD ?= build-bench
JOBS        ?= $(shell nproc 2>/dev/null || echo 2)
PREFIX      ?= /usr/local
GENERATOR   := $(shell command -v ninja >/dev/null 2>&1 && echo Ninja || echo 'Unix Makefiles')

.PHONY: all test demo bench install clean

all:
	cmake -S . -B $(BUILD) -G '$(GENERATOR)' -DCMAKE_BUILD_TYPE=Release -DOSSMEK_TESTS=OFF -DCMAKE_INSTALL_PREFIX=$(PREFIX)
	cmake --build $(BUILD) -j $(JOBS)

test:
	cmake -S . -B $(DEBUG_BUILD) -G '$(GENERATOR)' -DCMAKE_BUILD_TYPE=Debug -DOSSMEK_SANITIZE=ON
	cmake --build $(DEBUG_BUILD) -j $(JOBS)
	cd $(DEBUG_BUILD) && ctest --output-on-failure -j $(JOBS)

demo: all
	sh examples/demo/run-demo.sh $(BUILD)/ossmek $(BUILD)/demo

bench:
	cmake -S . -B $(BENCH_BUILD) -G '$(GENERATOR)' -DCMAKE_BUILD_TYPE=Release -DOSSMEK_TESTS=OFF -DOSSMEK_BENCH=ON
	cmake --build $(BENCH_BUILD) -j $(JOBS)
	for b in $(BENCH_BUILD)/*_bench; do $$b || exit 1; done

# DESTDIR stages the files under another root (for packages); the paths the
# program names stay those of PREFIX.
install: all
	DESTDIR=$(DESTDIR) cmake --install $(BUILD)

clean:
	rm -rf $(BUILD) $(DEBUG_BUILD) $(BENCH_BUILD)
