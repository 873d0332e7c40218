# Every bad input a user can give is refused in R, before any routine runs,
# with a message naming the argument, the expectation and what was found.

m <- tinyMatrix()
rect <- matrix(c(1, 0, 1, 0, 1, 1), 2)
withNA <- m
withNA[2, 3] <- NA
outside <- m
outside[4, 1] <- 1.5
arr2 <- array(0, c(4, 4, 2))
counts <- m * 3
edges <- data.frame(from = c("a", "b"), to = c("b", "c"))

# A table of cases, one line each with its exact message, not wrapped.
# nolint start
errorCases <- list(
  list(quote(summary(kmBlock(m, 2, nStart = 1), truth = c(1, NA, 2, 2))), "`truth[2]` is NA; the known partition needs a label for every unit"),
  list(quote(kmBlock(counts, 2)), "`network` must hold tie values in [0, 1] (tie probabilities); found 3 at network[2, 1, 1]. The network holds counts: binarise it (network > 0) or rescale it to [0, 1] (network / max(network)) before fitting"),
  list(quote(kmBlock(-m, 2)), "found -1 at network[2, 1, 1]. Negative values have no meaning as ties: rescale the network to [0, 1]"),
  list(quote(kmBlock(edges, 2)), "`network` is a data frame of 2 rows and 2 columns, an edge list or a table of units: edge lists are not supported, build a graph or matrix first (for example igraph::graph_from_data_frame(edges), or a matrix by indexing m[cbind(from, to)] <- 1)"),
  list(quote(kmBlock(list(m, edges), 2)), "`network[[2]]` is a data frame of 2 rows and 2 columns"),
  list(quote(kmBlock(m)), "`k` is missing"),
  list(quote(kmBlock("a", 2)), "`network` must be a matrix, a 3-D array, a list of matrices"),
  list(quote(kmBlock(1:4, 2)), "not a integer of length 4"),
  list(quote(kmBlock(array(0, c(2, 2, 2, 2)), 1)), "`network` must be a matrix, a 3-D array"),
  list(quote(kmBlock(matrix("a", 2, 2), 1)), "`network` must hold numbers"),
  list(quote(kmBlock(list(m, diag(3)), 2)), "`network[[1]]` is 4 x 4 but `network[[2]]` is 3 x 3"),
  list(quote(kmBlock(list(), 2)), "`network` is an empty list"),
  list(quote(kmBlock(list(m, "x"), 2)), "`network[[2]]` must be a matrix or a graph"),
  list(quote(kmBlock(outside, 2)), "`network` must hold tie values in [0, 1] (tie probabilities); found 1.5 at network[4, 1, 1]. The network holds weights above 1: binarise it (network > 0) or rescale it to [0, 1] (network / max(network)) before fitting"),
  list(quote(kmBlock(withNA, 2)), "missing tie values (NA); the first is at network[2, 3, 1]"),
  list(quote(kmBlock(m, 2, na = "omit")), "`na` must be one of \"fail\", \"absent\", \"zero\"; found \"omit\""),
  list(quote(kmBlock(m, 0)), "`k` must hold whole numbers of at least 1"),
  list(quote(kmBlock(m, 1.5)), "`k` must hold whole numbers of at least 1"),
  list(quote(kmBlock(m, NA)), "`k` must hold whole numbers of at least 1"),
  list(quote(kmBlock(m, c(2, 2))), "`k` has 2 entries but the network has 1 set(s)"),
  list(quote(kmBlock(m, 5)), "`k` asks for 5 clusters in set \"units\", which has only 4 units"),
  list(quote(kmBlock(m, c(1, 3), setSizes = c(2, 2))), "`k` asks for 3 clusters in set \"set2\", which has only 2 units"),
  list(quote(kmBlock(rect, c(1, 2, 1))), "`k` has 3 entries but the network has 2 set(s)"),
  list(quote(kmBlock(m, 2, setSizes = c(2, 3))), "`setSizes` must add up to the 4 units of `network`; they add up to 5"),
  list(quote(kmBlock(m, 2, setSizes = c(2, 0, 2))), "`setSizes` must be a vector of whole numbers of at least 1"),
  list(quote(kmBlock(m, 2, setSizes = c(1.5, 2.5))), "`setSizes` must be a vector of whole numbers of at least 1"),
  list(quote(kmBlock(rect, 1, setSizes = c(1, 4))), "`setSizes` is 1, 4 but `network` is a 2 x 3 two-mode"),
  list(quote(kmBlock(m, 2, diagonal = "diag")), "`diagonal` must be one of \"ignore\", \"same\", \"separate\"; found \"diag\""),
  list(quote(kmBlock(m, 2, diagonal = c("same", "ignore"))), "`diagonal` must be one of"),
  list(quote(kmBlock(m, 2, borderType = "between")), "`borderType` must be one of \"none\", \"inside\", \"outside\"; found \"between\""),
  list(quote(kmBlock(m, 2, eps = 0)), "`eps` must lie strictly between 0 and 0.5 when regularize = FALSE; found 0"),
  list(quote(kmBlock(m, 2, eps = 0.5)), "`eps` must lie strictly between 0 and 0.5 when regularize = FALSE; found 0.5"),
  list(quote(kmBlock(m, 2, eps = -1)), "`eps` must lie strictly between 0 and 0.5"),
  list(quote(kmBlock(m, 2, eps = "a")), "`eps` must be a single number in (0, 0.5)"),
  list(quote(kmBlock(m, 2, eps = 0.7, regularize = TRUE)), "`eps` must lie in [0, 0.5); found 0.7"),
  list(quote(kmBlock(m, 2, regularize = NA)), "`regularize` must be TRUE or FALSE; found NA"),
  list(quote(kmBlock(m, 2, progress = "yes")), "`progress` must be TRUE or FALSE"),
  list(quote(kmBlock(m, 2, weightClusterSize = -1)), "`weightClusterSize` must be a single finite number in [0, Inf]; found -1"),
  list(quote(kmBlock(m, 2, maxNoImprove = -1)), "`maxNoImprove` must be a single whole number of at least 0; found -1"),
  list(quote(kmBlock(m, 2, maxNoImprove = 2.5)), "`maxNoImprove` must be a single whole number of at least 0"),
  list(quote(kmBlock(m, 2, nStart = -3)), "`nStart` must be a single whole number of at least 0"),
  list(quote(kmBlock(m, 2, nStart = 0)), "`nStart` is 0 and no `start` was given"),
  list(quote(kmBlock(m, 2, nstart = 3)), "unknown argument(s): nstart"),
  list(quote(kmBlock(m, 2, weights = matrix(1, 3, 3))), "`weights` must have the dimensions of `network` (4 x 4 x 1), not 3 x 3 x 1"),
  list(quote(kmBlock(m, 2, weights = -m)), "`weights` must be finite and at least 0; found -1 at weights[2, 1, 1]"),
  list(quote(kmBlock(m, 2, weights = m * NA)), "`weights` must not hold missing values; the first is at weights[1, 1, 1]"),
  list(quote(kmBlock(m, 2, unitWeights = c(1, 1))), "`unitWeights` must be 4 finite numbers of at least 0, one per unit"),
  list(quote(kmBlock(m, 2, unitWeights = c(1, 1, -1, 1))), "`unitWeights` must be 4 finite numbers of at least 0"),
  list(quote(kmBlock(m, 2, control = list())), "`control` must come from kmControl()"),
  list(quote(kmControl(informedShare = 2)), "`informedShare` must be a single finite number in [0, 1]; found 2"),
  list(quote(kmControl(eliteCloseness = 1.5)), "`eliteCloseness` must be a single finite number in [-1, 1]; found 1.5"),
  list(quote(kmControl(relTol = -1e-6)), "`relTol` must be a single finite number in [0, 0.1]; found -1e-06"),
  list(quote(kmControl(relTol = NA)), "`relTol` must be a single finite number in [0, 0.1]; found NA"),
  list(quote(kmBlock(m, 2, lower = 0.5)), "density bounds were given but `borderType` is \"none\""),
  list(quote(kmBlock(m, 2, borderType = "inside")), "`borderType` is \"inside\" but neither `lower` nor `upper` was given"),
  list(quote(kmBlock(m, 2, borderType = "inside", lower = array(0.5, c(3, 3, 1)))), "`lower` must be a 2 x 2 x 1 array of densities (clusters x clusters x relations); found array of dimensions 3 x 3 x 1"),
  list(quote(kmBlock(m, 2, borderType = "inside", upper = matrix(2, 2, 2))), "`upper` must hold densities in [0, 1] (NA for no bound); found 2"),
  list(quote(kmBlock(m, 2, borderType = "inside", lower = 0.1, diagonalLower = 0.2)), "`diagonalLower` and `diagonalUpper` bound the diagonal densities and need diagonal = \"separate\""),
  list(quote(kmBlock(m, 2, diagonal = "separate", borderType = "inside", lower = 0.1, diagonalUpper = matrix(0.5, 3, 1))), "`diagonalUpper` must be a 2 x 1 matrix of densities (clusters x relations)"),
  list(quote(kmBlock(m, 2, attr = 3)), "`attr` must be NULL or the name of an edge attribute"),
  list(quote(kmBlock(m, 2, start = c(1, 1, 2))), "`start` has 3 labels but the network has 4 units; give the cluster of each unit"),
  list(quote(kmBlock(m, 2, start = c(1, 1, 3, 3))), "`start[3]` is 3 but the clusters of set \"units\" are numbered 1 to 2 under `k` = 2"),
  list(quote(kmBlock(m, c(1, 1), setSizes = c(2, 2), start = c(2, 2, 1, 1))), "`start` must number the clusters of each set after those of the set before"),
  list(quote(kmBlock(m, c(1, 1), setSizes = c(2, 2), start = list(c(1, 1)))), "`start` is a list of 1 label vectors but the network has 2 set(s)"),
  list(quote(kmBlock(m, c(1, 1), setSizes = c(2, 2), start = list(c(1, 1), c(1, 2)))), "`start[[2]]` uses label 2 but `k` allows 1 clusters in set \"set2\""),
  list(quote(blockCriterion(m, c(1, 2, 0, 1))), "`partition[3]` is 0; labels start at 1"),
  list(quote(blockCriterion(m, c(1, 2, 2, 1), k = 1)), "`partition[2]` is 2 but the clusters of set \"units\" are numbered 1 to 1"),
  list(quote(blockCriterion(m, c(1, 5, 5, 1))), "`partition[2]` is 5, but there are only 4 units to put in clusters"),
  list(quote(blockDensities(m, c(1, 1, 2, 2), diagonal = "none")), "`diagonal` must be one of"),
  list(quote(blockCriterion(m, c(1, 1, 2, 2), foo = 1)), "unknown argument(s): foo"),
  list(quote(blockCriterion(m, kmBlock(arr2[1:3, 1:3, ], 1, nStart = 1))), "`partition` is a fit of 3 units but the network has 4"),
  list(quote(kmBlock(m * 0 + 1, 2, regularize = TRUE)), "regularize = TRUE cannot be used: in relation \"R1\" every cell from set \"units\" to set \"units\" is 1"),
  list(quote(kmBlock(arr2, 2, regularize = TRUE)), "regularize = TRUE cannot be used: in relation \"R1\" every cell from set \"units\" to set \"units\" is 0"),
  list(quote(kmBlock(m, 2, regularize = TRUE, diagonal = "separate")), "every diagonal cell of set \"units\" is 0"),
  list(quote(selectK(m)), "`kGrid` is missing"),
  list(quote(selectK(m, "2")), "`kGrid` must be numbers of clusters"),
  list(quote(selectK(m, list())), "`kGrid` is an empty list"),
  list(quote(selectK(m, 1:2, stopAfter = 0)), "`stopAfter` must be a whole number of candidates of at least 1, or Inf to fit every candidate; found 0"),
  list(quote(selectK(m, 1:2, stopAfter = 2.5)), "`stopAfter` must be a whole number of candidates of at least 1, or Inf to fit every candidate; found 2.5"),
  list(quote(selectK(m, 1:2, stopAfter = NA)), "`stopAfter` must be a whole number"),
  list(quote(bestFit(list())), "`x` must come from selectK()"),
  list(quote(simulateBlockmodel(clusterSizes = c(2, 0), densities = diag(2))), "`clusterSizes` must hold whole numbers of at least 1"),
  list(quote(simulateBlockmodel(clusterSizes = c(2, 2), densities = diag(3))), "`densities` must be a 2 x 2 matrix or 2 x 2 x R array"),
  list(quote(simulateBlockmodel(clusterSizes = c(2, 2), densities = diag(2) * 2)), "`densities` must hold probabilities in [0, 1]; found 2"),
  list(quote(simulateBlockmodel(clusterSizes = c(2, 2), densities = diag(2), twoMode = TRUE)), "`twoMode = TRUE` needs `clusterSizes` for two sets; found 1"),
  list(quote(simulateBlockmodel(c(3, 3), list(2, 2), diag(2))), "`setSizes` is 3, 3 but `clusterSizes` add up to 2, 2"),
  list(quote(simulateBlockmodel(clusterSizes = 2, densities = matrix(c(0.1, 0.2, 0.3, 0.4), 2), directed = FALSE)), "`densities` must be a 1 x 1 matrix"),
  list(quote(simulateBlockmodel(clusterSizes = c(2, 2), densities = matrix(c(0.1, 0.2, 0.3, 0.4), 2), directed = FALSE)), "`directed = FALSE` needs symmetric densities; relation 1 is not"),
  list(quote(plot(kmBlock(m, 2, nStart = 2), relations = "xyz")), "`relations` names \"xyz\", which is not a relation of the fit"),
  list(quote(plot(kmBlock(m, 2, nStart = 2), network = diag(3))), "`network` has 3 units but the fit has 4"),
  list(quote(summary(kmBlock(m, 2, nStart = 2), truth = 1:3)), "`truth` must give one label per unit (4); found 3"),
  list(quote(kmBlock(m, NULL)), "`k` is missing"),
  list(quote(kmBlock(m, 2, start = c(1, 1, 2, 2^31))), "`start[4]` is 2147483648, but there are only 4 units to put in clusters"),
  list(quote(blockCriterion(m, c(1, 1, 1e300, 1))), "`partition[3]` is 1e+300, but there are only 4 units to put in clusters"),
  list(quote(blockDensities(m, c(1, 1, Inf, 1))), "`partition[3]` is Inf; labels are whole numbers"),
  list(quote(blockCriterion(m, list(c(1, 1), c(1e300, 1)), setSizes = c(2, 2))), "`partition[[2]][1]` is 1e+300, but there are only 2 units in set \"set2\" to put in clusters"),
  list(quote(blockCriterion(m, list(c(1, 2), c(3, 3)), setSizes = c(2, 2))), "`partition[[2]][1]` is 3, but there are only 2 units in set \"set2\" to put in clusters"),
  list(quote(simulateBlockmodel(clusterSizes = c(46341, 1), densities = diag(2))), "simulateBlockmodel() of 46342 units and 1 relation(s) would hold about 68722590848 bytes at its peak"),
  list(quote(simulateBlockmodel(clusterSizes = c(2^31, 1), densities = diag(2))), "`clusterSizes` must add up to at most 2147483647 units per set"),
  list(quote(kmBlock(m, 2, eps = 1e-17)), "`eps` must be large enough that 1 - eps is below 1 in double precision (above 5.6e-17); found 1e-17"),
  list(quote(blockCriterion(m, c(1, 1, 2, 2), eps = 1e-17)), "`eps` must be large enough that 1 - eps is below 1"),
  list(quote(kmBlock(m, 2, borderType = "inside", lower = matrix(c(0.6, 0.1, 0.1, 0.1), 2), upper = 0.4)), "`lower` must not exceed `upper`; at [1, 1, 1] the lower bound is 0.6 and the upper 0.4"),
  list(quote(kmBlock(m, 2, diagonal = "separate", borderType = "outside", diagonalLower = 0.7, diagonalUpper = matrix(c(0.8, 0.2), 2))), "`diagonalLower` must not exceed `diagonalUpper`; at [2, 1] the lower bound is 0.7 and the upper 0.2"),
  list(quote(blockCriterion(m, kmBlock(m, 2, nStart = 2, weights = m * 0 + 2))), "`partition` is a fit made with `weights`, which a fit does not keep; give them again to score it"),
  list(quote(blockCriterion(m, kmBlock(m, 2, nStart = 2, unitWeights = 1:4))), "`partition` is a fit made with `unitWeights`, which a fit does not keep"),
  list(quote(kmBlock(m, 2, borderType = "outside", lower = 0.3)), "under borderType \"outside\" a density needs both bounds or neither (the bounds are the ends of the excluded interval); at [1, 1, 1] only `lower` is given"),
  list(quote(kmBlock(m, 2, diagonal = "separate", borderType = "outside", lower = 0.2, upper = 0.3, diagonalUpper = 0.4)), "at [1, 1] only `diagonalUpper` is given"),
  list(quote(kmBlock(m, 2, weightClusterSize = 1e308)), "`weightClusterSize` (1e+308) times the unit weights (total 4) is too large"),
  list(quote(blockCriterion(m, c(1, 1, 2, 2), unitWeights = rep(1e308, 4))), "`weightClusterSize` (1) times the unit weights (total Inf) is too large"),
  list(quote(kmBlock(m, 2, weights = m * 0 + 1e306)), "`weights` are too large (total 1e+307): the criterion would overflow to Inf"),
  list(quote(kmBlock(m, 2, control = local({ctl <- kmControl(); ctl$agree <- 0L; ctl}))), "`control$agree` must be a single whole number of at least 1; found 0"),
  list(quote(kmBlock(m, 2, control = local({ctl <- kmControl(); ctl$informedShare <- 5; ctl}))), "`control$informedShare` must be a single finite number in [0, 1]; found 5"),
  list(quote(kmBlock(m, 2, control = local({ctl <- kmControl(); ctl$nPerturb <- NULL; ctl}))), "`control$nPerturb` must be a single whole number of at least 0; found NULL"),
  list(quote(kmBlock(m, 2, control = local({ctl <- kmControl(); ctl$relTol <- 1; ctl}))), "`control$relTol` must be a single finite number in [0, 0.1]; found 1"),
  list(quote(kmBlock(structure(m, class = "Date"), 2)), "`network` must hold plain numbers; found an object of class \"Date\""),
  list(quote(kmBlock(m, factor(2))), "`k` must hold plain numbers; found an object of class \"factor\""),
  list(quote(kmBlock(m, 2, unitWeights = as.difftime(rep(1, 4), units = "secs"))), "`unitWeights` must hold plain numbers; found an object of class \"difftime\"")
)
# nolint end

