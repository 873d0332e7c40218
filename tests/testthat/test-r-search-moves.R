# The machinery of the fit's search: several local searches in one call,
# greedy merging of clusters, the starts and moves it proposes, and the
# elite of distinct partitions it recombines.

modelFor <- function(network, k, ...) {
  Tessarin:::prepareModel(network, Tessarin:::modelSettings(...), k)
}

test_that("a batch of searches gives, start by start, the search from the same stream", {
  withr::local_seed(41)
  for (case in 1:40) {
    problem <- randomProblem()
    args <- routineArgs("kmBlock", problem, maxNoImprove = pickOne(0:3),
                        diagonal = pickOne(c("same", "ignore", "seperate")),
                        weightClusterSize = pickOne(c(0, 1, 2.5)))
    nStarts <- pickOne(1:4)
    starts <- lapply(seq_len(nStarts), function(i) {
      randomPartition(problem$setSizes, problem$nClu, TRUE)
    })
    streams <- Tessarin:::streamSeeds(nStarts)
    batchArgs <- args
    batchArgs$clu <- NULL
    batchArgs <- c(list(M = args$M, starts = do.call(cbind, starts)), batchArgs[-1],
                   list(streams = streams))
    before <- .Random.seed
    batch <- do.call(Tessarin:::.searchBatchRoutine, batchArgs)
    # The caller's generator is left as it was.
    expect_identical(.Random.seed, before)
    for (s in seq_len(nStarts)) {
      one <- args
      one$clu <- starts[[s]]
      alone <- withr::with_preserve_seed({
        assign(".Random.seed", streams[[s]], envir = globalenv())
        do.call(Tessarin:::.kmBlockRoutine, one)
      })
      label <- sprintf("case %d, start %d", case, s)
      expect_identical(batch$bestClu[, s], as.vector(alone$bestClu), label = label)
      if (batch$radius[s] == 0 || !is.finite(alone$bestCf)) {
        expect_identical(batch$bestCf[s], alone$bestCf, label = label)
      } else {
        expect_lte(abs(batch$bestCf[s] - alone$bestCf), batch$radius[s], label = label)
      }
    }
  }
})

test_that("merging one pair of clusters takes the pair whose merge costs least", {
  withr::local_seed(7)
  for (case in 1:25) {
    sizes <- pickOne(list(12, c(8, 7), c(6, 5, 6)))[[1]]
    kFrom <- vapply(sizes, function(n) pickOne(2:4), integer(1))
    network <- array(rbinom(sum(sizes)^2 * 2, 1, runif(1, 0.1, 0.6)), c(sum(sizes), sum(sizes), 2))
    diagonal <- pickOne(c("ignore", "same", "separate"))
    model <- modelFor(network, kFrom, setSizes = sizes, diagonal = diagonal,
                      weightClusterSize = pickOne(c(0, 1)))
    partition <- Tessarin:::asGlobalPartition(
      lapply(seq_along(sizes), function(s) {
        lab <- sample.int(kFrom[s], sizes[s], replace = TRUE)
        lab[seq_len(kFrom[s])] <- seq_len(kFrom[s])
        lab
      }), model$net, kFrom, "start")$clu
    # Down by one cluster in one set.
    s <- pickOne(which(kFrom >= 2L))
    kTo <- kFrom
    kTo[s] <- kFrom[s] - 1L
    merged <- Tessarin:::mergeDownTo(model, partition, kFrom, kTo)
    # Every merged cluster is a union of clusters of the partition.
    expect_identical(length(unique(paste(partition, merged))), length(unique(partition)))
    toModel <- Tessarin:::setModelK(model, kTo)
    offFrom <- Tessarin:::clusterOffsets(kFrom)
    offTo <- Tessarin:::clusterOffsets(kTo)
    sets <- Tessarin:::unitSets(sizes)
    # The criteria of every single merge in set s, in the k-cluster numbering.
    candidates <- combn(kFrom[s], 2)
    costs <- apply(candidates, 2, function(pair) {
      lab <- partition - offFrom[sets]
      inS <- sets == s
      lab[inS & lab == pair[2]] <- pair[1]
      lab[inS] <- match(lab[inS], sort(unique(lab[inS])))
      Tessarin:::criterionOf(toModel, lab + offTo[sets])
    })
    chosen <- Tessarin:::criterionOf(toModel, merged)
    expect_equal(chosen, min(costs), tolerance = 1e-9, label = sprintf("case %d", case))
  }
})

