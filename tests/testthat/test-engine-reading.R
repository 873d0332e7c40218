# Both engines read every input form alike: the same direction, unit and
# relation names, sets, missing cells and values, and from the same start
# and seed the same fit. Then the inputs each engine once read in its own
# way: missing edges of network objects, missing ties read as 0, stored
# zeros, bipartite network objects with ties inside a mode, default names,
# the engine an option forces, and the size of every relation of a list.

# The reading of a network by one engine, in a form both give: the tie
# values as an n x n x R array, and what was read about the network.
engineReading <- function(network, engine, ...) {
  if (engine == "sparse") {
    net <- Tessarin:::prepareSparseNetwork(network, ...)
    values <- vapply(net$relations, as.matrix, matrix(0, length(net$unitNames),
                                                      length(net$unitNames)))
  } else {
    net <- Tessarin:::prepareNetwork(network, ...)
    values <- net$M
  }
  dim(values) <- c(length(net$unitNames), length(net$unitNames), length(net$relNames))
  list(values = values, directed = net$directed, twoMode = net$twoMode,
       unitNames = net$unitNames, relNames = net$relNames, setSizes = net$setSizes,
       setNames = net$setNames, relationsNamed = net$relationsNamed)
}

# The message of an error, or NULL.
errorOf <- function(expr) {
  tryCatch({
    expr
    NULL
  }, error = conditionMessage)
}

# Every input form, each with the clusters to fit and the reading options.
readingForms <- function() {
  one <- plantedOneMode()$network
  both <- pmax(one, t(one))
  two <- plantedTwoMode()$network
  named <- one
  dimnames(named) <- list(paste0("u", 1:15), paste0("u", 1:15))
  shuffled <- c(15:9, 1:8)
  withNA <- one
  withNA[cbind(c(1, 4, 9), c(2, 7, 3))] <- NA
  # Symmetric once its one missing tie, whose mirror is 0, is read as 0.
  nearlySymmetric <- both
  nearlySymmetric[2, 1] <- 0
  nearlySymmetric[1, 2] <- NA
  stored0 <- Matrix::sparseMatrix(i = c(1:14, 2:15, 3), j = c(2:15, 1:14, 9),
                                  x = c(rep(1, 28), 0), dims = c(15, 15))
  valued <- one * withr::with_seed(5, matrix(round(runif(225, 0.1, 1), 3), 15))
  forms <- list(
    list(name = "matrix", network = one, k = 3),
    list(name = "symmetric matrix", network = both, k = 3),
    list(name = "named matrix", network = named, k = 3),
    list(name = "valued matrix", network = valued, k = 3),
    list(name = "3-D array", network = two, k = c(2, 2)),
    list(name = "rectangular matrix", network = two[, , 1], k = c(2, 2)),
    list(name = "list in other unit orders",
         network = list(a = named, b = t(named)[shuffled, shuffled]), k = 3),
    list(name = "data frame", network = as.data.frame(one), k = 3),
    list(name = "missing ties read as 0", network = withNA, k = 3, na = "zero"),
    list(name = "symmetric once missing ties are 0", network = nearlySymmetric, k = 3,
         na = "zero"),
    list(name = "stored zero, mirror not stored", network = stored0, k = 3),
    list(name = "stored zero, directed = FALSE", network = stored0, k = 3,
         directed = FALSE),
    list(name = "linked sets", network = plantedLinkedSets()$network, k = c(2, 2),
         setSizes = c(10, 8))
  )
  m <- Matrix::Matrix(one, sparse = TRUE)
  s <- Matrix::Matrix(both, sparse = TRUE)
  matrices <- list(
    dgCMatrix = m, dgTMatrix = methods::as(m, "TsparseMatrix"),
    dgRMatrix = methods::as(m, "RsparseMatrix"), dsCMatrix = methods::as(s, "symmetricMatrix"),
    ngCMatrix = methods::as(m, "nMatrix"), lgCMatrix = methods::as(m, "lMatrix"),
    dgeMatrix = Matrix::Matrix(one, sparse = FALSE),
    dsyMatrix = methods::as(Matrix::Matrix(both, sparse = FALSE), "symmetricMatrix"),
    "dgCMatrix with NA" = Matrix::Matrix(withNA, sparse = TRUE))
  for (cl in names(matrices)) {
    forms[[length(forms) + 1L]] <- list(name = cl, network = matrices[[cl]], k = 3,
                                        na = if (grepl("NA", cl)) "zero" else "fail")
  }
  forms[[length(forms) + 1L]] <- list(name = "list of Matrix", k = c(2, 2),
                                      network = list(likes = Matrix::Matrix(two[, , 1]),
                                                     buys = Matrix::Matrix(two[, , 2])))
  if (requireNamespace("igraph", quietly = TRUE)) {
    g <- igraph::graph_from_adjacency_matrix(valued, mode = "directed", weighted = TRUE)
    bip <- igraph::graph_from_incidence_matrix(two[, , 1])
    forms <- c(forms, list(
      list(name = "igraph", network = igraph::graph_from_adjacency_matrix(one), k = 3),
      list(name = "undirected igraph", k = 3,
           network = igraph::graph_from_adjacency_matrix(both, mode = "undirected")),
      list(name = "igraph with an edge attribute", network = g, k = 3, attr = "weight"),
      list(name = "bipartite igraph", network = bip, k = c(2, 2)),
      list(name = "named igraph", network = igraph::graph_from_adjacency_matrix(named), k = 3)
    ))
  }
  if (requireNamespace("network", quietly = TRUE)) {
    nw <- network::network(one, directed = TRUE)
    gap <- network::network(one, directed = TRUE)
    network::set.edge.attribute(gap, "na", TRUE, e = 3)
    weighted <- network::network(valued, directed = TRUE, ignore.eval = FALSE,
                                 names.eval = "w")
    forms <- c(forms, list(
      list(name = "network", network = nw, k = 3),
      list(name = "undirected network", network = network::network(both, directed = FALSE),
           k = 3),
      list(name = "named network", network = network::network(named), k = 3),
      list(name = "network with a missing edge, read as 0", network = gap, k = 3,
           na = "zero"),
      list(name = "network with an edge attribute", network = weighted, k = 3, attr = "w"),
      list(name = "bipartite network", k = c(2, 2),
           network = network::network(two[, , 1], bipartite = TRUE, directed = FALSE)),
      list(name = "list of an unnamed network and an unnamed matrix", network = list(nw, one),
           k = 3)
    ))
  }
  forms
}