test_that("every bad input gets its own R error", {
  for (case in errorCases) {
    expect_error(eval(case[[1]]), case[[2]], fixed = TRUE, label = deparse(case[[1]])[1])
  }
})

test_that("oversized networks are refused before they are densified", {
  withr::local_options(Tessarin.maxBytes = 1000)
  expect_error(kmBlock(matrix(0, 10, 10), 2),
               "`network` is too large: 10 units and 1 relation(s) need 1600 bytes", fixed = TRUE)
  skip_if_not_installed("Matrix")
  sp <- Matrix::sparseMatrix(i = 1:3, j = c(2, 3, 1), x = 1, dims = c(20, 20))
  expect_error(kmBlock(sp, 2), "need 6400 bytes", fixed = TRUE)
  expect_error(kmBlock(matrix(0, 10, 10), 2, control = kmControl(maxBytes = 100)),
               "more than the limit of 100 bytes", fixed = TRUE)
})

test_that("the size of every kind of input is checked before any relation is converted", {
  converted <- 0L
  suppressMessages(trace("relationMatrix", where = asNamespace("Tessarin"), print = FALSE,
                         tracer = quote(converted <<- converted + 1L)))
  on.exit(suppressMessages(untrace("relationMatrix", where = asNamespace("Tessarin"))),
          add = TRUE)
  refused <- function(network, limit, engine = "auto") {
    converted <<- 0L
    expect_error(kmBlock(network, 2, control = kmControl(maxBytes = limit), engine = engine),
                 "is too large", fixed = TRUE)
    converted
  }
  skip_if_not_installed("Matrix")
  sp <- Matrix::sparseMatrix(i = 1:3, j = c(2, 3, 1), x = 1, dims = c(300, 300))
  # Each relation alone fits (1.44e6 bytes), the three together do not.
  expect_identical(refused(list(sp, sp, sp), 3e6), 0L)
  # Every relation of a list counts, not only the first.
  expect_identical(refused(list(sp[1:20, 1:20], sp), 1e6), 0L)
  # A two-mode network takes (rows + columns)^2 cells.
  inc <- Matrix::sparseMatrix(i = 1:3, j = 1:3, x = 1, dims = c(300, 20))
  expect_identical(refused(inc, 1.5e6), 0L)
  skip_if_not_installed("network")
  # Rings of 3000 units are sparse enough for engine = "auto" to fit them
  # without the dense arrays: the dense engine is asked for by name.
  ring <- network::network(cbind(1:3000, c(2:3000, 1L)), matrix.type = "edgelist")
  expect_identical(refused(ring, 1e8, engine = "dense"), 0L)
  skip_if_not_installed("igraph")
  g <- igraph::make_ring(3000)
  expect_identical(refused(list(g, g), 2e8, engine = "dense"), 0L)
})

test_that("R-level error texts read as intended", {
  expect_snapshot(error = TRUE, {
    kmBlock(withNA, 2)
    kmBlock(m, 2, eps = 0)
    kmBlock(arr2, 2, regularize = TRUE)
    kmBlock(m, 5)
  })
})
