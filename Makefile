# Working on Tessarin: one command each; see README.md and CONTRIBUTING.md.
# LIB=/path installs into (and runs against) a private library instead of the
# default one, e.g. `make test LIB=/tmp/lib-tessarin`.
R ?= R
RSCRIPT ?= Rscript
LIB ?=
# Files compiled at a time by `make install`: JOBS=1 on a machine shared
# with other work.
JOBS ?= 4

INSTALL_TO = $(if $(LIB),-l $(LIB),)
WITH_LIB = $(if $(LIB),R_LIBS=$(LIB)$${R_LIBS:+:$$R_LIBS},)

.PHONY: deps install test demo check document generated lint format fuzz \
        asan valgrind exact-flags bench clean

deps:
	bash tools/install-deps.sh

# The package with its vignette: R CMD build makes the tarball, vignette
# included, and the tarball is installed, so that
# vignette("getting-started", package = "Tessarin") works afterwards. Both
# compile the sources, JOBS files at a time.
install: deps
	$(if $(LIB),mkdir -p $(LIB))
	rm -f Tessarin_*.tar.gz
	$(WITH_LIB) MAKEFLAGS=-j$(JOBS) $(R) CMD build --no-manual .
	MAKEFLAGS=-j$(JOBS) $(R) CMD INSTALL $(INSTALL_TO) --no-multiarch Tessarin_*.tar.gz

test: install
	$(WITH_LIB) $(RSCRIPT) tools/run-tests.R

demo: install
	$(WITH_LIB) $(RSCRIPT) tools/demo.R

# R CMD check on the built tarball; fails on an ERROR or a WARNING.
check: deps
	bash tools/check.sh

# The generated files: RcppExports from the export attributes, man/ and
# NAMESPACE from the roxygen comments. CI fails when they are stale.
document:
	$(RSCRIPT) -e 'Rcpp::compileAttributes(); roxygen2::roxygenise()'

generated: install
	$(WITH_LIB) bash tools/check-generated.sh

# lintr over the R code and clang-format over the C++ (`make format` fixes it).
lint: deps
	bash tools/lint.sh

format:
	bash tools/lint.sh --fix

# The fuzzer: FUZZ_CALLS calls of seed FUZZ_SEED with FUZZ_WORKERS children.
fuzz: install
	$(WITH_LIB) bash tests/fuzz/ci-fuzz.sh

# The suite and the fuzzer against a build with AddressSanitizer and
# UndefinedBehaviorSanitizer, and under valgrind; see CONTRIBUTING.md.
asan: deps
	bash tools/asan.sh

valgrind: install
	$(WITH_LIB) bash tools/valgrind.sh

# The exactness tests against builds with -O3 and FMA (GCC, and clang when it
# can be had).
exact-flags: deps
	bash tools/exact-flags.sh

# The benchmarks of bench/README.md, side by side with the peer packages.
bench: install
	$(WITH_LIB) bash bench/run-all.sh

clean:
	rm -rf out src/*.o src/*.so src/*.dll inst/doc tessarin-demo.png \
	  Tessarin.Rcheck Tessarin_*.tar.gz