readingOptions <- function(form) {
  opts <- form[intersect(names(form), c("na", "attr", "directed", "setSizes"))]
  opts[!vapply(opts, is.null, logical(1))]
}

test_that("every input form is read alike by both engines", {
  skip_if_not_installed("Matrix")
  for (form in readingForms()) {
    opts <- readingOptions(form)
    dense <- do.call(engineReading, c(list(form$network, "dense"), opts))
    sparse <- do.call(engineReading, c(list(form$network, "sparse"), opts))
    expect_identical(sparse, dense, info = form$name)
  }
})

test_that("every input form gives the same fit on both engines from the same seed", {
  skip_if_not_installed("Matrix")
  for (form in readingForms()) {
    args <- c(list(form$network, k = form$k, nStart = 3L), readingOptions(form))
    fits <- lapply(c("dense", "sparse"), function(engine) {
      withr::with_seed(17, do.call(kmBlock, c(args, engine = engine)))
    })
    expect_identical(unname(fits[[2]]$partition), unname(fits[[1]]$partition),
                     info = form$name)
    expect_identical(names(fits[[2]]$partition), names(fits[[1]]$partition), info = form$name)
    expectCriterionAgrees(fits[[2]]$criterion, fits[[1]]$criterion, form$name)
    expect_equal(fits[[2]]$IM, fits[[1]]$IM, tolerance = 1e-12, info = form$name)
    expect_identical(fits[[2]]$sets, fits[[1]]$sets, info = form$name)
  }
})

test_that("inputs both engines refuse are refused with the same message", {
  skip_if_not_installed("Matrix")
  one <- plantedOneMode()$network
  withNA <- one
  withNA[cbind(c(4, 9), c(7, 3))] <- NA
  cases <- list(
    list(name = "missing ties", network = Matrix::Matrix(withNA, sparse = TRUE)),
    list(name = "a value above 1", network = Matrix::Matrix(one * 2, sparse = TRUE)),
    list(name = "a negative value", network = Matrix::Matrix(-one, sparse = TRUE)),
    list(name = "not symmetric", network = Matrix::Matrix(one, sparse = TRUE),
         directed = FALSE),
    list(name = "square array whose rows and columns name other units",
         network = array(one, c(15, 15, 2), list(paste0("u", 1:15), paste0("v", 1:15), NULL))),
    list(name = "list of one matrix whose rows and columns name other units",
         network = list(`dimnames<-`(one, list(paste0("u", 1:15), paste0("v", 1:15))))),
    list(name = "relations of different sizes",
         network = list(Matrix::Matrix(one, sparse = TRUE),
                        Matrix::Matrix(one[1:5, 1:5], sparse = TRUE)))
  )
  if (requireNamespace("network", quietly = TRUE)) {
    gap <- network::network(one, directed = TRUE)
    network::set.edge.attribute(gap, "na", TRUE, e = 3)
    inside <- network::network(plantedTwoMode()$network[, , 1], bipartite = TRUE,
                               directed = FALSE)
    network::add.edge(inside, 1, 2)
    cases <- c(cases, list(
      list(name = "network with a missing edge", network = gap),
      list(name = "bipartite network with a tie inside a mode", network = inside)
    ))
  }
  for (case in cases) {
    opts <- case[intersect(names(case), "directed")]
    dense <- errorOf(do.call(Tessarin:::prepareNetwork, c(list(case$network), opts)))
    sparse <- errorOf(do.call(Tessarin:::prepareSparseNetwork, c(list(case$network), opts)))
    expect_false(is.null(dense), info = case$name)
    # The sparse engine cannot leave cells out, and says so.
    expect_identical(sub("; engine = \"dense\" only", "", sparse, fixed = TRUE), dense,
                     info = case$name)
  }
})

