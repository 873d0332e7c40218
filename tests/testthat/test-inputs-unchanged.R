# No routine and no exported function writes into its arguments. A double
# array and an integer vector reach the compiled code without a copy, so a
# write there would change the caller's own object; the calls below pass
# exactly such objects, and also stop some calls halfway, after the core has
# read (and could have scribbled on) part of its input.

deepCopy <- function(x) unserialize(serialize(x, NULL))

# Calls fun with args, checks the outcome kind, and checks that every argument
# is identical() to a copy taken before the call.
expectArgsUnchanged <- function(fun, args, outcome, label) {
  before <- deepCopy(args)
  result <- tryCatch(list(kind = "value", value = do.call(fun, args)),
                     error = function(e) list(kind = "error", message = conditionMessage(e)))
  expect_identical(result$kind, outcome,
                   label = paste0(label, " outcome (", result$message, ")"))
  for (name in names(args)) {
    expect_identical(args[[name]], before[[name]], label = paste0(label, ": ", name))
  }
  invisible(result)
}

# Two sets of 4 and 3 units, two clusters each, two relations, and bounds
# for every block and diagonal density.
unchangedFixture <- function() {
  set.seed(20)
  n <- 7L
  R <- 2L
  K <- 4L
  list(
    M = array(as.double(stats::runif(n * n * R) < 0.4), c(n, n, R)),
    clu = c(0L, 1L, 0L, 1L, 2L, 3L, 3L),
    weights = array(stats::runif(n * n * R, 0.5, 1.5), c(n, n, R)),
    unitWeights = stats::runif(n, 0.5, 1.5),
    setSizes = c(4L, 3L),
    nClu = c(2L, 2L),
    nClusters = K,
    bordersMatLower = array(0.2, c(K, K, R)),
    bordersMatUpper = array(0.7, c(K, K, R)),
    bordersSeperateLower = matrix(0.1, K, R),
    bordersSeperateUpper = matrix(0.8, K, R)
  )
}

# The fixture's arguments for a routine, separate diagonal densities held
# inside their bounds and up to five passes of the search, with changes.
unchangedArgs <- function(routine, fx, ...) {
  held <- c(fx, list(diagonal = "seperate", borderType = "inside",
                     maxNoImprove = 5L))
  routineArgs(routine, held, ...)
}

test_that("the routines leave shared double arrays and integer vectors untouched", {
  fx <- unchangedFixture()
  strayClu <- fx$clu
  strayClu[7] <- 4L
  cases <- list(
    # routine, label, changes, outcome
    list("meanByBlocks", "valid, separate diagonal and bounds", list(), "value"),
    list("meanByBlocks", "valid, regularised, same diagonal",
         list(diagonal = "same", borderType = "none", regularize = TRUE), "value"),
    list("meanByBlocks", "last unit out of range", list(clu = strayClu), "error"),
    list("meanByBlocks", "second set runs past M", list(setSizes = c(4L, 9L)), "error"),
    list("meanByBlocks", "bound cube too small",
         list(bordersMatUpper = array(0.7, c(2, 2, 2))), "error"),
    list("kmBlock", "valid, several passes", list(), "value"),
    list("kmBlock", "valid, outside bounds, ignore diagonal",
         list(diagonal = "ignore", borderType = "outside", maxNoImprove = 20L), "value"),
    list("kmBlock", "valid, NA maxNoImprove", list(maxNoImprove = NA_integer_), "value"),
    list("kmBlock", "last unit out of range", list(clu = strayClu), "error"),
    list("kmBlock", "separate bound too small",
         list(bordersSeperateUpper = matrix(0.8, 1, 2)), "error"),
    list("kmBlock", "weights smaller than M",
         list(weights = fx$weights[1:3, 1:3, , drop = FALSE]), "error"),
    list("critFunction", "valid", list(), "value"),
    list("critFunction", "valid, unused clusters",
         list(nClusters = 9L, borderType = "none"), "value"),
    list("critFunction", "last unit out of range", list(clu = strayClu), "error"),
    list("critFunction", "set sizes cover too few units", list(setSizes = c(2L, 2L)), "error"),
    list("critFunction", "missing upper separate bound",
         list(bordersSeperateUpper = NULL), "error")
  )
  for (case in cases) {
    args <- do.call(unchangedArgs, c(list(case[[1]], fx), case[[3]]))
    expectArgsUnchanged(routineWrappers[[case[[1]]]], args, case[[4]],
                        paste(case[[1]], "-", case[[2]]))
  }
})

