# The Poisson, Gaussian and degree-corrected Poisson families: what each
# answers the R layer, the names a user may give, the values each accepts,
# and the transforms that put valued relations on the routines' scale.

test_that("each family answers what the R layer asks of it", {
  fit <- list(sets = list(setSizes = c(a = 5L, b = 4L), twoMode = FALSE, directed = TRUE),
              k = c(a = 2L, b = 1L),
              unitParameters = list(list(out = c(0.5, 0.5, 1), `in` = c(1, 0.25, 0.75))))
  drawn <- function(f, ...) {
    set.seed(3)
    f(...)
  }
  means <- matrix(c(2, 0.5, 3, 4), 2)
  # nolint start
  cases <- list(
    list(poisson(), "poisson", c(0, Inf), "rates", drawn(stats::rpois, 5L, 2.5), 0L),
    list(gaussian(), "gaussian", c(-Inf, Inf), "means", drawn(stats::rnorm, 5L, 2.5, sqrt(4)), 1L),
    list(dcpoisson(), "dcpoisson", c(0, Inf), "rates", drawn(stats::rpois, 5L, 2.5), 2L * (9L - 3L))
  )
  # nolint end
  for (cs in cases) {
    family <- cs[[1]]
    expect_identical(family$name, cs[[2]])
    expect_identical(family$meanRange, cs[[3]])
    expect_identical(family$meanName, cs[[4]])
    expect_identical(drawn(family$draw, 5L, 2.5, 4), cs[[5]], label = cs[[2]])
    expect_identical(family$blockParameters, 1L)
    expect_identical(family$extraParameters(fit, 1L), cs[[6]], label = cs[[2]])
    expect_setequal(names(family), names(bernoulli()))
    expect_identical(family, familyConstructors()[[cs[[2]]]]())
  }
  # Block means are the expected values, but under degree correction a cell
  # is theta_i theta_j omega_ab.
  expect_identical(poisson()$expected(means, row(means), col(means), fit), means)
  expect_identical(dcpoisson()$expected(means, row(means), col(means), fit, 1L),
                   means * outer(c(0.5, 0.5), c(1, 0.25)))
  # A degree-corrected fit of an undirected relation or a two-mode one has
  # one direction per set.
  fit$sets$directed <- FALSE
  expect_identical(dcpoisson()$extraParameters(fit, 1L), 6L)
  fit$sets$twoMode <- TRUE
  expect_identical(dcpoisson()$extraParameters(fit, 1L), 6L)
  expect_output(print(poisson()), "Tie model: poisson (means in [0, Inf))", fixed = TRUE)
  expect_output(print(gaussian()), "Tie model: gaussian (means in (-Inf, Inf))", fixed = TRUE)
})

test_that("a family is named, given as an object, as stats' function or one per relation", {
  cases <- list(
    list("poisson", poisson()), list("Gaussian", gaussian()), list("DCPoisson", dcpoisson()),
    list(poisson(), poisson()), list(stats::poisson, poisson()),
    list(stats::poisson(), poisson()), list(stats::gaussian, gaussian()),
    list(stats::gaussian(link = "identity"), gaussian()),
    list(c("poisson", "poisson"), poisson()),
    list(list(stats::poisson(), "poisson"), poisson()),
    list(c("bernoulli", "gaussian"),
         structure(list(bernoulli(), gaussian()), class = "tessarinFamilyList"))
  )
  for (cs in cases) {
    expect_identical(resolveFamily(cs[[1]]), cs[[2]], label = deparse(cs[[1]])[1])
  }
  expect_identical(relationFamilies(poisson(), 2L), list(poisson(), poisson()))
  expect_identical(relationFamilies(resolveFamily(c("poisson", "gaussian")), 2L),
                   list(poisson(), gaussian()))
  expect_error(relationFamilies(resolveFamily(c("poisson", "gaussian")), 3L),
               "`family` must give one family for every relation or one per relation (3); found 2",
               fixed = TRUE)
  refused <- list(
    list(stats::poisson(link = "identity"),
         "found the \"poisson\" family of stats::glm() with link \"identity\", not \"log\""),
    list(stats::binomial(), "found the \"binomial\" family of stats::glm(), which is not a tie model"),
    list(c("poisson", "counts"), "`family[[2]]` must be one of"),
    list(list(), "`family` must name at least one family; found an empty list")
  )
  for (cs in refused) expect_error(resolveFamily(cs[[1]]), cs[[2]], fixed = TRUE)
})

