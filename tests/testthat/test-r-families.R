# The family object of a tie model answers what the R layer used to write
# out for 0/1 ties: each of its functions must give what that code gave.

test_that("the Bernoulli family gives what the code written for 0/1 ties gave", {
  family <- bernoulli()
  means <- matrix(c(0.2, NA, 1, 0, 0.75, 1e-4), 2)
  p <- c(0, 0.3, 1, 0.999, 1e-9, 0.5)
  draw <- function(f) withr::with_seed(9, f())
  cases <- list(
    list("name", family$name, "bernoulli"),
    list("mean range", family$meanRange, c(0, 1)),
    list("range as written", rangeText(family$meanRange), "[0, 1]"),
    list("draws", draw(function() family$draw(6L, p)),
         draw(function() stats::rbinom(6L, 1L, p))),
    list("draws of a matrix of means", draw(function() family$draw(4L, means[, 2:3])),
         draw(function() stats::rbinom(4L, 1L, means[, 2:3]))),
    list("expected values of cells", family$expected(means, row(means), col(means), NULL),
         means),
    list("parameters of a block", family$blockParameters, 1L),
    list("parameters beyond the blocks", family$extraParameters(NULL), 0L),
    list("log-likelihood constant", family$logLikConstant(NULL, unitScale = FALSE), 0),
    list("unit-scale constant", family$logLikConstant(NULL, unitScale = TRUE), 0),
    list("accepted ties", family$checkTies(array(c(0, 0.5, 1, NA), c(2, 2, 1)), denseStorage),
         TRUE),
    list("accepted sparse ties",
         family$checkTies(list(Matrix::sparseMatrix(1:2, 2:1, x = c(1, 0.25))), sparseStorage),
         TRUE)
  )
  for (cs in cases) expect_identical(cs[[2]], cs[[3]], label = cs[[1]])
  expect_identical(bernoulli(), bernoulli())
  expect_output(print(family), "Tie model: bernoulli (means in [0, 1])", fixed = TRUE)
})

test_that("the Bernoulli family refuses tie values outside [0, 1] with today's advice", {
  family <- bernoulli()
  counts <- array(c(0, 2, 1, 0), c(2, 2, 1))
  advice <- "binarise it (network > 0) or rescale it to [0, 1] (network / max(network)) before fitting"
  # nolint start
  refused <- list(
    list(counts, paste0("`network` must hold tie values in [0, 1] (tie probabilities); found 2 at network[2, 1, 1]. The network holds counts: ", advice)),
    list(counts * 0.75, paste0("found 1.5 at network[2, 1, 1]. The network holds weights above 1: ", advice)),
    list(-counts, "found -2 at network[2, 1, 1]. Negative values have no meaning as ties: rescale the network to [0, 1]"),
    list(array(c(NA, 0.5, 3, 1), c(2, 2, 1)), "found 3 at network[1, 2, 1]"),
    list(counts, paste0("The network holds counts: ", advice, "; for a graph, `attr` names the edge attribute read as the tie value (NULL: 1 per edge, so that only multiple edges give counts: igraph::simplify() merges them)"))
  )
  # nolint end
  for (i in seq_along(refused)) {
    cs <- refused[[i]]
    expect_error(family$checkTies(cs[[1]], denseStorage, fromGraph = i == length(refused)),
                 cs[[2]], fixed = TRUE, label = cs[[2]])
  }
  # The sparse relations give the same first cell and message.
  sparse <- list(Matrix::sparseMatrix(c(1, 2, 1), c(1, 1, 2), x = c(0.5, 7, -1), dims = c(2, 2)))
  expect_error(family$checkTies(sparse, sparseStorage),
               "found 7 at network[2, 1, 1]. Negative values", fixed = TRUE)
})

test_that("bounds are held inside the family's range as they were inside [0, 1]", {
  b <- array(c(0, 0.3, 1, NA, -Inf, Inf, 1e-9, 0.99999), c(2, 2, 2))
  got <- prepareBounds("inside", lower = b, upper = NULL, diagonalLower = NULL,
                       diagonalUpper = NULL, diagonal = "separate", nClusters = 2L,
                       nRel = 2L, margin = 1e-4, meanRange = bernoulli()$meanRange)
  held <- b
  held[is.na(held)] <- -Inf
  fin <- is.finite(held)
  held[fin] <- pmin(pmax(held[fin], 1e-4), 1 - 1e-4)
  expect_identical(got$lower, held)
  expect_identical(got$diagonalLower, matrix(1e-4, 2, 2))
  expect_identical(got$diagonalUpper, matrix(1 - 1e-4, 2, 2))
  expect_error(prepareBounds("inside", lower = 1.5, upper = NULL, diagonalLower = NULL,
                             diagonalUpper = NULL, diagonal = "ignore", nClusters = 2L,
                             nRel = 1L, margin = 1e-4, meanRange = c(0, 1)),
               "`lower` must hold densities in [0, 1] (NA for no bound); found 1.5", fixed = TRUE)
})

test_that("a family is given by name, by its function or as its object", {
  for (given in list("bernoulli", "Bernoulli", "BERNOULLI", bernoulli, bernoulli())) {
    expect_identical(resolveFamily(given), bernoulli(), label = deparse(given)[1])
  }
  expect_identical(modelSettings()$family, bernoulli())
  expect_identical(modelSettings(family = bernoulli)$family, bernoulli())
})

test_that("anything else given as a family is refused, naming `family`", {
  expected <- paste0("`family` must be one of \"bernoulli\", \"poisson\", \"gaussian\", ",
                     "\"dcpoisson\" (a name, the function or its object, such as ",
                     "bernoulli()); found ")
  incomplete <- bernoulli()
  incomplete$draw <- NULL
  # nolint start
  cases <- list(
    list("counts", "\"counts\""),
    list(NA_character_, "\"NA\""),
    list(NULL, "NULL"),
    list(1, "1"),
    list(list(name = "bernoulli"), "list(name = \"bernoulli\")"),
    list(stats::binomial(), "the \"binomial\" family of stats::glm(), which is not a tie model"),
    list(stats::binomial, "a function that makes none of them"),
    list(function() bernoulli(), "a function that makes none of them"),
    list(structure(list(name = "poisson"), class = "tessarinFamily"), "a \"tessarinFamily\" object that none of them makes"),
    list(structure(1, class = "tessarinFamily"), "a \"tessarinFamily\" object that none of them makes"),
    list(incomplete, "a \"tessarinFamily\" object that none of them makes")
  )
  # nolint end
  for (cs in cases) {
    expect_error(resolveFamily(cs[[1]]), paste0(expected, cs[[2]]), fixed = TRUE,
                 label = cs[[2]])
  }
  expect_error(modelSettings(family = "counts"), paste0(expected, "\"counts\""), fixed = TRUE)
  # One family per relation: each is checked, and named by its place.
  expect_error(modelSettings(family = c("bernoulli", "counts")),
               sub("`family`", "`family[[2]]`", paste0(expected, "\"counts\""), fixed = TRUE),
               fixed = TRUE)
})
