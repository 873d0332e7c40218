# Fits of valued ties against a plain-R statement of their likelihood: the
# criterion is minus the log-likelihood without its constants at the
# reported means, and logLik() the full log-likelihood (dpois(), dnorm())
# at the fitted parameters, over the layouts, diagonal treatments, cell
# weights and missing-tie treatments.

# A valued network of a family: counts or real values of two planted
# clusters per set, some cells missing. Gives the input, the cells' values
# as rows x columns (x R) and the layout.
valuedNetwork <- function(family, layout, seed) {
  set.seed(seed)
  draw <- function(n, mean) {
    if (family == "gaussian") stats::rnorm(n, mean, 1) else stats::rpois(n, mean)
  }
  sizes <- switch(layout, oneMode = 9L, twoMode = c(7L, 6L), linked = c(5L, 4L))
  rows <- sum(sizes[1:(if (layout == "twoMode") 1L else length(sizes))])
  cols <- if (layout == "twoMode") sizes[2] else rows
  rowLab <- rep(1:2, length.out = rows)
  colLab <- rep(1:2, length.out = cols)
  mean <- matrix(c(4, 0.5, 1, 3), 2)[rowLab, colLab]
  x <- array(draw(2 * rows * cols, c(mean, 2 * mean)), c(rows, cols, 2))
  list(x = x, setSizes = if (layout == "linked") sizes, twoMode = layout == "twoMode",
       k = if (layout == "oneMode") 2L else c(2L, 2L))
}

# Counted cells (rows x columns) of one relation and their weights, as the
# model counts them: every cell of an incidence; the diagonal of a square
# network only under diagonal = "same"; an unobserved cell never.
countedWeights <- function(net, w, diagonal, r) {
  wr <- if (is.null(w)) matrix(1, dim(net$x)[1], dim(net$x)[2]) else w[, , r]
  wr[is.na(net$x[, , r])] <- 0
  if (!net$twoMode && diagonal != "same") diag(wr) <- 0
  wr
}

# The block mean of every cell of relation r, from the fit's means.
cellMeans <- function(fit, net, r) {
  clu <- unname(fit$partition)
  rows <- seq_len(dim(net$x)[1])
  cols <- if (net$twoMode) dim(net$x)[1] + seq_len(dim(net$x)[2]) else rows
  fit$IM[clu[rows], clu[cols], r]
}

# The exposures e_i^out e_j^in of the cells of relation r (rows x columns):
# each unit's weighted degree over its counted cells over the mean degree of
# its set, rows by their out-degrees and columns by their in-degrees.
cellExposures <- function(net, w, diagonal, r) {
  x <- net$x[, , r]
  x[is.na(x)] <- 0
  wr <- countedWeights(net, w, diagonal, r)
  relative <- function(d, sets) {
    m <- stats::ave(d, sets)
    ifelse(m > 0, d / m, 0)
  }
  rowSets <- if (is.null(net$setSizes)) rep(1L, nrow(x)) else
    rep(seq_along(net$setSizes), net$setSizes)
  colSets <- if (net$twoMode) rep(1L, ncol(x)) else rowSets
  outer(relative(rowSums(wr * x), rowSets), relative(colSums(wr * x), colSets))
}

# Minus the log of every unit's cluster share of its set.
sizeTerm <- function(fit) {
  sum(vapply(fit$clusters, function(lab) {
    -sum(log(tabulate(lab)[lab] / length(lab)))
  }, numeric(1)))
}