test_that("each family refuses the values it cannot model, naming itself and the first bad cell", {
  counts <- matrix(0, 4, 4)
  counts[3, 4] <- -1
  counts[1, 2] <- 3.5
  withInf <- counts
  withInf[3, 4] <- Inf
  # nolint start
  cases <- list(
    list(counts, "poisson", "`network` must hold counts of at least 0 for family \"poisson\"; found -1 at network[3, 4, 1]. Negative values are no counts: family = \"gaussian\" fits real values"),
    list(counts, "dcpoisson", "`network` must hold counts of at least 0 for family \"dcpoisson\"; found -1 at network[3, 4, 1]"),
    list(withInf, "poisson", "`network` must hold counts of at least 0 for family \"poisson\"; found Inf at network[3, 4, 1]"),
    list(withInf, "gaussian", "`network` must hold finite tie values for family \"gaussian\"; found Inf at network[3, 4, 1]"),
    list(-abs(counts), "bernoulli", "found -3.5 at network[1, 2, 1]. Negative values have no meaning as ties: rescale the network to [0, 1], or fit them as real values with family = \"gaussian\""),
    list(abs(counts) * 2, "bernoulli", "found 7 at network[1, 2, 1]. The network holds counts: binarise it (network > 0) or rescale it to [0, 1] (network / max(network)) before fitting; or fit the counts as they are with family = \"poisson\""),
    list(abs(counts), "bernoulli", "found 3.5 at network[1, 2, 1]. The network holds weights above 1: binarise it (network > 0) or rescale it to [0, 1] (network / max(network)) before fitting; or fit the weights as they are with family = \"gaussian\"")
  )
  # nolint end
  for (cs in cases) {
    expect_error(blockCriterion(cs[[1]], c(1, 1, 2, 2), family = cs[[2]]), cs[[3]],
                 fixed = TRUE, label = cs[[3]])
  }
  # Counts, whole or not, and any finite value are accepted.
  expect_silent(readNetwork(abs(counts), family = poisson()))
  expect_silent(readNetwork(counts, family = gaussian()))
  # The sparse reading names the same cell.
  sparse <- Matrix::Matrix(counts, sparse = TRUE)
  expect_error(readNetwork(sparse, sparse = TRUE, family = poisson()),
               "found -1 at network[3, 4, 1]", fixed = TRUE)
  # Per relation: the second relation is a count relation and may hold 3.5,
  # the first a Bernoulli one may not.
  two <- array(c(diag(4) * 0, abs(counts)), c(4, 4, 2))
  expect_silent(readNetwork(two, family = resolveFamily(c("bernoulli", "poisson"))))
  expect_error(readNetwork(two, family = resolveFamily(c("poisson", "bernoulli"))),
               "found 3.5 at network[1, 2, 2]", fixed = TRUE)
})

test_that("counts are read as users hold them: arrays, sparse matrices, multigraphs, edge values", {
  skip_if_not_installed("igraph")
  skip_if_not_installed("network")
  m <- matrix(c(0, 2, 0, 1,
                2, 0, 3, 0,
                0, 3, 0, 1,
                1, 0, 1, 0), 4, byrow = TRUE)
  dimnames(m) <- list(letters[1:4], letters[1:4])
  dense <- function(x, ...) unname(readNetwork(x, family = poisson(), ...)$values[, , 1])
  expect_identical(dense(m), unname(m))
  expect_identical(dense(array(as.integer(m), c(4, 4))), unname(m))
  expect_identical(dense(Matrix::Matrix(m, sparse = TRUE)), unname(m))
  # A multigraph gives the number of edges between two vertices, no
  # simplify() needed; an edge attribute gives its values.
  edges <- which(upper.tri(m) & m > 0, arr.ind = TRUE)
  reps <- m[edges]
  multi <- igraph::make_graph(as.vector(t(edges[rep(seq_len(nrow(edges)), reps), ])),
                              n = 4, directed = FALSE)
  expect_identical(dense(multi), unname(m))
  weighted <- igraph::set_edge_attr(igraph::make_graph(as.vector(t(edges)), n = 4,
                                                       directed = FALSE),
                                    "count", value = reps)
  expect_identical(dense(weighted, attr = "count"), unname(m))
  net <- network::network(m, directed = FALSE, ignore.eval = FALSE, names.eval = "count")
  expect_identical(dense(net, attr = "count"), unname(m))
  # The sparse reading holds the same values.
  sparse <- readNetwork(multi, sparse = TRUE, family = poisson())$values[[1]]
  expect_identical(unname(as.matrix(sparse)), unname(m))
})

