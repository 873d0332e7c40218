# Pictures of fits at the sizes users have, written as PNG files to look at
# by hand after a change to the plots: a real network of 16 units, a planted
# one of 2,000, a planted two-mode sparse one of 38,742 units and a planted
# sparse one of 10^5, with the time and the peak memory of each plot().
#   Rscript bench/pictures.R [output directory]
suppressPackageStartupMessages({
  library(Tessarin)
  library(Matrix)
})
out <- commandArgs(TRUE)[1]
if (is.na(out)) out <- "pictures"
dir.create(out, showWarnings = FALSE, recursive = TRUE)

# The planted sparse networks of the tests (plantedSparseBlocks()).
here <- dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)[1]))
source(file.path(here, "..", "tests", "testthat", "helper-r-fixtures.R"))
plantedBlocks <- function(rowSizes, p, colSizes = NULL) {
  plantedSparseBlocks(rowSizes, p, colSizes, seed = sample.int(1e6, 1L))
}

# Peak megabytes of the R heap above what was in use when `expr` began.
peakOf <- function(expr) {
  invisible(gc(reset = TRUE))
  before <- sum(gc()[, 2])
  force(expr)
  sum(gc()[, 6]) - before
}

withPeak <- function(expr) {
  fitPeak <- peakOf(fit <- expr)
  attr(fit, "peak") <- fitPeak
  fit
}

measure <- function(name, fit, network, ...) {
  time <- system.time(peak <- peakOf(plot(fit, network, file = file.path(out, paste0(name, ".png")),
                                          ...)))
  cat(sprintf("%-15s %7d units  plot %5.2f s, peak %6.1f MB; fit peak %7.1f MB\n",
              name, length(fit$partition), time[["elapsed"]], peak, attr(fit, "peak")))
}

set.seed(20261225)
utils::data(flo, package = "network")
flo16 <- withPeak(kmBlock(flo, k = 3, directed = FALSE, nStart = 20))
measure("flo-16", flo16, flo)
sel <- selectK(flo, kGrid = 1:5, directed = FALSE, nStart = 10)
plot(sel, file = file.path(out, "flo-selectK.png"))

p4 <- matrix(c(0.3, 0.002, 0.01, 0.001,
               0.002, 0.15, 0.001, 0.004,
               0.01, 0.001, 0.08, 0.0005,
               0.001, 0.004, 0.0005, 0.03), 4)
n2k <- plantedBlocks(c(200, 400, 600, 800), p4)
fit2k <- withPeak(kmBlock(as.matrix(n2k), k = 4, nStart = 4))
measure("dense-2000", fit2k, as.matrix(n2k))
measure("linear-2000", fit2k, as.matrix(n2k), scale = "linear")

tm <- plantedBlocks(c(12000, 10000, 8000), matrix(c(0.002, 0.0001, 0.00002,
                                                      0.0002, 0.003, 0.0001,
                                                      0.00005, 0.0003, 0.004), 3),
                    colSizes = c(3000, 3000, 2742))
fitTm <- withPeak(kmBlock(tm, k = c(3, 3), nStart = 2, engine = "sparse", eps = 1e-6))
measure("two-mode-38742", fitTm, tm)
grid <- selectK(tm[1:3000, 1:2000], kGrid = list(1:4, 1:4), nStart = 1, engine = "sparse")
plot(grid, file = file.path(out, "two-mode-selectK.png"))

sizes <- c(40000, 25000, 15000, 10000, 6000, 4000)
p6 <- matrix(2e-5, 6, 6)
diag(p6) <- c(1e-4, 2e-4, 3e-4, 5e-4, 1e-3, 2e-3)
big <- plantedBlocks(sizes, p6)
fitBig <- withPeak(kmBlock(big, k = 6, nStart = 1, engine = "sparse", eps = 1e-7))
measure("sparse-1e5", fitBig, big)
