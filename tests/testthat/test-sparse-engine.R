# The R functions on the sparse engine: every input form reaches it, the
# fits, criteria and densities agree with the dense engine's, the engine is
# chosen and recorded as documented, and options it cannot serve are refused
# before any work.

sparseForms <- function() {
  one <- plantedOneMode()$network
  two <- plantedTwoMode()$network
  linked <- plantedLinkedSets()$network
  withNA <- one
  withNA[cbind(c(1, 4, 9), c(2, 7, 3))] <- NA
  named <- one
  dimnames(named) <- list(paste0("u", 1:15), paste0("u", 1:15))
  shuffled <- c(15:9, 1:8)
  forms <- list(
    list(name = "one-mode Matrix", network = Matrix::Matrix(one, sparse = TRUE),
         dense = one, k = 3),
    list(name = "list of two-mode Matrices",
         network = lapply(list(likes = 1, buys = 2), function(r) {
           Matrix::Matrix(two[, , r], sparse = TRUE)
         }),
         dense = two, k = c(2, 2)),
    list(name = "linked sets", network = Matrix::Matrix(linked, sparse = TRUE),
         dense = linked, k = c(2, 2), setSizes = c(10, 8)),
    list(name = "undirected", network = Matrix::Matrix(pmax(one, t(one)), sparse = TRUE),
         dense = pmax(one, t(one)), k = 3),
    list(name = "dense array", network = two, dense = two, k = c(2, 2)),
    list(name = "missing ties read as 0", network = Matrix::Matrix(withNA, sparse = TRUE),
         dense = withNA, k = 3, na = "zero"),
    list(name = "relations in other unit orders",
         network = list(a = Matrix::Matrix(named, sparse = TRUE),
                        b = Matrix::Matrix(t(named)[shuffled, shuffled], sparse = TRUE)),
         dense = list(a = named, b = t(named)[shuffled, shuffled]), k = 3)
  )
  if (requireNamespace("igraph", quietly = TRUE)) {
    g <- igraph::graph_from_adjacency_matrix(one, mode = "directed")
    forms[[length(forms) + 1L]] <- list(name = "igraph", network = g, dense = one, k = 3)
    both <- pmax(one, t(one))
    g <- igraph::graph_from_adjacency_matrix(both, mode = "undirected")
    forms[[length(forms) + 1L]] <- list(name = "undirected igraph", network = g,
                                        dense = both, k = 3)
  }
  if (requireNamespace("network", quietly = TRUE)) {
    nw <- network::network(one, directed = TRUE)
    forms[[length(forms) + 1L]] <- list(name = "network", network = nw,
                                        dense = one, k = 3)
  }
  forms
}

test_that("every input form fits on the sparse engine as on the dense one", {
  skip_if_not_installed("Matrix")
  for (form in sparseForms()) {
    na <- if (is.null(form[["na"]])) "fail" else form[["na"]]
    args <- list(k = form$k, nStart = 4L, setSizes = form$setSizes, na = na)
    sparseFit <- withr::with_seed(7, do.call(kmBlock, c(list(form$network), args,
                                                        engine = "sparse")))
    denseFit <- withr::with_seed(7, do.call(kmBlock, c(list(form$dense), args)))
    expect_identical(sparseFit$engine, "sparse", info = form$name)
    expect_identical(denseFit$engine, "dense", info = form$name)
    expect_identical(unname(sparseFit$partition), unname(denseFit$partition),
                     info = form$name)
    expect_equal(sparseFit$criterion, denseFit$criterion, tolerance = 1e-9,
                 info = form$name)
    expect_equal(sparseFit$IM, denseFit$IM, tolerance = 1e-12, info = form$name,
                 ignore_attr = TRUE)
    expect_identical(sparseFit$counted, denseFit$counted, info = form$name)
    expect_identical(sparseFit$sets, denseFit$sets, info = form$name)
    expect_equal(sparseFit$unitCriterion, denseFit$unitCriterion, tolerance = 1e-9,
                 info = form$name)
  }
})