test_that("greedy merging picks the merges it picked before its costs were tabled", {
  source(test_path("fixtures", "merge-down.R"), local = TRUE)
  before <- readRDS(test_path("fixtures", "merge-down.rds"))
  now <- mergeDownResults()
  for (i in seq_along(before)) {
    expect_identical(now[[i]], before[[i]],
                     label = sprintf("case %d (%s, %s engine)", i, before[[i]]$family,
                                     before[[i]]$engine))
  }
})

test_that("greedy merging picks the merges it picked before it kept its logarithms", {
  source(test_path("fixtures", "merge-down-logs.R"), local = TRUE)
  before <- readRDS(test_path("fixtures", "merge-down-logs.rds"))
  now <- mergeDownLogResults()
  for (i in seq_along(before)) {
    expect_identical(now[[i]], before[[i]],
                     label = sprintf("case %d (%s, %s engine)", i, before[[i]]$layout,
                                     before[[i]]$engine))
  }
})

test_that("merging without cell weights merges as with weights of 1", {
  withr::local_seed(12)
  cases <- expand.grid(sizes = 1:3, nRel = 1:2, diagonal = c("ignore", "same", "separate"),
                       regularize = c(FALSE, TRUE), stringsAsFactors = FALSE)
  for (i in seq_len(nrow(cases))) {
    case <- cases[i, ]
    sizes <- list(30L, c(16L, 14L), c(12L, 18L))[[case$sizes]]
    n <- sum(sizes)
    x <- array(as.double(stats::rbinom(n * n * case$nRel, 1, stats::runif(1, 0.05, 0.5))),
               c(n, n, case$nRel))
    # The third layout is two-mode: no ties within a mode.
    if (case$sizes == 3L) x[1:12, 1:12, ] <- x[13:30, 13:30, ] <- 0
    if (case$diagonal == "separate") for (r in seq_len(case$nRel)) diag(x[, , r]) <- 1
    kFrom <- pmin(sizes %/% 2L, 4L * length(sizes) + 3L)
    kTo <- rep(2L, length(sizes))
    fine <- unlist(lapply(seq_along(sizes), function(s) {
      lab <- c(seq_len(kFrom[s]), sample.int(kFrom[s], sizes[s] - kFrom[s], replace = TRUE))
      lab - 1L + sum(kFrom[seq_len(s - 1L)])
    }))
    merge <- function(weights) {
      Tessarin:::.mergeDownRoutine(x, fine, weights, rep(1, n), sizes, kFrom, kTo,
                                   Tessarin:::routineDiagonal(case$diagonal), 1,
                                   case$regularize, 1e-3)
    }
    expect_identical(merge(NULL), merge(array(1, dim(x))), label = paste(case, collapse = " "))
  }
})

test_that("merging keeps each set's clusters in their set and fills k per set", {
  withr::local_seed(8)
  sizes <- c(9, 6)
  network <- array(rbinom(15^2, 1, 0.3), c(15, 15, 1))
  kFrom <- c(5L, 4L)
  kTo <- c(2L, 3L)
  model <- modelFor(network, kFrom, setSizes = sizes)
  partition <- c(c(1:5, 1:4), 5L + c(1:4, 1:2))
  merged <- Tessarin:::mergeDownTo(model, partition, kFrom, kTo)
  expect_setequal(merged[1:9], 1:2)
  expect_setequal(merged[10:15], 3:5)
})

