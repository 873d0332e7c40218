#!/usr/bin/env bash
# Installs what building, testing and checking the package needs.
# Debian packages are used where the machine has apt and we are root (they come
# prebuilt); anything still missing afterwards is installed from CRAN.
set -eu
pkgs="Rcpp RcppArmadillo testthat withr checkmate future future.apply progressr
      igraph network Matrix mclust vdiffr roxygen2 knitr rmarkdown"

missing=$(Rscript --vanilla -e "p <- strsplit('$pkgs', '[[:space:]]+')[[1]]; p <- p[nzchar(p)];
  cat(p[!vapply(p, requireNamespace, logical(1), quietly = TRUE)])")

if [ -n "$missing" ] && command -v apt-get >/dev/null 2>&1 && [ "$(id -u)" = 0 ]; then
  debs=""
  for p in $missing; do debs="$debs r-cran-$(echo "$p" | tr 'A-Z' 'a-z')"; done
  command -v pandoc >/dev/null 2>&1 || debs="$debs pandoc"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq >/dev/null 2>&1 || true
  # One by one, so that a name Debian does not have does not stop the others.
  for d in $debs; do apt-get install -y -qq "$d" >/dev/null 2>&1 || echo "apt: no $d, CRAN will be tried"; done
fi

Rscript --vanilla -e "p <- strsplit('$pkgs', '[[:space:]]+')[[1]]; p <- p[nzchar(p)];
  m <- p[!vapply(p, requireNamespace, logical(1), quietly = TRUE)];
  if (length(m)) install.packages(m, repos = 'https://cloud.r-project.org')
  m <- p[!vapply(p, requireNamespace, logical(1), quietly = TRUE)];
  if (length(m)) stop('could not install: ', paste(m, collapse = ', '))"