plainValued <- function(fit, net, w, diagonal, family) {
  crit <- sizeTerm(fit)
  ll <- -sizeTerm(fit)
  for (r in 1:2) {
    wr <- countedWeights(net, w, diagonal, r)
    use <- wr > 0
    x <- net$x[, , r][use]
    wt <- wr[use]
    mu <- cellMeans(fit, net, r)
    if (family == "dcpoisson") {
      # omega_ab theta_i theta_j = e_i e_j lambda_ab, lambda_ab the block's rate.
      theta <- fit$unitParameters[[r]]
      rows <- seq_len(dim(net$x)[1])
      cols <- if (net$twoMode) dim(net$x)[1] + seq_len(dim(net$x)[2]) else rows
      mu <- mu * outer(theta$out[rows], theta[["in"]][cols])
      ee <- cellExposures(net, w, diagonal, r)[use]
    }
    mu <- mu[use]
    if (family == "dcpoisson") {
      crit <- crit + sum(wt * (mu - x * log(mu / ee)))
      ll <- ll + sum(wt * stats::dpois(x, mu, log = TRUE))
    } else if (family == "poisson") {
      crit <- crit + sum(wt * (mu - x * log(mu)))
      ll <- ll + sum(wt * stats::dpois(x, mu, log = TRUE))
    } else {
      s <- relationScale(x, wt)
      crit <- crit + sum(wt * ((x - mu) / s)^2) / 2
      variance <- sum(wt * (x - mu)^2) / sum(wt)
      expect_equal(unname(fit$variances[r]), variance, tolerance = 1e-10)
      ll <- ll + sum(wt * stats::dnorm(x, mu, sqrt(variance), log = TRUE))
    }
  }
  c(criterion = crit, logLik = ll)
}

test_that("valued fits score by their likelihood in every layout, diagonal, weighting and na", {
  grid <- expand.grid(family = c("poisson", "gaussian", "dcpoisson"),
                      layout = c("oneMode", "twoMode", "linked"),
                      diagonal = c("ignore", "same"), weighted = c(FALSE, TRUE),
                      na = c("absent", "zero"), stringsAsFactors = FALSE)
  grid$engine <- "dense"
  # The sparse engine holds no cell weights and no unobserved cells.
  sparse <- grid[!grid$weighted & grid$na == "zero", ]
  sparse$engine <- "sparse"
  grid <- rbind(grid, sparse)
  grid <- grid[!(grid$layout == "twoMode" & grid$diagonal == "same"), ]
  for (i in seq_len(nrow(grid))) {
    g <- grid[i, ]
    net <- valuedNetwork(g$family, g$layout, seed = i)
    net$x[2, 3, 1] <- NA
    w <- if (g$weighted) array(stats::runif(length(net$x), 0.5, 2), dim(net$x))
    label <- paste(unlist(g), collapse = " ")
    set.seed(i)
    fit <- kmBlock(net$x, net$k, setSizes = net$setSizes, twoMode = if (net$twoMode) TRUE,
                   directed = if (!net$twoMode) TRUE, diagonal = g$diagonal, weights = w,
                   na = g$na, family = g$family, nStart = 2L, engine = g$engine)
    expect_identical(fit$engine, g$engine)
    if (g$na == "zero") net$x[2, 3, 1] <- 0
    plain <- plainValued(fit, net, w, g$diagonal, g$family)
    expect_equal(fit$criterion, plain[["criterion"]], tolerance = 1e-10, label = label)
    if (!g$weighted) {
      expect_equal(as.numeric(logLik(fit)), plain[["logLik"]], tolerance = 1e-10, label = label)
    }
    # Scoring the fit gives its criterion and means back.
    expect_identical(blockCriterion(net$x, fit, weights = w), fit$criterion, label = label)
    expect_identical(blockDensities(net$x, fit, weights = w)$IM, fit$IM, label = label)
    expect_identical(fitFamilies(fit), list(resolveFamily(g$family), resolveFamily(g$family)))
  }
})