test_that("a network object's missing edge is a missing tie on both engines", {
  skip_if_not_installed("network")
  skip_if_not_installed("Matrix")
  one <- plantedOneMode()$network
  gap <- network::network(one, directed = TRUE)
  network::set.edge.attribute(gap, "na", TRUE, e = 3)
  at <- which(is.na(as.matrix(gap)), arr.ind = TRUE)
  expected <- sprintf("`network` has missing tie values (NA); the first is at network[%d, %d, 1]",
                      at[1, 1], at[1, 2])
  for (engine in c("dense", "sparse")) {
    expect_error(kmBlock(gap, 3, engine = engine), expected, fixed = TRUE, info = engine)
  }
  zeros <- one
  zeros[at] <- 0
  read <- engineReading(gap, "sparse", na = "zero")
  expect_identical(read$values[, , 1], unname(zeros))
})

test_that("under na = \"zero\" the direction is judged once missing ties are 0", {
  skip_if_not_installed("Matrix")
  both <- pmax(plantedOneMode()$network, t(plantedOneMode()$network))
  both[2, 1] <- 0
  both[1, 2] <- NA
  filled <- both
  filled[1, 2] <- 0
  reference <- withr::with_seed(3, kmBlock(filled, 3, nStart = 3L))
  expect_false(reference$sets$directed)
  for (engine in c("dense", "sparse")) {
    fit <- withr::with_seed(3, kmBlock(both, 3, nStart = 3L, na = "zero", engine = engine))
    expect_identical(fit$sets$directed, FALSE, info = engine)
    expect_identical(fit$partition, reference$partition, info = engine)
    expectCriterionAgrees(fit$criterion, reference$criterion, engine)
    expect_no_error(kmBlock(both, 3, nStart = 1L, na = "zero", directed = FALSE,
                            engine = engine))
  }
  # Left out (na = "absent"), the cell may hold anything: not symmetric.
  expect_true(withr::with_seed(3, kmBlock(both, 3, nStart = 1L, na = "absent"))$sets$directed)
})

test_that("a stored zero is no tie, so symmetry is judged on the values", {
  skip_if_not_installed("Matrix")
  x <- Matrix::sparseMatrix(i = c(1:5, 2:6, 1), j = c(2:6, 1:5, 4), x = c(rep(1, 10), 0),
                            dims = c(6, 6))
  expect_length(x@x, 11L)
  for (engine in c("dense", "sparse")) {
    expect_false(kmBlock(x, 2, nStart = 1L, engine = engine)$sets$directed, info = engine)
    expect_no_error(kmBlock(x, 2, nStart = 1L, directed = FALSE, engine = engine))
  }
})

test_that("a bipartite network object with a tie inside a mode is refused as the graph is", {
  skip_if_not_installed("network")
  skip_if_not_installed("igraph")
  inc <- plantedTwoMode()$network[, , 1]
  nw <- network::network(inc, bipartite = TRUE, directed = FALSE)
  network::add.edge(nw, 1, 2)
  g <- igraph::add_edges(igraph::graph_from_incidence_matrix(inc), c(1, 2))
  ties <- sum(inc != 0) + 1
  expect_error(kmBlock(g, c(2, 2)),
               sprintf("1 of its %d ties join vertices of the same type", ties), fixed = TRUE)
  for (engine in c("dense", "sparse")) {
    expect_error(kmBlock(nw, c(2, 2), engine = engine),
                 sprintf(paste0("`network` has the network attribute `bipartite` (14), which ",
                                "makes it bipartite, but 1 of its %d ties join vertices of the ",
                                "same mode; remove the attribute"), ties),
                 fixed = TRUE, info = engine)
  }
})

test_that("an option that forces the dense arrays is named when they are too large", {
  skip_if_not_installed("Matrix")
  n <- 6000L
  ring <- Matrix::sparseMatrix(i = seq_len(n), j = c(2:n, 1L), x = 1, dims = c(n, n))
  quick <- kmControl(maxBytes = 1e6)
  cases <- list(
    list(args = list(diagonal = "separate"), named = "`diagonal`"),
    list(args = list(weights = ring), named = "`weights`"),
    list(args = list(na = "absent"), named = "`na`"),
    list(args = list(na = "absent", diagonal = "separate"), named = "`na` and `diagonal`")
  )
  for (case in cases) {
    expect_error(do.call(kmBlock, c(list(ring, 2, control = quick), case$args)),
                 sprintf("The dense arrays are needed because of %s:", case$named),
                 fixed = TRUE, info = case$named)
  }
  # Asked for, the dense engine is not excused.
  msg <- errorOf(kmBlock(ring, 2, engine = "dense", control = quick))
  expect_match(msg, "`network` is too large", fixed = TRUE)
  expect_no_match(msg, "needed because", fixed = TRUE)
})