test_that("a Gaussian relation is divided by its standard deviation over its counted cells", {
  set.seed(11)
  x <- array(stats::rnorm(2 * 36, 5, 3), c(6, 6, 2))
  w <- array(stats::runif(2 * 36), c(6, 6, 2))
  settings <- modelSettings(family = c("gaussian", "bernoulli"), weights = w)
  x[, , 2] <- stats::runif(36)
  model <- prepareModel(x, settings)
  counted <- w[, , 1] > 0
  diag(counted) <- FALSE
  v <- x[, , 1][counted]
  wt <- w[, , 1][counted]
  m <- sum(wt * v) / sum(wt)
  s <- sqrt(sum(wt * (v - m)^2) / sum(wt))
  expect_equal(model$valued$scales[[1]], s, tolerance = 1e-14)
  expect_identical(model$valued$scales[[2]], 1)
  expect_identical(model$net$M[, , 1], x[, , 1] / model$valued$scales[[1]])
  expect_identical(model$net$M[, , 2], x[, , 2])
  # A constant relation keeps its scale: 1.
  expect_identical(relationScale(rep(2, 5), rep(1, 5)), 1)
  # Bounds are given on the network's scale and held on the routines'.
  model <- setModelK(prepareModel(x, modelSettings(family = "gaussian", borderType = "inside",
                                                   lower = 2)), 2L)
  expect_equal(model$bounds$lower[1, 1, ], unname(2 / model$valued$scales), tolerance = 1e-15)
})

test_that("a degree-corrected relation carries its units' exposures on either engine", {
  # The sparse routines that read exposures come with branch valued-sparse.
  skip_if_not("exposures" %in% names(formals(.sparseMeanByBlocksRoutine)),
              "the sparse routines do not read exposures")
  set.seed(12)
  x <- matrix(stats::rpois(49, 2), 7)
  x[7, ] <- 0
  for (engine in c("auto", "dense")) {
    for (directed in c(TRUE, FALSE)) {
      info <- paste(engine, directed)
      xs <- if (directed) x else x + t(x)
      model <- prepareModel(xs, modelSettings(family = "dcpoisson", setSizes = c(4, 3),
                                              directed = directed, engine = engine))
      expect_identical(model$engine, if (engine == "auto") "sparse" else "dense", info = info)
      a <- xs
      diag(a) <- 0
      out <- rowSums(a)
      inn <- if (directed) colSums(a) else out
      share <- function(d) {
        m <- c(rep(mean(d[1:4]), 4), rep(mean(d[5:7]), 3))
        ifelse(m > 0, d / m, 0)
      }
      e <- model$net$exposures
      expect_equal(e[, 1, 1], share(out), tolerance = 1e-14, info = info)
      expect_equal(e[, 2, 1], share(inn), tolerance = 1e-14, info = info)
      # The constants: log(x!) and x log(e_i e_j) of the counted cells, an
      # undirected pair once.
      cnt <- row(a) != col(a) & (directed | row(a) < col(a))
      ee <- outer(e[, 1, 1], e[, 2, 1])
      tie <- cnt & xs > 0
      expect_equal(model$valued$constants[, 1],
                   c(fit = 1, unit = 1) * (sum(lgamma(xs[cnt] + 1)) - sum((xs * log(ee))[tie])),
                   tolerance = 1e-12, info = info)
    }
  }
})

