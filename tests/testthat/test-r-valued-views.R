# Valued ties as users see them: print, plot scales, tidy and the choice of
# a tie model by selectK(). Fits of the valued tie models are stood in for
# by a Bernoulli fit given another family and block parameters, so that
# what is shown is tested apart from the fitting.

# A fit of the planted network posing as one of family `name`, its block
# parameters `IM`.
valuedStandIn <- function(name, IM = NULL, ...) {
  fit <- withr::with_seed(1, kmBlock(plantedOneMode()$network, 3, nStart = 2))
  fit$settings$family <- familyConstructors()[[name]]()
  if (!is.null(IM)) fit$IM[] <- IM
  extra <- list(...)
  fit[names(extra)] <- extra
  fit
}

test_that("print() names the tie model and shows small parameters to significant digits", {
  rates <- c(4.2, 0.00012, 0.3, 0.05, 2.5, 0.00031, 0.7, 0.02, 3.1)
  means <- c(-1.5, 0.25, 2, 0.004, -0.3, 1, 0, 3.25, -2)
  theta <- list(out = seq(0.05, 0.35, length.out = 15), `in` = seq(0.1, 0.3, length.out = 15))
  cases <- list(
    list("bernoulli", valuedStandIn("bernoulli"),
         c("Tie model: bernoulli \\(block densities\\)", "Block densities, relation")),
    list("poisson: rates, the smallest not 0", valuedStandIn("poisson", rates),
         c("Tie model: poisson \\(block rates\\)", "Block rates, relation", "0\\.00012",
           "0\\.00031")),
    list("gaussian: means and the variance", valuedStandIn("gaussian", means, variances = 0.8125),
         c("Tie model: gaussian \\(block means, one variance per relation\\)",
           "Block means, relation", "-1\\.5", "Variance: 0\\.812")),
    list("dcpoisson: omega and the range of theta",
         valuedStandIn("dcpoisson", rates, unitParameters = list(theta)),
         c("Tie model: dcpoisson \\(degree-corrected block rates\\)",
           "Expected ties between blocks \\(omega\\)",
           "theta, summing to 1 in each cluster\\): out 0\\.05 to 0\\.35, in 0\\.1 to 0\\.3")),
    list("dcpoisson undirected: one range",
         valuedStandIn("dcpoisson", rates, unitParameters = list(theta$out)),
         "in each cluster\\): 0\\.05 to 0\\.35$")
  )
  for (case in cases) {
    shown <- paste(capture.output(print(case[[2]])), collapse = "\n")
    for (pattern in case[[3]]) expect_match(shown, pattern, label = case[[1]])
    expect_false(grepl(" 0\\.000 ", shown), label = case[[1]])
  }
  # summary() shows the same tie model line
  expect_output(print(summary(cases[[2]][[2]])), "Tie model: poisson (block rates)", fixed = TRUE)
  # eps floors densities and rates; Gaussian means have none to show
  settingsLine <- function(fit) grep("^Settings:", capture.output(print(fit)), value = TRUE)
  expect_match(settingsLine(cases[[2]][[2]]), ", eps [0-9.e-]+, weightClusterSize")
  expect_identical(settingsLine(cases[[3]][[2]]),
                   "Settings: diagonal \"ignore\", borderType \"none\", weightClusterSize 1")
})

test_that("print() names the tie model of each relation where they differ", {
  fit <- withr::with_seed(1, kmBlock(plantedTwoMode()$network, c(2, 2), nStart = 2))
  families <- list(bernoulli(), bernoulli())
  families[[2]] <- familyConstructors()$poisson()
  fit$settings$family <- families[[1]]
  expect_output(print(fit), "Tie model: bernoulli (block densities)\n", fixed = TRUE)
  # two relations of different models: one line naming both
  fit$settings$family <- families
  shown <- capture.output(print(fit))
  expect_true(any(grepl(paste0("Tie models: \"likes\" bernoulli (block densities), ",
                               "\"buys\" poisson (block rates)"), shown, fixed = TRUE)))
  expect_true(any(grepl("Block rates, relation \"buys\"", shown, fixed = TRUE)))
})