test_that("scoring a partition agrees between the engines, with the fit's settings", {
  skip_if_not_installed("Matrix")
  withr::local_seed(1420)
  cases <- expand.grid(diagonal = c("same", "ignore"), regularize = c(FALSE, TRUE),
                       weightClusterSize = c(0, 1.5), stringsAsFactors = FALSE)
  for (form in sparseForms()[1:3]) {
    for (i in seq_len(nrow(cases))) {
      opts <- c(as.list(cases[i, ]), list(setSizes = form$setSizes))
      k <- rep_len(form$k, if (is.null(form$setSizes)) length(form$k) else 2L)
      fit <- withr::with_seed(i, do.call(kmBlock, c(list(form$dense, k = form$k,
                                                         nStart = 2L), opts)))
      info <- paste(form$name, "case", i)
      sparseCf <- blockCriterion(form$network, fit, engine = "sparse")
      expect_equal(sparseCf, fit$criterion, tolerance = 1e-9, info = info)
      scrambled <- fit$clusters
      scrambled[[1]] <- sample(scrambled[[1]])
      expect_equal(do.call(blockCriterion, c(list(form$network, scrambled), opts,
                                             engine = "sparse")),
                   do.call(blockCriterion, c(list(form$dense, scrambled), opts)),
                   tolerance = 1e-9, info = info)
      expect_equal(do.call(blockDensities, c(list(form$network, scrambled),
                                             opts[c("diagonal", "regularize", "setSizes")],
                                             engine = "sparse")),
                   do.call(blockDensities, c(list(form$dense, scrambled),
                                             opts[c("diagonal", "regularize", "setSizes")])),
                   tolerance = 1e-12, info = info)
    }
  }
})

test_that("engine = \"auto\" takes the sparse engine for large sparse inputs only", {
  skip_if_not_installed("Matrix")
  n <- 6000L
  ring <- Matrix::sparseMatrix(i = seq_len(n), j = c(2:n, 1L), x = 1, dims = c(n, n))
  quick <- kmControl(nFresh = 0L, nPerturb = 0L, nSplitMerge = 0L, nCross = 0L,
                     maxBytes = 1e6)
  large <- withr::with_seed(1, kmBlock(ring, 2, nStart = 1L, control = quick))
  expect_identical(large$engine, "sparse")
  expect_output(print(large), "Engine: sparse", fixed = TRUE)
  # Below the size, and with options the sparse engine lacks, auto is dense.
  small <- withr::with_seed(1, kmBlock(ring[1:60, 1:60], 2, nStart = 1L))
  expect_identical(small$engine, "dense")
  expect_false(any(grepl("Engine", capture.output(print(small)))))
  expect_error(kmBlock(ring, 2, diagonal = "separate", control = quick),
               "`network` is too large", fixed = TRUE)
  # The dense size limit does not apply to the sparse engine.
  expect_identical(blockCriterion(ring, rep(1:2, each = n / 2), engine = "sparse"),
                   blockCriterion(ring, rep(1:2, each = n / 2)))
})