test_that("AIC, BIC and the ICL count each family's parameters", {
  net <- valuedNetwork("gaussian", "oneMode", seed = 3)
  fits <- lapply(c("poisson", "gaussian"), function(f) {
    x <- if (f == "poisson") round(abs(net$x)) else net$x
    set.seed(1)
    kmBlock(x, 2L, family = f, nStart = 2L)
  })
  # Four blocks per relation, one cluster share, and a variance per relation.
  expect_identical(attr(logLik(fits[[1]]), "df"), 2L * 4L + 1L)
  expect_identical(attr(logLik(fits[[2]]), "df"), 2L * 4L + 1L + 2L)
  nobs <- 2 * 9 * 8
  for (fit in fits) {
    ll <- logLik(fit)
    expect_equal(stats::AIC(fit), -2 * as.numeric(ll) + 2 * attr(ll, "df"))
    expect_equal(stats::BIC(fit), -2 * as.numeric(ll) + log(nobs) * attr(ll, "df"))
  }
  # Without weights the ICL is the log-likelihood less its penalty: the
  # proportions at log(n), the blocks of a superblock at log(its cells), the
  # variances at log of all counted cells.
  fit <- fits[[2]]
  penalty <- log(9) + 2 * 4 * log(72) + 2 * log(nobs)
  expect_equal(iclOf(fit), as.numeric(logLik(fit)) - penalty / 2, tolerance = 1e-12)
})

test_that("coef(), predict(), fitted() and simulate() follow the family", {
  net <- valuedNetwork("gaussian", "oneMode", seed = 5)
  set.seed(2)
  fit <- kmBlock(net$x, 2L, family = "gaussian", nStart = 2L)
  cf <- coef(fit)
  expect_identical(cf$densities, fit$IM)
  expect_identical(cf$variances, fit$variances)
  clu <- unname(fit$partition)
  expected <- unname(fit$IM[clu, clu, ])
  for (r in 1:2) expected[cbind(1:9, 1:9, r)] <- NA
  expect_identical(unname(fitted(fit)), expected)
  expect_identical(unname(predict(fit, pairs = cbind(1:3, 4:6))),
                   cbind(expected[cbind(1:3, 4:6, 1)], expected[cbind(1:3, 4:6, 2)]))
  set.seed(4)
  drawn <- simulate(fit, nsim = 1L)[[1]]
  set.seed(4)
  means <- fitted(fit)
  means[is.na(means)] <- 0
  plain <- means
  for (r in 1:2) plain[, , r] <- stats::rnorm(81, means[, , r], sqrt(fit$variances[r]))
  for (r in 1:2) plain[cbind(1:9, 1:9, r)] <- 0
  expect_identical(unname(drawn), unname(plain))
})

test_that("a degree-corrected fit scores by its likelihood, theta summing to 1 in each cluster", {
  skip_if_not("exposures" %in% names(formals(.sparseMeanByBlocksRoutine)),
              "the sparse routines do not read exposures")
  set.seed(21)
  n <- 12
  lab <- rep(1:2, each = 6)
  theta <- stats::runif(n, 0.3, 3)
  x <- matrix(stats::rpois(n * n, outer(theta, theta) * c(3, 0.4)[1 + (outer(lab, lab, "!="))]), n)
  diag(x) <- 0
  set.seed(1)
  fit <- kmBlock(x, 2L, family = "dcpoisson", nStart = 3L)
  expect_identical(fit$engine, "sparse")
  clu <- unname(fit$partition)
  a <- x
  share <- function(d) d / mean(d)
  e <- list(out = share(rowSums(a)), `in` = share(colSums(a)))
  th <- fit$unitParameters[[1]]
  for (d in c("out", "in")) {
    expect_equal(unname(th[[d]]), e[[d]] / tabulateSums(e[[d]], clu, 2)[clu], tolerance = 1e-12)
    expect_equal(as.vector(tapply(th[[d]], clu, sum)), c(1, 1), tolerance = 1e-12)
  }
  expected <- outer(th$out, th[["in"]]) * fit$IM[clu, clu, 1]
  off <- row(x) != col(x)
  expect_equal(unname(fitted(fit)[off]), expected[off], tolerance = 1e-12)
  size <- sizeTerm(fit)
  ee <- outer(e$out, e[["in"]])
  tie <- off & x > 0
  crit <- sum((expected - x * log(expected))[off]) + sum((x * log(ee))[tie]) + size
  expect_equal(fit$criterion, crit, tolerance = 1e-10)
  expect_equal(as.numeric(logLik(fit)), sum(stats::dpois(x[off], expected[off], log = TRUE)) - size,
               tolerance = 1e-10)
  # Rates, four blocks, one share, and n - k free thetas per direction.
  expect_identical(attr(logLik(fit), "df"), as.integer(4L + 1L + 2L * (n - 2L)))
  # The same network fitted without degree correction is another model of
  # the same counts: both log-likelihoods are of the counts themselves.
  set.seed(1)
  plain <- kmBlock(x, 2L, family = "poisson", nStart = 3L)
  mu <- plain$IM[unname(plain$partition), unname(plain$partition), 1]
  expect_equal(as.numeric(logLik(plain)),
               sum(stats::dpois(x[off], mu[off], log = TRUE)) - sizeTerm(plain), tolerance = 1e-10)
})

