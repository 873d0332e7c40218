# Where the sparse engine beats the dense one on Bernoulli fits: the CPU time
# of the same fit (same network, same seed, kmControl(maxStarts = 20)) on
# each engine, on planted networks over units, mean density (ties / n^2),
# K, direction, relations and two-mode, and on the real networks of
# bench/data/real-networks.rds. Both engines are given the network as a
# dgCMatrix (a list of them for several relations), so that the times
# compare the engines and not the conversion of the input. One core.
#   Rscript bench/engine-choice.R [--quick] [--real] [--maxStarts 20] [--grid]
# --quick runs a small part of the grid; --real adds the real networks.
# --grid times instead the default fit (kmControl() as it is, the network
# as a dense array, as bench/search.R gives it) of the first network of
# every setting of bench/search.R's grid on each engine, and the engine
# that engine = "auto" chooses for it.
# The table gives, for every case, the ties per unit (counted ties over the
# units, summed over the relations), the two times, their ratio
# (sparse / dense: below 1 the sparse engine is faster) and whether the two
# criteria agree to 1e-9 relative.
dir <- local({
  a <- commandArgs(FALSE)
  file <- sub("^--file=", "", a[grep("^--file=", a)])
  if (length(file)) dirname(normalizePath(file[1])) else file.path(getwd(), "bench")
})
source(file.path(dir, "common.R"))
# TESSARIN_LIB: an installed build to measure instead of bench/libs/current.
library(Tessarin, lib.loc = measuredLibrary(dir))

args <- commandArgs(TRUE)
quick <- "--quick" %in% args
withReal <- "--real" %in% args
maxStarts <- if ("--maxStarts" %in% args) as.integer(args[match("--maxStarts", args) + 1L]) else 20L

# A planted network of the given mean density, drawn pair by pair of
# clusters without the n x n probabilities: ties within a cluster three
# times as likely as between, relations independent; two-mode networks tie
# only the first half of the units to the second.
plantedSparse <- function(n, density, K, nRel, directed, twoMode, seed = 1L) {
  set.seed(seed)
  cluster <- rep_len(seq_len(K), n)
  between <- density * K / (K + 2)
  inside <- 3 * between
  rows <- if (twoMode) seq_len(n %/% 2) else seq_len(n)
  cols <- if (twoMode) setdiff(seq_len(n), rows) else seq_len(n)
  rel <- lapply(seq_len(nRel), function(r) {
    m <- Matrix::rsparsematrix(length(rows), length(cols), density = min(1, 2 * inside),
                               rand.x = function(k) stats::runif(k))
    m <- methods::as(m, "TsparseMatrix")
    p <- ifelse(cluster[rows[m@i + 1L]] == cluster[cols[m@j + 1L]], inside, between) /
      min(1, 2 * inside)
    keep <- m@x < p
    i <- m@i[keep] + 1L
    j <- m@j[keep] + 1L
    if (!twoMode) {
      off <- i != j
      i <- i[off]
      j <- j[off]
      if (!directed) {
        up <- i < j
        iu <- i[up]
        ju <- j[up]
        i <- c(iu, ju)
        j <- c(ju, iu)
      }
    }
    Matrix::sparseMatrix(i = i, j = j, x = 1, dims = c(length(rows), length(cols)))
  })
  if (nRel == 1L) rel[[1]] else rel
}

timeFit <- function(x, k, engine, directed, twoMode) {
  gc()
  set.seed(1)
  t <- system.time(fit <- kmBlock(x, k = k, engine = engine, directed = directed,
                                  twoMode = twoMode, control = kmControl(maxStarts = maxStarts)))
  list(seconds = t[["user.self"]] + t[["sys.self"]], criterion = fit$criterion)
}

runCase <- function(label, x, k, directed, twoMode, n) {
  rel <- if (is.list(x)) x else list(x)
  ties <- sum(vapply(rel, Matrix::nnzero, numeric(1)))
  if (isFALSE(directed)) ties <- ties / 2
  s <- timeFit(x, k, "sparse", directed, twoMode)
  d <- timeFit(x, k, "dense", directed, twoMode)
  row <- data.frame(case = label, n = n, K = sum(k), R = length(rel),
                    tiesPerUnit = round(ties / n, 1), sparse = round(s$seconds, 2),
                    dense = round(d$seconds, 2), ratio = round(s$seconds / d$seconds, 2),
                    agree = abs(s$criterion - d$criterion) <= 1e-9 * abs(d$criterion))
  print(row, row.names = FALSE)
  flush.console()
  row
}

