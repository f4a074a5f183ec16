# `make run`, `make test` and `make bench` do all the set-up: missing Debian packages are
# installed first. `make` alone only builds, and installs nothing.
BUILD ?= build
# The whole suite runs a second time in this build, under AddressSanitizer and UBSan.
SANITIZE_BUILD ?= build-sanitize
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
FUZZ_TARGETS ?= config restore command
PREFIX ?= /usr/local
DESTDIR ?=
JOBS ?= $(shell nproc)

.PHONY: all deps configure build run test deb bench fuzz install uninstall clean

all: build

deps:
	@scripts/install-deps

configure:
	cmake -S . -B $(BUILD) -DCMAKE_INSTALL_PREFIX=$(PREFIX) -DSTOWLY_WERROR=ON >/dev/null

build: configure
	cmake --build $(BUILD) -j $(JOBS)

# The packages first, then the build: a prerequisite list could run the two at once.
run: deps
	@$(MAKE) --no-print-directory build
	./$(BUILD)/stowly

test: deps
	@$(MAKE) --no-print-directory build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)
	cmake -S . -B $(SANITIZE_BUILD) -DSTOWLY_SANITIZE=ON -DSTOWLY_BENCH=OFF -DSTOWLY_WERROR=ON >/dev/null
	cmake --build $(SANITIZE_BUILD) -j $(JOBS)
	cd $(SANITIZE_BUILD) && ctest --output-on-failure -j $(JOBS)

# $(BUILD)/stowly_VERSION_ARCH.deb, from the same build as everything else.
deb: configure
	cmake --build $(BUILD) --target deb -j $(JOBS)

bench: deps
	@$(MAKE) --no-print-directory build
	scripts/run-benchmarks $(BUILD)

# Each target runs FUZZ_SECONDS on a working copy of its corpus; crashes land in $(FUZZ_BUILD).
fuzz:
	@scripts/install-deps fuzz
	CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -DSTOWLY_FUZZ=ON >/dev/null
	cmake --build $(FUZZ_BUILD) -j $(JOBS)
	@for t in $(FUZZ_TARGETS); do \
	  mkdir -p $(FUZZ_BUILD)/corpus/$$t && \
	  ./$(FUZZ_BUILD)/$${t}_fuzz -max_total_time=$(FUZZ_SECONDS) -print_final_stats=1 -artifact_prefix=$(FUZZ_BUILD)/ \
	    $(FUZZ_BUILD)/corpus/$$t fuzz/corpus/$$t || exit 1; \
	done

install: build
	DESTDIR=$(DESTDIR) cmake --install $(BUILD) --prefix $(PREFIX)

# Removes the files the last `make install` put there, as CMake's manifest of that install
# lists them, and then the folders named after the program, once empty. The manifest leaves
# DESTDIR out: give the same DESTDIR as to `make install`.
uninstall:
	@test -f $(BUILD)/install_manifest.txt || \
	  { echo "uninstall: no $(BUILD)/install_manifest.txt: nothing installed from $(BUILD)" >&2; exit 1; }
	@while IFS= read -r file || [ -n "$$file" ]; do \
	  rm -fv -- "$(DESTDIR)$$file" || exit 1; \
	  folder=$$(dirname -- "$(DESTDIR)$$file"); \
	  if [ -d "$$folder" ] && [ "$$(basename -- "$$folder")" = stowly ]; then \
	    rmdir --ignore-fail-on-non-empty -- "$$folder" || exit 1; \
	  fi; \
	done < $(BUILD)/install_manifest.txt
	rm -f $(BUILD)/install_manifest.txt

clean:
	rm -rf $(BUILD) $(SANITIZE_BUILD) $(FUZZ_BUILD)
