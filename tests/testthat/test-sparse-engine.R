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