oneCore()
if ("--grid" %in% args) {
  source(file.path(dir, "peers.R"))
  grid <- list(
    "n1000-K8" = list(n = 1000, K = 8, R = 1, inside = 0.25, between = 0.05),
    "n2000-K4" = list(n = 2000, K = 4, R = 1, inside = 0.25, between = 0.05),
    "n2000-K8-R3" = list(n = 2000, K = 8, R = 3, inside = 0.25, between = 0.05),
    "hard-n1000-K4" = list(n = 1000, K = 4, R = 1, inside = 0.10, between = 0.05),
    "hard-n1000-K4-R3" = list(n = 1000, K = 4, R = 3, inside = 0.10, between = 0.05),
    "twomode-1000+1000-R3" = list(n = 1000, K = 4, R = 3, inside = 0.25, between = 0.05,
                                  n2 = 1000))
  rows <- list()
  for (name in names(grid)) {
    g <- grid[[name]]
    net <- plantedPeerNetwork(g$n, g$K, g$R, g$inside, g$between, seed = 1L, n2 = g$n2)
    X <- if (net$R == 1L) net$X[, , 1] else net$X
    twoMode <- isTRUE(net$twoMode)
    fits <- lapply(c("sparse", "dense"), function(engine) {
      gc()
      set.seed(1)
      t <- system.time(fit <- kmBlock(X, net$K, twoMode = twoMode, engine = engine))
      list(seconds = t[["user.self"]] + t[["sys.self"]], fit = fit)
    })
    n <- sum(net$setSizes)
    rows[[length(rows) + 1L]] <- data.frame(
      setting = name, density = signif(sum(X) * (1 + twoMode) / (n^2 * net$R), 2),
      auto = as.vector(Tessarin:::chooseEngine(X, Tessarin:::modelSettings(twoMode = twoMode))),
      sparse = round(fits[[1]]$seconds, 2), dense = round(fits[[2]]$seconds, 2),
      ratio = round(fits[[1]]$seconds / fits[[2]]$seconds, 2),
      sameCriterion = abs(fits[[1]]$fit$criterion - fits[[2]]$fit$criterion) <=
        1e-9 * abs(fits[[2]]$fit$criterion))
    print(rows[[length(rows)]], row.names = FALSE)
  }
  cat("\nCPU seconds of the default fit; ratio = sparse / dense\n")
  formatTable(do.call(rbind, rows))
  quit(save = "no")
}
cases <- list()
add <- function(...) cases[[length(cases) + 1L]] <<- list(...)
units <- if (quick) c(200, 1000) else c(200, 500, 1000, 2000)
densities <- if (quick) c(0.01, 0.05) else c(0.002, 0.01, 0.05, 0.25)
for (n in units) for (dens in densities) for (K in c(4, 8, 20)) {
  add(kind = "directed", n = n, density = dens, K = K, R = 1L)
}
# The other layouts at K = 8.
for (n in if (quick) 1000 else c(200, 1000)) for (dens in densities) {
  add(kind = "undirected", n = n, density = dens, K = 8, R = 1L)
  add(kind = "directed", n = n, density = dens, K = 8, R = 3L)
  add(kind = "two-mode", n = n, density = dens, K = 8, R = 1L)
}
if (!quick) for (dens in c(0.002, 0.01)) add(kind = "directed", n = 5000, density = dens, K = 8, R = 1L)

rows <- list()
for (cs in cases) {
  twoMode <- cs$kind == "two-mode"
  directed <- if (twoMode) NULL else cs$kind != "undirected"
  x <- plantedSparse(cs$n, cs$density, cs$K, cs$R, isTRUE(directed), twoMode)
  k <- if (twoMode) c(cs$K / 2, cs$K / 2) else cs$K
  label <- sprintf("%s d=%g", cs$kind, cs$density)
  rows[[length(rows) + 1L]] <- runCase(label, x, k, directed, twoMode, cs$n)
}
if (withReal) {
  nets <- readRDS(file.path(dir, "data", "real-networks.rds"))
  for (nm in names(nets)) {
    x <- nets[[nm]]
    rows[[length(rows) + 1L]] <- runCase(nm, Matrix::Matrix(x$X, sparse = TRUE), x$k,
                                         x$directed, FALSE, nrow(x$X))
  }
}
cat("\nCPU seconds of one fit, maxStarts =", maxStarts, "; ratio = sparse / dense\n")
formatTable(do.call(rbind, rows))
