# Degree correction on the dense engine: the cell (i, j) of relation r is
# exposed e_i^out e_j^in, a block's rate is sum x / sum e_i e_j over its
# cells, and a counted cell of weight w costs w (e_i e_j lambda - x log lambda).
# The plain-R statement below sums in the core's orders (the densities row
# by row, the criterion's block totals column by column, then the size
# terms, the blocks and the diagonal cells), so it is compared with
# identical().

# Block and diagonal rates of a partition (1-based), as the dense estimator
# forms them: relation by relation, row by row, each cell's value into its
# block's sum and its exposure into the block's exposure; rates floored at
# eps. The fixtures have no cluster of one unit, whose own block would take
# its superblock's rate.
refDcDensities <- function(M, clu, E, K, diagonal, eps) {
  n <- dim(M)[1]
  nRel <- dim(M)[3]
  sums <- counts <- array(0, c(K, K, nRel))
  dsums <- dcounts <- matrix(0, K, nRel)
  for (r in seq_len(nRel)) {
    for (i in seq_len(n)) {
      for (j in seq_len(n)) {
        if (i == j && diagonal == "ignore") next
        e <- E[i, 1, r] * E[j, 2, r]
        if (i == j && diagonal == "separate") {
          dsums[clu[i], r] <- dsums[clu[i], r] + M[i, j, r]
          dcounts[clu[i], r] <- dcounts[clu[i], r] + e
          next
        }
        sums[clu[i], clu[j], r] <- sums[clu[i], clu[j], r] + M[i, j, r]
        counts[clu[i], clu[j], r] <- counts[clu[i], clu[j], r] + e
      }
    }
  }
  floorAt <- function(h) ifelse(h < eps, eps, h)
  list(IM = floorAt(sums / counts),
       diagonal = if (diagonal == "separate") floorAt(dsums / dcounts))
}

# The criterion at those rates: the counted cells (weight above 0) column
# by column into their blocks' weighted exposure W = sum w e and weighted
# sum S = sum w x, then the size terms unit by unit, then W lambda - S log
# lambda block by block (relation, column cluster, row cluster) and under
# "separate" cluster by cluster for the diagonal cells.
refDcCriterion <- function(M, clu, W, E, unitWeights, setSizes, K, diagonal,
                           weightClusterSize, dens) {
  n <- dim(M)[1]
  nRel <- dim(M)[3]
  bw <- bs <- array(0, c(K, K, nRel))
  dw <- ds <- matrix(0, K, nRel)
  for (r in seq_len(nRel)) {
    for (j in seq_len(n)) {
      for (i in seq_len(n)) {
        w <- W[i, j, r]
        if (w <= 0) next
        if (i == j && diagonal == "ignore") next
        e <- E[i, 1, r] * E[j, 2, r]
        if (i == j && diagonal == "separate") {
          dw[clu[i], r] <- dw[clu[i], r] + w * e
          ds[clu[i], r] <- ds[clu[i], r] + w * M[i, j, r]
          next
        }
        bw[clu[i], clu[j], r] <- bw[clu[i], clu[j], r] + w * e
        bs[clu[i], clu[j], r] <- bs[clu[i], clu[j], r] + w * M[i, j, r]
      }
    }
  }
  sets <- rep(seq_along(setSizes), setSizes)
  clusterSet <- sets[match(seq_len(K), clu)]
  logProportions <- log(tabulate(clu, K) / setSizes[clusterSet])
  total <- 0
  for (i in seq_len(n)) {
    total <- total + -(unitWeights[i] * logProportions[clu[i]]) * weightClusterSize
  }
  share <- function(weight, sum, mu) if (weight == 0) 0 else weight * mu - sum * log(mu)
  for (r in seq_len(nRel)) {
    for (b in seq_len(K)) {
      for (a in seq_len(K)) {
        total <- total + share(bw[a, b, r], bs[a, b, r], dens$IM[a, b, r])
      }
    }
  }
  if (diagonal == "separate") {
    for (r in seq_len(nRel)) {
      for (a in seq_len(K)) total <- total + share(dw[a, r], ds[a, r], dens$diagonal[a, r])
    }
  }
  total
}

# A network of counts with full mantissas (scaled so that no two costs of a
# pass come within rounding), exposures around 1 in its degree-corrected
# relations and 1 in the others, and cell weights of a kind.
dcProblem <- function(n, families, weights = "ones") {
  nRel <- length(families)
  M <- array(4 * fullPrecisionUniform(n * n * nRel) * (runif(n * n * nRel) < 0.6),
             c(n, n, nRel))
  E <- array(1, c(n, 2L, nRel))
  for (r in which(families == "dcpoisson")) E[, , r] <- runif(2 * n, 0.4, 1.8)
  W <- array(switch(weights,
                    ones = 1,
                    positive = runif(n * n * nRel, 0.2, 3),
                    # Unobserved cells (na = "absent") and other cells of weight 0.
                    absent = (runif(n * n * nRel) < 0.8) * runif(n * n * nRel, 0.5, 2)),
             c(n, n, nRel))
  list(M = M, W = W, E = E, families = families)
}

denseDcArgs <- function(p, clu, setSizes, diagonal, wcs = 1, eps = 1e-4) {
  list(M = p$M, clu = clu - 1L, weights = p$W, unitWeights = rep(1, dim(p$M)[1]),
       nClusters = max(clu), setSizes = as.integer(setSizes),
       weightClusterSize = wcs, diagonal = Tessarin:::routineDiagonal(diagonal),
       borderType = "none", bordersMatLower = NULL, bordersMatUpper = NULL,
       bordersSeperateLower = NULL, bordersSeperateUpper = NULL, regularize = FALSE,
       eps = eps, exposures = p$E, tieModel = p$families)
}