test_that("the adjusted Rand index matches its definition", {
  withr::local_seed(3)
  for (case in 1:20) {
    n <- pickOne(c(5, 30, 200))
    a <- sample.int(pickOne(1:6), n, replace = TRUE)
    b <- if (case %% 4 == 0) a * 10 + 3 else sample.int(pickOne(1:6), n, replace = TRUE)
    expected <- adjustedRandIndexForTest(a, b)
    if (is.nan(expected)) expected <- 1
    expect_equal(Tessarin:::adjustedRand(a, b), expected, tolerance = 1e-12)
  }
  expect_identical(Tessarin:::adjustedRand(1L, 2L), 1)
  big <- rep(1:2, 40000)
  expect_equal(Tessarin:::adjustedRand(big, big), 1)
})

# The index as the search first computed it, pair counts from tabulate(),
# and the elite as it was made then, every member compared with every
# better one in every round.
plainAdjustedRand <- function(a, b) {
  a <- match(a, unique(a))
  b <- match(b, unique(b))
  if (length(a) < 2L) return(1)
  nb <- max(b)
  joint <- tabulate((a - 1L) * nb + b, max(a) * nb)
  pairs <- function(counts) sum(as.double(counts) * (counts - 1)) / 2
  both <- pairs(joint)
  rows <- pairs(tabulate(a))
  cols <- pairs(tabulate(b))
  expected <- rows * cols / pairs(length(a))
  top <- (rows + cols) / 2 - expected
  if (top == 0) return(1)
  (both - expected) / top
}

plainElite <- function(elite, runs, size, closest) {
  pool <- c(elite, Filter(function(r) !is.na(r$criterion), runs))
  pool <- pool[order(vapply(pool, function(r) r$criterion, numeric(1)))]
  kept <- list()
  for (run in pool) {
    if (length(kept) >= size) break
    near <- vapply(kept, function(q) plainAdjustedRand(q$partition, run$partition) >= closest,
                   TRUE)
    if (!any(near)) kept[[length(kept) + 1L]] <- run
  }
  kept
}

test_that("the adjusted Rand index is the double of the plain formula", {
  withr::local_seed(31)
  for (case in 1:60) {
    n <- pickOne(c(1, 2, 7, 40, 300))
    a <- sample.int(pickOne(1:8), n, replace = TRUE)
    b <- switch(case %% 4 + 1,
                sample.int(pickOne(1:8), n, replace = TRUE),
                a * 3L + 1L,
                a,
                replace(a, 1L, a[1] + 1L))
    expect_identical(Tessarin:::adjustedRand(a, b), plainAdjustedRand(a, b),
                     label = sprintf("case %d", case))
    expect_identical(Tessarin:::adjustedRand(b, a), plainAdjustedRand(b, a),
                     label = sprintf("case %d reversed", case))
  }
})

test_that("the elite over many rounds is the one that compares every pair every round", {
  withr::local_seed(32)
  base <- rep(1:4, each = 10)
  for (case in 1:10) {
    size <- pickOne(c(2L, 5L, 20L))
    closest <- pickOne(c(0.3, 0.6, 0.9))
    elite <- list()
    plain <- list()
    for (round in 1:12) {
      # Near-copies of a few partitions, equal criteria among them, some NA.
      runs <- lapply(seq_len(pickOne(1:8)), function(i) {
        p <- base
        moved <- sample.int(40L, pickOne(c(0L, 2L, 8L, 30L)))
        p[moved] <- sample.int(4L, length(moved), replace = TRUE)
        crit <- if (runif(1) < 0.1) NA_real_ else round(runif(1, 0, 5), 1)
        list(criterion = crit, partition = p, radius = 0)
      })
      elite <- Tessarin:::updateElite(elite, runs, size, closest)
      plain <- plainElite(plain, runs, size, closest)
      strip <- function(e) lapply(e, function(r) r[c("criterion", "partition", "radius")])
      expect_identical(strip(elite), plain, label = sprintf("case %d round %d", case, round))
    }
  }
  # An elite made under another closeness is compared again in full.
  run <- function(criterion, partition) list(criterion = criterion, partition = partition)
  p1 <- rep(1:2, each = 10)
  nearP1 <- replace(p1, 1L, 2L)
  loose <- Tessarin:::updateElite(list(), list(run(1, p1), run(2, nearP1)), 5L, 1)
  expect_length(loose, 2L)
  expect_length(Tessarin:::updateElite(loose, list(), 5L, 0.5), 1L)
})