test_that("each tie model has its colour scale", {
  # family, values, scale asked, type, ticks' range (NULL: not checked)
  cases <- list(
    list("bernoulli", c(0.9, 0.1, 0, 0.35), "auto", "linear", c(0, 1)),
    list("bernoulli", c(0.342, 0.0005, 0.01), "auto", "log", NULL),
    list("poisson, rates within a decade: still log", c(1.2, 3.5, 0.8), "auto", "log", NULL),
    list("poisson asked linear", c(1.2, 3.5, 0.8), "linear", "linear", c(0, 4)),
    list("dcpoisson", c(40, 2, 0.5), "auto", "log", NULL),
    list("gaussian, some negative: diverging", c(-1.5, 0.25, 2), "auto", "diverging", c(-2, 2)),
    list("gaussian, none negative: linear", c(0.5, 1.25, 2), "auto", "linear", c(0, 2)),
    list("gaussian asked diverging", c(0.5, 1.25, 2), "diverging", "diverging", c(-2, 2))
  )
  for (case in cases) {
    family <- sub("[ ,].*", "", case[[1]])
    s <- familyScale(case[[2]], case[[3]], family, floor = 1e-4)
    expect_identical(s$type, case[[4]], label = case[[1]])
    if (!is.null(case[[5]])) expect_equal(range(s$ticks), case[[5]], label = case[[1]])
    expect_identical(s$what, familyView(family)$what, label = case[[1]])
  }
  # densities keep the scale they had before tie models had scales of their own
  d <- c(0.342, 0.0005, 0.01, 0.002)
  expect_identical(familyScale(d, "auto", "bernoulli")[c("type", "ticks", "labels")],
                   densityScale(d)[c("type", "ticks", "labels")])
  # diverging: 0 is the middle colour, the ends the ends of the palette,
  # negative and positive means of one size as far from the middle
  s <- familyScale(c(-1.5, 0.25, 2), "auto", "gaussian")
  mid <- (length(s$palette) + 1) / 2
  expect_identical(s$colour(0), s$palette[mid])
  expect_identical(s$colour(c(-2, 2)), s$palette[c(1, length(s$palette))])
  expect_identical(match(s$colour(-1), s$palette) + match(s$colour(1), s$palette),
                   as.integer(2 * mid))
  # rates: larger is darker
  r <- familyScale(c(40, 2, 0.5), "auto", "poisson")
  expect_true(all(diff(match(r$colour(c(0.5, 2, 40)), r$palette)) > 0))
  expect_error(plot(valuedStandIn("gaussian"), scale = "sqrt"),
               "`scale` must be one of \"auto\", \"linear\", \"log\", \"diverging\"",
               fixed = TRUE)
})

test_that("pictures of counts and of real values draw their ties on their scales", {
  A <- plantedOneMode()$network
  counts <- A * withr::with_seed(4, matrix(rpois(length(A), 3) + 1, nrow(A)))
  values <- withr::with_seed(5, matrix(round(rnorm(length(A), sd = 2), 2), nrow(A)))
  rates <- c(4.2, 0.15, 0.3, 0.05, 2.5, 0.31, 0.7, 0.02, 3.1)
  means <- c(-1.5, 0.25, 2, 0.4, -0.3, 1, 0, 3.25, -2)
  poissonFit <- valuedStandIn("poisson", rates)
  gaussianFit <- valuedStandIn("gaussian", means, variances = 1.2)
  ties <- pictureTies(gaussianFit, values, list())[[1]]
  # negative values are ties of a real-valued relation, 0 is none
  expect_identical(nrow(ties$ties), sum(values != 0 & row(values) != col(values)) +
                     sum(diag(values) != 0))
  expect_true(any(ties$values < 0))
  path <- withr::local_tempfile(fileext = ".png")
  expect_identical(plot(poissonFit, counts, file = path), path)
  expect_true(file.size(path) > 0)
  skip_if_not_installed("vdiffr")
  skip_on_cran()
  vdiffr::expect_doppelganger("counts on a log scale", function() plot(poissonFit, counts))
  vdiffr::expect_doppelganger("real values on a diverging scale",
                              function() plot(gaussianFit, values))
})

test_that("relations of different tie models get a colour scale and a key each", {
  fit <- withr::with_seed(1, kmBlock(plantedTwoMode()$network, c(2, 2), nStart = 2))
  fit$settings$family <- structure(list(bernoulli(), familyConstructors()$poisson()),
                                   class = "tessarinFamilyList")
  fit$IM[, , 2] <- fit$IM[, , 2] * 7
  scales <- panelScales(fit, 1:2, "auto")
  expect_identical(names(scales), c("bernoulli", "poisson"))
  expect_identical(vapply(scales, function(s) s$type, ""), c(bernoulli = "linear", poisson = "log"))
  # the rates' scale spans the rates alone, the densities' the densities
  expect_equal(max(scales$poisson$ticks), max(fit$IM[1:2, 3:4, 2]))
  expect_identical(max(scales$bernoulli$ticks), 1)
  expect_identical(names(panelScales(fit, 2, "auto")), "poisson")
  path <- withr::local_tempfile(fileext = ".png")
  expect_identical(plot(fit, file = path), path)
  tb <- tidy(fit)
  expect_identical(unique(tb$family[tb$relation == "buys"]), "poisson")
  expect_identical(glance(fit)$family, "bernoulli, poisson")
})