dcCases <- expand.grid(diagonal = c("same", "ignore", "separate"),
                       weights = c("ones", "positive", "absent"),
                       relations = c("dc", "dc+poisson"), stringsAsFactors = FALSE)

test_that("dense degree-corrected rates and criterion are those of the block form", {
  withr::local_seed(3101)
  for (k in seq_len(nrow(dcCases))) {
    case <- dcCases[k, ]
    info <- paste(unlist(case), collapse = ", ")
    families <- switch(case$relations, dc = "dcpoisson",
                       "dc+poisson" = c("dcpoisson", "poisson"))
    p <- dcProblem(9L, families, case$weights)
    setSizes <- c(5L, 4L)
    clu <- c(1L, 2L, 1L, 2L, 1L, 3L, 4L, 3L, 4L)
    args <- denseDcArgs(p, clu, setSizes, case$diagonal, wcs = 1.5)
    dens <- do.call(Tessarin:::.modelMeanByBlocksRoutine,
                    c(args[c("M", "clu")], list(nClu = c(2L, 2L)),
                      args[c("setSizes", "diagonal", "borderType", "bordersMatLower",
                             "bordersMatUpper", "bordersSeperateLower",
                             "bordersSeperateUpper", "regularize", "eps", "exposures",
                             "tieModel")]))
    ref <- refDcDensities(p$M, clu, p$E, 4L, case$diagonal, 1e-4)
    expect_identical(dens$meansByBlocs, ref$IM, info = info)
    expect_identical(dens$meansByCluDiag, ref$diagonal, info = info)
    got <- do.call(Tessarin:::.modelCritFunctionRoutine, args)
    expect_identical(got, refDcCriterion(p$M, clu, p$W, p$E, rep(1, 9), setSizes, 4L,
                                         case$diagonal, 1.5, ref), info = info)
    # The search without a pass reports the same criterion and rates.
    fit <- Tessarin:::.modelKmBlockRoutine(p$M, clu - 1L, p$W, rep(1, 9), setSizes,
                                           c(2L, 2L), args$diagonal, 1.5, "none", NULL,
                                           NULL, NULL, NULL, -1L, FALSE, 1e-4,
                                           exposures = p$E, tieModel = families)
    expect_identical(fit$bestCf, got, info = info)
    expect_identical(fit$IM, ref$IM, info = info)
  }
})

test_that("with every exposure 1 the degree-corrected model is the Poisson model", {
  withr::local_seed(3102)
  for (diagonal in c("same", "ignore", "separate")) {
    p <- dcProblem(10L, c("dcpoisson", "dcpoisson"), "positive")
    p$E[] <- 1
    start <- rep(1:3, length.out = 10L)
    args <- denseDcArgs(p, start, 10L, diagonal)
    poisson <- utils::modifyList(args, list(exposures = NULL, tieModel = "poisson"))
    expect_identical(do.call(Tessarin:::.modelCritFunctionRoutine, args),
                     do.call(Tessarin:::.modelCritFunctionRoutine, poisson),
                     info = diagonal)
    # The passes price a unit's diagonal cell from its block's totals, the
    # Poisson passes cell by cell: the searches are the same where the
    # diagonal is ignored.
    if (diagonal != "ignore") next
    search <- function(a) {
      Tessarin:::.searchBatchRoutine(a$M, cbind(a$clu), a$weights, a$unitWeights,
                                     a$setSizes, 3L, a$diagonal, 1, "none", NULL,
                                     NULL, NULL, NULL, 4L, FALSE, 1e-4,
                                     list(Tessarin:::streamSeeds(1L)[[1]]),
                                     exposures = a$exposures, tieModel = a$tieModel)
    }
    expect_identical(search(args), search(poisson))
    merge <- function(a) {
      Tessarin:::.mergeDownRoutine(a$M, rep(0:5, length.out = 10L), a$weights,
                                   a$unitWeights, a$setSizes, 6L, 2L, a$diagonal, 1,
                                   FALSE, 1e-4, exposures = a$exposures,
                                   tieModel = a$tieModel)
    }
    expect_identical(merge(args), merge(poisson))
  }
})

test_that("the exposures are checked and refused without a degree-corrected relation", {
  p <- dcProblem(4L, c("dcpoisson", "poisson"))
  clu <- c(1L, 1L, 2L, 2L)
  call <- function(exposures, tieModel = p$families, M = p$M) {
    args <- denseDcArgs(p, clu, 4L, "ignore")
    args$M <- M
    args$weights <- array(1, dim(M))
    args["exposures"] <- list(exposures)
    args$tieModel <- tieModel
    do.call(Tessarin:::.modelCritFunctionRoutine, args)
  }
  negative <- p$E
  negative[2, 1, 1] <- -1
  notOne <- p$E
  notOne[3, 2, 2] <- 2
  cases <- list(
    list(p$E, "poisson", p$M,
         "exposures are given, but tieModel \"poisson\" has none"),
    list(p$E[, , 1], p$families, p$M,
         "exposures must be a numeric array of 4 x 2 x 2 (units x out and in x relations)"),
    list(negative, p$families, p$M, "exposures of unit 2 in relation 1 are -1 and"),
    list(notOne, p$families, p$M,
         "exposures of unit 3 in relation 2 are 1 and 2; they must be finite"),
    list(p$E, p$families, p$M[, 1:3, , drop = FALSE],
         "exposures need a square network; M is 4 x 3")
  )
  for (case in cases) {
    expect_error(call(case[[1]], case[[2]], case[[3]]),
                 paste0("Invalid argument: ", case[[4]]), fixed = TRUE)
  }
  # Without exposures every cell is exposed 1.
  expect_identical(call(NULL, c("dcpoisson", "poisson")),
                   call(NULL, c("poisson", "poisson")))
})