test_that("the elite keeps the best partitions that are not near copies of better ones", {
  run <- function(criterion, partition) list(criterion = criterion, partition = partition)
  p1 <- rep(1:4, each = 25)
  nearP1 <- p1
  nearP1[1] <- 2L
  p2 <- rep(1:4, 25)
  p3 <- rep(c(1:4, 4:1), length.out = 100)
  elite <- Tessarin:::updateElite(list(), list(run(10, p2), run(5, p1), run(6, nearP1),
                                               run(NA, p3), run(12, p3)), 3L, 0.9)
  expect_identical(vapply(elite, function(r) r$criterion, 1), c(5, 10, 12))
  # The same partition under other numbers is a copy too; the size caps it.
  again <- Tessarin:::updateElite(elite, list(run(4, 5L - p2)), 2L, 0.9)
  expect_identical(vapply(again, function(r) r$criterion, 1), c(4, 5))
  # Closeness 1 keeps every distinct partition.
  all <- Tessarin:::updateElite(list(), list(run(5, p1), run(6, nearP1)), 5L, 1)
  expect_length(all, 2L)
})

test_that("every start and move gives each set its own clusters, none empty", {
  withr::local_seed(12)
  control <- kmControl()
  for (case in 1:15) {
    sizes <- pickOne(list(40, c(25, 18), c(12, 20, 9)))[[1]]
    k <- vapply(sizes, function(n) pickOne(1:4), integer(1))
    n <- sum(sizes)
    network <- array(rbinom(n^2, 1, runif(1, 0.05, 0.5)), c(n, n, 1))
    model <- modelFor(network, k, setSizes = sizes)
    embedding <- Tessarin:::spectralEmbedding(Tessarin:::unitProfiles(model$net), k)
    base <- Tessarin:::freshStart(model, embedding, TRUE, control)
    other <- Tessarin:::freshStart(model, embedding, FALSE, control)
    made <- list(informed = base, random = other,
                 varied = Tessarin:::freshStart(model, embedding, TRUE, control, varied = TRUE),
                 perturbed = Tessarin:::perturbStart(model, base, 0.3),
                 splitMerge = Tessarin:::splitMergeStart(model, base, embedding, control),
                 crossover = Tessarin:::crossoverStart(model, base, other))
    sets <- Tessarin:::unitSets(sizes)
    off <- Tessarin:::clusterOffsets(k)
    for (kind in names(made)) {
      clu <- made[[kind]]
      for (s in seq_along(sizes)) {
        expect_setequal(clu[sets == s] - off[s], seq_len(k[s]))
      }
    }
  }
})