test_that("tidy() and glance() carry the tie model, glance() the AIC and BIC", {
  fit <- valuedStandIn("poisson", c(4.2, 0.15, 0.3, 0.05, 2.5, 0.31, 0.7, 0.02, 3.1))
  tb <- tidy(fit)
  expect_identical(unique(tb$family), "poisson")
  expect_identical(names(tb)[1:3], c("relation", "family", "part"))
  g <- glance(fit)
  expect_identical(g$family, "poisson")
  expect_identical(g$AIC, stats::AIC(logLik(fit)))
  expect_identical(g$BIC, stats::BIC(logLik(fit)))
  expect_identical(g$AIC, -2 * g$logLik + 2 * g$df)
  expect_equal(g$BIC, -2 * g$logLik + log(g$nobs) * g$df)
})

test_that("selectK() compares tie models and ranks by the criterion asked", {
  net <- plantedOneMode()$network
  sel <- withr::with_seed(2, selectK(net, kGrid = 1:4, nStart = 2))
  expect_identical(sel$table$family, rep("bernoulli", 4))
  expect_identical(sel$bestFamily, "bernoulli")
  expect_identical(sel$by, "ICL")
  # by BIC and AIC: lowest first
  for (by in c("BIC", "AIC")) {
    ranked <- withr::with_seed(2, selectK(net, kGrid = 1:4, nStart = 2, by = tolower(by)))
    expect_identical(ranked$by, by)
    expect_identical(ranked$best, which.min(ranked$table[[by]]), label = by)
    expect_identical(ranked$table$rank, rank(ranked$table[[by]], ties.method = "first"))
    expect_output(print(ranked), sprintf("by %s (lower is better)", by), fixed = TRUE)
    expect_identical(ranked$table[[by]],
                     vapply(ranked$fits, function(f) get(by, asNamespace("stats"))(logLik(f)),
                            numeric(1)))
  }
  expect_identical(tidy(sel)$family, rep("bernoulli", 4))
  expect_identical(tidy(sel)$BIC, sel$table$BIC)
  errors <- list(
    list(quote(selectK(net, 1:2, families = "bernoulli", family = "bernoulli")),
         "`family` and `families` cannot both be given"),
    list(quote(selectK(net, 1:2, families = c("bernoulli", "bernoulli"))),
         "`families` names a tie model twice; found \"bernoulli\""),
    list(quote(selectK(net, 1:2, families = 3)), "`families` must be the tie models to compare"),
    list(quote(selectK(net, 1:2, by = "deviance")),
         "`by` must be one of \"icl\", \"bic\", \"aic\"; found \"deviance\"")
  )
  for (case in errors) {
    expect_error(eval(case[[1]]), case[[2]], fixed = TRUE, label = deparse(case[[1]]))
  }
  # one tie model named: the same fits as without `families`
  named <- withr::with_seed(2, selectK(net, kGrid = 1:4, nStart = 2, families = "bernoulli"))
  expect_identical(named$table, sel$table)
  # the fits' calls name the network rather than hold its values
  expect_true(is.symbol(named$fits[[1]]$call$network))
  expect_true(is.symbol(sel$fits[[1]]$call$network))
})

test_that("print(), plot() and autoplot() of a selection over tie models name the winner", {
  net <- plantedOneMode()$network
  sel <- withr::with_seed(2, selectK(net, kGrid = 1:3, nStart = 2))
  # a second tie model stood in for by relabelled fits of the first
  other <- sel
  other$fits <- c(sel$fits, lapply(sel$fits, function(f) {
    f$settings$family <- familyConstructors()$poisson()
    f
  }))
  other$table <- rbind(sel$table, transform(sel$table, family = "poisson", ICL = ICL - 5,
                                            rank = rank + 3L))
  shown <- capture.output(print(other))
  expect_match(shown[1], "Choice of the number of clusters and of the tie model by ICL",
               fixed = TRUE)
  expect_match(shown[length(shown)], sprintf("Best by ICL: bernoulli with k = (%s)",
                                             sel$table$k[sel$best]), fixed = TRUE)
  expect_true(any(grepl("family", shown[2], fixed = TRUE)))
  path <- withr::local_tempfile(fileext = ".png")
  expect_identical(plot(other, file = path), other$table)
  skip_if_not_installed("ggplot2")
  p <- ggplot2::autoplot(other)
  expect_s3_class(p, "ggplot")
  expect_identical(sort(unique(p$data$family)), c("bernoulli", "poisson"))
  expect_identical(rlang::as_label(p$mapping$colour), "family")
})

