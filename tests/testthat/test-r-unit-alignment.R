# Relations are stacked unit by unit, not position by position: where every
# relation names its units they are matched by name, whatever their order;
# differing names, and names on some relations only, are refused.

alignmentNetwork <- function() {
  sim <- withr::with_seed(21, simulateBlockmodel(
    clusterSizes = c(6, 6), densities = array(c(0.9, 0.1, 0.1, 0.8,
                                                0.2, 0.7, 0.6, 0.1), c(2, 2, 2))))
  arr <- sim$network
  dimnames(arr) <- list(paste0("v", 1:12), paste0("v", 1:12), c("a", "b"))
  arr
}

test_that("relations with their units in other orders give the fit of the aligned network", {
  arr <- alignmentNetwork()
  a <- arr[, , "a"]
  b <- arr[, , "b"]
  p <- c(12, 3, 7, 1, 9, 5, 11, 2, 8, 4, 10, 6)
  reference <- withr::with_seed(1, kmBlock(arr, 2, nStart = 4))
  weighted <- withr::with_seed(1, kmBlock(arr, 2, nStart = 4, weights = arr + 1))
  twoModeArr <- plantedTwoMode()$network
  twoModeReference <- withr::with_seed(1, kmBlock(twoModeArr, c(2, 2), nStart = 4))
  rows <- c(3, 14, 1, 8, 2, 9, 4, 13, 5, 12, 6, 11, 7, 10)
  cols <- c(10, 1, 9, 2, 8, 3, 7, 4, 6, 5)
  cases <- list(
    "list of matrices" = list(list(a = a, b = b[p, p]), reference),
    "columns in another order than rows" = list(list(a = a[, p], b = b), reference),
    "weights in another order" = list(arr, weighted, list(weights = (arr + 1)[p, p, ])),
    "two-mode list" = list(list(likes = twoModeArr[, , 1], buys = twoModeArr[rows, cols, 2]),
                           twoModeReference)
  )
  if (requireNamespace("igraph", quietly = TRUE)) {
    graphs <- lapply(list(a = a, b = b), igraph::graph_from_adjacency_matrix, mode = "directed")
    graphs$b <- igraph::permute(graphs$b, order(p))
    cases$"list of igraph graphs" <- list(graphs, reference)
  }
  if (requireNamespace("network", quietly = TRUE)) {
    cases$"list of network objects" <- list(
      list(a = network::network(a), b = network::network(b[p, p])), reference)
  }
  for (nm in names(cases)) {
    case <- cases[[nm]]
    want <- case[[2]]
    extra <- if (length(case) > 2L) case[[3]] else list()
    fit <- withr::with_seed(1, do.call(kmBlock, c(list(case[[1]], want$k, nStart = 4), extra)))
    expect_identical(fit$criterion, want$criterion, label = nm)
    expect_identical(fit$partition, want$partition, label = nm)
    expect_identical(fit$IM, want$IM, label = nm)
  }
})

test_that("relations that name different units, or only some relations named, are refused", {
  arr <- alignmentNetwork()
  a <- arr[, , "a"]
  b <- arr[, , "b"]
  renamed <- b
  rownames(renamed)[4] <- colnames(renamed)[4] <- "w4"
  twice <- b[c(2, 1, 3:12), c(2, 1, 3:12)]
  rownames(twice)[3] <- colnames(twice)[3] <- "v1"
  otherColumns <- a
  colnames(otherColumns)[5] <- "x"
  weightNames <- arr
  dimnames(weightNames)[[1]][2] <- dimnames(weightNames)[[2]][2] <- "x"
  tm <- plantedTwoMode()$network
  tmRenamed <- tm[, , 2]
  colnames(tmRenamed)[1] <- "z"
  # nolint start
  cases <- list(
    list(list(a = a, b = unname(b)), "`network[[1]]` names its units but `network[[2]]` does not; name the units of every relation (they are matched by name) or of none (they are matched by position)"),
    list(list(a = unname(a), b = b), "`network[[2]]` names its units but `network[[1]]` does not"),
    list(list(a = a, b = renamed), "`network[[1]]` and `network[[2]]` name different units: \"w4\" is in `network[[2]]` but not in `network[[1]]`"),
    list(list(a = a, b = twice), "`network[[2]]` names unit \"v1\" more than once, so its units cannot be matched by name"),
    list(otherColumns, "`network` has row names and column names that name different units (column \"x\" is not a row); the rows and columns of a one-mode network are the same units. For a two-mode network give twoMode = TRUE"),
    list(list(likes = tm[, , 1], buys = tmRenamed), "`network[[1]]` and `network[[2]]` name different column units: \"z\" is in `network[[2]]` but not in `network[[1]]`"),
    list(list(likes = tm[, , 1], buys = unname(tm[, , 2])), "`network[[1]]` names its row units but `network[[2]]` does not")
  )
  # nolint end
  for (case in cases) {
    expect_error(kmBlock(case[[1]], 2), case[[2]], fixed = TRUE, label = case[[2]])
  }
  expect_error(kmBlock(arr, 2, weights = weightNames),
               paste("the rows of `weights` name other units than those of `network`",
                     "(\"x\" is not a unit of `network`)"),
               fixed = TRUE)
  # unnamed relations, and unnamed weights, are matched by position
  expect_identical(withr::with_seed(1, kmBlock(list(unname(a), unname(b)), 2, nStart = 2))$criterion,
                   withr::with_seed(1, kmBlock(unname(arr), 2, nStart = 2))$criterion)
  expect_identical(withr::with_seed(1, kmBlock(arr, 2, nStart = 2, weights = unname(arr + 1)))$criterion,
                   withr::with_seed(1, kmBlock(arr, 2, nStart = 2, weights = arr + 1))$criterion)
})
