# Shared by the benchmark scripts: planted networks, the two libraries to
# compare, and a child process that runs one fit with one of them.

# The revision whose pass sums every candidate cell by cell; the current tree
# must give exactly its results.
plainRevision <- Sys.getenv("TESSARIN_PLAIN_REV", "6053c26")

benchDir <- function() {
  args <- commandArgs(FALSE)
  file <- sub("^--file=", "", args[grep("^--file=", args)])
  if (length(file)) dirname(normalizePath(file[1])) else getwd()
}

# Installs the plain revision and the current tree each into its own library
# (under bench/libs unless TESSARIN_PLAIN_LIB / TESSARIN_CURRENT_LIB name
# existing ones; the current one again when its sources changed) and returns
# the two paths.
benchLibraries <- function(dir = benchDir()) {
  c(plain = benchLibrary("plain", dir), current = currentLibrary(dir))
}

# The build a script measures: the installed library TESSARIN_LIB names,
# or else that of the current tree.
measuredLibrary <- function(dir = benchDir()) {
  lib <- Sys.getenv("TESSARIN_LIB")
  if (nzchar(lib)) lib else currentLibrary(dir)
}

# The library of the current tree alone, installed again when the sources
# have changed since it was installed.
currentLibrary <- function(dir = benchDir()) {
  if (nzchar(Sys.getenv("TESSARIN_CURRENT_LIB"))) return(benchLibrary("current", dir))
  lib <- file.path(dir, "libs", "current")
  stamp <- file.path(lib, "sources.md5")
  root <- normalizePath(file.path(dir, ".."))
  files <- c(list.files(file.path(root, c("R", "src")), full.names = TRUE),
             file.path(root, c("DESCRIPTION", "NAMESPACE")))
  files <- files[!grepl("[.](o|so|dll)$", files)]
  sums <- paste(basename(files), tools::md5sum(files), collapse = "\n")
  if (!file.exists(stamp) || !identical(paste(readLines(stamp), collapse = "\n"), sums)) {
    unlink(lib, recursive = TRUE)
    benchLibrary("current", dir)
    writeLines(sums, stamp)
  }
  normalizePath(lib)
}

benchLibrary <- function(which, dir = benchDir()) {
  root <- normalizePath(file.path(dir, ".."))
  lib <- switch(which,
                plain = Sys.getenv("TESSARIN_PLAIN_LIB", file.path(dir, "libs", "plain")),
                current = Sys.getenv("TESSARIN_CURRENT_LIB", file.path(dir, "libs", "current")))
  if (file.exists(file.path(lib, "Tessarin", "DESCRIPTION"))) return(normalizePath(lib))
  dir.create(lib, recursive = TRUE, showWarnings = FALSE)
  src <- tempfile("tessarin-src-")
  dir.create(src)
  if (which == "plain") {
    status <- system(sprintf("git -C %s archive %s | tar -x -C %s",
                             shQuote(root), plainRevision, shQuote(src)))
  } else {
    status <- system(sprintf("tar -C %s --exclude=./.git --exclude=./bench/libs -cf - . | tar -x -C %s",
                             shQuote(root), shQuote(src)))
  }
  if (status != 0) stop("could not copy the sources of the ", which, " library")
  unlink(Sys.glob(file.path(src, "src", c("*.o", "*.so"))))
  status <- system2(file.path(R.home("bin"), "R"),
                    c("CMD", "INSTALL", "-l", shQuote(lib), shQuote(src)),
                    stdout = FALSE, stderr = FALSE)
  if (status != 0) stop("could not install the ", which, " library")
  normalizePath(lib)
}

# One thread for BLAS and OpenMP, and future's plan sequential, in this
# process and its children: every fit on one core.
oneCore <- function() {
  Sys.setenv(OMP_NUM_THREADS = "1", OMP_THREAD_LIMIT = "1", OPENBLAS_NUM_THREADS = "1",
             MKL_NUM_THREADS = "1", MC_CORES = "1", R_FUTURE_PLAN = "sequential")
  if (requireNamespace("future", quietly = TRUE)) future::plan("sequential")
  invisible(NULL)
}

# A directed planted network without loops: balanced clusters (set by set),
# tie probability `inside` within a cluster and `between` elsewhere, R
# relations drawn independently. Two-mode: ties only between the two sets.
plantedNetwork <- function(setSizes, nClu, nRel, inside = 0.25, between = 0.05,
                           seed = 1L) {
  set.seed(seed)
  n <- sum(setSizes)
  planted <- integer(0)
  first <- 0L
  for (s in seq_along(setSizes)) {
    planted <- c(planted, first + rep(seq_len(nClu[s]) - 1L, length.out = setSizes[s]))
    first <- first + nClu[s]
  }
  set <- rep(seq_along(setSizes), setSizes)
  p <- ifelse(outer(planted, planted, "=="), inside, between)
  weights <- array(1, c(n, n, nRel))
  if (length(setSizes) > 1L) {
    p[outer(set, set, "==")] <- 0
    for (r in seq_len(nRel)) weights[, , r][outer(set, set, "==")] <- 0
  }
  diag(p) <- 0
  M <- array(0, c(n, n, nRel))
  for (r in seq_len(nRel)) M[, , r] <- rbinom(n * n, 1, p)
  list(M = M, weights = weights, unitWeights = rep(1, n),
       setSizes = as.integer(setSizes), nClu = as.integer(nClu), planted = planted)
}

# A random balanced start, set by set, from the given seed.
randomStart <- function(net, seed) {
  set.seed(seed)
  clu <- integer(0)
  first <- 0L
  for (s in seq_along(net$setSizes)) {
    ids <- first + rep(seq_len(net$nClu[s]) - 1L, length.out = net$setSizes[s])
    clu <- c(clu, sample(ids))
    first <- first + net$nClu[s]
  }
  clu
}

# The routine call of a fit with the defaults of the R interface (diagonal
# ignored, eps 1e-4, no regularisation, no bounds).
fitArgs <- function(net, clu, maxNoImprove) {
  list(M = net$M, clu = as.integer(clu), weights = net$weights,
       unitWeights = net$unitWeights, setSizes = net$setSizes, nClu = net$nClu,
       diagonal = "ignore", weightClusterSize = 1, borderType = "none",
       bordersMatLower = NULL, bordersMatUpper = NULL,
       bordersSeperateLower = NULL, bordersSeperateUpper = NULL,
       maxNoImprove = as.integer(maxNoImprove), regularize = FALSE, eps = 1e-4)
}

# Runs `bench/child.R` with one library on a saved job and returns what it
# saved: the fit, the generator state after it and the elapsed time.
runChild <- function(lib, job, dir = benchDir()) {
  jobFile <- tempfile(fileext = ".rds")
  outFile <- tempfile(fileext = ".rds")
  saveRDS(job, jobFile)
  # Large blocks go straight back to the system when freed, so that the
  # resident size before a fit is a fair baseline for its peak.
  Sys.setenv(MALLOC_MMAP_THRESHOLD_ = "131072")
  status <- system2(file.path(R.home("bin"), "Rscript"),
                    c(shQuote(file.path(dir, "child.R")), shQuote(lib),
                      shQuote(jobFile), shQuote(outFile)))
  if (status != 0) stop("the child process failed with ", lib)
  out <- readRDS(outFile)
  unlink(c(jobFile, outFile))
  out
}

formatTable <- function(df) {
  print(df, row.names = FALSE, right = TRUE)
  invisible(df)
}
