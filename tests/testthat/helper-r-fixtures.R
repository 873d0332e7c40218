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

# A planted network of two linked sets of 10 and 8 units in one square
# matrix, two clusters per set, with ties within and between the sets.
plantedLinkedSets <- function(seed = 13) {
  withr::with_seed(seed, simulateBlockmodel(
    clusterSizes = list(c(5, 5), c(4, 4)),
    densities = matrix(c(0.9, 0.1, 0.8, 0.1,
                         0.1, 0.9, 0.1, 0.8,
                         0.8, 0.1, 0.9, 0.1,
                         0.1, 0.8, 0.1, 0.9), 4)))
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

# A planted sparse network (dgCMatrix) of clusters of the given sizes whose
# block densities are `p` (rows by columns of clusters; `colSizes` for an
# incidence): each block's ties a binomial count placed uniformly.
plantedSparseBlocks <- function(rowSizes, p, colSizes = NULL, seed = 14) {
  withr::with_seed(seed, {
    oneMode <- is.null(colSizes)
    if (oneMode) colSizes <- rowSizes
    rowEnd <- cumsum(rowSizes)
    colEnd <- cumsum(colSizes)
    i <- j <- list()
    for (a in seq_along(rowSizes)) for (b in seq_along(colSizes)) {
      count <- stats::rbinom(1L, as.double(rowSizes[a]) * colSizes[b], p[a, b])
      i[[length(i) + 1L]] <- rowEnd[a] - rowSizes[a] + sample.int(rowSizes[a], count, TRUE)
      j[[length(j) + 1L]] <- colEnd[b] - colSizes[b] + sample.int(colSizes[b], count, TRUE)
    }
    i <- unlist(i)
    j <- unlist(j)
    keep <- !oneMode | i != j
    Matrix::sparseMatrix(i = i[keep], j = j[keep], x = 1,
                         dims = c(sum(rowSizes), sum(colSizes)), use.last.ij = TRUE)
  })
}

# Workers of a future plan load Tessarin from the libraries they see: the
# package must be installed in one of them (the tests install nothing), and
# they are given this session's libraries until the calling test ends.
localWorkerLibraries <- function(envir = parent.frame()) {
  skip_if_not_installed("future")
  libs <- .libPaths()
  skip_if(!nzchar(system.file(package = "Tessarin", lib.loc = libs)),
          "Tessarin is not installed in a library the workers can see")
  withr::local_envvar(R_LIBS = paste(libs, collapse = .Platform$path.sep), .local_envir = envir)
}