test_that("engine = \"auto\" sends sparse 0/1 networks of a few hundred units to the sparse engine", {
  # The rule, at its edges: units, mean density, and whether a large input
  # is in a sparse form.
  rules <- list(
    list(units = 499, density = 0.001, sparseForm = FALSE, sparse = FALSE),
    list(units = 500, density = sparseAutoDensity, sparseForm = FALSE, sparse = TRUE),
    list(units = 500, density = sparseAutoDensity * 1.01, sparseForm = TRUE, sparse = FALSE),
    list(units = 1e5, density = NA, sparseForm = FALSE, sparse = FALSE),
    list(units = sparseAutoUnits - 1, density = 0.5, sparseForm = TRUE, sparse = FALSE),
    list(units = sparseAutoUnits, density = 0.5, sparseForm = TRUE, sparse = TRUE),
    list(units = sparseAutoUnits, density = 0.5, sparseForm = FALSE, sparse = FALSE))
  for (r in rules) {
    expect_identical(sparseIsFaster(r$units, r$density, r$sparseForm), r$sparse,
                     info = paste(r$units, r$density, r$sparseForm))
  }

  # The density of every input form, counted without reading the network:
  # 5 ties among 6 units, a pair of an undirected graph and a tie of a
  # two-mode incidence (as the square layout holds it) counted twice.
  m <- matrix(0, 6, 6)
  m[cbind(c(1, 2, 3, 4, 5), c(2, 3, 4, 5, 6))] <- 1
  withNA <- m
  withNA[6, 1] <- NA
  incidence <- matrix(c(1, 0, 1, 0, 0, 1), 2, 3)
  forms <- list(
    list("matrix", m, 5 / 36), list("matrix with NA", withNA, 5 / 36),
    list("data frame", as.data.frame(m), 5 / 36),
    list("array of two relations", array(c(m, t(m) * 0), c(6, 6, 2)), 5 / 72),
    list("list of relations", list(m, t(m)), 10 / 72),
    list("dgCMatrix", Matrix::Matrix(m, sparse = TRUE), 5 / 36),
    list("symmetric dsCMatrix", Matrix::Matrix(m + t(m), sparse = TRUE), 10 / 36),
    list("two-mode incidence", incidence, 6 / 25),
    list("two-mode Matrix", Matrix::Matrix(incidence, sparse = TRUE), 6 / 25))
  if (requireNamespace("igraph", quietly = TRUE)) {
    forms <- c(forms, list(
      list("directed igraph", igraph::graph_from_adjacency_matrix(m), 5 / 36),
      list("undirected igraph", igraph::graph_from_adjacency_matrix(m, mode = "max"), 10 / 36)))
  }
  if (requireNamespace("network", quietly = TRUE)) {
    forms <- c(forms, list(
      list("undirected network", network::network(m + t(m), directed = FALSE), 10 / 36)))
  }
  for (f in forms) {
    expect_equal(inputDensity(f[[2]], inputSize(f[[2]])), f[[3]], info = f[[1]])
  }
  expect_identical(inputDensity("not a network", c(units = 600, relations = 1)), NA_real_)
  # A square incidence read as two-mode holds both sets: 2 x 2 units, each
  # tie in both directions.
  square <- diag(2)
  expect_identical(inputSize(square, twoMode = TRUE), c(units = 4, relations = 1))
  expect_equal(inputDensity(square, inputSize(square, TRUE), twoMode = TRUE), 4 / 16)

  # The engine chosen for each input: a ring of 600 units, in every form,
  # and with the options only the dense engine holds.
  n <- 600L
  ring <- matrix(0, n, n)
  ring[cbind(seq_len(n), c(2:n, 1L))] <- 1
  crowded <- ring
  crowded[cbind(rep(1:60, each = n), rep(seq_len(n), 60))] <- 1
  engineOf <- function(network, ...) {
    as.vector(chooseEngine(network, modelSettings(...)))
  }
  cases <- list(
    list("dense matrix", ring, list(), "sparse"),
    list("array", array(ring, c(n, n, 1)), list(), "sparse"),
    list("list of matrices", list(ring, t(ring)), list(), "sparse"),
    list("dgCMatrix", Matrix::Matrix(ring, sparse = TRUE), list(), "sparse"),
    list("small matrix", ring[1:60, 1:60], list(), "dense"),
    list("dense network", crowded, list(), "dense"),
    list("cell weights", ring, list(weights = ring + 1), "dense"),
    list("na = absent", ring, list(na = "absent"), "dense"),
    list("diagonal = separate", ring, list(diagonal = "separate"), "dense"),
    list("engine = dense", ring, list(engine = "dense"), "dense"),
    list("na = zero", ring, list(na = "zero"), "sparse"),
    list("undirected", ring + t(ring), list(directed = FALSE), "sparse"),
    # 300 + 300 units once read as two-mode.
    list("square incidence", ring[1:300, 1:300], list(), "dense"),
    list("square incidence, twoMode", ring[1:300, 1:300], list(twoMode = TRUE), "sparse"))
  if (requireNamespace("igraph", quietly = TRUE)) {
    cases <- c(cases, list(list("igraph", igraph::graph_from_adjacency_matrix(ring), list(),
                                "sparse")))
  }
  for (case in cases) {
    expect_identical(do.call(engineOf, c(list(case[[2]]), case[[3]])), case[[4]], info = case[[1]])
  }
  # Under the size of a large sparse input, no option needs to be explained.
  expect_null(attr(chooseEngine(ring, modelSettings(weights = ring + 1)), "reason"))
})

test_that("a dense matrix and its sparse form give the same fit under engine = \"auto\"", {
  skip_if_not_installed("Matrix")
  # Three clusters of 200 units, about 6 ties a unit, 5 of them inside.
  n <- 600L
  cl <- rep(1:3, each = 200)
  x <- withr::with_seed(7, {
    p <- ifelse(outer(cl, cl, "=="), 0.025, 0.0025)
    matrix(rbinom(n * n, 1, p), n)
  })
  diag(x) <- 0
  quick <- kmControl(maxStarts = 3L)
  dense <- withr::with_seed(3, kmBlock(x, 3, control = quick))
  sparse <- withr::with_seed(3, kmBlock(Matrix::Matrix(x, sparse = TRUE), 3, control = quick))
  expect_identical(dense$engine, "sparse")
  expect_identical(memberships(dense), memberships(sparse))
  expect_identical(dense$criterion, sparse$criterion)
  expect_output(print(dense), "Engine: sparse", fixed = TRUE)
  expect_output(print(summary(dense)), "Engine: sparse", fixed = TRUE)
  expect_equal(adjustedRandIndexForTest(dense$partition, cl), 1)
  # Its partition is scored on the engine that fitted it.
  expect_identical(blockCriterion(x, dense$partition), dense$criterion)
  # Bad inputs are refused as the dense engine refuses them.
  withNA <- x
  withNA[5, 9] <- NA
  twos <- x * 2
  bad <- list(list(withNA), list(twos), list(x, directed = FALSE), list(x, na = "maybe"))
  for (args in bad) {
    message <- function(engine) {
      tryCatch(do.call(kmBlock, c(args, k = 3, engine = engine, control = list(quick))),
               error = conditionMessage)
    }
    expect_type(message("dense"), "character")
    expect_identical(message("auto"), message("dense"))
  }
})