# Whether this build fits a tie model.
familyFits <- function(family) {
  tryCatch({
    kmBlock(matrix(c(0, 2, 1, 0), 2), k = 1, family = family, nStart = 1)
    TRUE
  }, error = function(e) FALSE)
}

test_that("selectK() tells degree correction where the degrees call for it", {
  skip_if_not(familyFits("dcpoisson"), "the degree-corrected model does not fit in this build")
  plant <- function(spread, seed) {
    withr::with_seed(seed, {
      n <- 40
      clu <- rep(1:2, each = n / 2)
      # heavy-tailed unit parameters, or none at all
      e <- if (spread) stats::rlnorm(n, sdlog = 1.2) else rep(1, n)
      e <- e / ave(e, clu)
      rate <- matrix(c(3, 0.3, 0.3, 2.5), 2)[clu, clu] * outer(e, e)
      x <- matrix(stats::rpois(n * n, rate), n)
      diag(x) <- 0
      x
    })
  }
  for (case in list(list(TRUE, "dcpoisson"), list(FALSE, "poisson"))) {
    sel <- withr::with_seed(3, selectK(plant(case[[1]], 7), kGrid = 1:3, nStart = 4,
                                       families = c("poisson", "dcpoisson")))
    expect_identical(sel$bestFamily, case[[2]], label = paste("spread", case[[1]]))
  }
})

test_that("fits of counts and of real values show their tie model", {
  skip_if_not(familyFits("poisson") && familyFits("gaussian"),
              "the valued tie models do not fit in this build")
  counts <- withr::with_seed(7, simulateBlockmodel(clusterSizes = c(8, 8),
                                                   densities = matrix(c(3, 0.01, 0.02, 2), 2),
                                                   family = "poisson"))
  countFit <- withr::with_seed(1, kmBlock(counts$network, k = 2, family = "poisson", nStart = 2))
  shown <- capture.output(print(countFit))
  expect_true("Tie model: poisson (block rates)" %in% shown)
  expect_true(any(startsWith(shown, "Block rates, relation")))
  # the small rates read to significant digits, as the fit holds them
  small <- countFit$IM[countFit$IM < 0.1]
  expect_true(length(small) > 0L)
  for (v in signif(small, 3)) expect_true(any(grepl(format(v), shown, fixed = TRUE)))
  expect_identical(panelScales(countFit, 1, "auto")$poisson$type, "log")
  expect_identical(glance(countFit)$family, "poisson")
  expect_identical(glance(countFit)$AIC, stats::AIC(countFit))
  means <- matrix(c(1.5, -1, -1, 0.5), 2)[rep(1:2, each = 8), rep(1:2, each = 8)]
  scores <- withr::with_seed(8, matrix(stats::rnorm(256, means, 0.7), 16))
  scoreFit <- withr::with_seed(1, kmBlock(scores, k = 2, family = "gaussian", nStart = 2))
  shown <- capture.output(print(scoreFit))
  expect_true(sprintf("Variance: %s", format(signif(scoreFit$variances[[1]], 3))) %in% shown)
  expect_identical(panelScales(scoreFit, 1, "auto")$gaussian$type, "diverging")
  path <- withr::local_tempfile(fileext = ".png")
  expect_identical(plot(scoreFit, scores, file = path), path)
  sel <- withr::with_seed(2, selectK(counts$network, kGrid = 1:3, nStart = 2, family = "poisson"))
  expect_identical(sel$table$family, rep("poisson", 3))
  expect_identical(sel$bestFamily, "poisson")
  expect_identical(bestFit(sel)$k, c(units = 2L))
})

test_that("selectK() keeps degree correction on sparse networks whose degrees spread", {
  skip_if_not(familyFits("dcpoisson"), "the degree-corrected model does not fit in this build")
  # Mean degree about 8 among 400 units: a unit parameter is known from its
  # few ties, not from the 160,000 cells, and is charged so.
  plant <- function(spread, seed) {
    withr::with_seed(seed, {
      n <- 400
      clu <- rep(1:2, each = n / 2)
      e <- if (spread) (1 - stats::runif(n))^(-1 / 2.5) else rep(1, n)
      e <- e / ave(e, clu)
      rate <- matrix(c(0.03, 0.01, 0.01, 0.03), 2)[clu, clu] * outer(e, e)
      x <- matrix(stats::rpois(n * n, rate), n)
      diag(x) <- 0
      Matrix::Matrix(x, sparse = TRUE)
    })
  }
  for (case in list(list(TRUE, "dcpoisson"), list(FALSE, "poisson"))) {
    sel <- withr::with_seed(3, selectK(plant(case[[1]], 11), kGrid = 2, nStart = 2,
                                       families = c("poisson", "dcpoisson")))
    expect_identical(sel$bestFamily, case[[2]], label = paste("spread", case[[1]]))
  }
})