test_that("the degree-corrected model takes the dense engine for the options only it holds", {
  x <- matrix(stats::rpois(49, 2), 7)
  x[2, 3] <- NA
  engineOf <- function(...) prepareModel(x, modelSettings(family = "dcpoisson", ...))$engine
  expect_identical(engineOf(weights = matrix(2, 7, 7), na = "zero"), "dense")
  expect_identical(engineOf(na = "absent"), "dense")
  expect_identical(engineOf(diagonal = "separate", na = "zero"), "dense")
  expect_identical(engineOf(na = "zero"), "sparse")
  expect_error(engineOf(na = "absent", engine = "sparse"),
               "`na` cannot be used with engine = \"sparse\"", fixed = TRUE)
  # Cell weights of an undirected network: the degrees weigh each pair once.
  xs <- x
  xs[2, 3] <- 1
  xs <- xs + t(xs)
  w <- matrix(2, 7, 7)
  model <- prepareModel(xs, modelSettings(family = "dcpoisson", weights = w, directed = FALSE))
  d <- rowSums(2 * xs) - diag(2 * xs)
  expect_equal(model$net$exposures[, 1, 1], d / mean(d), tolerance = 1e-14)
})

test_that("eps follows the family: a floor of rates, unused for real values", {
  expect_identical(modelSettings(family = "poisson", eps = 3)$eps, 3)
  expect_identical(modelSettings(family = "gaussian", eps = -1)$eps, -1)
  expect_error(modelSettings(family = "poisson", eps = 0),
               "`eps` must be above 0 (the floor of a block rate); found 0", fixed = TRUE)
  expect_identical(modelSettings(family = "poisson", eps = 0, regularize = TRUE)$eps, 0)
  expect_error(modelSettings(family = c("poisson", "bernoulli"), eps = 0.7),
               "`eps` must lie strictly between 0 and 0.5", fixed = TRUE)
  # Regularised rates of a superblock of no counts are 0: refused; real
  # values are never refused.
  zero <- matrix(0, 4, 4)
  expect_error(prepareModel(zero, modelSettings(family = "poisson", regularize = TRUE)),
               "regularize = TRUE cannot be used", fixed = TRUE)
  expect_silent(prepareModel(zero, modelSettings(family = "gaussian", regularize = TRUE)))
})

test_that("simulateBlockmodel() draws each relation from its family", {
  dens <- array(c(3, 0.5, 0.5, 2, -1, 4, 4, 0), c(2, 2, 2))
  set.seed(9)
  sim <- simulateBlockmodel(clusterSizes = c(3, 2), densities = dens,
                            family = c("poisson", "gaussian"), variance = c(1, 0.25))
  set.seed(9)
  lab <- rep(1:2, c(3, 2))
  first <- matrix(stats::rpois(25, dens[lab, lab, 1]), 5)
  second <- matrix(stats::rnorm(25, dens[lab, lab, 2], 0.5), 5)
  diag(first) <- diag(second) <- 0
  expect_identical(unname(sim$network[, , 1]), first)
  expect_identical(unname(sim$network[, , 2]), second)
  # Bernoulli draws are today's.
  set.seed(9)
  now <- simulateBlockmodel(clusterSizes = c(3, 2), densities = dens[, , 1] / 4)
  set.seed(9)
  expect_identical(now, simulateBlockmodel(clusterSizes = c(3, 2), densities = dens[, , 1] / 4,
                                           family = "bernoulli"))
  expect_error(simulateBlockmodel(clusterSizes = c(3, 2), densities = dens, family = "poisson"),
               "`densities` must hold rates in [0, Inf); found -1", fixed = TRUE)
  expect_error(simulateBlockmodel(clusterSizes = c(3, 2), densities = dens,
                                  family = "gaussian", variance = c(1, 2, 3)),
               "`variance` must be one finite number of at least 0, or one per relation (2)",
               fixed = TRUE)
})

test_that("the family is an argument of every user function and a fit carries it", {
  for (f in list(kmBlock, blockCriterion, blockDensities, selectK, simulateBlockmodel)) {
    expect_identical(formals(f)$family, "bernoulli")
  }
  m <- tinyMatrix()
  fit <- kmBlock(m, 2, nStart = 2, family = "bernoulli")
  expect_identical(fitFamilies(fit), list(bernoulli()))
  expect_identical(fit$variances, c(R1 = NA_real_))
  expect_null(fit$unitParameters)
  expect_identical(blockCriterion(m, fit), fit$criterion)
})