test_that("an eps above the mean density of a sparse network is warned about", {
  skip_if_not_installed("Matrix")
  n <- 20000L
  ring <- Matrix::sparseMatrix(i = seq_len(n), j = c(2:n, 1L), x = 1, dims = c(n, n))
  halves <- rep(1:2, each = n / 2)
  expect_warning(blockCriterion(ring, halves, eps = 1e-4),
                 "`eps` (1e-04) is above the mean density of the network (5e-05)", fixed = TRUE)
  expect_silent(blockCriterion(ring, halves, eps = 1e-8))
  # The default eps is chosen below the mean density, so it is not warned about.
  expect_silent(blockCriterion(ring, halves))
  expect_silent(blockCriterion(ring, halves, regularize = TRUE))
})

test_that("options the sparse engine cannot serve are refused before any work", {
  skip_if_not_installed("Matrix")
  sp <- Matrix::Matrix(plantedOneMode()$network, sparse = TRUE)
  withNA <- sp
  withNA[1, 2] <- NA
  cases <- list(
    list(quote(kmBlock(sp, 3, engine = "sparse", weights = as.matrix(sp))),
         "`weights` cannot be used with engine = \"sparse\": cell weights need the dense engine"),
    list(quote(kmBlock(sp, 3, engine = "sparse", na = "absent")),
         "`na` cannot be used with engine = \"sparse\""),
    list(quote(blockCriterion(sp, rep(1:3, each = 5), engine = "sparse",
                              diagonal = "separate")),
         "`diagonal` cannot be used with engine = \"sparse\": diagonal = \"separate\""),
    list(quote(blockDensities(sp, rep(1:3, each = 5), engine = "sparse", na = "absent")),
         "`na` cannot be used with engine = \"sparse\": na = \"absent\""),
    list(quote(selectK(sp, 2:3, engine = "sparse", weights = as.matrix(sp))),
         "`weights` cannot be used with engine = \"sparse\""),
    # Refused before the network is read: a network that cannot be read at all.
    list(quote(kmBlock("not a network", 3, engine = "sparse", na = "absent")),
         "`na` cannot be used with engine = \"sparse\""),
    list(quote(kmBlock(sp, 3, engine = "fast")), "`engine`"),
    list(quote(kmBlock(withNA, 3, engine = "sparse")),
         "`network` has missing tie values (NA); the first is at network[1, 2, 1]"),
    list(quote(kmBlock(sp * 2, 3, engine = "sparse")),
         "`network` must hold tie values in [0, 1] (tie probabilities); found 2 at network[2, 1, 1]"),
    list(quote(kmBlock(list(sp, sp[1:10, 1:10]), 3, engine = "sparse")),
         "the relations of `network` must all have the same dimensions"),
    list(quote(kmBlock(sp, 3, engine = "sparse", directed = FALSE)),
         "`directed` is FALSE but relation 1 of `network` is not symmetric"),
    list(quote(kmBlock(sp[1:6, 7:15], c(2, 2), engine = "sparse", directed = TRUE)),
         "`directed` has no meaning for a two-mode network")
  )
  searched <- 0L
  suppressMessages(trace("sparseSearchFromEach", where = asNamespace("Tessarin"),
                         print = FALSE, tracer = quote(searched <<- searched + 1L)))
  on.exit(suppressMessages(untrace("sparseSearchFromEach",
                                   where = asNamespace("Tessarin"))), add = TRUE)
  for (case in cases) {
    expect_error(eval(case[[1]]), case[[2]], fixed = TRUE, label = deparse(case[[1]])[1])
  }
  expect_identical(searched, 0L)
})