test_that("a dense degree-corrected fit holds cell weights, unobserved cells and a separate diagonal", {
  set.seed(31)
  n <- 14
  lab <- rep(1:2, each = 7)
  theta <- stats::runif(n, 0.4, 2)
  x <- matrix(stats::rpois(n * n, outer(theta, theta) * c(4, 0.5)[1 + (outer(lab, lab, "!="))]), n)
  diag(x) <- stats::rpois(n, 6)
  # A unit whose only ties are to itself: its self-ties count in its degrees,
  # or their expected count would be 0 and the log-likelihood -Inf.
  x[n, -n] <- 0
  x[-n, n] <- 0
  x[n, n] <- 4
  x[3, 5] <- NA
  x[9, 2] <- NA
  w <- matrix(stats::runif(n * n, 0.5, 2), n)
  fit <- kmBlock(x, 2L, family = "dcpoisson", diagonal = "separate", weights = w,
                 na = "absent", nStart = 3L)
  expect_identical(fit$engine, "dense")
  expect_identical(fit$unobserved$cells, 2L)
  # The exposures from the weighted degrees over the observed cells, the
  # diagonal's included; the rates over the observed cells' exposures.
  seen <- !is.na(x)
  x0 <- ifelse(seen, x, 0)
  off <- row(x) != col(x)
  counted <- w * seen
  eo <- rowSums(counted * x0) / mean(rowSums(counted * x0))
  ei <- colSums(counted * x0) / mean(colSums(counted * x0))
  ee <- outer(eo, ei)
  clu <- unname(fit$partition)
  use <- seen & off
  lambda <- t(rowsum(t(rowsum(x0 * use, clu)), clu)) / t(rowsum(t(rowsum(ee * use, clu)), clu))
  lambdaDiag <- tabulateSums(diag(x), clu, 2L) / tabulateSums(diag(ee), clu, 2L)
  omega <- lambda * outer(tabulateSums(eo, clu, 2L), tabulateSums(ei, clu, 2L))
  expect_equal(unname(fit$IM[, , 1]), unname(omega), tolerance = 1e-12)
  expect_equal(unname(fit$diagonalDensities[, 1]), lambdaDiag * tabulateSums(diag(ee), clu, 2L),
               tolerance = 1e-12)
  # The expected ties are e_i e_j lambda, on the diagonal too.
  mu <- lambda[clu, clu] * ee
  diag(mu) <- lambdaDiag[clu] * diag(ee)
  expect_equal(unname(fitted(fit)), unname(mu), tolerance = 1e-12)
  # The criterion: the weighted terms of the observed cells, the diagonal's
  # included, with the size terms.
  weight <- w * seen
  crit <- -sum(log(tabulate(clu)[clu] / n)) +
    sum((weight * (mu - x0 * log(mu / ee)))[weight > 0])
  expect_equal(fit$criterion, crit, tolerance = 1e-10)
  expect_true(is.finite(logLik(fit)))
  expect_gt(fitted(fit)[n, n], 0)
})