test_that("a crossover is the overlap of its parents merged down to k", {
  withr::local_seed(13)
  # The overlap as pairs of labels written out: labels of two digits, so that
  # pairs such as (1, 12) and (11, 2) would meet in a careless numbering.
  overlapOf <- function(a, b, sets) {
    out <- integer(length(a))
    for (s in unique(sets)) {
      pairs <- paste(a[sets == s], b[sets == s])
      out[sets == s] <- match(pairs, unique(pairs))
    }
    out
  }
  for (case in 1:10) {
    sizes <- pickOne(list(60, c(30, 26)))[[1]]
    k <- rep(pickOne(2:4), length(sizes))
    n <- sum(sizes)
    model <- modelFor(array(rbinom(n^2, 1, 0.2), c(n, n, 1)), k, setSizes = sizes)
    sets <- Tessarin:::unitSets(sizes)
    # Parents of 12 clusters per set, as the search never makes: the overlap
    # then has labels of two digits in both.
    wide <- function() {
      unlist(lapply(seq_along(sizes), function(s) {
        Tessarin:::randomLabels(sizes[s], 12L) + 12L * (s - 1L)
      }))
    }
    a <- wide()
    b <- wide()
    overlap <- overlapOf(a, b, sets)
    from <- vapply(seq_along(sizes), function(s) max(overlap[sets == s]), integer(1))
    merged <- Tessarin:::mergeDownTo(model, overlap + Tessarin:::clusterOffsets(from)[sets],
                                     from, k)
    expect_identical(Tessarin:::crossoverStart(model, a, b), merged)
  }
})

test_that("a fit's merges are remembered by partition and give what merging gives", {
  withr::local_seed(14)
  sizes <- c(30, 24)
  n <- sum(sizes)
  model <- modelFor(array(rbinom(n^2, 1, 0.25), c(n, n, 1)), c(2L, 3L), setSizes = sizes)
  kFrom <- c(5L, 6L)
  first <- c(1L, 3L, 3L, 1L, sample(rep(1:5, length.out = 26)))
  second <- sample(rep(1:6, length.out = 24)) + 5L
  p1 <- c(first, second)
  p2 <- c(sample(first), sample(second))
  # Units 1 to 4 labelled (3, 1, 1, 3) in place of (1, 3, 3, 1): the labels
  # weighted by unit sum to the same, another partition that merges into
  # another all the same.
  p3 <- p1
  p3[1:4] <- c(3L, 1L, 1L, 3L)
  expect_identical(sum(p1 * seq_len(n)), sum(p3 * seq_len(n)))
  kTo <- c(4L, 3L)
  expect_false(identical(Tessarin:::mergeDownTo(model, p1, kFrom, kTo),
                         Tessarin:::mergeDownTo(model, p3, kFrom, kTo)))
  asked <- list(list(p1, kTo), list(p2, kTo), list(p1, kTo), list(p3, kTo),
                list(p1, c(3L, 3L)), list(p2, kTo), list(p1, c(3L, 3L)), list(p3, kTo))
  # With room for every merge, four distinct merges; with room for the first
  # alone, every other is made again.
  for (case in list(list(units = 2e6, calls = 4L), list(units = 1, calls = 7L))) {
    calls <- 0L
    counted <- function(...) {
      calls <<- calls + 1L
      Tessarin:::mergeDownTo(...)
    }
    remembered <- Tessarin:::rememberedMerges(counted, units = case$units)
    for (q in asked) {
      expect_identical(remembered(model, q[[1]], kFrom, q[[2]]),
                       Tessarin:::mergeDownTo(model, q[[1]], kFrom, q[[2]]))
    }
    expect_identical(calls, case$calls)
  }
})

test_that("the batch of searches counts the passes it ran", {
  withr::local_seed(43)
  problem <- randomProblem()
  args <- routineArgs("kmBlock", problem, maxNoImprove = 2L)
  start <- randomPartition(problem$setSizes, problem$nClu, TRUE)
  batchFor <- function(maxNoImprove) {
    a <- args
    a$clu <- NULL
    a$maxNoImprove <- maxNoImprove
    do.call(Tessarin:::.searchBatchRoutine,
            c(list(M = args$M, starts = cbind(start)), a[-1],
              list(streams = Tessarin:::streamSeeds(1L))))
  }
  expect_identical(batchFor(-1L)$passes, 0L)
  expect_gte(batchFor(2L)$passes, 1L)
})