test_that("kmBlock improves its own copy of a shared integer partition", {
  fx <- unchangedFixture()
  start <- fx$clu
  startCopy <- deepCopy(start)
  set.seed(3)
  fit <- do.call(Tessarin:::.kmBlockRoutine,
                 routineArgs("kmBlock", fx, clu = start, diagonal = "same",
                             borderType = "none", maxNoImprove = 10L))
  expect_identical(start, startCopy)
  # A double partition is converted; the caller's double vector is unchanged too.
  startDouble <- as.double(fx$clu)
  do.call(Tessarin:::.kmBlockRoutine,
          unchangedArgs("kmBlock", fx, clu = startDouble, maxNoImprove = 3L))
  expect_identical(startDouble, as.double(startCopy))
  expect_type(fit$bestClu, "integer")
})

test_that("the exported functions leave their arguments untouched", {
  fx <- unchangedFixture()
  network <- fx$M
  k <- c(first = 2L, second = 2L)
  setSizes <- c(first = 4L, second = 3L)
  partition <- fx$clu + 1L
  lower <- array(0.05, c(4, 4, 2))
  upper <- array(0.95, c(4, 4, 2))
  cases <- list(
    list("kmBlock", list(network = network, k = k, setSizes = setSizes, nStart = 2L,
                         start = partition, weights = fx$weights,
                         unitWeights = fx$unitWeights), "value"),
    list("kmBlock", list(network = network, k = k, setSizes = setSizes, nStart = 2L,
                         diagonal = "separate", borderType = "inside", lower = lower,
                         upper = upper), "value"),
    list("kmBlock", list(network = network, k = k, setSizes = setSizes, nStart = 1L,
                         borderType = "inside", lower = array(0.05, c(3, 3, 2))), "error"),
    list("kmBlock", list(network = network, k = c(5L, 1L), setSizes = setSizes), "error"),
    list("blockCriterion", list(network = network, partition = partition, k = k,
                                setSizes = setSizes, weights = fx$weights), "value"),
    list("blockCriterion", list(network = network, partition = partition + 10L,
                                setSizes = setSizes), "error"),
    list("blockDensities", list(network = network, partition = partition, k = k,
                                setSizes = setSizes, diagonal = "separate"), "value"),
    list("blockDensities", list(network = network, partition = partition[-1],
                                setSizes = setSizes), "error"),
    list("selectK", list(network = network, kGrid = 1:2, nStart = 1L), "value"),
    list("kmControl", list(informedShare = 0.25, kmeansIterMax = 5L), "value"),
    list("kmControl", list(informedShare = 2), "error"),
    list("simulateBlockmodel", list(clusterSizes = c(3L, 2L),
                                    densities = matrix(c(0.9, 0.1, 0.2, 0.8), 2)), "value"),
    list("simulateBlockmodel", list(clusterSizes = c(3L, 2L),
                                    densities = matrix(c(0.9, 0.1, 0.2, 1.8), 2)), "error")
  )
  for (case in cases) {
    fun <- getExportedValue("Tessarin", case[[1]])
    expectArgsUnchanged(fun, case[[2]], case[[3]], case[[1]])
  }
})

test_that("the methods of a fit leave the fit untouched", {
  fx <- unchangedFixture()
  set.seed(5)
  fit <- Tessarin::kmBlock(fx$M, k = c(2L, 2L), setSizes = fx$setSizes, nStart = 2L,
                           diagonal = "separate")
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off(), add = TRUE)
  calls <- list(
    list("print", function(x) utils::capture.output(print(x))),
    list("summary", function(x) utils::capture.output(print(summary(x)))),
    list("fitted", function(x) stats::fitted(x)),
    list("logLik", function(x) stats::logLik(x)),
    list("simulate", function(x) stats::simulate(x, nsim = 2, seed = 1)),
    list("plot", function(x) plot(x, network = fx$M))
  )
  for (call in calls) {
    expectArgsUnchanged(call[[2]], list(x = fit), "value", call[[1]])
  }
  selection <- Tessarin::selectK(fx$M, kGrid = 1:2, nStart = 1L)
  expectArgsUnchanged(Tessarin::bestFit, list(x = selection), "value", "bestFit")
  expectArgsUnchanged(function(x) utils::capture.output(print(x)), list(x = selection),
                      "value", "print of a selection")
})
