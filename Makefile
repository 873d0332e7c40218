# Set-up, tests and the demo in one command each; see README.md.
R ?= R
RSCRIPT ?= Rscript

.PHONY: deps install test demo check document exact-flags

deps:
	bash tools/install-deps.sh

install: deps
	$(R) CMD INSTALL --no-multiarch .

test: install
	$(RSCRIPT) tools/run-tests.R

demo: install
	$(RSCRIPT) tools/demo.R

# The exactness tests against builds with -O3 and FMA (GCC, and clang when it
# can be had); see CONTRIBUTING.md.
exact-flags: deps
	bash tools/exact-flags.sh

document:
	$(RSCRIPT) -e 'Rcpp::compileAttributes(); roxygen2::roxygenise()'

check: deps
	rm -rf out && mkdir -p out
	cd out && $(R) CMD build .. && _R_CHECK_FORCE_SUGGESTS_=false $(R) CMD check --no-manual Tessarin_*.tar.gz
