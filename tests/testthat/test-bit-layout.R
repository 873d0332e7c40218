# Networks of 0/1 ties and 0/1 cell weights run the search over a bit layout:
# block sums from counts of bits, candidate totals from counts, the criterion
# known to within a radius until a comparison needs it exactly. The search
# also stops once a pass changes nothing and draws nothing. Each must give
# what the plain-R reference gives, draw for draw.

# Cell weights of 0 and 1: all counted, a random share left out, or the
# two-mode pattern (only cells from the first set to the second).
binaryWeights <- function(dims, setSizes, kind) {
  switch(kind,
    ones = array(1, dims),
    holes = array(as.double(runif(prod(dims)) > 0.3), dims),
    twoMode = {
      sets <- rep(seq_along(setSizes), setSizes)
      w <- array(0, dims)
      for (r in seq_len(dims[3])) w[, , r] <- outer(sets, sets, "<") + 0
      w
    })
}

bitArgs <- function(problem, options, weightKind, maxNoImprove) {
  dims <- dim(problem$M)
  setSizes <- problem$setSizes
  if (weightKind == "twoMode" && length(setSizes) < 2L) weightKind <- "holes"
  list(M = problem$M, clu = problem$clu,
       weights = binaryWeights(dims, setSizes, weightKind),
       unitWeights = problem$unitWeights, setSizes = setSizes, nClu = problem$nClu,
       diagonal = options$diagonal, weightClusterSize = pickOne(c(0, 1, 2.5)),
       borderType = options$borderType, bordersMatLower = problem$bordersMatLower,
       bordersMatUpper = problem$bordersMatUpper,
       bordersSeperateLower = problem$bordersSeperateLower,
       bordersSeperateUpper = problem$bordersSeperateUpper,
       maxNoImprove = maxNoImprove, regularize = options$regularize,
       eps = pickOne(c(0.01, 1e-4)))
}

test_that("the search over the bit layout equals the reference for every option", {
  withr::local_seed(20301)
  grid <- optionGrid(weightKind = c("ones", "holes", "twoMode"))
  for (row in seq_len(nrow(grid))) {
    problem <- randomProblem(kind = pickOne(c("binary", "sparse", "planted")),
                             unitWeightKind = pickOne(c("ones", "positive")),
                             boundPairKinds = c("ordered", "ordered", "equal",
                                                "openLow", "openHigh"))
    args <- bitArgs(problem, grid[row, ], grid$weightKind[row], pickOne(0:3))
    expectSearchLikeReference(args, paste(grid[row, ], collapse = " "))
  }
})

test_that("twin clusters, whose criteria tie exactly, decide comparisons by the exact sums", {
  withr::local_seed(20302)
  draws <- 0L
  for (case in 1:24) {
    problem <- twinProblem(nSets = pickOne(1:2), nRel = pickOne(1:2),
                           weightKind = "ones", split = pickOne(2:3),
                           contiguous = case %% 2 == 0)
    args <- bitArgs(problem, list(diagonal = pickOne(c("same", "ignore", "seperate")),
                                  borderType = "none", regularize = FALSE),
                    "ones", pickOne(1:4))
    reference <- expectSearchLikeReference(args, paste("twins", case))
    draws <- draws + reference$draws
  }
  expect_gt(draws, 0L)
})

test_that("a search that settles stops early with the result of all its passes", {
  withr::local_seed(20303)
  for (case in 1:6) {
    problem <- randomProblem(kind = pickOne(c("binary", "planted")), sizes = 4:8,
                             unitWeightKind = "ones")
    weightKind <- pickOne(c("ones", "holes"))
    # The reference runs every one of the passes; the compiled search stops
    # when a pass changes nothing and draws nothing.
    args <- bitArgs(problem, list(diagonal = "ignore", borderType = "none",
                                  regularize = FALSE), weightKind, 150L)
    elapsed <- system.time(expectSearchLikeReference(args, paste("settles", case)))
    expect_lt(elapsed[["elapsed"]], 60)
  }
  # A network of weighted (not 0/1) cells takes the dense fast path, which
  # stops early too.
  problem <- randomProblem(kind = "planted", sizes = 4:8, weightKind = "positive")
  problem$maxNoImprove <- 150L
  problem$diagonal <- "same"
  problem$weightClusterSize <- 1
  problem$borderType <- "none"
  problem$regularize <- FALSE
  problem$eps <- 0.01
  expectSearchLikeReference(problem[c("M", "clu", "weights", "unitWeights", "setSizes",
                                      "nClu", "diagonal", "weightClusterSize",
                                      "borderType", "bordersMatLower", "bordersMatUpper",
                                      "bordersSeperateLower", "bordersSeperateUpper",
                                      "maxNoImprove", "regularize", "eps")],
                            "dense settles")
})

test_that("the criterion of a partition without passes equals the reference over the bit layout", {
  withr::local_seed(20304)
  grid <- optionGrid(weightKind = c("ones", "holes"))
  for (row in seq_len(nrow(grid))) {
    problem <- randomProblem(kind = pickOne(c("binary", "planted")), fill = FALSE)
    args <- bitArgs(problem, grid[row, ], grid$weightKind[row], -1L)
    expectSearchLikeReference(args, paste("scoring", paste(grid[row, ], collapse = " ")))
  }
})
