#!/usr/bin/env bash
# Installs what building, testing and checking the package needs.
# Debian packages are used where the machine has apt and we are root (they come
# prebuilt); anything still missing afterwards, or older than the version the
# package needs, is installed from CRAN.
set -eu
pkgs="Rcpp RcppArmadillo testthat withr checkmate future progressr
      igraph network Matrix RSpectra mclust vdiffr roxygen2 knitr rmarkdown bit64 R.utils
      generics ggplot2
      lintr"
# Versions below which a package is installed from CRAN even when present:
# future interrupts the outstanding futures of a fit on an interrupt only
# from this version on.
minimum="future=1.49.0"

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
  need <- strsplit(strsplit('$minimum', ' ')[[1]], '=');
  old <- vapply(need, function(v) !requireNamespace(v[1], quietly = TRUE) ||
                  utils::packageVersion(v[1]) < v[2], logical(1));
  m <- unique(c(p[!vapply(p, requireNamespace, logical(1), quietly = TRUE)],
                vapply(need[old], '[', '', 1)));
  repos <- 'https://cloud.r-project.org';
  if (length(m)) install.packages(m, repos = repos)"

# A new session, so that no namespace loaded above hides what was installed.
Rscript --vanilla -e "p <- strsplit('$pkgs', '[[:space:]]+')[[1]]; p <- p[nzchar(p)];
  m <- p[!vapply(p, requireNamespace, logical(1), quietly = TRUE)];
  if (length(m)) stop('could not install: ', paste(m, collapse = ', '));
  for (v in strsplit(strsplit('$minimum', ' ')[[1]], '='))
    if (utils::packageVersion(v[1]) < v[2])
      stop(v[1], ' ', format(utils::packageVersion(v[1])), ' is older than ', v[2])"
