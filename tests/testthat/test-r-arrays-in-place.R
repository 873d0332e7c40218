# A network given as a matrix becomes the n x n x 1 tie array by a change of
# dimensions, which R makes by sharing the matrix's storage; weights given as
# a matrix alike. The fit reads such arrays where they are: asking R for
# writable storage anywhere (in a routine, or by a comparison of the whole
# array in R) would copy them, one n x n array each time. Whatever form the
# network takes, the fit is the same and the caller's objects are untouched.

inPlaceNetwork <- function(n = 24L, seed = 5L) {
  set.seed(seed)
  planted <- rep(1:2, length.out = n)
  p <- ifelse(outer(planted, planted, "=="), 0.6, 0.15)
  X <- matrix(as.double(stats::runif(n * n) < p), n, n)
  diag(X) <- c(1, 0)[planted]
  X
}

# The forms a one-relation network may take, each from the double matrix.
networkForms <- list(
  matrix = function(X) X,
  integer = function(X) {
    storage.mode(X) <- "integer"
    X
  },
  logical = function(X) {
    storage.mode(X) <- "logical"
    X
  },
  array = function(X) array(X, c(dim(X), 1L)),
  list = function(X) list(X)
)

inPlaceSettings <- function(X) {
  n <- nrow(X)
  weights <- matrix(rep(c(1, 2, 0.5), length.out = n * n), n, n)
  unitWeights <- matrix(1, n, n)
  unitWeights[3, 4] <- 0
  missing <- X
  missing[c(5, 40, 77)] <- NA
  list(
    default = list(),
    same = list(diagonal = "same"),
    separate = list(diagonal = "separate"),
    weighted = list(weights = weights),
    unitWeighted = list(weights = unitWeights),
    weightedSeparate = list(weights = weights, diagonal = "separate"),
    absent = list(network = missing, na = "absent"),
    absentSame = list(network = missing, na = "absent", diagonal = "same"),
    zero = list(network = missing, na = "zero", weights = weights)
  )
}

inPlaceFit <- function(network, setting) {
  set.seed(11)
  args <- c(list(network = network, k = 2L, nStart = 3L), setting[names(setting) != "network"])
  fit <- suppressWarnings(do.call(kmBlock, args))
  fit$call <- NULL
  list(fit = fit, seed = .Random.seed)
}

test_that("every form of a network gives the same fit and leaves the network untouched", {
  X <- inPlaceNetwork()
  settings <- inPlaceSettings(X)
  for (label in names(settings)) {
    setting <- settings[[label]]
    base <- if (is.null(setting$network)) X else setting$network
    expected <- inPlaceFit(networkForms$array(base), setting)
    for (form in names(networkForms)) {
      network <- networkForms[[form]](base)
      before <- serialize(list(network, setting$weights), NULL)
      got <- inPlaceFit(network, setting)
      expect_identical(got, expected, label = paste(label, form))
      expect_identical(serialize(list(network, setting$weights), NULL), before,
                       label = paste(label, form, "inputs"))
    }
  }
})

test_that("a double matrix and 0/1 weight matrix are never copied by the fit", {
  skip_if_not(capabilities("profmem"))
  X <- inPlaceNetwork(40L)
  W <- matrix(1, 40L, 40L)
  W[2, 7] <- 0
  cases <- list(
    default = list(),
    weights = list(weights = W),
    separate = list(weights = W, diagonal = "separate"),
    same = list(diagonal = "same")
  )
  for (label in names(cases)) {
    traced <- c(tracemem(X), tracemem(W))
    copies <- utils::capture.output(invisible(inPlaceFit(X, cases[[label]])))
    untracemem(X)
    untracemem(W)
    expect_identical(grep("^tracemem", copies, value = TRUE), character(0), label = label)
    expect_length(traced, 2L)
  }
})

test_that("the superblock sums read in place are rowsum()'s, diagonal zeroed or kept", {
  set.seed(8)
  for (case in list(list(n = 1L, sizes = 1L), list(n = 9L, sizes = c(2L, 7L)),
                    list(n = 40L, sizes = c(10L, 5L, 25L)))) {
    a <- array(stats::rnorm(case$n^2 * 2) * 10^stats::runif(case$n^2 * 2, -3, 3),
               c(case$n, case$n, 2L))
    sets <- rep(seq_along(case$sizes), case$sizes)
    for (r in 1:2) for (zero in c(FALSE, TRUE)) {
      m <- a[, , r, drop = TRUE]
      dim(m) <- c(case$n, case$n)
      if (zero) diag(m) <- 0
      expected <- rowsum(m, sets, reorder = TRUE)
      dimnames(expected) <- NULL
      expect_identical(Tessarin:::groupColumnSums(a, sets, length(case$sizes), r, zero),
                       expected, label = sprintf("n %d, relation %d, zeroed %s", case$n, r, zero))
    }
  }
})

test_that("a bad or missing tie far into a large network is reported at its cell", {
  n <- 1500L
  X <- matrix(0, n, n)
  cases <- list(
    list(cell = c(1499L, 1460L), value = NA, pattern = "network[1499, 1460, 1]"),
    list(cell = c(3L, 1500L), value = 2, pattern = "found 2 at network[3, 1500, 1]"),
    list(cell = c(1500L, 1L), value = -1, pattern = "found -1 at network[1500, 1, 1]")
  )
  for (case in cases) {
    bad <- X
    bad[case$cell[1], case$cell[2]] <- case$value
    expect_error(kmBlock(bad, k = 2L), case$pattern, fixed = TRUE)
  }
})
