# Small networks for the tests of the R interface.

# A planted one-mode network: 3 clusters of 5 units, dense diagonal blocks.
plantedOneMode <- function(seed = 11) {
  withr::with_seed(seed, simulateBlockmodel(
    clusterSizes = c(5, 5, 5),
    densities = matrix(c(0.9, 0.1, 0.1,
                         0.1, 0.8, 0.1,
                         0.2, 0.1, 0.9), 3, byrow = TRUE)))
}

# A planted two-mode network with two relations: 8 + 6 rows, 5 + 5 columns.
plantedTwoMode <- function(seed = 12) {
  withr::with_seed(seed, simulateBlockmodel(
    clusterSizes = list(c(8, 6), c(5, 5)),
    densities = array(c(0.9, 0.1, 0.1, 0.8,
                        0.2, 0.7, 0.8, 0.1), c(2, 2, 2),
                      dimnames = list(NULL, NULL, c("likes", "buys"))),
    twoMode = TRUE))
}

# A 4-unit binary matrix with names.
tinyMatrix <- function() {
  m <- matrix(c(0, 1, 1, 0,
                1, 0, 1, 0,
                1, 1, 0, 1,
                0, 0, 1, 0), 4, byrow = TRUE)
  dimnames(m) <- list(letters[1:4], letters[1:4])
  m
}

# The criterion written out in plain R from the densities of the fit's model:
# cell terms of counted cells plus the cluster-size terms.
plainCriterion <- function(M, W, clu, k, setSizes, IM, diagDens, diagonal,
                           unitWeights = rep(1, length(clu)), wcs = 1) {
  n <- length(clu)
  sets <- rep.int(seq_along(setSizes), setSizes)
  cluSet <- rep.int(seq_along(k), k)
  sizes <- tabulate(clu, sum(k))
  total <- 0
  for (i in seq_len(n)) {
    total <- total - unitWeights[i] * log(sizes[clu[i]] / setSizes[cluSet[clu[i]]]) * wcs
    for (j in seq_len(n)) for (r in seq_len(dim(M)[3])) {
      w <- W[i, j, r]
      if (w <= 0 || (i == j && diagonal == "ignore")) next
      mu <- if (i == j && diagonal == "separate") diagDens[clu[i], r] else IM[clu[i], clu[j], r]
      x <- M[i, j, r]
      total <- total - w * (x * log(mu) + (1 - x) * log(1 - mu))
    }
  }
  total
}

# Adjusted Rand index, written out independently of the package.
adjustedRandIndexForTest <- function(a, b) {
  if (requireNamespace("mclust", quietly = TRUE)) {
    return(mclust::adjustedRandIndex(a, b))
  }
  tab <- table(a, b)
  c2 <- function(v) sum(choose(v, 2))
  e <- c2(rowSums(tab)) * c2(colSums(tab)) / c2(sum(tab))
  (c2(tab) - e) / ((c2(rowSums(tab)) + c2(colSums(tab))) / 2 - e)
}
