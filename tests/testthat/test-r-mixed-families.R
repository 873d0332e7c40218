# A tie model per relation through the R functions on the sparse engine:
# every input form, the engine choice, and each relation of a mixed fit
# read, scaled, counted and reported as the fit of that relation alone.

# 24 units in two planted clusters, one relation per family named, strong
# enough that every fit below finds the planted partition.
mixedNetwork <- function(families, seed = 4) {
  means <- list(bernoulli = c(0.8, 0.1, 0.1, 0.8), poisson = c(5, 1, 1, 5),
                dcpoisson = c(5, 1, 1, 5), gaussian = c(2, -1, 0, 3))
  densities <- array(unlist(means[families]), c(2, 2, length(families)))
  draw <- sub("dcpoisson", "poisson", families)
  withr::with_seed(seed, {
    s <- simulateBlockmodel(clusterSizes = c(12, 12), densities = densities,
                            family = draw)
  })
  x <- s$network
  if (length(families) == 1L) x <- array(x, c(dim(x), 1L), c(dimnames(x), list(NULL)))
  dimnames(x)[[3]] <- paste0("R", seq_along(families))
  x
}

mixedFamilies <- list(
  c("bernoulli", "poisson"),
  c("poisson", "gaussian"),
  c("poisson", "dcpoisson"),
  c("gaussian", "bernoulli", "dcpoisson")
)

asRelationList <- function(x) {
  stats::setNames(lapply(seq_len(dim(x)[3]), function(r) x[, , r]), dimnames(x)[[3]])
}

inputForms <- list(
  array = function(x) x,
  list = asRelationList,
  sparse = function(x) lapply(asRelationList(x), Matrix::Matrix, sparse = TRUE)
)

test_that("a mixed family fits alike from every input form, on the sparse engine", {
  for (families in mixedFamilies) {
    x <- mixedNetwork(families)
    fits <- lapply(inputForms, function(form) {
      withr::with_seed(1, kmBlock(form(x), k = 2, family = families))
    })
    for (form in names(fits)) {
      info <- paste(paste(families, collapse = " + "), form)
      expect_identical(fits[[form]]$engine, "sparse", info = info)
      expect_identical(unname(fits[[form]]$partition), unname(fits$array$partition),
                       info = info)
      expect_identical(fits[[form]]$criterion, fits$array$criterion, info = info)
      expect_identical(coef(fits[[form]])$densities, coef(fits$array)$densities,
                       info = info)
    }
  }
})

test_that("each relation of a mixed fit is the fit of that relation alone", {
  for (families in mixedFamilies) {
    x <- mixedNetwork(families)
    mixed <- withr::with_seed(1, kmBlock(x, k = 2, family = families))
    alone <- lapply(seq_along(families), function(r) {
      withr::with_seed(1, kmBlock(x[, , r], k = 2, family = families[r], engine = "sparse"))
    })
    m <- length(families)
    for (r in seq_len(m)) {
      info <- paste(paste(families, collapse = " + "), "relation", r)
      expect_identical(unname(alone[[r]]$partition), unname(mixed$partition), info = info)
      expect_equal(unname(coef(mixed)$densities[, , r]),
                   unname(coef(alone[[r]])$densities[, , 1]), tolerance = 1e-12,
                   info = info)
      expect_equal(unname(fitted(mixed)[, , r]), unname(fitted(alone[[r]])),
                   tolerance = 1e-12, info = info)
      expect_equal(unname(predict(mixed)[, , r]), unname(predict(alone[[r]])),
                   tolerance = 1e-12, info = info)
      expect_equal(unname(mixed$variances[r]),
                   if (families[r] == "gaussian") unname(alone[[r]]$variances[1]) else NA_real_,
                   tolerance = 1e-12, info = info)
      expect_equal(mixed$unitParameters[[r]], alone[[r]]$unitParameters[[1]],
                   tolerance = 1e-12, info = info)
    }
    # The proportions enter each fit once: m fits alone count them m times.
    proportions <- sum(log(table(mixed$partition) / 24) * table(mixed$partition))
    expect_equal(as.numeric(logLik(mixed)),
                 sum(vapply(alone, function(f) as.numeric(logLik(f)), 0)) -
                   (m - 1) * proportions, tolerance = 1e-9)
    expect_equal(mixed$criterion,
                 sum(vapply(alone, function(f) f$criterion, 0)) + (m - 1) * proportions,
                 tolerance = 1e-9)
    expect_identical(attr(logLik(mixed), "df"),
                     sum(vapply(alone, function(f) attr(logLik(f), "df"), 0L)) - (m - 1L))
    expect_equal(AIC(mixed), -2 * as.numeric(logLik(mixed)) + 2 * attr(logLik(mixed), "df"))
    tab <- tidy(mixed)
    expect_identical(unique(tab$family[tab$relation == "R1"]), families[1])
    expect_identical(unique(tab$family[tab$relation == dimnames(x)[[3]][m]]), families[m])
  }
})