test_that("a large embedding is clustered from a sample, every unit at its nearest centre", {
  withr::local_seed(1441)
  n <- Tessarin:::kmeansRows + 2500L
  truth <- sample.int(4L, n, replace = TRUE)
  centres <- cbind(c(0, 10, 0, 10), c(0, 0, 10, 10))
  x <- centres[truth, ] + matrix(rnorm(2 * n), n)
  lab <- Tessarin:::embeddedLabels(x, 4L, kmControl(), tries = 2L)
  expect_identical(sort(unique(lab)), 1:4)
  expect_identical(Tessarin:::adjustedRand(lab, truth), 1)
  found <- rowsum(x, lab) / tabulate(lab)
  near <- apply(x, 1, function(r) which.min(colSums((t(found) - r)^2)))
  expect_gt(mean(near == lab), 0.999)
})

test_that("a set beyond the k-means sample size is embedded in k vectors alone", {
  rows <- Tessarin:::kmeansRows
  cases <- data.frame(
    k = c(2L, 3L, 4L, 20L, 20L, 20L, 3L, 100L),
    n = c(50L, rows, rows, rows - 1L, rows, rows + 1L, rows + 1L, 10L * rows),
    dims = c(4L, 6L, 8L, 24L, 24L, 20L, 3L, 100L))
  for (i in seq_len(nrow(cases))) {
    expect_identical(Tessarin:::embeddingDimensions(cases$k[i], cases$n[i]), cases$dims[i],
                     info = sprintf("k %d, n %d", cases$k[i], cases$n[i]))
  }
  # The embedding itself, and the time foreseen for it, follow the rule on
  # each side of the size: profiles of `rows` and `rows + 1` units.
  withr::local_seed(5)
  for (n in c(rows, rows + 1L)) {
    profiles <- list(Matrix::rsparsematrix(n, 2L * n, nnz = 4L * n))
    embedding <- Tessarin:::spectralEmbedding(profiles, 3L)
    expect_identical(ncol(embedding$embedding[[1]]), Tessarin:::embeddingDimensions(3L, n))
  }
  # One unit more, with as many ties, is foreseen as cheaper: fewer vectors.
  foreseen <- vapply(c(rows, rows + 1L), function(n) {
    Tessarin:::embeddingSeconds(list(Matrix::rsparsematrix(n, 2L * rows, nnz = 4L * rows)), 20L)
  }, numeric(1))
  expect_lt(foreseen[2], foreseen[1])
})

test_that("a bisection from the dense copy of the profiles is the one from the sparse ones", {
  ns <- asNamespace("Tessarin")
  control <- kmControl()
  withr::local_seed(8)
  cases <- list(
    list(label = "a one-mode network", network = plantedOneMode()$network, sizes = c(2, 3, 12)),
    list(label = "sparse rows, clusters past the dense SVD",
         network = matrix(rbinom(130^2, 1, 0.03), 130), sizes = c(3, 20, 49, 50, 80)),
    list(label = "a two-mode network", network = plantedTwoMode()$network, sizes = c(2, 5, 9))
  )
  for (case in cases) {
    model <- modelFor(case$network, 2L)
    profiles <- ns$unitProfiles(model$net)
    for (s in seq_along(profiles)) {
      p <- profiles[[s]]
      dense <- ns$denseProfiles(p)
      expect_false(is.null(dense), label = case$label)
      for (size in case$sizes[case$sizes <= nrow(p)]) {
        units <- sort(sample.int(nrow(p), size))
        seed <- .Random.seed
        sparse <- ns$bisection(p, units, control)
        after <- .Random.seed
        assign(".Random.seed", seed, envir = globalenv())
        expect_identical(ns$bisection(p, units, control, dense), sparse,
                         label = sprintf("%s, set %d, %d units", case$label, s, size))
        expect_identical(.Random.seed, after, label = case$label)
      }
    }
  }
  # No dense copy where it would be large.
  expect_null(ns$denseProfiles(Matrix::sparseMatrix(i = 1, j = 1, x = 1, dims = c(2000, 4000))))
  expect_null(ns$denseProfiles(Matrix::sparseMatrix(i = 1, j = 1, x = 1, dims = c(10, 6000))))
})
