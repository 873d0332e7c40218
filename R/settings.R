# The model settings: one object that carries the model options of a call
# from the user functions' signatures to the model and the routines.

# Every model option, with its default and its check. The user functions
# (kmBlock(), blockCriterion(), blockDensities()) repeat these arguments in
# their signatures for their help pages; settingsOfCall() gathers them.
modelSettings <- function(setSizes = NULL, twoMode = NULL, directed = NULL, diagonal = "ignore",
                          weightClusterSize = 1,
                          borderType = "none", lower = NULL, upper = NULL,
                          diagonalLower = NULL, diagonalUpper = NULL, eps = 1e-4,
                          regularize = FALSE, weights = NULL, unitWeights = NULL,
                          na = "fail", attr = NULL, engine = "auto", family = "bernoulli") {
  na <- checkKeyword(na, "na", c("fail", "absent", "zero"))
  family <- resolveFamily(family)
  engine <- checkEngine(engine)
  diagonal <- checkDiagonal(diagonal)
  borderType <- checkKeyword(borderType, "borderType", c("none", "inside", "outside"))
  regularize <- checkFlag(regularize, "regularize")
  eps <- checkEps(eps, regularize, family)
  weightClusterSize <- checkNumber(weightClusterSize, "weightClusterSize", lower = 0)
  if (!is.null(twoMode)) twoMode <- checkFlag(twoMode, "twoMode")
  if (!is.null(directed)) directed <- checkFlag(directed, "directed")
  if (!is.null(attr) && !checkmate::test_string(attr)) {
    argError("`attr` must be NULL or the name of an edge attribute; found %s", found(attr))
  }
  # Arrays that need the network to be checked (set sizes, weights, bounds)
  # are kept as given; the model checks them against it.
  structure(list(setSizes = setSizes, twoMode = twoMode, directed = directed,
                 diagonal = diagonal,
                 weightClusterSize = weightClusterSize, borderType = borderType,
                 lower = lower, upper = upper, diagonalLower = diagonalLower,
                 diagonalUpper = diagonalUpper, eps = eps, regularize = regularize,
                 weights = weights, unitWeights = unitWeights, na = na, attr = attr,
                 engine = engine, family = family),
            class = "tessarinSettings")
}

settingNames <- function() names(formals(modelSettings))

# The settings among the arguments of the calling user function.
settingsOfCall <- function(env = parent.frame()) {
  given <- intersect(settingNames(), ls(env))
  do.call(modelSettings, mget(given, envir = env))
}

# The settings a fit keeps and carries to a call that scores it or starts
# from it, unless the call gives them itself: every option that changes the
# criterion or the densities and that a fit can hold. The engine is the one
# that ran, so that the fit is scored by the sums it was fitted with. A new
# model option a fit can carry is one more name here.
carriedSettings <- c("diagonal", "weightClusterSize", "borderType", "eps", "regularize",
                     "na", "lower", "upper", "diagonalLower", "diagonalUpper", "attr",
                     "engine")

# Settings a fit cannot carry, arrays the size of the network: a fit records
# whether each was given (`weighted`), and a call that scores it must give
# them again.
uncarriedSettings <- c(cells = "weights", units = "unitWeights")

# Scoring a fit takes over the settings of the fit that the call does not
# give itself, and asks for those a fit does not keep. A setting a fit does
# not hold (a fit made before it was kept) stays as the call has it.
inheritFitSettings <- function(settings, fit, givenNames, needs = uncarriedSettings) {
  kept <- fit$settings
  for (kind in names(uncarriedSettings)) {
    w <- uncarriedSettings[[kind]]
    if (!w %in% needs) next
    if (isTRUE(kept$weighted[kind]) && !w %in% givenNames) {
      argError(paste0("`partition` is a fit made with `%s`, which a fit does not keep; ",
                      "give them again to score it"), w)
    }
  }
  for (a in intersect(carriedSettings, names(kept))) {
    if (!a %in% givenNames) settings[a] <- list(kept[[a]])
  }
  if (!"setSizes" %in% givenNames && !fit$sets$twoMode && length(fit$sets$setSizes) > 1L) {
    settings$setSizes <- unname(fit$sets$setSizes)
  }
  if (!"twoMode" %in% givenNames) settings$twoMode <- fit$sets$twoMode
  if (!"family" %in% givenNames) settings$family <- fitFamily(fit)
  kept <- fit$sets$directed
  if (!"directed" %in% givenNames && !is.null(kept) && !is.na(kept)) {
    settings$directed <- kept
  }
  settings$weighted <- NULL
  do.call(modelSettings, unclass(settings)[settingNames()])
}

# What a fit keeps of its settings: the carried options (the bounds as
# given, the engine that ran), whether cell or unit weights were given, and
# the family.
fitSettings <- function(model) {
  settings <- model$settings
  settings$engine <- model$engine
  unclass(settings)[c(carriedSettings, "weighted", "family")]
}