test_that("blockCriterion and blockDensities with a mixed family give the fit's", {
  for (families in mixedFamilies) {
    x <- mixedNetwork(families)
    fit <- withr::with_seed(1, kmBlock(x, k = 2, family = families))
    info <- paste(families, collapse = " + ")
    expect_equal(blockCriterion(x, partition = fit$partition, family = families),
                 fit$criterion, tolerance = 1e-12, info = info)
    expect_equal(unname(blockDensities(x, partition = fit$partition, family = families)$IM),
                 unname(coef(fit)$densities), tolerance = 1e-12, info = info)
  }
})

test_that("simulated mixed networks hold each relation's kind of values", {
  fit <- withr::with_seed(1, kmBlock(mixedNetwork(mixedFamilies[[4]]), k = 2,
                                     family = mixedFamilies[[4]]))
  draws <- list(
    fromFit = simulate(fit, nsim = 1, seed = 5)[[1]],
    fromDensities = mixedNetwork(c("gaussian", "bernoulli", "poisson"), seed = 9)
  )
  for (name in names(draws)) {
    x <- draws[[name]]
    off <- !diag(24)
    expect_false(all(x[, , 1][off] == round(x[, , 1][off])), info = name)
    expect_true(all(x[, , 2][off] %in% c(0, 1)), info = name)
    expect_true(all(x[, , 3] >= 0 & x[, , 3] == round(x[, , 3])), info = name)
  }
})

test_that("selectK compares numbers of clusters under a mixed family", {
  x <- mixedNetwork(c("bernoulli", "poisson"))
  sel <- withr::with_seed(1, selectK(x, kGrid = 1:3, family = c("bernoulli", "poisson")))
  best <- bestFit(sel)
  expect_identical(best$k, c(units = 2L))
  expect_identical(best$engine, "sparse")
  expect_identical(vapply(fitFamilies(best), function(f) f$name, ""),
                   c("bernoulli", "poisson"))
})

test_that("the engine of a mixed family under engine = \"auto\"", {
  cases <- data.frame(
    family = c("bernoulli+poisson", "poisson+gaussian", "bernoulli+dcpoisson",
               "bernoulli+bernoulli"),
    engine = c("sparse", "sparse", "sparse", "dense")
  )
  for (i in seq_len(nrow(cases))) {
    families <- strsplit(cases$family[i], "+", fixed = TRUE)[[1]]
    x <- mixedNetwork(sub("dcpoisson", "poisson", families))
    fit <- withr::with_seed(1, kmBlock(x, k = 2, family = families))
    expect_identical(fit$engine, cases$engine[i], info = cases$family[i])
  }
})

test_that("the input checks of a mixed family read each relation by its own family", {
  x <- mixedNetwork(c("bernoulli", "poisson"))
  cases <- list(
    # The advice is about the bad relation and its entry of `family`:
    # binarising the whole network would spoil the counts of relation 2.
    list(r = 1L, value = 3, family = c("bernoulli", "poisson"),
         message = paste("`network` must hold tie values in [0, 1] (tie probabilities);",
                         "found 3 at network[2, 1, 1]. Relation 1 holds counts: binarise it",
                         "or rescale it to [0, 1] before fitting; or fit the counts as they are",
                         "with \"poisson\" as entry 1 of `family`")),
    list(r = 1L, value = 2.5, family = c("bernoulli", "poisson"),
         message = paste("found 2.5 at network[2, 1, 1]. Relation 1 holds weights above 1:",
                         "binarise it or rescale it to [0, 1] before fitting; or fit the weights",
                         "as they are with \"gaussian\" as entry 1 of `family`")),
    list(r = 1L, value = -1, family = c("bernoulli", "poisson"),
         message = paste("found -1 at network[2, 1, 1]. Negative values have no meaning as ties:",
                         "rescale relation 1 to [0, 1], or fit them as real values with",
                         "\"gaussian\" as entry 1 of `family`")),
    list(r = 2L, value = -1, family = c("bernoulli", "poisson"),
         message = paste("`network` must hold counts of at least 0 for family \"poisson\";",
                         "found -1 at network[2, 1, 2]")),
    list(r = 2L, value = -1, family = c("bernoulli", "dcpoisson"),
         message = paste("`network` must hold counts of at least 0 for family \"dcpoisson\";",
                         "found -1 at network[2, 1, 2]"))
  )
  for (case in cases) {
    bad <- x
    bad[2, 1, case$r] <- case$value
    for (form in names(inputForms)) {
      expect_error(kmBlock(inputForms[[form]](bad), k = 2, family = case$family),
                   case$message, fixed = TRUE, info = paste(case$message, form))
    }
  }
  # Negative values in a Gaussian relation beside counts are read as they are.
  y <- mixedNetwork(c("poisson", "gaussian"))
  expect_silent(withr::with_seed(1, kmBlock(y, k = 2, family = c("poisson", "gaussian"))))
})
