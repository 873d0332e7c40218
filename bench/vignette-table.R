# The larger rows of the vignette's table of how often the default fit finds
# the best partition: per network, default kmBlock() fits after set.seed(1),
# ..., set.seed(seeds), one core, against the best criterion known: the best
# of those fits, of `nLong` long searches (the stopping rules off, `seconds`
# each, set.seed(1001), ...) and, for the real networks, of
# bench/data/real-best.rds. Prints the rows as the vignette shows them.
#   Rscript bench/vignette-table.R [networks] [seeds] [seconds] [nLong]
# networks: comma-separated names (default all: planted200, planted500,
# planted1000, planted2000, Jazz, USairports); seeds default 20 (10 for
# USairports), seconds 60, nLong 2. All of them take about 35 minutes; two
# jobs of disjoint networks may run side by side.
dir <- local({
  a <- commandArgs(FALSE)
  file <- sub("^--file=", "", a[grep("^--file=", a)])
  if (length(file)) dirname(normalizePath(file[1])) else file.path(getwd(), "bench")
})
source(file.path(dir, "common.R"))
library(Tessarin, lib.loc = currentLibrary(dir))

args <- commandArgs(TRUE)
arg <- function(i, default) if (length(args) >= i && nzchar(args[i])) args[i] else default

# A directed planted network: clusters of unequal size, tie probability
# `inside` within a cluster and `between` elsewhere, with one pair of
# clusters tied more than the rest so that a merge of the two is a tempting
# local optimum.
planted <- function(sizes, inside, between, seed) {
  k <- length(sizes)
  d <- matrix(between, k, k)
  diag(d) <- inside
  d[1, 2] <- d[2, 1] <- (inside + between) / 2
  set.seed(seed)
  list(X = simulateBlockmodel(clusterSizes = sizes, densities = d)$network, k = k,
       what = sprintf("planted one-mode, %d units, %d clusters (%.3g inside, %.3g between)",
                      sum(sizes), k, inside, between))
}

real <- readRDS(file.path(dir, "data", "real-networks.rds"))
realBest <- readRDS(file.path(dir, "data", "real-best.rds"))
networks <- list(
  planted200 = function() planted(c(30, 40, 50, 80), 0.3, 0.1, 21),
  planted500 = function() planted(c(60, 80, 100, 120, 140), 0.16, 0.06, 22),
  planted1000 = function() planted(c(100, 130, 170, 200, 400), 0.08, 0.03, 23),
  planted2000 = function() planted(c(150, 200, 250, 300, 400, 700), 0.05, 0.02, 24),
  Jazz = function() c(real$Jazz[c("X", "k")], what = "Jazz (198 units), 8 clusters"),
  USairports = function() {
    c(real$USairports[c("X", "k")], what = "US airports (755 units, directed), 20 clusters")
  }
)
which <- strsplit(arg(1, paste(names(networks), collapse = ",")), ",")[[1]]
stopifnot(all(which %in% names(networks)))
# US airports at 20 clusters takes about 30 s a fit: 10 seeds unless told.
seedsOf <- function(nm) as.integer(arg(2, if (nm == "USairports") "10" else "20"))
seconds <- as.numeric(arg(3, "60"))
nLong <- as.integer(arg(4, "2"))
long <- kmControl(maxQuiet = 1e6, agree = 1e6, maxStarts = 1e6, maxTime = seconds)

oneCore()
for (nm in which) {
  net <- networks[[nm]]()
  seeds <- seedsOf(nm)
  fits <- vapply(seq_len(seeds), function(s) {
    set.seed(s)
    t <- system.time(fit <- kmBlock(net$X, net$k))[["elapsed"]]
    c(criterion = fit$criterion, seconds = t)
  }, numeric(2))
  longs <- vapply(seq_len(nLong), function(s) {
    set.seed(1000 + s)
    kmBlock(net$X, net$k, control = long)$criterion
  }, numeric(1))
  known <- if (is.null(realBest[[nm]])) Inf else realBest[[nm]]$criterion
  best <- min(fits["criterion", ], longs, known)
  gaps <- fits["criterion", ] - best
  missed <- gaps > 1e-9 * abs(best)
  cat(sprintf("| %s | %d of %d | %s |\n", net$what, sum(!missed), seeds,
              if (any(missed)) sprintf("%.3g (%.2g%%)", mean(gaps[missed]),
                                       100 * mean(gaps[missed]) / abs(best)) else ""))
  cat(sprintf(paste("  %s: best %.4f; fits %.4f to %.4f, %d within relTol (1e-5) of the best,",
                    "%.2f s each on average; long searches (%g s) %s; best known before %s\n"),
              nm, best, min(fits["criterion", ]), max(fits["criterion", ]),
              sum(gaps <= 1e-5 * abs(best)), mean(fits["seconds", ]), seconds,
              paste(sprintf("%.4f", longs), collapse = ", "),
              if (is.finite(known)) sprintf("%.4f", known) else "none"))
}
